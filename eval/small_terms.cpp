#include "eval/small_terms.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/buffer.h"
#include "base/isa.h"
#include "base/result.h"
#include "eval/kernels/kernels.h"
#include "matrix/input_stream.h"
#include "matrix/matrix.h"
#include "matrix/reader.h"
#include "matrix/small_matrix.h"

namespace matcalc {
namespace {

// p = p * f for N x N matrices, N fixed at compile time so that the loops
// unroll into registers.
template <std::size_t N>
[[gnu::always_inline]] inline void multiply_square(uint32_t* p, const uint32_t* f) noexcept {
  uint32_t r[N * N];
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = 0; j < N; ++j) {
      uint32_t sum = 0;
      for (std::size_t k = 0; k < N; ++k) sum += p[i * N + k] * f[k * N + j];
      r[i * N + j] = sum;
    }
  }
  for (std::size_t i = 0; i < N * N; ++i) p[i] = r[i];
}

// Adds the terms of run into acc, count elements each, the first after op;
// returns the operator after the last. Each term's sign is read from the
// operator before it, not carried from one term to the next, so that the
// loop over the terms of one element vectorizes.
template <std::size_t N>
[[gnu::always_inline]] inline Operator add_run(uint32_t* acc, std::size_t count, const SmallTerms& run,
                                               Operator op) noexcept {
  if (run.found == 0) return op;
  const std::size_t n = N != 0 ? N : count;
  const auto* const e = reinterpret_cast<const uint32_t*>(run.elements);
  const auto sign = [&](std::size_t k) {
    return 0u - static_cast<uint32_t>((k == 0 ? op : run.op_after[k - 1]) == Operator::minus);
  };
  if constexpr (N == 1) {
    // The first term's sign is op's, each later one's the operator after
    // the term before: a plain loop over both arrays.
    uint32_t total = acc[0] + ((e[0] ^ sign(0)) - sign(0));
    const Operator* const before = run.op_after;
    for (std::size_t k = 1; k < run.found; ++k) {
      const uint32_t flip = 0u - static_cast<uint32_t>(before[k - 1] == Operator::minus);
      total += (e[k] ^ flip) - flip;
    }
    acc[0] = total;
  } else if constexpr (N != 0) {
    // In registers: acc could alias the elements, as far as the compiler
    // knows, and would be stored and loaded again for every term.
    uint32_t total[N];
    for (std::size_t i = 0; i < N; ++i) total[i] = acc[i];
    for (std::size_t k = 0; k < run.found; ++k) {
      const uint32_t flip = sign(k);
      for (std::size_t i = 0; i < N; ++i) total[i] += (e[k * N + i] ^ flip) - flip;
    }
    for (std::size_t i = 0; i < N; ++i) acc[i] = total[i];
  } else {
    for (std::size_t k = 0; k < run.found; ++k) {
      const uint32_t flip = sign(k);
      for (std::size_t i = 0; i < n; ++i) acc[i] += (e[k * n + i] ^ flip) - flip;
    }
  }
  return run.op_after[run.found - 1];
}

// The run of terms, with loops written for N elements (0: any count).
template <std::size_t N>
Operator add_terms(InputStream& in, Isa isa, Matrix& sum, std::size_t count, Operator op) noexcept {
  auto* const acc = reinterpret_cast<uint32_t*>(sum.data.get());
  SmallTerms run;
  run.rows = sum.rows;
  run.cols = sum.cols;
  run.most = std::min(SMALL_RUN_MATRICES, SMALL_RUN_ELEMENTS / count);
  do {
    find_small_terms(in, isa, run);
    op = add_run<N>(acc, count, run, op);
  } while (run.found == run.most);
  return op;
}

}  // namespace

Operator add_buffered_small_terms(InputStream& in, Isa isa, Matrix& sum, Operator op) noexcept {
  const std::size_t count = stored_count(sum);
  if (count == 0 || count > small_matrix_limit(isa)) return op;
  switch (count) {  // the commonest counts get loops of their own
    case 1: return add_terms<1>(in, isa, sum, count, op);
    case 2: return add_terms<2>(in, isa, sum, count, op);
    case 4: return add_terms<4>(in, isa, sum, count, op);
    default: return add_terms<0>(in, isa, sum, count, op);
  }
}

OperatorScan multiply_buffered_small_factors(InputStream& in, Isa isa, Matrix& product) noexcept {
  constexpr OperatorScan none{Operator::times, 0};
  const std::size_t count = stored_count(product);
  const std::size_t limit = small_matrix_limit(isa);
  if (count == 0 || count > limit) return none;
  // The running product lives in a local array, and is written back once,
  // at the end; square sizes up to 4 are multiplied inline, others by the
  // kernels. The product keeps its rows.
  const auto rows = static_cast<std::size_t>(product.rows);
  auto cols = static_cast<std::size_t>(product.cols);
  uint32_t p[SMALL_MATRIX_MAX_ELEMENTS];
  std::memcpy(p, product.data.get(), count * sizeof(uint32_t));
  SmallFactors run;
  run.product_rows = product.rows;
  run.limit = limit;
  run.most = std::min(SMALL_RUN_MATRICES, SMALL_RUN_ELEMENTS / limit);
  Operator next = Operator::times;
  bool taken = false;
  while (next == Operator::times) {
    run.rows = static_cast<int32_t>(cols);
    find_small_factors(in, isa, run);
    const auto* f = reinterpret_cast<const uint32_t*>(run.elements);
    for (std::size_t k = 0; k < run.found; ++k) {
      const auto fcols = static_cast<std::size_t>(run.cols_of[k]);
      if (rows == cols && cols == fcols && rows <= 4) {
        switch (rows) {
          case 1: p[0] *= f[0]; break;
          case 2: multiply_square<2>(p, f); break;
          case 3: multiply_square<3>(p, f); break;
          default: multiply_square<4>(p, f); break;
        }
      } else {
        uint32_t r[SMALL_MATRIX_MAX_ELEMENTS];
        if (multiply_arrays(p, f, r, rows, cols, fcols) != 0) return {Operator::end, FAILED};
        std::memcpy(p, r, rows * fcols * sizeof(uint32_t));
      }
      f += cols * fcols;
      cols = fcols;
      next = run.op_after[k];
      taken = true;
    }
    if (run.found < run.most) break;
  }
  if (!taken) return none;
  if (rows * cols != count) {
    HeapArray<int32_t> data = allocate_array<int32_t>(rows * cols, false);
    if (!data) return {Operator::end, FAILED};
    product.data = std::move(data);
  }
  product.cols = static_cast<int32_t>(cols);
  std::memcpy(product.data.get(), p, rows * cols * sizeof(uint32_t));
  return {next, 0};
}

}  // namespace matcalc
