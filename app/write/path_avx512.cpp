// The AVX-512 writer: registers of four 16-byte blocks, so 16 elements of 32
// bits or 32 of 16 bits at a time, on simd::Avx512's lane operations. The
// unpacks and the byte shuffle act within each block, as the algorithm
// expects, and the shuffle takes its indices modulo 16 by itself; the tests
// for small values and the row ends go through mask registers.
//
// Only the functions between the target markers are compiled for AVX-512;
// they have internal linkage and call nothing outside this file, so no
// AVX-512 instruction can reach code that runs before the CPU was asked.
#include "base/isa.h"

#if defined(MATCALC_X86_64)

#include <cstddef>
#include <cstdint>

#include "app/write/path.h"
#include "app/write/vector_writer.h"
#include "base/simd/avx512.h"
#include "base/target.h"

namespace matcalc {
namespace {

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX512)

struct Avx512Digits : simd::Avx512 {
  using Const = Reg;
  using Block = __m128i;
  static constexpr int BLOCKS = 4;
  static constexpr bool WIDE_IN_VECTORS = true;

  // Every constant passes through here: an empty asm statement that may have
  // changed it, as far as the compiler knows. So it is made once, not
  // rebuilt from an immediate at every use, and multiplications by it stay
  // multiplications instead of chains of shifts and additions.
  static Reg opaque(Reg v) noexcept {
    __asm__("" : "+v"(v));
    return v;
  }
  static Reg splat16(uint16_t x) noexcept { return opaque(broadcast16(x)); }
  static Reg splat32(uint32_t x) noexcept { return opaque(broadcast(x)); }
  static Reg reciprocal16(uint16_t k) noexcept { return splat16(k); }
  static Reg pattern(const uint8_t (&b)[16]) noexcept { return opaque(broadcast_block(b)); }
  // Lane j of 16 bits takes bit j of the row ends, which are a mask already;
  // lane j of 32 bits takes bit f + j, the one bit of bits' lane j.
  static Reg lane_bits16() noexcept { return zero(); }
  static Reg lane_bits32(uint32_t f) noexcept {
    return opaque(_mm512_sllv_epi32(
        broadcast(1), add(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), broadcast(f))));
  }
  static Reg lanes16(uint32_t m, Reg /*bits*/) noexcept { return lanes16_of(m); }
  static Reg lanes32(uint32_t m, Reg bits) noexcept { return lanes32_of(_mm512_test_epi32_mask(broadcast(m), bits)); }

  static Reg add32(Reg x, Reg y) noexcept { return add(x, y); }
  static Reg sub32(Reg x, Reg y) noexcept { return sub(x, y); }
  static Reg mul_add16(Reg a, Reg x, Reg y) noexcept { return add16(a, mul16(x, y)); }
  static Reg mul_add32(Reg a, Reg x, Reg y) noexcept { return add(a, mul(x, y)); }
  static Reg mulhi16(Reg x, Reg r) noexcept { return mulhi_u16(x, r); }
  static Reg shl_add16(Reg x, int n, Reg a) noexcept { return add16(shl16(x, n), a); }
  static Reg shl_add32(Reg x, int n, Reg a) noexcept { return add(shl32(x, n), a); }
  static Reg greater32(Reg x, Reg y) noexcept { return lanes32_of(_mm512_cmpgt_epi32_mask(x, y)); }
  static Reg select_greater8(Reg x, Reg y, Reg a, Reg b) noexcept {
    return _mm512_mask_blend_epi8(_mm512_cmpgt_epi8_mask(x, y), b, a);
  }
  static Reg pair_sums16(Reg x, Reg one16) noexcept { return _mm512_madd_epi16(x, one16); }
  static Reg eq0_16(Reg x) noexcept { return lanes16_of(_mm512_cmpeq_epi16_mask(x, zero())); }
  // vpmuludq multiplies the even 32-bit lanes; the odd ones are shifted
  // down first and their quotients merged back.
  static Reg quotient32(Reg x, Reg k, int s) noexcept {
    const Reg even = _mm512_srli_epi64(_mm512_mul_epu32(x, k), static_cast<unsigned>(s));
    const Reg odd = _mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(x, 32), k), static_cast<unsigned>(s - 32));
    return _mm512_mask_mov_epi32(even, 0xAAAA, odd);
  }
  // vpackssdw packs within blocks: a's 64-bit quarters land in quarters 0,
  // 2, 4, 6 and b's in 1, 3, 5, 7, which the permutation puts in order.
  static Reg narrow16(Reg a, Reg b) noexcept {
    return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), pack_s16_in_blocks(a, b));
  }
  static Reg shuffle(Reg t, Reg i) noexcept { return shuffle_in_blocks(t, i); }
  static Reg shuffle_wrapped(Reg t, Reg i) noexcept { return shuffle_in_blocks(t, i); }
  static bool all_at_most16(Reg u, Reg k) noexcept { return _mm512_cmpgt_epu16_mask(u, k) == 0; }
  static char* store_block(char* p, Block x, std::size_t n) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
    return p + n;
  }
  // vextracti32x4 stores a block by itself, where the compiler extracts it
  // to a register and stores that: one instruction instead of two, for
  // three in four elements or pairs.
  static char* store_block_of(char* p, Reg x, int b, std::size_t n) noexcept {
    auto* to = reinterpret_cast<char(*)[16]>(p);
    switch (b) {
      case 0: _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_castsi512_si128(x)); break;
      case 1: __asm__("vextracti32x4 $1, %1, %0" : "=m"(*to) : "v"(x)); break;
      case 2: __asm__("vextracti32x4 $2, %1, %0" : "=m"(*to) : "v"(x)); break;
      default: __asm__("vextracti32x4 $3, %1, %0" : "=m"(*to) : "v"(x)); break;
    }
    return p + n;
  }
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
