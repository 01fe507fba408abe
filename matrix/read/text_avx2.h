// AVX2 steps over decimal text for the reader's AVX2 path
// (matrix/read/path_avx2.cpp): the classes of 32 bytes at a time, and the values of the integers whose last
// digits end 8-byte windows, 4 or 8 at a time. They read only the bytes
// they are given, keep no state and never fail.
//
// Only code compiled for AVX2, BMI1, BMI2 and POPCNT may call them, and only
// once the processor has been asked. Include this header outside any target
// region.
#pragma once

#include "base/isa.h"

#if defined(MATCALC_X86_64)
#include <immintrin.h>

#include <cstdint>

#include "base/target.h"

namespace matcalc::text_avx2 {

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX2)

// The vectors the steps below work with. Inline, text_constants() folds into
// the code like literals; a loop that keeps them in registers instead (GCC
// would otherwise rebuild some from immediates at every use) takes
// hidden_text_constants() once before it.
struct TextConstants {
  __m256i by_low, by_high, low_nibble, blank_bits, reverse, minus_zero, nine, one64, minus, ten_one, hundred_one,
      ten_thousand_one;
};

// The constants, each made through keep: the vector itself, or opaque().
template <class Keep>
[[gnu::always_inline]] inline TextConstants make_text_constants(Keep keep) noexcept {
  return {keep(_mm256_setr_epi8(char(0x81), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80),
                                char(0x80), char(0x80), char(0x82), 0x06, 0x42, 0x02, 0x42, 0, 0, char(0x81),
                                char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80),
                                char(0x80), char(0x82), 0x06, 0x42, 0x02, 0x42, 0, 0)),
          keep(_mm256_setr_epi8(0x06, 0, 0x41, char(0x80), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x06, 0, 0x41,
                                char(0x80), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)),
          keep(_mm256_set1_epi8(0x0F)),
          keep(_mm256_set1_epi8(0x05)),
          keep(_mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14,
                                13, 12, 11, 10, 9, 8)),
          keep(_mm256_set1_epi8(-'0')),
          keep(_mm256_set1_epi8(9)),
          keep(_mm256_set1_epi64x(1)),
          keep(_mm256_set1_epi8('-')),
          keep(_mm256_set1_epi16(10 << 8 | 1)),
          keep(_mm256_set1_epi32(100 << 16 | 1)),
          keep(_mm256_set1_epi32(10000 << 16 | 1))};
}

// An empty asm statement that may have changed v, as far as the compiler knows.
[[gnu::always_inline]] inline __m256i opaque(__m256i v) noexcept {
  __asm__("" : "+x"(v));
  return v;
}

[[gnu::always_inline]] inline __m256i as_is(__m256i v) noexcept { return v; }

[[gnu::always_inline]] inline TextConstants text_constants() noexcept { return make_text_constants(as_is); }

[[gnu::always_inline]] inline TextConstants hidden_text_constants() noexcept { return make_text_constants(opaque); }

// The classes of 32 bytes, bit i for the byte at p + i.
struct Classes {
  uint32_t digits;
  uint32_t signs;  // '+' and '-'
  uint32_t other;  // neither a digit, nor a sign, nor one of the six whitespace kinds
  uint32_t blank;  // ' ' and '\n', the bytes that may stand before an operator
};

// Each byte by two table lookups, one by its low and one by its high 4 bits,
// whose and is its class: bit 7 for a digit, bit 6 for a sign, bit 2 for
// '\n', bit 1 for \t ... \r, bit 0 for a space, nothing for any other byte
// (a byte from 0x80 on, whose low lookup gives 0 and high one too).
[[gnu::always_inline]] inline Classes classify32(const unsigned char* p,
                                                 const TextConstants& k = text_constants()) noexcept {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), k.low_nibble);
  const __m256i type = _mm256_and_si256(_mm256_shuffle_epi8(k.by_low, v), _mm256_shuffle_epi8(k.by_high, high));
  const __m256i zero = _mm256_setzero_si256();
  const auto bits = [](__m256i flags) { return static_cast<uint32_t>(_mm256_movemask_epi8(flags)); };
  return {bits(type), bits(_mm256_add_epi8(type, type)), bits(_mm256_cmpeq_epi8(type, zero)),
          ~bits(_mm256_cmpeq_epi8(_mm256_and_si256(type, k.blank_bits), zero))};
}

// Integers from their windows: each window is the 8 bytes that end at an
// integer's last digit, one per 64-bit lane, in the order of the lanes.
// Each window is turned end first (its last byte in the lowest byte), so that
// the digits that end it are the run of digit bytes at the bottom of the
// lane: with D the lane of digit flags (bytes 0xFF or 0), D + 1 clears that
// run and sets the lowest bit of the byte after it; D and not D + 1 is the
// run, and D + 1 and the flags of '-' bytes are nonzero just when a '-'
// comes right before it (a positive number, as that byte is at most the
// seventh). D + 1 is 0 for a window of 8 digits. The digits pair with 1 and
// 10, pairs with 1 and 100, halves with 1 and 10000. Gives the value of each
// run (0 for none) in magnitude, all ones in negative for each run after a
// '-', and a bit in full for each window of 8 digits, which full_lanes has
// as all ones in its lane.
struct Windows {
  __m256i magnitude;
  __m256i negative;
  unsigned full;
  __m256i full_lanes;
};

// Four windows: their runs' values as 0 ... 9999 pairs in 32-bit lanes, with
// negative and full_lanes (all ones in the 64-bit lane of each) for each.
[[gnu::always_inline]] inline __m256i four_window_lanes(__m256i w, __m256i& negative, __m256i& full_lanes,
                                                        const TextConstants& k) noexcept {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i raw = _mm256_shuffle_epi8(w, k.reverse);
  const __m256i t = _mm256_add_epi8(raw, k.minus_zero);
  const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(t, k.nine), t);
  const __m256i after = _mm256_add_epi64(digit, k.one64);
  negative = _mm256_cmpgt_epi64(_mm256_and_si256(after, _mm256_cmpeq_epi8(raw, k.minus)), zero);
  full_lanes = _mm256_cmpeq_epi64(after, zero);
  const __m256i run = _mm256_andnot_si256(after, _mm256_and_si256(t, digit));
  return _mm256_madd_epi16(_mm256_maddubs_epi16(run, k.ten_one), k.hundred_one);
}

// Eight windows, the first four in a and the last four in c: values in
// 32-bit lanes 0 ... 7.
[[gnu::always_inline]] inline Windows eight_windows(__m256i a, __m256i c,
                                                    const TextConstants& k = text_constants()) noexcept {
  __m256i sa, sc, fa, fc;
  const __m256i va = four_window_lanes(a, sa, fa, k);
  const __m256i vc = four_window_lanes(c, sc, fc, k);
  // Per 128-bit lane the packs put two windows of a before two of c: the
  // values come out as integers 0 1 4 5 2 3 6 7, which the permutes order.
  const __m256i v = _mm256_madd_epi16(_mm256_packus_epi32(va, vc), k.ten_thousand_one);
  const auto bits = [](__m256i lanes) { return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(lanes))); };
  return {_mm256_permute4x64_epi64(v, 0xD8), _mm256_permute4x64_epi64(_mm256_packs_epi32(sa, sc), 0xD8),
          bits(fa) | bits(fc) << 4, _mm256_permute4x64_epi64(_mm256_packs_epi32(fa, fc), 0xD8)};
}

// Four windows in a: values in 32-bit lanes 0 ... 3, zeros above.
[[gnu::always_inline]] inline Windows four_windows(__m256i a, const TextConstants& k = text_constants()) noexcept {
  __m256i sa, fa;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i va = four_window_lanes(a, sa, fa, k);
  const __m256i v = _mm256_madd_epi16(_mm256_packus_epi32(va, zero), k.ten_thousand_one);
  return {_mm256_permute4x64_epi64(v, 0xD8), _mm256_permute4x64_epi64(_mm256_packs_epi32(sa, zero), 0xD8),
          static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(fa))),
          _mm256_permute4x64_epi64(_mm256_packs_epi32(fa, zero), 0xD8)};
}

MATCALC_TARGET_END

}  // namespace matcalc::text_avx2
#endif
