// The baseline path: plain loops the compiler vectorizes for whatever the
// build targets (SSE2 on baseline x86-64).
#include "eval/kernels.h"

namespace matcalc {
namespace {

constexpr std::size_t MR = 4;
constexpr std::size_t NR = 8;

// a(i, p) is a[p * MR + i] when Packed, else a[i * lda + p]; b(p, j) is
// b[p * ldb + j].
template <bool Packed>
inline void tile_body(std::size_t kc, const uint32_t* a, std::size_t lda, const uint32_t* b, std::size_t ldb,
                      uint32_t* c, std::size_t ldc, bool accumulate) noexcept {
  uint32_t acc[MR][NR] = {};
  for (std::size_t p = 0; p < kc; ++p) {
    const uint32_t* brow = b + p * ldb;
    for (std::size_t i = 0; i < MR; ++i) {
      const uint32_t x = Packed ? a[p * MR + i] : a[i * lda + p];
      for (std::size_t j = 0; j < NR; ++j) acc[i][j] += x * brow[j];
    }
  }
  for (std::size_t i = 0; i < MR; ++i) {
    uint32_t* row = c + i * ldc;
    if (accumulate) {
      for (std::size_t j = 0; j < NR; ++j) row[j] += acc[i][j];
    } else {
      for (std::size_t j = 0; j < NR; ++j) row[j] = acc[i][j];
    }
  }
}

void tile_generic(std::size_t kc, const uint32_t* a, std::size_t lda, const uint32_t* b, std::size_t ldb, uint32_t* c,
                  std::size_t ldc, bool accumulate) noexcept {
  tile_body<false>(kc, a, lda, b, ldb, c, ldc, accumulate);
}

void tile_packed_generic(std::size_t kc, const uint32_t* ap, const uint32_t* bp, uint32_t* c, std::size_t ldc,
                         bool accumulate) noexcept {
  tile_body<true>(kc, ap, MR, bp, NR, c, ldc, accumulate);
}

// Row i of c is the sum over p of a[i][p] times row p of b; the first term
// is stored, so c is never read before it is written.
void direct_generic(const uint32_t* a, std::size_t lda, const uint32_t* b, std::size_t ldb, uint32_t* c,
                    std::size_t ldc, std::size_t rows, std::size_t inner, std::size_t cols) noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    uint32_t* __restrict row = c + i * ldc;
    const uint32_t* arow = a + i * lda;
    const uint32_t x0 = arow[0];
    for (std::size_t j = 0; j < cols; ++j) row[j] = x0 * b[j];
    for (std::size_t p = 1; p < inner; ++p) {
      const uint32_t x = arow[p];
      const uint32_t* __restrict brow = b + p * ldb;
      for (std::size_t j = 0; j < cols; ++j) row[j] += x * brow[j];
    }
  }
}

void add_generic(uint32_t* acc, const uint32_t* term, std::size_t n, bool subtract) noexcept {
  if (subtract) {
    for (std::size_t i = 0; i < n; ++i) acc[i] -= term[i];
  } else {
    for (std::size_t i = 0; i < n; ++i) acc[i] += term[i];
  }
}

}  // namespace

const PathKernels& generic_kernels() noexcept {
  static constexpr PathKernels table{.mr = MR,
                                     .nr = NR,
                                     .kc = 256,
                                     .mc = 128,
                                     .nc = 2048,
                                     .direct_below = 32768,
                                     .packed_from = 1U << 28,
                                     .tile = tile_generic,
                                     .tile_packed = tile_packed_generic,
                                     .direct = direct_generic,
                                     .add = add_generic};
  return table;
}

}  // namespace matcalc
