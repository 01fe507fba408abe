#include "eval/small_terms.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "base/buffer.h"
#include "base/result.h"
#include "eval/kernels.h"
#include "matrix/small_matrix.h"

#if defined(MATCALC_X86_64)
#include <immintrin.h>

#include "base/target.h"
#include "matrix/text_avx2.h"
#endif

namespace matcalc {
namespace {

// The runs are written once, over Way: a way of find_small_matrix and the
// running sum that goes with it. Way provides
//   find<N>(bytes, shape, elements)  the finder's way (N as the finder takes it)
//   start<N>(acc, count)             a running sum of count elements (N = 0,
//                                    or N == count) starting from acc, with
//                                    add(elements, flip), which adds each
//                                    element xor flip less flip (negated when
//                                    flip is all ones), and store(acc)
// Both ways' sums may read the elements as whole vectors: the lanes of
// elements past those of the matrix stay 0.

// The run of terms of N elements (N = 0: count elements). A term is added
// only once the operator after it is known, so that one not taken (one
// before a '*', say) leaves the sum as it was.
template <std::size_t N, class Way>
[[gnu::always_inline]] inline int add_terms_while_found(InputStream& in, const Way& way, int32_t rows, int32_t cols,
                                                        std::size_t count, uint32_t* acc, int op) noexcept {
  const SmallShape shape{rows, cols, cols};
  BufferedBytes bytes = buffered_bytes(in);
  auto sum = way.template start<N>(acc, count);
  int32_t elements[SMALL_MATRIX_MAX_ELEMENTS] = {};
  for (;;) {
    const FoundMatrix term = way.template find<N>(bytes, shape, elements);
    // A term before '*' is the first factor of a product: the general path's.
    if (!term.found || term.op == '*') break;
    sum.add(elements, 0u - static_cast<uint32_t>(op == '-'));
    op = term.op;
    bytes.behind += static_cast<std::size_t>(term.end - bytes.first);
    bytes.first = term.end;
  }
  sum.store(acc);
  consume_to(in, bytes.first);
  return op;
}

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

// The run of factors: the running product lives in a local array, and each
// factor costs its integers and its multiply-adds; square sizes up to 4 are
// multiplied inline, others by the kernels. The product is written back
// once, at the end.
template <class Way>
[[gnu::always_inline]] inline int multiply_factors_while_found(InputStream& in, const Way& way,
                                                               Matrix& product) noexcept {
  const std::size_t count = stored_count(product);
  if (count == 0 || count > SMALL_MATRIX_MAX_ELEMENTS) return '*';
  const auto rows = static_cast<std::size_t>(product.rows);
  auto cols = static_cast<std::size_t>(product.cols);
  uint32_t p[SMALL_MATRIX_MAX_ELEMENTS];
  std::memcpy(p, product.data.get(), count * sizeof(uint32_t));
  // The product keeps its rows: they bound a factor's columns.
  const auto max_cols = static_cast<int32_t>(SMALL_MATRIX_MAX_ELEMENTS / rows);
  BufferedBytes bytes = buffered_bytes(in);
  int next = '*';
  bool taken = false;
  while (next == '*') {
    int32_t f[SMALL_MATRIX_MAX_ELEMENTS];
    const FoundMatrix factor = way.template find<0>(bytes, {static_cast<int32_t>(cols), 1, max_cols}, f);
    if (!factor.found) break;
    const auto* const right = reinterpret_cast<const uint32_t*>(f);
    const auto fcols = static_cast<std::size_t>(factor.cols);
    if (rows == cols && cols == fcols && rows <= 4) {
      switch (rows) {
        case 1: p[0] *= right[0]; break;
        case 2: multiply_square<2>(p, right); break;
        case 3: multiply_square<3>(p, right); break;
        default: multiply_square<4>(p, right); break;
      }
    } else {
      uint32_t r[SMALL_MATRIX_MAX_ELEMENTS];
      if (multiply_arrays(p, right, r, rows, cols, fcols) != 0) return FAILED;
      std::memcpy(p, r, rows * fcols * sizeof(uint32_t));
    }
    cols = fcols;
    next = factor.op;
    bytes.behind += static_cast<std::size_t>(factor.end - bytes.first);
    bytes.first = factor.end;
    taken = true;
  }
  if (!taken) return '*';
  if (rows * cols != count) {
    HeapArray<int32_t> data = allocate_array<int32_t>(rows * cols, false);
    if (!data) return FAILED;
    product.data = std::move(data);
  }
  product.cols = static_cast<int32_t>(cols);
  std::memcpy(product.data.get(), p, rows * cols * sizeof(uint32_t));
  consume_to(in, bytes.first);
  return next;
}

// The portable sum: N (or count) elements in plain uint32_t, which for a
// fixed N the compiler keeps in registers.
template <std::size_t N>
struct PortableSum {
  uint32_t lane[N != 0 ? N : SMALL_MATRIX_MAX_ELEMENTS];
  std::size_t count;

  [[gnu::always_inline]] void add(const int32_t* elements, uint32_t flip) noexcept {
    const std::size_t n = N != 0 ? N : count;
    for (std::size_t i = 0; i < n; ++i) lane[i] += (static_cast<uint32_t>(elements[i]) ^ flip) - flip;
  }
  [[gnu::always_inline]] void store(uint32_t* acc) const noexcept {
    const std::size_t n = N != 0 ? N : count;
    for (std::size_t i = 0; i < n; ++i) acc[i] = lane[i];
  }
};

struct PortableWay {
  template <std::size_t N>
  [[gnu::always_inline]] static FoundMatrix find(const BufferedBytes& bytes, const SmallShape& shape,
                                                 int32_t* elements) noexcept {
    return find_small_matrix_portable<N>(bytes, shape, elements);
  }
  template <std::size_t N>
  [[gnu::always_inline]] static PortableSum<N> start(const uint32_t* acc, std::size_t count) noexcept {
    PortableSum<N> s;
    s.count = count;
    const std::size_t n = N != 0 ? N : count;
    for (std::size_t i = 0; i < n; ++i) s.lane[i] = acc[i];
    return s;
  }
};

// One function per N, so that each loop has the registers to itself.
template <std::size_t N>
[[gnu::noinline]] int add_terms_portable(InputStream& in, int32_t rows, int32_t cols, std::size_t count, uint32_t* acc,
                                         int op) noexcept {
  return add_terms_while_found<N>(in, PortableWay{}, rows, cols, count, acc, op);
}

#if defined(MATCALC_X86_64)
MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX2)

// The AVX2 sum: up to 8 elements in the lanes of one vector, added whole.
struct Avx2Sum {
  __m256i total;
  std::size_t count;

  void add(const int32_t* elements, uint32_t flip) noexcept {
    const __m256i f = _mm256_set1_epi32(static_cast<int32_t>(flip));
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(elements));
    total = _mm256_add_epi32(total, _mm256_sub_epi32(_mm256_xor_si256(e, f), f));
  }
  void store(uint32_t* acc) const noexcept {
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
    std::memcpy(acc, lanes, count * sizeof(uint32_t));
  }
};

// The AVX2 way, with the text constants kept in registers for a whole run.
struct Avx2Way {
  text_avx2::TextConstants k;

  template <std::size_t N>
  FoundMatrix find(const BufferedBytes& bytes, const SmallShape& shape, int32_t* elements) const noexcept {
    return find_small_matrix_avx2<N>(bytes, shape, elements, k);
  }
  template <std::size_t N>
  static Avx2Sum start(const uint32_t* acc, std::size_t count) noexcept {
    alignas(32) uint32_t lanes[8] = {};
    std::memcpy(lanes, acc, count * sizeof(uint32_t));
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(lanes)), count};
  }
};

// The runs are templates compiled for the baseline, outside this region;
// flatten builds each into the function here, for AVX2, with every call in
// it inlined.
template <std::size_t N>
[[gnu::flatten]] int add_terms_avx2(InputStream& in, int32_t rows, int32_t cols, uint32_t* acc, int op) noexcept {
  return add_terms_while_found<N>(in, Avx2Way{text_avx2::hidden_text_constants()}, rows, cols, N, acc, op);
}

[[gnu::flatten]] int multiply_factors_avx2(InputStream& in, Matrix& product) noexcept {
  return multiply_factors_while_found(in, Avx2Way{text_avx2::hidden_text_constants()}, product);
}

MATCALC_TARGET_END
#endif

}  // namespace

int add_buffered_small_terms(InputStream& in, Isa isa, Matrix& sum, int op) noexcept {
  const std::size_t count = stored_count(sum);
  if (count == 0 || count > SMALL_MATRIX_MAX_ELEMENTS) return op;
  auto* const acc = reinterpret_cast<uint32_t*>(sum.data.get());
#if defined(MATCALC_X86_64)
  if (isa == Isa::avx2) {
    switch (count) {  // a 1 x 1 term is read faster one integer at a time
      case 2: return add_terms_avx2<2>(in, sum.rows, sum.cols, acc, op);
      case 3: return add_terms_avx2<3>(in, sum.rows, sum.cols, acc, op);
      case 4: return add_terms_avx2<4>(in, sum.rows, sum.cols, acc, op);
      case 5: return add_terms_avx2<5>(in, sum.rows, sum.cols, acc, op);
      case 6: return add_terms_avx2<6>(in, sum.rows, sum.cols, acc, op);
      default: break;
    }
  }
#else
  static_cast<void>(isa);
#endif
  switch (count) {  // the commonest counts get loops written for them
    case 1: return add_terms_portable<1>(in, sum.rows, sum.cols, count, acc, op);
    case 2: return add_terms_portable<2>(in, sum.rows, sum.cols, count, acc, op);
    case 4: return add_terms_portable<4>(in, sum.rows, sum.cols, count, acc, op);
    case 9: return add_terms_portable<9>(in, sum.rows, sum.cols, count, acc, op);
    default: return add_terms_portable<0>(in, sum.rows, sum.cols, count, acc, op);
  }
}

int multiply_buffered_small_factors(InputStream& in, Isa isa, Matrix& product) noexcept {
#if defined(MATCALC_X86_64)
  if (isa == Isa::avx2) return multiply_factors_avx2(in, product);
#else
  static_cast<void>(isa);
#endif
  return multiply_factors_while_found(in, PortableWay{}, product);
}

}  // namespace matcalc
