// The AVX2 path: 8 lanes of uint32_t per register, vpmulld and vpaddd.
//
// Only the functions between the target pragmas are compiled for AVX2; they
// have internal linkage and call nothing outside this file, so no AVX2
// instruction can reach code that runs before the CPU was asked.
#include <immintrin.h>

#include "eval/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

namespace matcalc {
namespace {

// The tile: MR rows by NV registers of 8 columns. The MR * NV accumulators,
// NV values of b and one broadcast value of a fit the 16 vector registers.
constexpr std::size_t MR = 6;
constexpr std::size_t NV = 2;
constexpr std::size_t NR = NV * 8;

#if defined(__clang__)  // clang ignores GCC's target pragma
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

inline __m256i load8(const uint32_t* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store8(uint32_t* p, __m256i v) noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline __m256i broadcast(uint32_t x) noexcept { return _mm256_set1_epi32(static_cast<int>(x)); }
inline __m256i mul_add(__m256i acc, __m256i x, __m256i y) noexcept {
  return _mm256_add_epi32(acc, _mm256_mullo_epi32(x, y));
}
// All ones in the first count lanes (count < 8), for vpmaskmovd.
inline __m256i first_lanes(std::size_t count) noexcept {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}
inline __m256i load_masked(const uint32_t* p, __m256i mask) noexcept {
  return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), mask);
}
inline void store_masked(uint32_t* p, __m256i mask, __m256i v) noexcept {
  _mm256_maskstore_epi32(reinterpret_cast<int*>(p), mask, v);
}

// Named accumulators rather than an array, which GCC would keep in memory;
// the tile is loaded (or zeroed) before the loop and stored after it.
#define MATCALC_TILE_LOAD(i)              \
  __m256i c##i##0 = zero, c##i##1 = zero; \
  if (accumulate) {                       \
    c##i##0 = load8(c + (i)*ldc);         \
    c##i##1 = load8(c + (i)*ldc + 8);     \
  }
#define MATCALC_TILE_ROW(i)                                                 \
  {                                                                         \
    const __m256i x = broadcast(Packed ? a[p * MR + (i)] : a[(i)*lda + p]); \
    c##i##0 = mul_add(c##i##0, x, b0);                                      \
    c##i##1 = mul_add(c##i##1, x, b1);                                      \
  }
#define MATCALC_TILE_STORE(i)   \
  store8(c + (i)*ldc, c##i##0); \
  store8(c + (i)*ldc + 8, c##i##1);

// a(i, p) is a[p * MR + i] when Packed, else a[i * lda + p]; b(p, j) is
// b[p * ldb + j].
template <bool Packed>
inline void tile_body(std::size_t kc, const uint32_t* a, std::size_t lda, const uint32_t* b, std::size_t ldb,
                      uint32_t* c, std::size_t ldc, bool accumulate) noexcept {
  static_assert(MR == 6 && NV == 2, "the tile below is written out for 6 x 16");
  const __m256i zero = _mm256_setzero_si256();
  MATCALC_TILE_LOAD(0)
  MATCALC_TILE_LOAD(1)
  MATCALC_TILE_LOAD(2)
  MATCALC_TILE_LOAD(3)
  MATCALC_TILE_LOAD(4)
  MATCALC_TILE_LOAD(5)
  for (std::size_t p = 0; p < kc; ++p) {
    const __m256i b0 = load8(b + p * ldb);
    const __m256i b1 = load8(b + p * ldb + 8);
    MATCALC_TILE_ROW(0)
    MATCALC_TILE_ROW(1)
    MATCALC_TILE_ROW(2)
    MATCALC_TILE_ROW(3)
    MATCALC_TILE_ROW(4)
    MATCALC_TILE_ROW(5)
  }
  MATCALC_TILE_STORE(0)
  MATCALC_TILE_STORE(1)
  MATCALC_TILE_STORE(2)
  MATCALC_TILE_STORE(3)
  MATCALC_TILE_STORE(4)
  MATCALC_TILE_STORE(5)
}

#undef MATCALC_TILE_LOAD
#undef MATCALC_TILE_ROW
#undef MATCALC_TILE_STORE

void tile_avx2(std::size_t kc, const uint32_t* a, std::size_t lda, const uint32_t* b, std::size_t ldb, uint32_t* c,
               std::size_t ldc, bool accumulate) noexcept {
  tile_body<false>(kc, a, lda, b, ldb, c, ldc, accumulate);
}

void tile_packed_avx2(std::size_t kc, const uint32_t* ap, const uint32_t* bp, uint32_t* c, std::size_t ldc,
                      bool accumulate) noexcept {
  tile_body<true>(kc, ap, MR, bp, NR, c, ldc, accumulate);
}

// One row of c, W registers of columns, as the sum over p of arow[p] times
// row p of b (row stride ldb). Every element is stored once.
template <std::size_t W>
inline void direct_strip(const uint32_t* arow, const uint32_t* b, std::size_t ldb, uint32_t* crow,
                         std::size_t inner) noexcept {
  __m256i acc[W];
#pragma GCC unroll 4
  for (std::size_t v = 0; v < W; ++v) acc[v] = _mm256_setzero_si256();
  for (std::size_t p = 0; p < inner; ++p) {
    const __m256i x = broadcast(arow[p]);
    const uint32_t* brow = b + p * ldb;
#pragma GCC unroll 4
    for (std::size_t v = 0; v < W; ++v) acc[v] = mul_add(acc[v], x, load8(brow + v * 8));
  }
#pragma GCC unroll 4
  for (std::size_t v = 0; v < W; ++v) store8(crow + v * 8, acc[v]);
}

void direct_avx2(const uint32_t* a, std::size_t lda, const uint32_t* b, std::size_t ldb, uint32_t* c, std::size_t ldc,
                 std::size_t rows, std::size_t inner, std::size_t cols) noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    const uint32_t* arow = a + i * lda;
    uint32_t* crow = c + i * ldc;
    std::size_t j = 0;
    for (; j + 32 <= cols; j += 32) direct_strip<4>(arow, b + j, ldb, crow + j, inner);
    for (; j + 8 <= cols; j += 8) direct_strip<1>(arow, b + j, ldb, crow + j, inner);
    if (j < cols) {
      const __m256i mask = first_lanes(cols - j);
      __m256i acc = _mm256_setzero_si256();
      for (std::size_t p = 0; p < inner; ++p) {
        acc = mul_add(acc, broadcast(arow[p]), load_masked(b + p * ldb + j, mask));
      }
      store_masked(crow + j, mask, acc);
    }
  }
}

void add_avx2(uint32_t* acc, const uint32_t* term, std::size_t n, bool subtract) noexcept {
  std::size_t i = 0;
  if (subtract) {
    for (; i + 32 <= n; i += 32) {
#pragma GCC unroll 4
      for (std::size_t v = 0; v < 32; v += 8) {
        store8(acc + i + v, _mm256_sub_epi32(load8(acc + i + v), load8(term + i + v)));
      }
    }
    for (; i + 8 <= n; i += 8) store8(acc + i, _mm256_sub_epi32(load8(acc + i), load8(term + i)));
  } else {
    for (; i + 32 <= n; i += 32) {
#pragma GCC unroll 4
      for (std::size_t v = 0; v < 32; v += 8) {
        store8(acc + i + v, _mm256_add_epi32(load8(acc + i + v), load8(term + i + v)));
      }
    }
    for (; i + 8 <= n; i += 8) store8(acc + i, _mm256_add_epi32(load8(acc + i), load8(term + i)));
  }
  if (i < n) {
    const __m256i mask = first_lanes(n - i);
    const __m256i x = load_masked(acc + i, mask);
    const __m256i y = load_masked(term + i, mask);
    store_masked(acc + i, mask, subtract ? _mm256_sub_epi32(x, y) : _mm256_add_epi32(x, y));
  }
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace

const PathKernels& avx2_kernels() noexcept {
  static constexpr PathKernels table{.mr = MR,
                                     .nr = NR,
                                     .kc = 256,
                                     .mc = 96,
                                     .nc = 2048,
                                     .direct_below = 32768,
                                     .packed_from = 1U << 28,
                                     .tile = tile_avx2,
                                     .tile_packed = tile_packed_avx2,
                                     .direct = direct_avx2,
                                     .add = add_avx2};
  return table;
}

}  // namespace matcalc

#else

namespace matcalc {
const PathKernels& avx2_kernels() noexcept { return generic_kernels(); }
}  // namespace matcalc

#endif
