// The lane operations of AVX-512 that every subsystem's code for the set
// shares: the kernels (eval/kernels/), the reader and small-matrix finder
// (matrix/read/) and the writer (app/write/) build their own types on
// simd::Avx512 and add only what is theirs.
//
// Every function here is compiled for MATCALC_TARGET_AVX512 and may be
// called only from code compiled for it, once the processor has been asked.
// Include this header outside any target region: it opens its own. Nothing
// here keeps state or fails.
#pragma once

#include "base/isa.h"

#if defined(MATCALC_X86_64)
#include <immintrin.h>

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
  [[gnu::always_inline]] static Reg and_not(Reg x, Reg y) noexcept { return _mm512_andnot_si512(x, y); }  // ~x & y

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
};

MATCALC_TARGET_END

}  // namespace matcalc::simd
#endif
