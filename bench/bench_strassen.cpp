// Strassen-Winograd levels against the plain blocked product, single
// thread, in G multiply-adds per second of the plain product (counter
// "GMAC/s": rows * inner * cols per product, per second of CPU time, so the
// levels show as a higher rate for the same product).
//
//   strassen/<path>/<levels>/<n>  n x n times n x n on one kernel path with
//                                 exactly that many levels (0 to 3), n in
//                                 1024, 2048, 3000, 4096, into a product
//                                 allocated once; the workspace is
//                                 allocated per call as in the program
//   strassen_from/<path>/<from>/<n>  the automatic choice with the cut-off
//                                 at <from> instead of the row's
//
// Levels, like every plan, give bit-identical products; this measures what
// they cost or save. Compare rows of one run, best with
//   --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "eval/kernels/kernels.h"

namespace {

struct Operands {
  std::vector<uint32_t> a, b, c;
};

Operands random_operands(std::size_t n) {
  Operands o{std::vector<uint32_t>(n * n), std::vector<uint32_t>(n * n), std::vector<uint32_t>(n * n)};
  std::mt19937 gen(1);
  for (auto& x : o.a) x = static_cast<uint32_t>(gen());
  for (auto& x : o.b) x = static_cast<uint32_t>(gen());
  return o;
}

void run_plan(benchmark::State& state, matcalc::Isa path, std::size_t n, const matcalc::Tuning& plan) {
  if (!matcalc::isa_supported(path)) {
    state.SkipWithError("path not supported on this CPU");
    return;
  }
  Operands o = random_operands(n);
  for (auto _ : state) {
    if (matcalc::multiply_planned(path, o.a.data(), o.b.data(), o.c.data(), n, n, n, plan) != 0) {
      state.SkipWithError("multiply failed");
      break;
    }
    benchmark::DoNotOptimize(o.c.data());
    benchmark::ClobberMemory();
  }
  const double macs = static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n);
  state.counters["GMAC/s"] =
      benchmark::Counter(macs * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
  state.counters["levels"] = matcalc::strassen_levels(matcalc::resolve_tuning(path, plan), n, n, n);
}

template <matcalc::Isa path>
void BM_levels(benchmark::State& state) {
  run_plan(state, path, static_cast<std::size_t>(state.range(1)),
           state.range(0) == 0 ? matcalc::Tuning{.strassen_from = matcalc::NEVER}
                               : matcalc::Tuning{.strassen_levels = static_cast<std::size_t>(state.range(0))});
}

template <matcalc::Isa path>
void BM_from(benchmark::State& state) {
  run_plan(state, path, static_cast<std::size_t>(state.range(1)),
           matcalc::Tuning{.strassen_from = static_cast<std::size_t>(state.range(0))});
}

#define MATCALC_LEVELS(p)                                     \
  BENCHMARK(BM_levels<matcalc::Isa::p>)                       \
      ->Name("strassen/" #p)                                  \
      ->ArgsProduct({{0, 1, 2, 3}, {1024, 2048, 3000, 4096}}) \
      ->ArgNames({"levels", "n"})                             \
      ->Unit(benchmark::kMillisecond)
#define MATCALC_FROM(p)                                                                     \
  BENCHMARK(BM_from<matcalc::Isa::p>)                                                       \
      ->Name("strassen_from/" #p)                                                           \
      ->ArgsProduct({{256, 384, 512, 768, 1024, 1536}, {512, 768, 1024, 1536, 2048, 4096}}) \
      ->ArgNames({"from", "n"})                                                             \
      ->Unit(benchmark::kMillisecond)
MATCALC_LEVELS(portable);
MATCALC_LEVELS(avx2);
MATCALC_LEVELS(avx512);
MATCALC_FROM(portable);
MATCALC_FROM(avx2);
MATCALC_FROM(avx512);

}  // namespace
