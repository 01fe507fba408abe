// The AVX2 writer: registers of two 16-byte blocks, so 8 elements of 32 bits
// or 16 of 16 bits at a time; x86's unpacks and byte shuffle act within each
// block, as the algorithm expects. The lane operations it shares with the
// kernels and the reader are base/simd/avx2.h's.
//
// Only the functions between the target markers are compiled for AVX2; they
// have internal linkage and call nothing outside this file, so no AVX2
// instruction can reach code that runs before the CPU was asked.
#include "base/isa.h"

#if defined(MATCALC_X86_64)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "app/write/path.h"
#include "app/write/vector_writer.h"
#include "base/simd/avx2.h"
#include "base/target.h"

namespace matcalc {
namespace {

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX2)

struct Avx2Digits : simd::Avx2 {
  using Const = Reg;
  using Block = __m128i;
  static constexpr int BLOCKS = 2;
  static constexpr bool WIDE_IN_VECTORS = true;

  // Every constant passes through here: an empty asm statement that may have
  // changed it, as far as the compiler knows. So it is made once, not
  // rebuilt from an immediate at every use, and multiplications by it stay
  // multiplications instead of chains of shifts and additions.
  static Reg opaque(Reg v) noexcept {
    __asm__("" : "+x"(v));
    return v;
  }
  static Reg splat16(uint16_t x) noexcept { return opaque(_mm256_set1_epi16(static_cast<int16_t>(x))); }
  static Reg splat32(uint32_t x) noexcept { return opaque(broadcast(x)); }
  static Reg reciprocal16(uint16_t k) noexcept { return splat16(k); }
  static Reg pattern(const uint8_t (&b)[16]) noexcept {
    return opaque(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b))));
  }
  static Reg lane_bits16() noexcept {
    return opaque(_mm256_sllv_epi32(_mm256_set1_epi32(0x20001), _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14)));
  }
  static Reg lane_bits32(uint32_t f) noexcept {
    return opaque(
        _mm256_sllv_epi32(_mm256_set1_epi32(1), add(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), broadcast(f))));
  }
  static Reg lanes16(uint32_t m, Reg bits) noexcept {
    return _mm256_cmpeq_epi16(bit_and(_mm256_set1_epi16(static_cast<int16_t>(m)), bits), bits);
  }
  static Reg lanes32(uint32_t m, Reg bits) noexcept { return _mm256_cmpeq_epi32(bit_and(broadcast(m), bits), bits); }

  static Reg add16(Reg x, Reg y) noexcept { return _mm256_add_epi16(x, y); }
  static Reg sub16(Reg x, Reg y) noexcept { return _mm256_sub_epi16(x, y); }
  static Reg mul_add16(Reg a, Reg x, Reg y) noexcept { return add16(a, _mm256_mullo_epi16(x, y)); }
  static Reg mulhi16(Reg x, Reg r) noexcept { return _mm256_mulhi_epu16(x, r); }
  static Reg shl32(Reg x, int n) noexcept { return _mm256_slli_epi32(x, n); }
  static Reg shl_add16(Reg x, int n, Reg a) noexcept { return add16(_mm256_slli_epi16(x, n), a); }
  static Reg shl_add32(Reg x, int n, Reg a) noexcept { return add(shl32(x, n), a); }
  static Reg sign16(Reg x) noexcept { return _mm256_srai_epi16(x, 15); }
  static Reg sign32(Reg x) noexcept { return _mm256_srai_epi32(x, 31); }
  static Reg greater32(Reg x, Reg y) noexcept { return _mm256_cmpgt_epi32(x, y); }
  static Reg abs16(Reg x) noexcept { return _mm256_abs_epi16(x); }
  static Reg abs32(Reg x) noexcept { return _mm256_abs_epi32(x); }
  static Reg eq0_16(Reg x) noexcept { return _mm256_cmpeq_epi16(x, zero()); }
  static Reg select(Reg m, Reg x, Reg y) noexcept { return _mm256_blendv_epi8(y, x, m); }
  // vpmuludq multiplies the even 32-bit lanes; the odd ones are shifted
  // down first and their quotients blended back.
  static Reg quotient32(Reg x, Reg k, int s) noexcept {
    const Reg even = _mm256_srli_epi64(_mm256_mul_epu32(x, k), s);
    return _mm256_blend_epi32(even, _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), k), s - 32), 0xAA);
  }
  static Reg zip_low16(Reg x, Reg y) noexcept { return _mm256_unpacklo_epi16(x, y); }
  static Reg zip_high16(Reg x, Reg y) noexcept { return _mm256_unpackhi_epi16(x, y); }
  static Reg zip_low32(Reg x, Reg y) noexcept { return _mm256_unpacklo_epi32(x, y); }
  static Reg zip_high32(Reg x, Reg y) noexcept { return _mm256_unpackhi_epi32(x, y); }
  static Reg zip_low64(Reg x, Reg y) noexcept { return _mm256_unpacklo_epi64(x, y); }
  static Reg zip_high64(Reg x, Reg y) noexcept { return _mm256_unpackhi_epi64(x, y); }
  // The byte shuffle takes its indices modulo 16 by itself.
  static Reg shuffle_wrapped(Reg t, Reg i) noexcept { return shuffle(t, i); }
  static bool all_at_most16(Reg u, Reg k) noexcept {
    return byte_bits(_mm256_cmpeq_epi16(_mm256_min_epu16(u, k), u)) == 0xFFFFFFFFU;
  }
  static Block block(Reg x, int b) noexcept {
    return b == 0 ? _mm256_castsi256_si128(x) : _mm256_extracti128_si256(x, 1);
  }
  static char* store_block(char* p, Block x, std::size_t n) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
    return p + n;
  }
  template <int H>
  static char* store_half(char* p, Block x, std::size_t n) noexcept {
    if constexpr (H == 0) _mm_storel_epi64(reinterpret_cast<__m128i*>(p), x);
    if constexpr (H == 1) _mm_storeh_pi(reinterpret_cast<__m64*>(p), _mm_castsi128_ps(x));  // no alignment needed
    return p + n;
  }
};

#include "app/write/digits.h"

MATCALC_TARGET_END

char* put_ints_avx2(char* p, const int32_t* e, std::size_t n, uint32_t cols, uint32_t col) noexcept {
  return put_ints<Avx2Digits>(p, e, n, cols, col);
}

}  // namespace

template <>
PutInts vector_writer<Isa::avx2>() noexcept {
  return put_ints_avx2;
}

}  // namespace matcalc

#endif
