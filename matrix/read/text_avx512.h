// The AVX-512 text type of the reader (matrix/read/read_blocks.h, find.h),
// for its AVX-512 paths (matrix/read/path_avx512.cpp, path_avx512vbmi.cpp):
// 64 bytes classified in one register, by compares that give their classes
// as masks, and 16 windows converted per step, the lanes of negative and of
// full windows kept as masks. It reads only the
// bytes it is given, keeps no state and never fails.
//
// Only code compiled for MATCALC_TARGET_AVX512 (or a set that includes it)
// may call it, and only once the processor has been asked. Include this
// header after matrix/read/path.h and outside any target region: it opens
// its own.
#pragma once

#include "base/isa.h"

#if defined(MATCALC_X86_64)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "base/simd/avx512.h"
#include "base/target.h"
#include "matrix/read/path.h"

namespace matcalc::read {

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX512)

struct Avx512Text : simd::Avx512, LowestFirst, LowestByTzcnt, CountedBits, WindowsAsRead {
  using Sign = Lanes;  // bit l for a negative lane l
  static constexpr bool WITH_VECTORS = true;
  static constexpr std::size_t VECTOR_FROM = 2;  // a 1 x 1 matrix is read faster by parse_int

  // Each class by compares that give its mask straight away, as every
  // block's place depends on the masks of the block before: a digit is at
  // most 9 above '0', a space kind at most 4 above '\t' or ' '. (Two table
  // lookups, as on AVX2, make the masks some cycles later.)
  // The bytes from base to base + most. (These steps are always inlined,
  // also into code compiled for a wider set, which GCC would otherwise call
  // them from.)
  [[gnu::always_inline]] static uint64_t at_most_above(Reg v, uint8_t base, uint8_t most) noexcept {
    return bytes_at_most(sub8(v, broadcast8(base)), broadcast8(most));
  }
  [[gnu::always_inline]] static TextMasks classify(const unsigned char* p) noexcept {
    const Reg v = load(p);
    const uint64_t digits = at_most_above(v, '0', 9);
    const uint64_t signs = equal_bytes(v, broadcast8('+')) | equal_bytes(v, broadcast8('-'));
    const uint64_t spaces = at_most_above(v, '\t', 4) | equal_bytes(v, broadcast8(' '));
    return {digits, signs, ~(digits | signs | spaces)};
  }
  [[gnu::always_inline]] static uint64_t equal(const unsigned char* p, unsigned char c) noexcept {
    return equal_bytes(load(p), broadcast8(c));
  }

  // Eight windows, one per 64-bit lane of w. Each is turned end first (its
  // last byte in the lowest byte), so that the digits that end it are the
  // run of digit bytes at the bottom of the lane: with D the lane of digit
  // flags (bytes 0xFF or 0), D + 1 clears that run and sets the lowest bit
  // of the byte after it; the run is where D + 1 is 0 among the digits, and
  // D + 1 and the '-' bytes meet just when a '-' comes right before it (a
  // positive number, as that byte is at most the seventh). D + 1 is 0 for a
  // window of 8 digits. The digits pair with 1 and 10, pairs with 1 and 100:
  // each window's value as two 32-bit lanes of 0 ... 9999, its last four
  // digits first; bit j of negative and full for window j.
  [[gnu::always_inline]] static Reg quads(Reg w, unsigned& negative, unsigned& full) noexcept {
    const Reg reverse = broadcast_quarter(_mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
    const Reg raw = shuffle_in_blocks(w, reverse);
    const Reg t = sub8(raw, broadcast8('0'));
    const uint64_t digits = bytes_at_most(t, broadcast8(9));
    const Reg after = _mm512_add_epi64(bytes_of_mask(digits), _mm512_set1_epi64(1));
    negative = _mm512_test_epi64_mask(after, bytes_of_mask(equal_bytes(raw, broadcast8('-'))));
    full = _mm512_testn_epi64_mask(after, after);
    const Reg run = and_not(after, only_bytes(digits, t));
    return _mm512_madd_epi16(_mm512_maddubs_epi16(run, _mm512_set1_epi16(10 << 8 | 1)), broadcast(100 << 16 | 1));
  }

  // Sixteen windows, the first eight in a and the last eight in c. Per
  // 128-bit lane the pack puts two windows of a before two of c: the values
  // come out as windows 0 1 8 9 2 3 10 11 ..., which the permute orders.
  [[gnu::always_inline]] static WindowValues<Avx512Text> windows_in(Reg a, Reg c) noexcept {
    unsigned na, nc, fa, fc;
    const Reg qa = quads(a, na, fa);
    const Reg qc = quads(c, nc, fc);
    const Reg v = _mm512_madd_epi16(_mm512_packus_epi32(qa, qc), broadcast(10000 << 16 | 1));
    const Reg order = _mm512_setr_epi32(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    return {_mm512_permutex2var_epi32(v, order, v), static_cast<Lanes>(na | nc << 8), static_cast<Lanes>(fa | fc << 8)};
  }
  [[gnu::always_inline]] static WindowValues<Avx512Text> windows(const uint64_t* w) noexcept {
    return windows_in(_mm512_load_si512(w), _mm512_load_si512(w + 8));
  }
  template <class W>
  [[gnu::always_inline]] static WindowValues<Avx512Text> windows_from(W w) noexcept {
    return windows_in(
        _mm512_setr_epi64(at(w, 0), at(w, 1), at(w, 2), at(w, 3), at(w, 4), at(w, 5), at(w, 6), at(w, 7)),
        _mm512_setr_epi64(at(w, 8), at(w, 9), at(w, 10), at(w, 11), at(w, 12), at(w, 13), at(w, 14), at(w, 15)));
  }
  template <class W>
  [[gnu::always_inline]] static long long at(W& w, std::size_t j) noexcept {
    return static_cast<long long>(w(j));
  }

  [[gnu::always_inline]] static Reg with_sign(Reg r, Sign s) noexcept { return negate_in(s, r); }
  [[gnu::always_inline]] static Reg plus_sign(Reg r, Sign s) noexcept { return add_in(s, r, broadcast(1)); }
  [[gnu::always_inline]] static Reg only(Reg r, Sign s) noexcept { return only_lanes(s, r); }
  [[gnu::always_inline]] static Sign only(Sign r, Sign s) noexcept { return static_cast<Sign>(r & s); }
  [[gnu::always_inline]] static Sign either(Sign s, Sign t) noexcept { return static_cast<Sign>(s | t); }
  [[gnu::always_inline]] static bool any(Sign s) noexcept { return s != 0; }
  [[gnu::always_inline]] static uint64_t above(Reg a, Reg b) noexcept { return lanes_above(a, b); }
};

MATCALC_TARGET_END

}  // namespace matcalc::read
#endif
