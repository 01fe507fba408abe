// Matrix multiplication speed, single thread, in effective G multiply-adds
// per second (counter "GMAC/s": rows * inner * cols of the product, per
// second of CPU time). The count is that of the plain product whatever a
// method really executes: Winograd's tiles do half the multiplies and
// Strassen's levels fewer multiply-adds, and both show as a higher rate.
//
//   multiply/<impl>/<n>    n x n times n x n, n in 64, 256, 512, 1024, 2048,
//                          4096 (the plain loops stop at 2048)
//   multiply_tall/<impl>   4096 x 64 times 64 x 1024: a tall, skinny left
//                          factor, inner dimension 64, a 16 MB product, so the
//                          time goes as much into writing the product as
//                          into the multiply-adds
//   multiply_small/<impl>/<n>  n x n times n x n for n in 1, 2, 8: the cost of
//                          one call where setting up is all there is
//   multiply_path/<path>-<plan>/<n>  matcalc's kernels on one instruction-set
//                          path (portable, avx2, avx512; those this CPU
//                          supports), n in 256 ... 4096, into a product
//                          allocated once, by one of four plans:
//                            plain      plain tiles, no Strassen level
//                            winograd   Winograd's tiles, b read as memory
//                                       operands, no Strassen level
//                            winograd_held  Winograd's tiles with b held in
//                                       registers, no Strassen level
//                            strassen   the program's plan: the row of
//                                       this core in the tuning table,
//                                       Strassen-Winograd levels and all
//   tile/<path>-<form>/<kc>  one packed tile kernel of a path and form over
//                          kc steps, called again and again on the same
//                          panels (kc = 128: b's panel in L1; 512: in L2),
//                          so the rate is the inner loop's own, as a leaf
//                          in cache runs it
//   core_clock             a chain of dependent additions, one a cycle:
//                          counter "GHz" is the core clock of the same run,
//                          to turn the rates above into multiply-adds a
//                          cycle (x86-64 only)
//
// <impl> is
//   matcalc  matcalc::multiply, the program's own call: a product buffer
//            allocated per call, the fastest kernel path this CPU supports
//   ikj      a plain i-k-j loop over uint32_t into a zeroed product
//   ijk      a plain i-j-k loop (dot products down the columns of b)
//   eigen    Eigen's int32 product, row-major Matrix<int32_t>, when Eigen is
//            found at build time
// The plain loops are compiled here with the flags of the rest of the build
// (no -march=native), so they vectorize for baseline x86-64 like any code of
// the program that is not a dispatched kernel. Operands hold random 32-bit
// values; all implementations wrap modulo 2^32 the same way.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "eval/arith.h"
#include "eval/kernels/kernels.h"
#include "eval/kernels/path.h"
#include "matrix/matrix.h"

#if __has_include(<Eigen/Dense>)
#include <Eigen/Dense>
#define MATCALC_BENCH_EIGEN 1
#endif

namespace {

matcalc::Matrix random_matrix(int32_t rows, int32_t cols, uint32_t seed) {
  matcalc::Matrix m;
  m.rows = rows;
  m.cols = cols;
  const std::size_t n = matcalc::stored_count(m);
  m.data = matcalc::allocate_array<int32_t>(n, false);
  std::mt19937 gen(seed);
  for (std::size_t i = 0; i < n; ++i) m.data[i] = static_cast<int32_t>(gen());
  return m;
}

void set_rate(benchmark::State& state, std::size_t m, std::size_t k, std::size_t n) {
  const double macs = static_cast<double>(m) * static_cast<double>(k) * static_cast<double>(n);
  state.counters["GMAC/s"] =
      benchmark::Counter(macs * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

void run_matcalc(benchmark::State& state, int32_t m, int32_t k, int32_t n) {
  const matcalc::Matrix a = random_matrix(m, k, 1);
  const matcalc::Matrix b = random_matrix(k, n, 2);
  for (auto _ : state) {
    matcalc::Matrix c;
    if (matcalc::multiply(a, b, c) != 0) {
      state.SkipWithError("multiply failed");
      break;
    }
    benchmark::DoNotOptimize(c.data.get());
    benchmark::ClobberMemory();
  }
  set_rate(state, static_cast<std::size_t>(m), static_cast<std::size_t>(k), static_cast<std::size_t>(n));
}

void ikj(const uint32_t* a, const uint32_t* b, uint32_t* c, std::size_t m, std::size_t k, std::size_t n) {
  std::memset(c, 0, m * n * sizeof(uint32_t));
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t p = 0; p < k; ++p) {
      const uint32_t x = a[i * k + p];
      for (std::size_t j = 0; j < n; ++j) c[i * n + j] += x * b[p * n + j];
    }
  }
}

void ijk(const uint32_t* a, const uint32_t* b, uint32_t* c, std::size_t m, std::size_t k, std::size_t n) {
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      uint32_t sum = 0;
      for (std::size_t p = 0; p < k; ++p) sum += a[i * k + p] * b[p * n + j];
      c[i * n + j] = sum;
    }
  }
}

template <void (*Loop)(const uint32_t*, const uint32_t*, uint32_t*, std::size_t, std::size_t, std::size_t)>
void run_loop(benchmark::State& state, std::size_t m, std::size_t k, std::size_t n) {
  std::vector<uint32_t> a(m * k), b(k * n), c(m * n);
  std::mt19937 gen(1);
  for (auto& x : a) x = static_cast<uint32_t>(gen());
  for (auto& x : b) x = static_cast<uint32_t>(gen());
  for (auto _ : state) {
    Loop(a.data(), b.data(), c.data(), m, k, n);
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  set_rate(state, m, k, n);
}

#ifdef MATCALC_BENCH_EIGEN
using EigenMatrix = Eigen::Matrix<int32_t, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

void run_eigen(benchmark::State& state, Eigen::Index m, Eigen::Index k, Eigen::Index n) {
  EigenMatrix a(m, k), b(k, n), c(m, n);
  std::mt19937 gen(1);
  for (Eigen::Index i = 0; i < a.size(); ++i) a.data()[i] = static_cast<int32_t>(gen());
  for (Eigen::Index i = 0; i < b.size(); ++i) b.data()[i] = static_cast<int32_t>(gen());
  for (auto _ : state) {
    c.noalias() = a * b;
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  set_rate(state, static_cast<std::size_t>(m), static_cast<std::size_t>(k), static_cast<std::size_t>(n));
}
#endif

template <matcalc::Isa path, matcalc::Tuning plan>
void BM_path(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  if (!matcalc::isa_supported(path)) {
    state.SkipWithError("path not supported on this CPU");
    return;
  }
  std::vector<uint32_t> a(n * n), b(n * n), c(n * n);
  std::mt19937 gen(1);
  for (auto& x : a) x = static_cast<uint32_t>(gen());
  for (auto& x : b) x = static_cast<uint32_t>(gen());
  for (auto _ : state) {
    if (matcalc::multiply_planned(path, a.data(), b.data(), c.data(), n, n, n, plan) != 0) {
      state.SkipWithError("multiply failed");
      break;
    }
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  set_rate(state, n, n, n);
}

template <matcalc::Isa path, matcalc::TileForm form>
void BM_tile(benchmark::State& state) {
  const auto kc = static_cast<std::size_t>(state.range(0));
  if (!matcalc::isa_supported(path)) {
    state.SkipWithError("path not supported on this CPU");
    return;
  }
  const matcalc::TileKernels& tk = matcalc::tiles_of(matcalc::kernels_of(path), form);
  // The panels 64-byte aligned, as the packed driver gives them.
  constexpr std::size_t ALIGN = 64 / sizeof(uint32_t);
  std::vector<uint32_t> memory(tk.mr * kc + kc * tk.nr + tk.mr * tk.nr + tk.mr + tk.nr + 5 * ALIGN);
  std::mt19937 gen(1);
  for (auto& x : memory) x = static_cast<uint32_t>(gen());
  const auto aligned = [&](std::size_t at) {
    const auto misalign = reinterpret_cast<std::uintptr_t>(memory.data() + at) % 64 / sizeof(uint32_t);
    return memory.data() + at + (misalign == 0 ? 0 : ALIGN - misalign);
  };
  const uint32_t* ap = aligned(0);
  const uint32_t* bp = aligned(tk.mr * kc + ALIGN);
  uint32_t* c = aligned(tk.mr * kc + kc * tk.nr + 2 * ALIGN);
  const uint32_t* r = c + tk.mr * tk.nr + ALIGN;
  const uint32_t* s = r + tk.mr;
  for (auto _ : state) {
    tk.tile_packed(kc, ap, bp, c, tk.nr, false, r, s);
    benchmark::DoNotOptimize(c);
    benchmark::ClobberMemory();
  }
  set_rate(state, tk.mr, kc, tk.nr);
}

void BM_core_clock(benchmark::State& state) {
#if defined(MATCALC_X86_64)
  uint64_t x = 0;
  for (auto _ : state) {
    // 64 additions, each waiting for the one before.
    asm volatile(
        ".rept 64\n\t"
        "add $1, %0\n\t"
        ".endr"
        : "+r"(x));
  }
  state.counters["GHz"] =
      benchmark::Counter(64.0 * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
#else
  state.SkipWithError("no clock chain for this architecture");
#endif
}

constexpr matcalc::Tuning PLAIN_TILES{.form = matcalc::TileForm::plain, .strassen_from = matcalc::NEVER};
constexpr matcalc::Tuning WINOGRAD_TILES{.form = matcalc::TileForm::winograd, .strassen_from = matcalc::NEVER};
constexpr matcalc::Tuning WINOGRAD_HELD_TILES{.form = matcalc::TileForm::winograd_held,
                                              .strassen_from = matcalc::NEVER};
constexpr matcalc::Tuning AUTOMATIC{};

constexpr int TALL_M = 4096;
constexpr int TALL_K = 64;
constexpr int TALL_N = 1024;

void BM_matcalc(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  run_matcalc(state, n, n, n);
}
void BM_ikj(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  run_loop<ikj>(state, n, n, n);
}
void BM_ijk(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  run_loop<ijk>(state, n, n, n);
}
void BM_tall_matcalc(benchmark::State& state) { run_matcalc(state, TALL_M, TALL_K, TALL_N); }
void BM_tall_ikj(benchmark::State& state) { run_loop<ikj>(state, TALL_M, TALL_K, TALL_N); }
void BM_tall_ijk(benchmark::State& state) { run_loop<ijk>(state, TALL_M, TALL_K, TALL_N); }

#define MATCALC_LOOP_SIZES Arg(64)->Arg(256)->Arg(512)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)
#define MATCALC_SIZES MATCALC_LOOP_SIZES->Arg(4096)
#define MATCALC_SMALL Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kNanosecond)

BENCHMARK(BM_matcalc)->Name("multiply/matcalc")->MATCALC_SIZES;
BENCHMARK(BM_ikj)->Name("multiply/ikj")->MATCALC_LOOP_SIZES;
BENCHMARK(BM_ijk)->Name("multiply/ijk")->MATCALC_LOOP_SIZES;
BENCHMARK(BM_tall_matcalc)->Name("multiply_tall/matcalc")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tall_ikj)->Name("multiply_tall/ikj")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tall_ijk)->Name("multiply_tall/ijk")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_matcalc)->Name("multiply_small/matcalc")->MATCALC_SMALL;
BENCHMARK(BM_ikj)->Name("multiply_small/ikj")->MATCALC_SMALL;

#define MATCALC_PATH_PLAN(p, plan, name)    \
  BENCHMARK(BM_path<matcalc::Isa::p, plan>) \
      ->Name("multiply_path/" #p "-" name)  \
      ->RangeMultiplier(2)                  \
      ->Range(256, 4096)                    \
      ->Unit(benchmark::kMillisecond)
#define MATCALC_PATH(p)                                       \
  MATCALC_PATH_PLAN(p, PLAIN_TILES, "plain");                 \
  MATCALC_PATH_PLAN(p, WINOGRAD_TILES, "winograd");           \
  MATCALC_PATH_PLAN(p, WINOGRAD_HELD_TILES, "winograd_held"); \
  MATCALC_PATH_PLAN(p, AUTOMATIC, "strassen")
MATCALC_PATH(portable);
MATCALC_PATH(avx2);
MATCALC_PATH(avx512);

#define MATCALC_TILE(p, form)                                  \
  BENCHMARK(BM_tile<matcalc::Isa::p, matcalc::TileForm::form>) \
      ->Name("tile/" #p "-" #form)                             \
      ->Arg(128)                                               \
      ->Arg(512)                                               \
      ->Unit(benchmark::kNanosecond)
#define MATCALC_TILES(p)     \
  MATCALC_TILE(p, plain);    \
  MATCALC_TILE(p, winograd); \
  MATCALC_TILE(p, winograd_held)
MATCALC_TILES(avx2);
MATCALC_TILES(avx512);
BENCHMARK(BM_core_clock)->Name("core_clock");

#ifdef MATCALC_BENCH_EIGEN
void BM_eigen(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  run_eigen(state, n, n, n);
}
void BM_tall_eigen(benchmark::State& state) { run_eigen(state, TALL_M, TALL_K, TALL_N); }
BENCHMARK(BM_eigen)->Name("multiply/eigen")->MATCALC_SIZES;
BENCHMARK(BM_tall_eigen)->Name("multiply_tall/eigen")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_eigen)->Name("multiply_small/eigen")->MATCALC_SMALL;
#endif

}  // namespace
