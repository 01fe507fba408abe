// The plan sweep: finds the tuning row of the core it runs on.
//
//   bench_plan [--path NAME] [--reps N] [--quick] [--check]
//
// On one kernel path (default: the best this processor has) it times
// products under fixed plans, in effective G multiply-adds per CPU second
// (rows * inner * cols of the plain product, whatever a plan executes), and
// per cycle where the core clock can be measured (x86-64: a chain of
// dependent additions, one a cycle). Every variant of one shape is timed in
// turn, N rounds (default 5) in a shuffled order, and its median is kept, so
// that drifts of a shared machine hit all variants alike. In stages:
//   1. blocks: kc x mc for every tile form, packed, no Strassen level, at
//      n = 512, 1024, 2048, then nc at the best; each choice scored by its
//      mean share of the best rate at each n
//   2. packed_from, winograd_from and winograd_tile: the leaf plans (tiled
//      or packed, each tile form) at n = 32 ... 1024, each threshold a power
//      of two and each Winograd tile scored by the mean share of the best at
//      each n
//   3. strassen_from: cut-offs 256 ... 2048 and none, at n = 512 ... 4096
// and last the row found, against the best plan of its stages, the table's
// row for this core and the path's default row, at every n and on
// rectangular shapes. It
// prints the processor, then each stage's table, then the row in the syntax
// of eval/kernels/tuning_rows.cpp. --quick runs fewer sizes and rounds
// (about a minute), for a first look; --check skips the three stages and
// sets the table's row for this core against the same fixed plans. Pin it
// to one core (taskset -c 2).
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/cpu.h"
#include "bench/path_arg.h"
#include "eval/kernels/kernels.h"

#if defined(MATCALC_X86_64)
#include <cpuid.h>
#endif

namespace {

using matcalc::NEVER;
using matcalc::Tuning;

struct Shape {
  std::size_t m, k, n;
};

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Core cycles a second: 2^26 dependent additions against the CPU clock,
// best of 5; 0 where it cannot be told.
double core_hz() {
#if defined(MATCALC_X86_64)
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    uint64_t x = 0;
    const double start = cpu_seconds();
    for (int i = 0; i < (1 << 20); ++i) {
      // 64 additions, each waiting for the one before.
      asm volatile(
          ".rept 64\n\t"
          "add $1, %0\n\t"
          ".endr"
          : "+r"(x));
    }
    const double hz = static_cast<double>(uint64_t{64} << 20) / (cpu_seconds() - start);
    best = std::max(best, hz);
  }
  return best;
#else
  return 0;
#endif
}

std::string cpu_name() {
#if defined(MATCALC_X86_64)
  unsigned regs[12] = {};
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    if (__get_cpuid(0x80000002U + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2],
                    &regs[leaf * 4 + 3]) == 0) {
      return "?";
    }
  }
  char name[49] = {};
  std::memcpy(name, regs, 48);
  std::string s(name);
  s.erase(0, s.find_first_not_of(' '));
  return s;
#else
  return "?";
#endif
}

struct Operands {
  std::vector<uint32_t> a, b, c;
};

Operands operands_for(const Shape& s) {
  Operands o{std::vector<uint32_t>(s.m * s.k), std::vector<uint32_t>(s.k * s.n), std::vector<uint32_t>(s.m * s.n)};
  std::mt19937 gen(1);
  for (auto& x : o.a) x = static_cast<uint32_t>(gen());
  for (auto& x : o.b) x = static_cast<uint32_t>(gen());
  return o;
}

double madds(const Shape& s) { return static_cast<double>(s.m) * static_cast<double>(s.k) * static_cast<double>(s.n); }

struct Sweep {
  matcalc::Isa path;
  int reps;
  double hz;
  std::mt19937 gen{7};
};

// The median rate of each plan on shape s, in G multiply-adds a second. One
// timing runs the product as often as it takes to fill 20 ms.
std::vector<double> rates(Sweep& sw, const Shape& s, const std::vector<Tuning>& plans) {
  Operands o = operands_for(s);
  const auto run = [&](const Tuning& plan) {
    return matcalc::multiply_planned(sw.path, o.a.data(), o.b.data(), o.c.data(), s.m, s.k, s.n, plan);
  };
  std::vector<std::size_t> calls(plans.size());
  for (std::size_t v = 0; v < plans.size(); ++v) {
    const double start = cpu_seconds();
    if (run(plans[v]) != 0) std::fprintf(stderr, "bench_plan: product failed\n");
    const double once = std::max(cpu_seconds() - start, 1e-7);
    calls[v] = std::max<std::size_t>(1, static_cast<std::size_t>(0.02 / once));
  }
  std::vector<std::vector<double>> samples(plans.size());
  std::vector<std::size_t> order(plans.size());
  for (std::size_t v = 0; v < order.size(); ++v) order[v] = v;
  for (int rep = 0; rep < sw.reps; ++rep) {
    std::shuffle(order.begin(), order.end(), sw.gen);
    for (const std::size_t v : order) {
      const double start = cpu_seconds();
      for (std::size_t i = 0; i < calls[v]; ++i) run(plans[v]);
      samples[v].push_back(madds(s) * static_cast<double>(calls[v]) / (cpu_seconds() - start) / 1e9);
    }
  }
  std::vector<double> out;
  for (auto& x : samples) {
    std::sort(x.begin(), x.end());
    out.push_back(x[x.size() / 2]);
  }
  return out;
}

std::string shape_name(const Shape& s) {
  if (s.m == s.k && s.k == s.n) return std::to_string(s.n);
  return std::to_string(s.m) + "x" + std::to_string(s.k) + "*" + std::to_string(s.k) + "x" + std::to_string(s.n);
}

std::string threshold(std::size_t x) {
  if (x == NEVER) return "NEVER";
  if (x > 1 && (x & (x - 1)) == 0) return "pow2(" + std::to_string(std::countr_zero(x)) + ")";
  return std::to_string(x);
}

// A side as the table writes it.
std::string side(std::size_t x) { return x == NEVER ? "NEVER" : std::to_string(x); }

std::string rate_text(const Sweep& sw, double g) {
  char text[48];
  if (sw.hz > 0) {
    std::snprintf(text, sizeof text, "%.1f (%.1f/cycle)", g, g * 1e9 / sw.hz);
  } else {
    std::snprintf(text, sizeof text, "%.1f", g);
  }
  return text;
}

// The index of the candidate with the best mean share of the best rate at
// each shape; rates[c][s] is candidate c at shape s.
std::size_t best_by_share(const std::vector<std::vector<double>>& by_candidate, double* mean_share = nullptr) {
  const std::size_t shapes = by_candidate.front().size();
  std::vector<double> best(shapes, 0);
  for (const auto& r : by_candidate) {
    for (std::size_t s = 0; s < shapes; ++s) best[s] = std::max(best[s], r[s]);
  }
  std::size_t pick = 0;
  double pick_share = -1;
  for (std::size_t c = 0; c < by_candidate.size(); ++c) {
    double share = 0;
    for (std::size_t s = 0; s < shapes; ++s) share += by_candidate[c][s] / best[s];
    share /= static_cast<double>(shapes);
    if (share > pick_share) {
      pick_share = share;
      pick = c;
    }
  }
  if (mean_share != nullptr) *mean_share = pick_share;
  return pick;
}

// The enumerator's name of a class.
std::string enumerator(matcalc::CoreClass core) {
  std::string name = matcalc::core_class_name(core);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

std::size_t n_of(std::size_t madds_threshold) {
  return static_cast<std::size_t>(std::cbrt(static_cast<double>(madds_threshold)));
}

}  // namespace

int main(int argc, char** argv) {
  // A line at a time, so that a sweep of minutes shows its progress in a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Sweep sw{.path = matcalc::this_paths().kernels, .reps = 5, .hz = 0};
  bool quick = false;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--path" && i + 1 < argc) {
      if (!path_from_arg(matcalc::KERNEL_ISAS, argv[++i], sw.path)) return 2;
    } else if (arg == "--reps" && i + 1 < argc) {
      sw.reps = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--quick") {
      quick = true;
    } else if (arg == "--check") {
      check = true;
    } else {
      std::fputs("usage: bench_plan [--path NAME] [--reps N] [--quick] [--check]\n", stderr);
      return 2;
    }
  }
  if (quick) sw.reps = std::min(sw.reps, 3);
  sw.hz = core_hz();
  const matcalc::CpuSignature cpu = matcalc::this_cpu();
  const matcalc::CoreClass core = matcalc::this_core_class();
  std::printf("cpu: %s (family %u model %u), core class %s, path %s", cpu_name().c_str(), cpu.family, cpu.model,
              matcalc::core_class_name(core), matcalc::isa_name(sw.path));
  if (sw.hz > 0) std::printf(", core clock %.2f GHz", sw.hz / 1e9);
  std::printf("\nrates: G multiply-adds per CPU second (median of %d)%s\n\n", sw.reps,
              sw.hz > 0 ? ", and per core cycle" : "");

  const Tuning today = matcalc::tuning_row(core, sw.path);
  const Tuning fallback = matcalc::tuning_row(matcalc::CoreClass::unknown, sw.path);
  Tuning row = today;

  // 1. Blocks, packed, no levels.
  const std::vector<std::size_t> block_ns =
      quick ? std::vector<std::size_t>{1024} : std::vector<std::size_t>{512, 1024, 2048};
  const std::vector<std::size_t> kcs =
      quick ? std::vector<std::size_t>{256, 512, 1024} : std::vector<std::size_t>{128, 192, 256, 384, 512, 768, 1024};
  const std::vector<std::size_t> mcs = quick ? std::vector<std::size_t>{48, 96} : std::vector<std::size_t>{48, 96, 192};
  const std::vector<std::size_t> ncs = {512, 1024, 2048, 4096};
  if (!check) {
    std::printf("## 1. blocks (packed, no Strassen level; mean share of the best over n =");
    for (const std::size_t n : block_ns) std::printf(" %zu", n);
    std::printf(")\n\n| form | kc | mc | nc |");
    for (const std::size_t n : block_ns) std::printf(" n = %zu |", n);
    std::printf(" share |\n|---|---:|---:|---:|");
    for (std::size_t i = 0; i < block_ns.size(); ++i) std::printf("---:|");
    std::printf("---:|\n");
    std::vector<Tuning> candidates;
    for (const matcalc::TileForm form : matcalc::ALL_TILE_FORMS) {
      for (const std::size_t kc : kcs) {
        for (const std::size_t mc : mcs) {
          candidates.push_back(Tuning{.method = matcalc::MultiplyMethod::packed,
                                      .form = form,
                                      .strassen_from = NEVER,
                                      .kc = kc,
                                      .mc = mc,
                                      .nc = 1024});
        }
      }
    }
    const auto sweep_blocks = [&](const std::vector<Tuning>& plans) {
      std::vector<std::vector<double>> by(plans.size(), std::vector<double>(block_ns.size()));
      for (std::size_t s = 0; s < block_ns.size(); ++s) {
        const std::size_t n = block_ns[s];
        const std::vector<double> r = rates(sw, Shape{n, n, n}, plans);
        for (std::size_t c = 0; c < plans.size(); ++c) by[c][s] = r[c];
      }
      const std::size_t pick = best_by_share(by);
      std::vector<double> best(block_ns.size(), 0);
      for (const auto& r : by) {
        for (std::size_t s = 0; s < best.size(); ++s) best[s] = std::max(best[s], r[s]);
      }
      for (std::size_t c = 0; c < plans.size(); ++c) {
        double share = 0;
        for (std::size_t s = 0; s < best.size(); ++s) share += by[c][s] / best[s];
        std::printf("| %s | %zu | %zu | %zu |", matcalc::tile_form_name(plans[c].form), plans[c].kc, plans[c].mc,
                    plans[c].nc);
        for (const double g : by[c]) std::printf(" %s |", rate_text(sw, g).c_str());
        std::printf(" %.1f %%%s |\n", 100 * share / static_cast<double>(best.size()), c == pick ? " best" : "");
      }
      return plans[pick];
    };
    const Tuning blocks = sweep_blocks(candidates);
    candidates.clear();
    for (const matcalc::TileForm form : matcalc::ALL_TILE_FORMS) {
      for (const std::size_t nc : ncs) {
        Tuning t = blocks;
        t.form = form;
        t.nc = nc;
        candidates.push_back(t);
      }
    }
    std::printf("\n");
    const Tuning widths = sweep_blocks(candidates);
    row.kc = widths.kc;
    row.mc = widths.mc;
    row.nc = widths.nc;
  }

  // 2. Leaf thresholds.
  const std::vector<std::size_t> small_ns =
      quick ? std::vector<std::size_t>{48, 96, 192}
            : std::vector<std::size_t>{32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024};
  std::vector<Tuning> leaves;
  for (const matcalc::MultiplyMethod method : {matcalc::MultiplyMethod::tiled, matcalc::MultiplyMethod::packed}) {
    for (const matcalc::TileForm form : matcalc::ALL_TILE_FORMS) {
      Tuning t = row;
      t.method = method;
      t.form = form;
      t.strassen_from = NEVER;
      leaves.push_back(t);
    }
  }
  if (!check) {
    std::printf("\n## 2. leaves (no Strassen level)\n\n| n |");
    for (const Tuning& t : leaves) {
      std::printf(" %s %s |", matcalc::multiply_method_name(t.method), matcalc::tile_form_name(t.form));
    }
    std::printf("\n|---:|");
    for (std::size_t i = 0; i < leaves.size(); ++i) std::printf("---:|");
    std::printf("\n");
    std::vector<std::vector<double>> leaf_rates;  // [n][leaf]
    for (const std::size_t n : small_ns) {
      leaf_rates.push_back(rates(sw, Shape{n, n, n}, leaves));
      std::printf("| %zu |", n);
      for (const double g : leaf_rates.back()) std::printf(" %s |", rate_text(sw, g).c_str());
      std::printf("\n");
    }
    // Each pair of thresholds, with each Winograd tile, picks one leaf plan
    // per n; keep the choice with the best mean share of the best leaf.
    // leaves holds the forms of ALL_TILE_FORMS tiled, then packed.
    constexpr std::size_t FORMS = std::size(matcalc::ALL_TILE_FORMS);
    double best_share = -1;
    for (std::size_t tile = 1; tile < FORMS; ++tile) {
      for (int p = 30; p >= 12; --p) {
        for (int w = 31; w >= 0; --w) {
          const std::size_t packed_from = std::size_t{1} << p;
          const std::size_t winograd_from = w == 0 ? 1 : w == 31 ? NEVER : std::size_t{1} << w;
          double share = 0;
          for (std::size_t i = 0; i < small_ns.size(); ++i) {
            const double m = madds(Shape{small_ns[i], small_ns[i], small_ns[i]});
            const std::size_t leaf = (m >= static_cast<double>(packed_from) ? FORMS : 0U) +
                                     (winograd_from != NEVER && m >= static_cast<double>(winograd_from) ? tile : 0U);
            share += leaf_rates[i][leaf] / *std::max_element(leaf_rates[i].begin(), leaf_rates[i].end());
          }
          // Ties go to the larger thresholds, below the shapes measured, and
          // to the first tile.
          if (share > best_share + 1e-9) {
            best_share = share;
            row.packed_from = packed_from;
            row.winograd_from = winograd_from;
            row.winograd_tile = matcalc::ALL_TILE_FORMS[tile];
          }
        }
      }
    }
    std::printf("\npacked_from %s (n = %zu), winograd_from %s (%s): %.1f %% of the best leaf on average\n",
                threshold(row.packed_from).c_str(), n_of(row.packed_from), threshold(row.winograd_from).c_str(),
                matcalc::tile_form_name(row.winograd_tile), 100 * best_share / static_cast<double>(small_ns.size()));
  }

  // 3. Strassen cut-off.
  const std::vector<std::size_t> big_ns =
      quick ? std::vector<std::size_t>{1024, 2048} : std::vector<std::size_t>{512, 768, 1024, 1536, 2048, 3072, 4096};
  const std::vector<std::size_t> froms = {256, 384, 512, 768, 1024, 1536, 2048, NEVER};
  std::vector<Tuning> cutoffs;
  for (const std::size_t f : froms) {
    Tuning t = row;
    t.strassen_from = f;
    cutoffs.push_back(t);
  }
  if (!check) {
    std::printf("\n## 3. strassen_from\n\n| n |");
    for (const std::size_t f : froms) std::printf(" %s |", side(f).c_str());
    std::printf("\n|---:|");
    for (std::size_t i = 0; i < froms.size(); ++i) std::printf("---:|");
    std::printf("\n");
    std::vector<std::vector<double>> by_from(froms.size(), std::vector<double>(big_ns.size()));
    for (std::size_t s = 0; s < big_ns.size(); ++s) {
      const std::vector<double> r = rates(sw, Shape{big_ns[s], big_ns[s], big_ns[s]}, cutoffs);
      std::printf("| %zu |", big_ns[s]);
      for (std::size_t c = 0; c < froms.size(); ++c) {
        by_from[c][s] = r[c];
        std::printf(" %s |", rate_text(sw, r[c]).c_str());
      }
      std::printf("\n");
    }
    row.strassen_from = froms[best_by_share(by_from)];
    std::printf("\nstrassen_from %s\n", side(row.strassen_from).c_str());
  }

  // The row against the best of the stages and the table's row.
  std::vector<Shape> checks;
  for (const std::size_t n : small_ns) checks.push_back(Shape{n, n, n});
  for (const std::size_t n : big_ns) {
    if (std::find(small_ns.begin(), small_ns.end(), n) == small_ns.end()) checks.push_back(Shape{n, n, n});
  }
  if (!quick) {
    checks.push_back(Shape{2048, 512, 2048});
    checks.push_back(Shape{512, 2048, 512});
    checks.push_back(Shape{1000, 3000, 1000});
    checks.push_back(Shape{4096, 256, 4096});
  }
  // The best of many noisy medians is biased up, so this stage takes twice
  // the rounds.
  Sweep twice = sw;
  twice.reps = 2 * sw.reps;
  std::printf(
      "\n## the row found against the best plan swept, the table's row for this core and the path's default "
      "row (median of %d)\n\n"
      "| shape | best swept | its plan | row found | found / best | table's row | found / table | default row | "
      "default / best |\n"
      "|---|---:|---|---:|---:|---:|---:|---:|---:|\n",
      twice.reps);
  for (const Shape& s : checks) {
    std::vector<Tuning> plans = {row, today, fallback};
    std::vector<std::string> names = {"the row found", "the table's row", "the default row"};
    for (const Tuning& leaf : leaves) {
      plans.push_back(leaf);
      names.push_back(std::string(matcalc::multiply_method_name(leaf.method)) + " " +
                      matcalc::tile_form_name(leaf.form) + ", no level");
    }
    for (const Tuning& c : cutoffs) {
      plans.push_back(c);
      names.push_back("strassen_from " + side(c.strassen_from));
    }
    const std::vector<double> r = rates(twice, s, plans);
    const auto best = static_cast<std::size_t>(std::max_element(r.begin(), r.end()) - r.begin());
    std::printf("| %s | %s | %s | %s | %.1f %% | %s | %.2fx | %s | %.1f %% |\n", shape_name(s).c_str(),
                rate_text(sw, r[best]).c_str(), names[best].c_str(), rate_text(sw, r[0]).c_str(), 100 * r[0] / r[best],
                rate_text(sw, r[1]).c_str(), r[0] / r[1], rate_text(sw, r[2]).c_str(), 100 * r[2] / r[best]);
  }

  std::printf(
      "\n    {CoreClass::%s, Isa::%s,\n     Tuning{.winograd_from = %s, .winograd_tile = TileForm::%s,\n"
      "            .packed_from = %s, .strassen_from = %s, .kc = %zu, .mc = %zu, .nc = %zu}},\n",
      enumerator(core).c_str(), matcalc::isa_name(sw.path), threshold(row.winograd_from).c_str(),
      matcalc::tile_form_name(row.winograd_tile), threshold(row.packed_from).c_str(), side(row.strassen_from).c_str(),
      row.kc, row.mc, row.nc);
  return 0;
}
