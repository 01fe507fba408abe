// Element-wise sums, single thread, in G elements per second (counter
// "Gelem/s": elements of the running result updated per second of CPU time).
//
//   add/<impl>/<n>       acc += term over n elements
//   subtract/<impl>/<n>  acc -= term over n elements
//
// <impl> is matcalc (matcalc::add_into, the call a sum makes for each term,
// on the fastest kernel path this CPU supports) or loop (a plain uint32_t
// loop compiled here with the flags of the rest of the build, so vectorized
// for baseline x86-64). n = 4 is a 2 x 2 term, where the cost of the call is
// all there is; 1000 and 100000 elements stay in L1 and L2; 4,000,000
// (2000 x 2000, 16 MB per operand) runs at the speed of memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "eval/arith.h"
#include "matrix/matrix.h"

namespace {

matcalc::Matrix random_vector(int32_t n, uint32_t seed) {
  matcalc::Matrix m;
  m.rows = 1;
  m.cols = n;
  m.data = matcalc::allocate_array<int32_t>(static_cast<std::size_t>(n), false);
  std::mt19937 gen(seed);
  for (int32_t i = 0; i < n; ++i) m.data[static_cast<std::size_t>(i)] = static_cast<int32_t>(gen());
  return m;
}

void set_rate(benchmark::State& state, int64_t n) {
  state.counters["Gelem/s"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()) / 1e9,
                                                 benchmark::Counter::kIsRate);
}

template <bool Subtract>
void BM_matcalc(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  matcalc::Matrix acc = random_vector(n, 1);
  const matcalc::Matrix term = random_vector(n, 2);
  for (auto _ : state) {
    matcalc::add_into(acc, term, Subtract);
    benchmark::DoNotOptimize(acc.data.get());
    benchmark::ClobberMemory();
  }
  set_rate(state, n);
}

// Out of line, as add_into is, so the loop is not fused with the benchmark.
template <bool Subtract>
[[gnu::noinline]] void plain_loop(uint32_t* acc, const uint32_t* term, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if constexpr (Subtract) {
      acc[i] -= term[i];
    } else {
      acc[i] += term[i];
    }
  }
}

template <bool Subtract>
void BM_loop(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  matcalc::Matrix acc = random_vector(n, 1);
  const matcalc::Matrix term = random_vector(n, 2);
  auto* x = reinterpret_cast<uint32_t*>(acc.data.get());
  const auto* y = reinterpret_cast<const uint32_t*>(term.data.get());
  for (auto _ : state) {
    plain_loop<Subtract>(x, y, static_cast<std::size_t>(n));
    benchmark::DoNotOptimize(x);
    benchmark::ClobberMemory();
  }
  set_rate(state, n);
}

#define MATCALC_LENGTHS Arg(4)->Arg(1000)->Arg(100000)->Arg(4000000)

BENCHMARK(BM_matcalc<false>)->Name("add/matcalc")->MATCALC_LENGTHS;
BENCHMARK(BM_loop<false>)->Name("add/loop")->MATCALC_LENGTHS;
BENCHMARK(BM_matcalc<true>)->Name("subtract/matcalc")->MATCALC_LENGTHS;
BENCHMARK(BM_loop<true>)->Name("subtract/loop")->MATCALC_LENGTHS;

}  // namespace
