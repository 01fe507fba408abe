// The AVX-512 path: 16 lanes of uint32_t per register, vpmulld and vpaddd.
//
// Only the functions between the target pragmas are compiled for AVX-512;
// they have internal linkage and call nothing outside this file, so no
// AVX-512 instruction can reach code that runs before the CPU was asked.
#include <immintrin.h>

#include "eval/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

namespace matcalc {
namespace {

// The tile: MR rows by NV registers of 16 columns. The MR * NV accumulators,
// NV values of b and one broadcast value of a fit the 32 vector registers;
// 64 columns suit the usual power-of-two sizes without a ragged edge.
constexpr std::size_t MR = 6;
constexpr std::size_t NV = 4;
constexpr std::size_t NR = NV * 16;

#if defined(__clang__)  // clang ignores GCC's target pragma
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl")
#endif

inline __m512i load16(const uint32_t* p) noexcept { return _mm512_loadu_si512(p); }
inline void store16(uint32_t* p, __m512i v) noexcept { _mm512_storeu_si512(p, v); }
inline __m512i broadcast(uint32_t x) noexcept { return _mm512_set1_epi32(static_cast<int>(x)); }
inline __m512i mul_add(__m512i acc, __m512i x, __m512i y) noexcept {
  return _mm512_add_epi32(acc, _mm512_mullo_epi32(x, y));
}
inline __mmask16 first_lanes(std::size_t count) noexcept { return static_cast<__mmask16>((1U << count) - 1U); }

// The accumulators are named variables, not an array: GCC keeps an array of
// vectors in memory across the loop, which costs a store per multiply-add.
// The tile is loaded (or zeroed) before the loop and stored after it.
#define MATCALC_TILE_LOAD(i)                                              \
  __m512i c##i##0 = zero, c##i##1 = zero, c##i##2 = zero, c##i##3 = zero; \
  if (accumulate) {                                                       \
    c##i##0 = load16(c + (i)*ldc);                                        \
    c##i##1 = load16(c + (i)*ldc + 16);                                   \
    c##i##2 = load16(c + (i)*ldc + 32);                                   \
    c##i##3 = load16(c + (i)*ldc + 48);                                   \
  }
#define MATCALC_TILE_ROW(i)                                                 \
  {                                                                         \
    const __m512i x = broadcast(Packed ? a[p * MR + (i)] : a[(i)*lda + p]); \
    c##i##0 = mul_add(c##i##0, x, b0);                                      \
    c##i##1 = mul_add(c##i##1, x, b1);                                      \
    c##i##2 = mul_add(c##i##2, x, b2);                                      \
    c##i##3 = mul_add(c##i##3, x, b3);                                      \
  }
#define MATCALC_TILE_STORE(i)         \
  store16(c + (i)*ldc, c##i##0);      \
  store16(c + (i)*ldc + 16, c##i##1); \
  store16(c + (i)*ldc + 32, c##i##2); \
  store16(c + (i)*ldc + 48, c##i##3);

// a(i, p) is a[p * MR + i] when Packed, else a[i * lda + p]; b(p, j) is
// b[p * ldb + j].
template <bool Packed>
inline void tile_body(std::size_t kc, const uint32_t* a, std::size_t lda, const uint32_t* b, std::size_t ldb,
                      uint32_t* c, std::size_t ldc, bool accumulate) noexcept {
  static_assert(MR == 6 && NV == 4, "the tile below is written out for 6 x 64");
  const __m512i zero = _mm512_setzero_si512();
  MATCALC_TILE_LOAD(0)
  MATCALC_TILE_LOAD(1)
  MATCALC_TILE_LOAD(2)
  MATCALC_TILE_LOAD(3)
  MATCALC_TILE_LOAD(4)
  MATCALC_TILE_LOAD(5)
  for (std::size_t p = 0; p < kc; ++p) {
    const uint32_t* brow = b + p * ldb;
    const __m512i b0 = load16(brow);
    const __m512i b1 = load16(brow + 16);
    const __m512i b2 = load16(brow + 32);
    const __m512i b3 = load16(brow + 48);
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

void tile_avx512(std::size_t kc, const uint32_t* a, std::size_t lda, const uint32_t* b, std::size_t ldb, uint32_t* c,
                 std::size_t ldc, bool accumulate) noexcept {
  tile_body<false>(kc, a, lda, b, ldb, c, ldc, accumulate);
}

void tile_packed_avx512(std::size_t kc, const uint32_t* ap, const uint32_t* bp, uint32_t* c, std::size_t ldc,
                        bool accumulate) noexcept {
  tile_body<true>(kc, ap, MR, bp, NR, c, ldc, accumulate);
}

// One row of c, W registers of columns, as the sum over p of arow[p] times
// row p of b (row stride ldb). Every element is stored once.
template <std::size_t W>
inline void direct_strip(const uint32_t* arow, const uint32_t* b, std::size_t ldb, uint32_t* crow,
                         std::size_t inner) noexcept {
  __m512i acc[W];
#pragma GCC unroll 4
  for (std::size_t v = 0; v < W; ++v) acc[v] = _mm512_setzero_si512();
  for (std::size_t p = 0; p < inner; ++p) {
    const __m512i x = broadcast(arow[p]);
    const uint32_t* brow = b + p * ldb;
#pragma GCC unroll 4
    for (std::size_t v = 0; v < W; ++v) acc[v] = mul_add(acc[v], x, load16(brow + v * 16));
  }
#pragma GCC unroll 4
  for (std::size_t v = 0; v < W; ++v) store16(crow + v * 16, acc[v]);
}

void direct_avx512(const uint32_t* a, std::size_t lda, const uint32_t* b, std::size_t ldb, uint32_t* c, std::size_t ldc,
                   std::size_t rows, std::size_t inner, std::size_t cols) noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    const uint32_t* arow = a + i * lda;
    uint32_t* crow = c + i * ldc;
    std::size_t j = 0;
    for (; j + 64 <= cols; j += 64) direct_strip<4>(arow, b + j, ldb, crow + j, inner);
    for (; j + 16 <= cols; j += 16) direct_strip<1>(arow, b + j, ldb, crow + j, inner);
    if (j < cols) {
      const __mmask16 mask = first_lanes(cols - j);
      __m512i acc = _mm512_setzero_si512();
      for (std::size_t p = 0; p < inner; ++p) {
        acc = mul_add(acc, broadcast(arow[p]), _mm512_maskz_loadu_epi32(mask, b + p * ldb + j));
      }
      _mm512_mask_storeu_epi32(crow + j, mask, acc);
    }
  }
}

// acc (+/-)= term on the lanes of mask at acc[0..16).
inline void add_masked(uint32_t* acc, const uint32_t* term, __mmask16 mask, bool subtract) noexcept {
  const __m512i x = _mm512_maskz_loadu_epi32(mask, acc);
  const __m512i y = _mm512_maskz_loadu_epi32(mask, term);
  _mm512_mask_storeu_epi32(acc, mask, subtract ? _mm512_sub_epi32(x, y) : _mm512_add_epi32(x, y));
}

template <bool Subtract>
inline __m512i add_or_sub(__m512i x, __m512i y) noexcept {
  return Subtract ? _mm512_sub_epi32(x, y) : _mm512_add_epi32(x, y);
}

// Whole registers from acc + i on; returns where it stopped (fewer than 16
// elements before n).
template <bool Subtract>
inline std::size_t add_registers(uint32_t* acc, const uint32_t* term, std::size_t i, std::size_t n) noexcept {
  for (; i + 64 <= n; i += 64) {
#pragma GCC unroll 4
    for (std::size_t v = 0; v < 64; v += 16) {
      store16(acc + i + v, add_or_sub<Subtract>(load16(acc + i + v), load16(term + i + v)));
    }
  }
  for (; i + 16 <= n; i += 16) {
    store16(acc + i, add_or_sub<Subtract>(load16(acc + i), load16(term + i)));
  }
  return i;
}

// Stores that straddle two cache lines cost twice, and malloc aligns to 16
// bytes only: on long arrays the first few elements are done under a mask
// so that the rest of acc is written in whole aligned lines (on short ones
// the extra masked step costs more than it saves).
void add_avx512(uint32_t* acc, const uint32_t* term, std::size_t n, bool subtract) noexcept {
  std::size_t i = 0;
  const auto past_line = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(acc) % 64) / sizeof(uint32_t);
  if (past_line != 0 && n >= 1024) {
    i = 16 - past_line;
    add_masked(acc, term, first_lanes(i), subtract);
  }
  i = subtract ? add_registers<true>(acc, term, i, n) : add_registers<false>(acc, term, i, n);
  if (i < n) add_masked(acc + i, term + i, first_lanes(n - i), subtract);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace

const PathKernels& avx512_kernels() noexcept {
  static constexpr PathKernels table{.mr = MR,
                                     .nr = NR,
                                     .kc = 512,
                                     .mc = 96,
                                     .nc = 1024,
                                     .direct_below = 32768,
                                     .packed_from = 1U << 28,
                                     .tile = tile_avx512,
                                     .tile_packed = tile_packed_avx512,
                                     .direct = direct_avx512,
                                     .add = add_avx512};
  return table;
}

}  // namespace matcalc

#else

namespace matcalc {
const PathKernels& avx512_kernels() noexcept { return generic_kernels(); }
}  // namespace matcalc

#endif
