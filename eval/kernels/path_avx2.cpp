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
#include "eval/kernels/path.h"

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

// Direct 6 x 16 tile: 12 accumulators, 2 of b and a broadcast fit the 16
// registers. Winograd's 4 x 16: 8 accumulators, the 2 broadcasts of a pair
// and their 4 sums with b (b read as memory operands); a 6 x 16 Winograd
// tile runs out of registers. The held 4 x 16 keeps the pair's 4 registers
// of b besides: 8 + 4 + 2 + 2 sums at a time fill the 16.
template <>
const PathKernels& path_kernels<Isa::avx2>() noexcept {
  return PATH_TABLE<Avx2Vector, TileShape{.mr = 6, .nv = 2}, TileShape{.mr = 4, .nv = 2}, TileShape{.mr = 4, .nv = 2}>;
}

}  // namespace matcalc

#endif
