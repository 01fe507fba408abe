// The lane operations of SSE2, x86-64's baseline, that every subsystem's
// code for the set shares; the reader and small-matrix finder
// (matrix/read/path_sse2.cpp) build their text type on simd::Sse2 and add
// only what is theirs.
//
// Every x86-64 processor has SSE2, so nothing here needs target attributes
// or a question to the processor. Nothing here keeps state or fails.
#pragma once

#include "base/isa.h"

#if defined(MATCALC_X86_64)
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace matcalc::simd {

struct Sse2 {
  using Reg = __m128i;
  static constexpr std::size_t LANES = 4;  // of 32 bits
  static constexpr std::size_t BYTES = 16;

  [[gnu::always_inline]] static Reg zero() noexcept { return _mm_setzero_si128(); }
  [[gnu::always_inline]] static Reg load(const void* p) noexcept {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
  }
  [[gnu::always_inline]] static void store(void* p, Reg v) noexcept { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
  [[gnu::always_inline]] static Reg broadcast(uint32_t x) noexcept { return _mm_set1_epi32(static_cast<int>(x)); }
  [[gnu::always_inline]] static Reg add(Reg x, Reg y) noexcept { return _mm_add_epi32(x, y); }
  [[gnu::always_inline]] static Reg sub(Reg x, Reg y) noexcept { return _mm_sub_epi32(x, y); }
  // SSE2 multiplies only lanes 0 and 2 (to 64 bits): 1 and 3 are moved
  // there, and the low halves of the products put back in order.
  [[gnu::always_inline]] static Reg mul(Reg x, Reg y) noexcept {
    const __m128i even = _mm_mul_epu32(x, y);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), _mm_srli_epi64(y, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
  }
  [[gnu::always_inline]] static Reg mul_add(Reg acc, Reg x, Reg y) noexcept { return add(acc, mul(x, y)); }
  [[gnu::always_inline]] static Reg bit_and(Reg x, Reg y) noexcept { return _mm_and_si128(x, y); }
  [[gnu::always_inline]] static Reg bit_or(Reg x, Reg y) noexcept { return _mm_or_si128(x, y); }
  [[gnu::always_inline]] static Reg bit_xor(Reg x, Reg y) noexcept { return _mm_xor_si128(x, y); }
  [[gnu::always_inline]] static Reg and_not(Reg x, Reg y) noexcept { return _mm_andnot_si128(x, y); }  // ~x & y

  // The top bit of each of the 16 bytes, bit i for byte i.
  [[gnu::always_inline]] static uint32_t byte_bits(Reg x) noexcept {
    return static_cast<uint32_t>(_mm_movemask_epi8(x));
  }
};

}  // namespace matcalc::simd
#endif
