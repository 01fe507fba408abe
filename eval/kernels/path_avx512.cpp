// The AVX-512 path: 16 lanes of uint32_t per register, vpmulld and vpaddd.
//
// Only the functions between the target markers are compiled for AVX-512;
// they have internal linkage and call nothing outside this file, so no
// AVX-512 instruction can reach code that runs before the CPU was asked.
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

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX512)

struct Avx512Vector {
  using Reg = __m512i;
  static constexpr std::size_t LANES = 16;
  static constexpr bool BY_LANE = false;
  // A register is a whole cache line here.
  static constexpr bool ALIGN_LONG_STORES = true;

  static Reg zero() noexcept { return _mm512_setzero_si512(); }
  static Reg load(const uint32_t* p) noexcept { return _mm512_loadu_si512(p); }
  static void store(uint32_t* p, Reg v) noexcept { _mm512_storeu_si512(p, v); }
  static Reg broadcast(uint32_t x) noexcept { return _mm512_set1_epi32(static_cast<int>(x)); }
  static Reg add(Reg x, Reg y) noexcept { return _mm512_add_epi32(x, y); }
  static Reg sub(Reg x, Reg y) noexcept { return _mm512_sub_epi32(x, y); }
  static Reg mul_add(Reg acc, Reg x, Reg y) noexcept { return _mm512_add_epi32(acc, _mm512_mullo_epi32(x, y)); }
  // Masked loads and stores do not touch the lanes outside the mask.
  static __mmask16 first_lanes(std::size_t n) noexcept { return static_cast<__mmask16>((1U << n) - 1U); }
  static Reg load_first(const uint32_t* p, std::size_t n) noexcept {
    return _mm512_maskz_loadu_epi32(first_lanes(n), p);
  }
  static void store_first(uint32_t* p, std::size_t n, Reg v) noexcept {
    _mm512_mask_storeu_epi32(p, first_lanes(n), v);
  }
};

#include "eval/kernels/algorithm.h"

MATCALC_TARGET_END

}  // namespace

// 6 x 64 tiles: 24 accumulators, 4 of b and a broadcast fit the 32
// registers (Winograd's pairs take 2 broadcasts and 2 sums, b read as memory
// operands); 64 columns suit the usual power-of-two sizes without a ragged
// edge.
template <>
const PathKernels& path_kernels<Isa::avx512>() noexcept {
  return PATH_TABLE<Avx512Vector, TileShape{.mr = 6, .nv = 4}, TileShape{.mr = 6, .nv = 4}>;
}

}  // namespace matcalc

#endif
