// The digits type of the AVX-512 writers (app/write/path_avx512.cpp,
// path_avx512vbmi.cpp), the V of app/write/digits.h over a vocabulary B
// of base/simd/avx512.h (simd::Avx512, or simd::Avx512Vbmi, which adds the
// byte permutes and compression): registers of four 16-byte blocks, so 16
// elements of 32 bits or 32 of 16 bits at a time. The unpacks and the byte
// shuffle act within each block, as the algorithm expects, and the shuffle
// takes its indices modulo 16 by itself; the tests for small values and the
// row ends go through mask registers.
//
// Every function here is compiled for MATCALC_TARGET_AVX512 and uses only
// simd::Avx512's operations, so it may be inlined into either path; call it
// only from code compiled for a set that includes AVX-512, once the
// processor has been asked. Include this header after app/write/path.h and
// outside any target region: it opens its own.
#pragma once

#include "base/isa.h"

#if defined(MATCALC_X86_64)

#include <cstddef>
#include <cstdint>

#include "base/simd/avx512.h"
#include "base/target.h"

namespace matcalc::write {

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX512)

template <class B>
struct Avx512DigitsOn : B {
  using Reg = typename B::Reg;
  using Const = Reg;
  using Block = __m128i;
  static constexpr int BLOCKS = 4;
  static constexpr bool WIDE_IN_VECTORS = true;

  // Every constant passes through here: an empty asm statement that may have
  // changed it, as far as the compiler knows. So it is made once, not
  // rebuilt from an immediate at every use, and multiplications by it stay
  // multiplications instead of chains of shifts and additions.
  [[gnu::always_inline]] static Reg opaque(Reg v) noexcept {
    __asm__("" : "+v"(v));
    return v;
  }
  [[gnu::always_inline]] static Reg splat16(uint16_t x) noexcept { return opaque(B::broadcast16(x)); }
  [[gnu::always_inline]] static Reg splat32(uint32_t x) noexcept { return opaque(B::broadcast(x)); }
  [[gnu::always_inline]] static Reg reciprocal16(uint16_t k) noexcept { return splat16(k); }
  [[gnu::always_inline]] static Reg pattern(const uint8_t (&b)[16]) noexcept { return opaque(B::broadcast_block(b)); }
  // Lane j of 16 bits takes bit j of the row ends, which are a mask already;
  // lane j of 32 bits takes bit f + j, the one bit of bits' lane j.
  [[gnu::always_inline]] static Reg lane_bits16() noexcept { return B::zero(); }
  [[gnu::always_inline]] static Reg lane_bits32(uint32_t f) noexcept {
    return opaque(_mm512_sllv_epi32(
        B::broadcast(1),
        B::add(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), B::broadcast(f))));
  }
  [[gnu::always_inline]] static Reg lanes16(uint32_t m, Reg /*bits*/) noexcept { return B::lanes16_of(m); }
  [[gnu::always_inline]] static Reg lanes32(uint32_t m, Reg bits) noexcept {
    return B::lanes32_of(_mm512_test_epi32_mask(B::broadcast(m), bits));
  }

  [[gnu::always_inline]] static Reg add32(Reg x, Reg y) noexcept { return B::add(x, y); }
  [[gnu::always_inline]] static Reg sub32(Reg x, Reg y) noexcept { return B::sub(x, y); }
  [[gnu::always_inline]] static Reg mul_add16(Reg a, Reg x, Reg y) noexcept { return B::add16(a, B::mul16(x, y)); }
  [[gnu::always_inline]] static Reg mul_add32(Reg a, Reg x, Reg y) noexcept { return B::add(a, B::mul(x, y)); }
  [[gnu::always_inline]] static Reg mulhi16(Reg x, Reg r) noexcept { return B::mulhi_u16(x, r); }
  [[gnu::always_inline]] static Reg shl_add16(Reg x, int n, Reg a) noexcept { return B::add16(B::shl16(x, n), a); }
  [[gnu::always_inline]] static Reg shl_add32(Reg x, int n, Reg a) noexcept { return B::add(B::shl32(x, n), a); }
  [[gnu::always_inline]] static Reg greater32(Reg x, Reg y) noexcept {
    return B::lanes32_of(_mm512_cmpgt_epi32_mask(x, y));
  }
  [[gnu::always_inline]] static Reg eq0_16(Reg x) noexcept {
    return B::lanes16_of(_mm512_cmpeq_epi16_mask(x, B::zero()));
  }
  // vpmuludq multiplies the even 32-bit lanes; the odd ones are shifted
  // down first and their quotients merged back.
  [[gnu::always_inline]] static Reg quotient32(Reg x, Reg k, int s) noexcept {
    const Reg even = _mm512_srli_epi64(_mm512_mul_epu32(x, k), static_cast<unsigned>(s));
    const Reg odd = _mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(x, 32), k), static_cast<unsigned>(s - 32));
    return _mm512_mask_mov_epi32(even, 0xAAAA, odd);
  }
  // vpackssdw packs within blocks: a's 64-bit quarters land in quarters 0,
  // 2, 4, 6 and b's in 1, 3, 5, 7, which the permutation puts in order.
  [[gnu::always_inline]] static Reg narrow16(Reg a, Reg b) noexcept {
    return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), B::pack_s16_in_blocks(a, b));
  }
  [[gnu::always_inline]] static Reg shuffle(Reg t, Reg i) noexcept { return B::shuffle_in_blocks(t, i); }
  [[gnu::always_inline]] static Reg shuffle_wrapped(Reg t, Reg i) noexcept { return B::shuffle_in_blocks(t, i); }
  [[gnu::always_inline]] static bool all_at_most16(Reg u, Reg k) noexcept { return _mm512_cmpgt_epu16_mask(u, k) == 0; }
  [[gnu::always_inline]] static char* store_block(char* p, Block x, std::size_t n) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
    return p + n;
  }
  // vextracti32x4 stores a block by itself, where the compiler extracts it
  // to a register and stores that: one instruction instead of two, for
  // three in four elements or pairs.
  [[gnu::always_inline]] static char* store_block_of(char* p, Reg x, int b, std::size_t n) noexcept {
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

MATCALC_TARGET_END

}  // namespace matcalc::write

#endif
