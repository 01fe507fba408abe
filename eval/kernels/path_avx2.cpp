// The AVX2 path: 8 lanes of uint32_t per register, vpmulld and vpaddd.
//
// Only the functions between the target markers are compiled for AVX2; they
// have internal linkage and call nothing outside this file, so no AVX2
// instruction can reach code that runs before the CPU was asked.
#include "base/isa.h"

#if defined(MATCALC_X86_64)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/target.h"
#include "eval/kernels.h"

namespace matcalc {
namespace {

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX2)

struct Avx2Vector {
  using Reg = __m256i;
  static constexpr std::size_t LANES = 8;
  static constexpr bool BY_LANE = false;
  static constexpr bool ALIGN_LONG_STORES = false;

  static Reg zero() noexcept { return _mm256_setzero_si256(); }
  static Reg load(const uint32_t* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(uint32_t* p, Reg v) noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static Reg broadcast(uint32_t x) noexcept { return _mm256_set1_epi32(static_cast<int>(x)); }
  static Reg add(Reg x, Reg y) noexcept { return _mm256_add_epi32(x, y); }
  static Reg sub(Reg x, Reg y) noexcept { return _mm256_sub_epi32(x, y); }
  static Reg mul_add(Reg acc, Reg x, Reg y) noexcept { return _mm256_add_epi32(acc, _mm256_mullo_epi32(x, y)); }
  // vpmaskmovd: lanes outside the mask are neither read nor written, so a
  // partial register never touches memory past the end.
  static Reg first_lanes(std::size_t n) noexcept {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  }
  static Reg load_first(const uint32_t* p, std::size_t n) noexcept {
    return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), first_lanes(n));
  }
  static void store_first(uint32_t* p, std::size_t n, Reg v) noexcept {
    _mm256_maskstore_epi32(reinterpret_cast<int*>(p), first_lanes(n), v);
  }
};

#include "eval/kernels/algorithm.h"

MATCALC_TARGET_END

}  // namespace

// 6 x 16 tile: 12 accumulators, 2 of b and a broadcast fit the 16 registers.
// Strassen levels from 256 (leaves of 128 and more): vpmulld is slow enough
// that on a Zen 1 class EPYC each level down to leaves of 128 still made
// products faster (1.36x at 1024^3, 1.5x at 2048^3, 1.7x at 4096^3).
const PathKernels& avx2_kernels() noexcept {
  return PATH_TABLE<
      Avx2Vector, 6, 2,
      CacheBlocks{
          .kc = 256, .mc = 96, .nc = 2048, .direct_below = 32768, .packed_from = 1U << 28, .strassen_from = 256}>;
}

}  // namespace matcalc

#endif
