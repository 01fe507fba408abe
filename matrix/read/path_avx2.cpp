// The AVX2 block reader: 32 bytes classified by two table lookups each, 8
// windows converted per step, on the lane operations of base/simd/avx2.h.
//
// Only the functions between the target markers are compiled for AVX2; they
// have internal linkage and call nothing outside this file, so no AVX2
// instruction can reach code that runs before the processor was asked.
#include "base/isa.h"

#if defined(MATCALC_X86_64)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "base/simd/avx2.h"
#include "base/target.h"
#include "matrix/read/block_reader.h"
#include "matrix/read/finder.h"
#include "matrix/read/path.h"

namespace matcalc::read {
namespace {

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX2)

struct Avx2Text : simd::Avx2, LowestFirst, LowestByTzcnt, CountedBits, WindowsAsRead {
  using Sign = Reg;  // all ones in a negative lane
  static constexpr bool WITH_VECTORS = true;
  static constexpr std::size_t VECTOR_FROM = 2;  // a 1 x 1 matrix is read faster by parse_int

  // The vectors the steps below work with. Made inline at each use, they
  // fold into the code like literals.
  struct Constants {
    Reg by_low, by_high, low_nibble, reverse, minus_zero, nine, one64, minus, ten_one, hundred_one, ten_thousand_one;
  };
  static Constants constants() noexcept {
    return {_mm256_setr_epi8(char(0x81), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80),
                             char(0x80), char(0x80), char(0x82), 0x06, 0x42, 0x02, 0x42, 0, 0, char(0x81), char(0x80),
                             char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80),
                             char(0x82), 0x06, 0x42, 0x02, 0x42, 0, 0),
            _mm256_setr_epi8(0x06, 0, 0x41, char(0x80), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x06, 0, 0x41, char(0x80),
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
            _mm256_set1_epi8(0x0F),
            _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13,
                             12, 11, 10, 9, 8),
            _mm256_set1_epi8(-'0'),
            _mm256_set1_epi8(9),
            _mm256_set1_epi64x(1),
            _mm256_set1_epi8('-'),
            _mm256_set1_epi16(10 << 8 | 1),
            _mm256_set1_epi32(100 << 16 | 1),
            _mm256_set1_epi32(10000 << 16 | 1)};
  }

  // The classes of 32 bytes, bit i for the byte at p + i.
  struct Classes {
    uint32_t digits;
    uint32_t signs;  // '+' and '-'
    uint32_t other;  // neither a digit, nor a sign, nor one of the six whitespace kinds
  };

  // Each byte by two table lookups, one by its low and one by its high 4
  // bits, whose and is its class: bit 7 for a digit, bit 6 for a sign, bit
  // 2 for '\n', bit 1 for \t ... \r, bit 0 for a space, nothing for any
  // other byte (a byte from 0x80 on, whose low lookup gives 0 and high one
  // too).
  static Classes classify32(const unsigned char* p, const Constants& k = constants()) noexcept {
    const Reg v = load(p);
    const Reg high = bit_and(shr16(v, 4), k.low_nibble);
    const Reg type = bit_and(shuffle(k.by_low, v), shuffle(k.by_high, high));
    return {byte_bits(type), byte_bits(add8(type, type)), byte_bits(_mm256_cmpeq_epi8(type, zero()))};
  }

  // The first 32 bytes alone, the masks' upper halves 0.
  static TextMasks classify_half(const unsigned char* p) noexcept {
    const Classes low = classify32(p);
    return {low.digits, low.signs, low.other};
  }
  static TextMasks classify(const unsigned char* p) noexcept {
    const Classes low = classify32(p);
    const Classes high = classify32(p + 32);
    const auto join = [](uint32_t l, uint32_t h) { return uint64_t{l} | uint64_t{h} << 32; };
    return {join(low.digits, high.digits), join(low.signs, high.signs), join(low.other, high.other)};
  }

  static uint64_t equal(const unsigned char* p, unsigned char c) noexcept {
    const Reg x = _mm256_set1_epi8(static_cast<char>(c));
    const auto half = [&](const unsigned char* h) {
      return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(h), x)))};
    };
    return half(p) | half(p + 32) << 32;
  }

  // Integers from their windows: each window is the 8 bytes that end at an
  // integer's last digit, one per 64-bit lane, in the order of the lanes.
  // Each window is turned end first (its last byte in the lowest byte), so
  // that the digits that end it are the run of digit bytes at the bottom of
  // the lane: with D the lane of digit flags (bytes 0xFF or 0), D + 1 clears
  // that run and sets the lowest bit of the byte after it; D and not D + 1
  // is the run, and D + 1 and the flags of '-' bytes are nonzero just when a
  // '-' comes right before it (a positive number, as that byte is at most
  // the seventh). D + 1 is 0 for a window of 8 digits. The digits pair with
  // 1 and 10, pairs with 1 and 100, halves with 1 and 10000.
  //
  // Four windows: their runs' values as 0 ... 9999 pairs in 32-bit lanes,
  // with negative and full (all ones in the 64-bit lane of each) for each.
  static Reg four_window_lanes(Reg w, Reg& negative, Reg& full, const Constants& k) noexcept {
    const Reg raw = shuffle(w, k.reverse);
    const Reg t = add8(raw, k.minus_zero);
    const Reg digit = _mm256_cmpeq_epi8(_mm256_min_epu8(t, k.nine), t);
    const Reg after = _mm256_add_epi64(digit, k.one64);
    negative = _mm256_cmpgt_epi64(bit_and(after, _mm256_cmpeq_epi8(raw, k.minus)), zero());
    full = _mm256_cmpeq_epi64(after, zero());
    const Reg run = and_not(after, bit_and(t, digit));
    return _mm256_madd_epi16(_mm256_maddubs_epi16(run, k.ten_one), k.hundred_one);
  }

  // Eight windows, the first four in a and the last four in c: values in
  // 32-bit lanes 0 ... 7, 0 for a window without digits.
  static WindowValues<Avx2Text> windows_in(Reg a, Reg c, const Constants& k = constants()) noexcept {
    Reg sa, sc, fa, fc;
    const Reg va = four_window_lanes(a, sa, fa, k);
    const Reg vc = four_window_lanes(c, sc, fc, k);
    // Per 128-bit lane the packs put two windows of a before two of c: the
    // values come out as integers 0 1 4 5 2 3 6 7, which the permute orders.
    const Reg v = _mm256_madd_epi16(_mm256_packus_epi32(va, vc), k.ten_thousand_one);
    return {_mm256_permute4x64_epi64(v, 0xD8), narrow16(sa, sc), narrow16(fa, fc)};
  }
  static WindowValues<Avx2Text> windows(const uint64_t* w) noexcept { return windows_in(load(w), load(w + 4)); }
  template <class W>
  static WindowValues<Avx2Text> windows_from(W w) noexcept {
    const auto at = [&](std::size_t j) { return static_cast<long long>(w(j)); };
    return windows_in(_mm256_setr_epi64x(at(0), at(1), at(2), at(3)), _mm256_setr_epi64x(at(4), at(5), at(6), at(7)));
  }

  static Reg with_sign(Reg r, Sign s) noexcept { return sub(bit_xor(r, s), s); }
  static Reg plus_sign(Reg r, Sign s) noexcept { return sub(r, s); }
  static Reg only(Reg r, Sign s) noexcept { return bit_and(r, s); }
  static Sign either(Sign s, Sign t) noexcept { return bit_or(s, t); }
  static bool any(Sign s) noexcept { return _mm256_testz_si256(s, s) == 0; }
  // Unsigned as signed, with both sides moved by 2^31.
  static uint64_t above(Reg a, Reg b) noexcept {
    const Reg flip = broadcast(0x80000000U);
    const Reg gt = _mm256_cmpgt_epi32(bit_xor(a, flip), bit_xor(b, flip));
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(gt)));
  }
};

#include "matrix/read/read_blocks.h"

#include "matrix/read/find.h"

MATCALC_TARGET_END

}  // namespace

template <>
BlockReader block_reader<Isa::avx2>() noexcept {
  return read_blocks<Avx2Text>;
}

template <>
SmallFinder small_finder<Isa::avx2>() noexcept {
  return finder_of<Avx2Text>();
}

}  // namespace matcalc::read

#endif
