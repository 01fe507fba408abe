// The lane operations of AVX2 that every subsystem's code for the set
// shares: the kernels (eval/kernels/), the reader and small-matrix finder
// (matrix/read/) and the writer (app/write/) build their own types on
// simd::Avx2 and add only what is theirs.
//
// A register is 8 lanes of 32 bits, or two blocks of 16 bytes for the
// operations on bytes and 16-bit lanes, which act within each block as
// x86's byte shuffle and packs do.
//
// Every function here is compiled for MATCALC_TARGET_AVX2 and may be called
// only from code compiled for it, once the processor has been asked.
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

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX2)

struct Avx2 {
  using Reg = __m256i;
  static constexpr std::size_t LANES = 8;  // of 32 bits
  static constexpr std::size_t BYTES = 32;

  [[gnu::always_inline]] static Reg zero() noexcept { return _mm256_setzero_si256(); }
  [[gnu::always_inline]] static Reg load(const void* p) noexcept {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
  }
  [[gnu::always_inline]] static void store(void* p, Reg v) noexcept {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
  }
  [[gnu::always_inline]] static Reg broadcast(uint32_t x) noexcept { return _mm256_set1_epi32(static_cast<int>(x)); }
  [[gnu::always_inline]] static Reg add(Reg x, Reg y) noexcept { return _mm256_add_epi32(x, y); }
  [[gnu::always_inline]] static Reg sub(Reg x, Reg y) noexcept { return _mm256_sub_epi32(x, y); }
  [[gnu::always_inline]] static Reg mul(Reg x, Reg y) noexcept { return _mm256_mullo_epi32(x, y); }
  [[gnu::always_inline]] static Reg mul_add(Reg acc, Reg x, Reg y) noexcept { return add(acc, mul(x, y)); }
  [[gnu::always_inline]] static Reg bit_and(Reg x, Reg y) noexcept { return _mm256_and_si256(x, y); }
  [[gnu::always_inline]] static Reg bit_or(Reg x, Reg y) noexcept { return _mm256_or_si256(x, y); }
  [[gnu::always_inline]] static Reg bit_xor(Reg x, Reg y) noexcept { return _mm256_xor_si256(x, y); }
  [[gnu::always_inline]] static Reg and_not(Reg x, Reg y) noexcept { return _mm256_andnot_si256(x, y); }  // ~x & y

  // The first n of the 8 lanes (n at most 8), as all ones in each. vpmaskmovd
  // neither reads nor writes the lanes outside the mask, so a partial
  // register never touches memory past the end.
  [[gnu::always_inline]] static Reg first_lanes(std::size_t n) noexcept {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  }
  [[gnu::always_inline]] static Reg load_first(const void* p, std::size_t n) noexcept {
    return _mm256_maskload_epi32(static_cast<const int*>(p), first_lanes(n));
  }
  [[gnu::always_inline]] static void store_first(void* p, std::size_t n, Reg v) noexcept {
    _mm256_maskstore_epi32(static_cast<int*>(p), first_lanes(n), v);
  }

  // Bytes and 16-bit lanes, within each 16-byte block.
  [[gnu::always_inline]] static Reg add8(Reg x, Reg y) noexcept { return _mm256_add_epi8(x, y); }
  [[gnu::always_inline]] static Reg shr16(Reg x, int n) noexcept { return _mm256_srli_epi16(x, n); }
  // Byte j of each block takes byte i[j] mod 16 of t's block, or 0 where
  // bit 7 of i[j] is set.
  [[gnu::always_inline]] static Reg shuffle(Reg t, Reg i) noexcept { return _mm256_shuffle_epi8(t, i); }
  // The 32-bit lanes of a, then those of b, saturated to 16 bits, in order:
  // vpackssdw packs within blocks, and the permutation puts the halves in
  // order.
  [[gnu::always_inline]] static Reg narrow16(Reg a, Reg b) noexcept {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
  }
  // The top bit of each of the 32 bytes, bit i for byte i.
  [[gnu::always_inline]] static uint32_t byte_bits(Reg x) noexcept {
    return static_cast<uint32_t>(_mm256_movemask_epi8(x));
  }
};

MATCALC_TARGET_END

}  // namespace matcalc::simd
#endif
