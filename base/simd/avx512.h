// The lane operations of AVX-512 that every subsystem's code for the set
// shares: the kernels (eval/kernels/), the reader and small-matrix finder
// (matrix/read/) and the writer (app/write/) build their own types on
// simd::Avx512 and add only what is theirs.
//
// Every function of Avx512 is compiled for MATCALC_TARGET_AVX512 and may be
// called only from code compiled for it, once the processor has been asked;
// those of Avx512Vbmi likewise for MATCALC_TARGET_AVX512VBMI.
// Include this header outside any target region: it opens its own. Nothing
// here keeps state or fails.
#pragma once

#include "base/isa.h"

#if defined(MATCALC_X86_64)
// GCC 12's AVX-512 intrinsics start many results from a self-initialised
// undefined value, which -Wuninitialized reports where they are inlined (GCC
// bug 105593); the warning is off for that header only, so this one must be
// the first to include <immintrin.h>.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>

#include "base/target.h"

namespace matcalc::simd {

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX512)

struct Avx512 {
  using Reg = __m512i;
  static constexpr std::size_t LANES = 16;  // of 32 bits
  static constexpr std::size_t BYTES = 64;

  [[gnu::always_inline]] static Reg zero() noexcept { return _mm512_setzero_si512(); }
  [[gnu::always_inline]] static Reg load(const void* p) noexcept { return _mm512_loadu_si512(p); }
  [[gnu::always_inline]] static void store(void* p, Reg v) noexcept { _mm512_storeu_si512(p, v); }
  [[gnu::always_inline]] static Reg broadcast(uint32_t x) noexcept { return _mm512_set1_epi32(static_cast<int>(x)); }
  [[gnu::always_inline]] static Reg add(Reg x, Reg y) noexcept { return _mm512_add_epi32(x, y); }
  [[gnu::always_inline]] static Reg sub(Reg x, Reg y) noexcept { return _mm512_sub_epi32(x, y); }
  [[gnu::always_inline]] static Reg mul(Reg x, Reg y) noexcept { return _mm512_mullo_epi32(x, y); }
  [[gnu::always_inline]] static Reg mul_add(Reg acc, Reg x, Reg y) noexcept { return add(acc, mul(x, y)); }
  [[gnu::always_inline]] static Reg bit_and(Reg x, Reg y) noexcept { return _mm512_and_si512(x, y); }
  [[gnu::always_inline]] static Reg bit_or(Reg x, Reg y) noexcept { return _mm512_or_si512(x, y); }
  [[gnu::always_inline]] static Reg bit_xor(Reg x, Reg y) noexcept { return _mm512_xor_si512(x, y); }
  // ~x & y, as a three-input logic op (vpternlogq; GCC's _mm512_andnot_si512
  // starts from an undefined vector, which its warnings take for an
  // uninitialised one).
  [[gnu::always_inline]] static Reg and_not(Reg x, Reg y) noexcept { return _mm512_ternarylogic_epi64(x, y, y, 0x0C); }

  // The first n of the 16 lanes (n at most 16). Masked loads and stores
  // touch no memory outside the mask.
  [[gnu::always_inline]] static __mmask16 first_lanes(std::size_t n) noexcept {
    return static_cast<__mmask16>((1U << n) - 1U);
  }
  [[gnu::always_inline]] static Reg load_first(const void* p, std::size_t n) noexcept {
    return _mm512_maskz_loadu_epi32(first_lanes(n), p);
  }
  [[gnu::always_inline]] static void store_first(void* p, std::size_t n, Reg v) noexcept {
    _mm512_mask_storeu_epi32(p, first_lanes(n), v);
  }

  // Lanes of 8 and 16 bits, and shifts by a count that is a constant once
  // inlined. Arithmetic wraps around; mulhi_u16 is the high half of the
  // unsigned product.
  [[gnu::always_inline]] static Reg broadcast16(uint16_t x) noexcept {
    return _mm512_set1_epi16(static_cast<short>(x));
  }
  [[gnu::always_inline]] static Reg add8(Reg x, Reg y) noexcept { return _mm512_add_epi8(x, y); }
  [[gnu::always_inline]] static Reg add16(Reg x, Reg y) noexcept { return _mm512_add_epi16(x, y); }
  [[gnu::always_inline]] static Reg sub16(Reg x, Reg y) noexcept { return _mm512_sub_epi16(x, y); }
  [[gnu::always_inline]] static Reg mul16(Reg x, Reg y) noexcept { return _mm512_mullo_epi16(x, y); }
  [[gnu::always_inline]] static Reg mulhi_u16(Reg x, Reg y) noexcept { return _mm512_mulhi_epu16(x, y); }
  // The shifts go through the compilers' vector types: the intrinsics' count
  // is an int on some and an unsigned on others.
  using U16 = uint16_t __attribute__((vector_size(64)));
  using U32 = uint32_t __attribute__((vector_size(64)));
  [[gnu::always_inline]] static Reg shl16(Reg x, int n) noexcept { return Reg(U16(x) << n); }
  [[gnu::always_inline]] static Reg shr16(Reg x, int n) noexcept { return Reg(U16(x) >> n); }
  [[gnu::always_inline]] static Reg shl32(Reg x, int n) noexcept { return Reg(U32(x) << n); }
  [[gnu::always_inline]] static Reg sign16(Reg x) noexcept { return _mm512_srai_epi16(x, 15); }  // -1 or 0
  [[gnu::always_inline]] static Reg sign32(Reg x) noexcept { return _mm512_srai_epi32(x, 31); }
  [[gnu::always_inline]] static Reg abs16(Reg x) noexcept { return _mm512_abs_epi16(x); }  // -2^15 stays
  [[gnu::always_inline]] static Reg abs32(Reg x) noexcept { return _mm512_abs_epi32(x); }  // -2^31 stays
  // Each bit from x where m has it set, else from y: one vpternlogd.
  [[gnu::always_inline]] static Reg select(Reg m, Reg x, Reg y) noexcept {
    return _mm512_ternarylogic_epi32(m, x, y, 0xCA);
  }
  // -1 in each lane whose bit of m is set, 0 in the others.
  [[gnu::always_inline]] static Reg lanes16_of(__mmask32 m) noexcept { return _mm512_movm_epi16(m); }
  [[gnu::always_inline]] static Reg lanes32_of(__mmask16 m) noexcept { return _mm512_movm_epi32(m); }

  // Within each block of 16 bytes, as the 128-bit forms do: the low or high
  // halves of the blocks of x and y interleaved, the 32-bit lanes of a then
  // of b saturated to 16 bits, and byte j of a block taking byte i[j] (low
  // four bits) of t's block, or 0 where i[j] has its top bit set.
  [[gnu::always_inline]] static Reg zip_low16(Reg x, Reg y) noexcept { return _mm512_unpacklo_epi16(x, y); }
  [[gnu::always_inline]] static Reg zip_high16(Reg x, Reg y) noexcept { return _mm512_unpackhi_epi16(x, y); }
  [[gnu::always_inline]] static Reg zip_low32(Reg x, Reg y) noexcept { return _mm512_unpacklo_epi32(x, y); }
  [[gnu::always_inline]] static Reg zip_high32(Reg x, Reg y) noexcept { return _mm512_unpackhi_epi32(x, y); }
  [[gnu::always_inline]] static Reg zip_low64(Reg x, Reg y) noexcept { return _mm512_unpacklo_epi64(x, y); }
  [[gnu::always_inline]] static Reg zip_high64(Reg x, Reg y) noexcept { return _mm512_unpackhi_epi64(x, y); }
  [[gnu::always_inline]] static Reg pack_s16_in_blocks(Reg a, Reg b) noexcept { return _mm512_packs_epi32(a, b); }
  [[gnu::always_inline]] static Reg shuffle_in_blocks(Reg t, Reg i) noexcept { return _mm512_shuffle_epi8(t, i); }
  // The 16 bytes at p in every block.
  [[gnu::always_inline]] static Reg broadcast_block(const void* p) noexcept {
    return _mm512_broadcast_i32x4(_mm_loadu_si128(static_cast<const __m128i*>(p)));
  }
  // Block b (0 to 3, a constant once inlined) of x.
  [[gnu::always_inline]] static __m128i block(Reg x, int b) noexcept {
    switch (b) {
      case 0: return _mm512_castsi512_si128(x);
      case 1: return _mm512_extracti32x4_epi32(x, 1);
      case 2: return _mm512_extracti32x4_epi32(x, 2);
      default: return _mm512_extracti32x4_epi32(x, 3);
    }
  }

  // Block i of o[b] is block b of t[i]: the 4 x 4 blocks transposed.
  [[gnu::always_inline]] static void transpose_blocks(const Reg (&t)[4], Reg (&o)[4]) noexcept {
    const Reg low01 = _mm512_shuffle_i64x2(t[0], t[1], 0x44);  // t0.0 t0.1 t1.0 t1.1
    const Reg high01 = _mm512_shuffle_i64x2(t[0], t[1], 0xEE);
    const Reg low23 = _mm512_shuffle_i64x2(t[2], t[3], 0x44);
    const Reg high23 = _mm512_shuffle_i64x2(t[2], t[3], 0xEE);
    o[0] = _mm512_shuffle_i64x2(low01, low23, 0x88);  // t0.0 t1.0 t2.0 t3.0
    o[1] = _mm512_shuffle_i64x2(low01, low23, 0xDD);
    o[2] = _mm512_shuffle_i64x2(high01, high23, 0x88);
    o[3] = _mm512_shuffle_i64x2(high01, high23, 0xDD);
  }

  // Bytes: the 64 of a register, byte i of a mask for byte i of it.
  [[gnu::always_inline]] static Reg broadcast8(uint8_t x) noexcept { return _mm512_set1_epi8(static_cast<char>(x)); }
  // The same 16 bytes in each 128-bit quarter (masked, as the unmasked
  // intrinsic starts from an undefined vector, which GCC's warnings take for
  // an uninitialised one).
  [[gnu::always_inline]] static Reg broadcast_quarter(__m128i q) noexcept {
    return _mm512_maskz_broadcast_i32x4(0xFFFF, q);
  }
  [[gnu::always_inline]] static Reg sub8(Reg x, Reg y) noexcept { return _mm512_sub_epi8(x, y); }
  [[gnu::always_inline]] static uint64_t equal_bytes(Reg x, Reg y) noexcept { return _mm512_cmpeq_epi8_mask(x, y); }
  // Unsigned.
  [[gnu::always_inline]] static uint64_t bytes_at_most(Reg x, Reg y) noexcept { return _mm512_cmple_epu8_mask(x, y); }
  [[gnu::always_inline]] static uint64_t bytes_above(Reg x, Reg y) noexcept { return _mm512_cmpgt_epu8_mask(x, y); }
  // 0xFF in the bytes of m, 0 elsewhere.
  [[gnu::always_inline]] static Reg bytes_of_mask(uint64_t m) noexcept { return _mm512_movm_epi8(m); }
  // x in the bytes of m, 0 elsewhere.
  [[gnu::always_inline]] static Reg only_bytes(uint64_t m, Reg x) noexcept { return _mm512_maskz_mov_epi8(m, x); }
  // The bytes of m from the 64 at p, 0 elsewhere; the others are not read,
  // so they may lie outside any object.
  [[gnu::always_inline]] static Reg load_bytes(uint64_t m, const void* p) noexcept {
    return _mm512_maskz_loadu_epi8(m, p);
  }

  // 32-bit lanes under a mask of 16 bits, lane l for bit l.
  using Lanes = __mmask16;
  // x + y in the lanes of m, x elsewhere.
  [[gnu::always_inline]] static Reg add_in(Lanes m, Reg x, Reg y) noexcept { return _mm512_mask_add_epi32(x, m, x, y); }
  // -x in the lanes of m, x elsewhere.
  [[gnu::always_inline]] static Reg negate_in(Lanes m, Reg x) noexcept {
    return _mm512_mask_sub_epi32(x, m, zero(), x);
  }
  // x in the lanes of m, 0 elsewhere.
  [[gnu::always_inline]] static Reg only_lanes(Lanes m, Reg x) noexcept { return _mm512_maskz_mov_epi32(m, x); }
  // Unsigned.
  [[gnu::always_inline]] static Lanes lanes_above(Reg x, Reg y) noexcept { return _mm512_cmpgt_epu32_mask(x, y); }
};

MATCALC_TARGET_END

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX512VBMI)

// AVX-512 with the byte permutes (VBMI) and byte compression (VBMI2): for
// code compiled for MATCALC_TARGET_AVX512VBMI alone.
struct Avx512Vbmi : Avx512 {
  // The bytes of x where m has bits, lowest first, packed from byte 0 on;
  // zeros above (vpcompressb).
  [[gnu::always_inline]] static Reg compress_bytes(uint64_t m, Reg x) noexcept {
    return _mm512_maskz_compress_epi8(m, x);
  }
  // Byte i is byte index[i] (mod 64) of x (vpermb; masked, as the unmasked
  // intrinsic starts from an undefined vector).
  [[gnu::always_inline]] static Reg permute_bytes(Reg index, Reg x) noexcept {
    return _mm512_maskz_permutexvar_epi8(~uint64_t{0}, index, x);
  }
  // compress_bytes(m, x) stored whole at p (64 bytes); returns p plus the
  // bytes taken: a compression in a register and a plain store, rather
  // than vpcompressb to memory, which is slow on Zen 4.
  [[gnu::always_inline]] static char* store_compressed(char* p, uint64_t m, Reg x) noexcept {
    _mm512_storeu_si512(p, compress_bytes(m, x));
    return p + __builtin_popcountll(m);
  }
  // Byte i is byte index[i] (mod 128) of the 128 bytes low then high
  // (vpermi2b).
  [[gnu::always_inline]] static Reg permute_bytes(Reg low, Reg index, Reg high) noexcept {
    return _mm512_permutex2var_epi8(low, index, high);
  }
};

MATCALC_TARGET_END

}  // namespace matcalc::simd
#endif
