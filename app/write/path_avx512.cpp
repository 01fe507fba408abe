// The AVX-512 writer: the digits type of app/write/digits_avx512.h on
// simd::Avx512's lane operations, each block's two small texts joined and
// stored at once. Processors with VBMI2 run app/write/path_avx512vbmi.cpp.
//
// Only the functions between the target markers are compiled for AVX-512;
// they have internal linkage and call nothing outside this file but the
// inline steps of digits_avx512.h and base/simd/avx512.h, so no AVX-512
// instruction can reach code that runs before the CPU was asked.
#include "base/isa.h"

#if defined(MATCALC_X86_64)

#include <cstddef>
#include <cstdint>

#include "app/write/digits_avx512.h"
#include "app/write/path.h"
#include "app/write/vector_writer.h"
#include "base/simd/avx512.h"
#include "base/target.h"

namespace matcalc {
namespace {

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX512)

// The texts of each block's two elements joined, one store for both.
struct Avx512Digits : write::Avx512DigitsOn<simd::Avx512> {
  static Reg select_greater8(Reg x, Reg y, Reg a, Reg b) noexcept {
    return _mm512_mask_blend_epi8(_mm512_cmpgt_epi8_mask(x, y), b, a);
  }
  static Reg pair_sums16(Reg x, Reg one16) noexcept { return _mm512_madd_epi16(x, one16); }
};

#include "app/write/digits.h"

MATCALC_TARGET_END

char* put_ints_avx512(char* p, const int32_t* e, std::size_t n, uint32_t cols, uint32_t col) noexcept {
  return put_ints<Avx512Digits>(p, e, n, cols, col);
}

}  // namespace

template <>
PutInts vector_writer<Isa::avx512>() noexcept {
  return put_ints_avx512;
}

}  // namespace matcalc

#endif
