#include "app/print.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(MATCALC_X86_64)
#include <immintrin.h>
#endif

#include "base/target.h"

namespace matcalc {
namespace {

// Bytes an element may touch in the buffer: a sign, two leading digits
// (stored as a 4-byte word), eight more (stored as an 8-byte word) and the
// separator. Elements are written in batches of as many as fit with this
// much room each, so no test of the room is made inside a batch.
constexpr std::size_t ELEMENT_ROOM = 16;

// The text of every number from 0000 to 9999, four ASCII digits with leading
// zeros, the first digit in the lowest byte: 40 KB that turn each group of
// four digits into one load instead of a chain of divisions.
struct FourDigits {
  uint32_t text[10000];
};

constexpr FourDigits make_four_digits() noexcept {
  FourDigits t{};
  for (uint32_t i = 0; i < 10000; ++i) {
    t.text[i] = ('0' + i / 1000) | ('0' + i / 100 % 10) << 8 | ('0' + i / 10 % 10) << 16 | ('0' + i % 10) << 24;
  }
  return t;
}

constexpr FourDigits FOUR_DIGITS = make_four_digits();

// DIGIT_STEPS.step[b], for the values of bit length b + 1: their smallest
// digit count d in the high half and 2^32 - 10^d in the low half, so that
// adding the value carries into the high half exactly when it has d + 1
// digits.
struct DigitSteps {
  uint64_t step[32];
};

constexpr DigitSteps make_digit_steps() noexcept {
  DigitSteps t{};
  for (int b = 0; b < 32; ++b) {
    uint64_t d = 1;
    uint64_t next = 10;  // 10^d
    while (next <= (uint64_t{1} << b)) {
      ++d;
      next *= 10;
    }
    t.step[b] = (d << 32) + (next < (uint64_t{1} << 32) ? (uint64_t{1} << 32) - next : 0);
  }
  return t;
}

constexpr DigitSteps DIGIT_STEPS = make_digit_steps();

// Decimal digits of u (1 for 0), without a branch.
unsigned digit_count(uint32_t u) noexcept {
  const auto b = static_cast<unsigned>(std::bit_width(u | 1u)) - 1;
  return static_cast<unsigned>((u + DIGIT_STEPS.step[b]) >> 32);
}

// Store the bytes of w at p, the lowest byte first.
void store4(char* p, uint32_t w) noexcept {
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
  std::memcpy(p, &w, sizeof w);
}

void store8(char* p, uint64_t w) noexcept {
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  std::memcpy(p, &w, sizeof w);
}

// Writes v in decimal at p and returns the end. The sign byte is always
// stored and kept only for a negative value. The last eight digits (or all
// of them) are stored as one word with leading zeros, shifted down past
// those; a value of 10^8 or more first gets its one or two leading digits
// the same way. Touches at most ELEMENT_ROOM - 1 bytes.
char* put_int(char* p, int32_t v) noexcept {
  const bool negative = v < 0;
  const auto bits = static_cast<uint32_t>(v);
  uint32_t u = negative ? 0u - bits : bits;
  *p = '-';
  p += negative;
  unsigned digits = digit_count(u);
  if (digits > 8) {  // only values of 10^8 or more
    const uint32_t head = u / 100000000;
    u -= head * 100000000;
    digits -= 8;
    store4(p, FOUR_DIGITS.text[head] >> (8 * (4 - digits)));
    p += digits;
    digits = 8;
  }
  const uint64_t eight = FOUR_DIGITS.text[u / 10000] | uint64_t{FOUR_DIGITS.text[u % 10000]} << 32;
  store8(p, eight >> (8 * (8 - digits)));
  return p + digits;
}

// Writes "rows cols\n".
int put_dimensions(OutputStream& out, const Matrix& m) noexcept {
  if (reserve_output(out, 2 * ELEMENT_ROOM) != 0) return FAILED;
  char* p = out.buf.get() + out.len;
  p = put_int(p, m.rows);
  *p++ = ' ';
  p = put_int(p, m.cols);
  *p++ = '\n';
  out.len = static_cast<std::size_t>(p - out.buf.get());
  return 0;
}

// The elements of a matrix with rows > 0 and cols > 0, row by row.
int put_rows_scalar(OutputStream& out, const Matrix& m) noexcept {
  const auto rows = static_cast<std::size_t>(m.rows);
  const auto cols = static_cast<std::size_t>(m.cols);
  const int32_t* e = m.data.get();
  for (std::size_t i = 0; i < rows; ++i) {
    // Every element is followed by a space; the row's last one is then
    // turned into the line feed, which is still in the buffer.
    std::size_t left = cols;
    while (left > 0) {
      if (reserve_output(out, ELEMENT_ROOM) != 0) return FAILED;
      const std::size_t room = (out.capacity - out.len) / ELEMENT_ROOM;
      const std::size_t batch = left < room ? left : room;
      char* p = out.buf.get() + out.len;
      for (const int32_t* const stop = e + batch; e != stop; ++e) {
        p = put_int(p, *e);
        *p++ = ' ';
      }
      out.len = static_cast<std::size_t>(p - out.buf.get());
      left -= batch;
    }
    out.buf[out.len - 1] = '\n';
  }
  return 0;
}

#if defined(MATCALC_X86_64)
MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX2)

// Eight elements at a time: the magnitudes are split with multiplications
// by reciprocals into a head (u / 10^8, 0 to 21) and two groups of four
// digits, those into digit pairs and digits, all in vector lanes. Each
// element then gets 16 bytes: its separator, two shuffle indices, '-', two
// zeros, and its ten digits with leading zeros. One byte shuffle per two
// elements moves the text to the front, '-' (if negative), the digits,
// the separator, which is stored with one 16-byte store per element.
//
// Every reciprocal is ceil(2^s / d) = (2^s + f) / d, exact for x < 2^s / f:
//   10^8: 1441151881 / 2^57, f = 24144128, exact below 5.9e9
//   10^4: 3518437209 / 2^45, f = 1168,     exact below 3.0e10
//   100:  5243 / 2^19,       f = 12,       exact below 43690
//   10:   6554 / 2^16,       f = 40,       exact below 1638

// The vector constants, made once per call: written inline, each would be
// rebuilt from an immediate at every use in the loop.
struct WriteConstants {
  __m256i ten_to_8_reciprocal, ten_to_4_reciprocal, ten_to_8, split_four, hundred_reciprocal, hundred, ten_reciprocal,
      ten_pair, zeros2, zeros4, one, sixteen, three, one_per_byte, shuffle_from, iota, space_minus, to_line_feed;
  // For sixteen small elements (put_small16).
  __m256i small_max, nine16, ninety_nine16, nine_hundred_ninety_nine16, one16, eight16, odd_eight, space_minus16,
      to_line_feed16, swap_pairs, shuffle_from8, iota8;
  __m256i below[9];  // 10^k - 2
};

// An empty asm statement that may have changed v, as far as the compiler knows.
void hide(__m256i& v) noexcept { __asm__("" : "+x"(v)); }

// The same for the array a, just stored from a vector: its elements are
// then loaded one by one, instead of being extracted from the vector (an
// extraction takes the shuffle unit, which the conversion needs).
template <class T, std::size_t N>
void reload(T (&a)[N]) noexcept {
  __asm__("" : "+m"(a));
}

WriteConstants make_write_constants() noexcept {
  WriteConstants k;
  k.ten_to_8_reciprocal = _mm256_set1_epi64x(1441151881);
  k.ten_to_4_reciprocal = _mm256_set1_epi64x(3518437209);
  k.ten_to_8 = _mm256_set1_epi32(100000000);
  k.split_four = _mm256_set1_epi32(1 - 10000 * 65536);
  k.hundred_reciprocal = _mm256_set1_epi16(5243);
  k.hundred = _mm256_set1_epi16(100);
  k.ten_reciprocal = _mm256_set1_epi16(6554);
  k.ten_pair = _mm256_set1_epi16(1 - 2560);
  k.zeros2 = _mm256_set1_epi32(0x3030);
  k.zeros4 = _mm256_set1_epi32(0x30303030);
  k.one = _mm256_set1_epi32(1);
  k.sixteen = _mm256_set1_epi32(16);
  k.three = _mm256_set1_epi32(3);
  k.one_per_byte = _mm256_set1_epi16(257);
  k.shuffle_from = _mm256_setr_epi8(2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                    2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
  k.iota = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,  //
                            0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  k.space_minus = _mm256_set1_epi32('-' << 24 | ' ');
  k.to_line_feed = _mm256_set1_epi32(' ' ^ '\n');
  k.small_max = _mm256_set1_epi16(9999);
  k.nine16 = _mm256_set1_epi16(9);
  k.ninety_nine16 = _mm256_set1_epi16(99);
  k.nine_hundred_ninety_nine16 = _mm256_set1_epi16(999);
  k.one16 = _mm256_set1_epi16(1);
  k.eight16 = _mm256_set1_epi16(8);
  k.odd_eight = _mm256_set1_epi32(0x08080000);
  k.space_minus16 = _mm256_set1_epi16('-' << 8 | ' ');
  k.to_line_feed16 = _mm256_set1_epi16(' ' ^ '\n');
  k.swap_pairs = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,  //
                                  2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  k.shuffle_from8 = _mm256_setr_epi8(2, 3, 3, 3, 3, 3, 3, 3, 10, 11, 11, 11, 11, 11, 11, 11,  //
                                     2, 3, 3, 3, 3, 3, 3, 3, 10, 11, 11, 11, 11, 11, 11, 11);
  k.iota8 = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7,  //
                             0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
  int32_t p = 10;
  for (__m256i& b : k.below) {
    b = _mm256_set1_epi32(p - 2);
    p = p < 1000000000 ? p * 10 : p;
  }
  // Hide the values from the optimiser, which would otherwise rebuild each
  // constant from an immediate at every use and turn the multiplications by
  // 10 and 100 into chains of shifts and additions.
  __m256i* const all[] = {&k.ten_to_8_reciprocal,
                          &k.ten_to_4_reciprocal,
                          &k.ten_to_8,
                          &k.split_four,
                          &k.hundred_reciprocal,
                          &k.hundred,
                          &k.ten_reciprocal,
                          &k.ten_pair,
                          &k.zeros2,
                          &k.zeros4,
                          &k.one,
                          &k.sixteen,
                          &k.three,
                          &k.one_per_byte,
                          &k.shuffle_from,
                          &k.iota,
                          &k.space_minus,
                          &k.to_line_feed,
                          &k.small_max,
                          &k.nine16,
                          &k.ninety_nine16,
                          &k.nine_hundred_ninety_nine16,
                          &k.one16,
                          &k.eight16,
                          &k.odd_eight,
                          &k.space_minus16,
                          &k.to_line_feed16,
                          &k.swap_pairs,
                          &k.shuffle_from8,
                          &k.iota8};
  for (__m256i* c : all) hide(*c);
  for (__m256i& b : k.below) hide(b);
  return k;
}

// x / d in each 32-bit lane, for the reciprocal m / 2^s (s >= 32) in each
// 64-bit lane.
template <int S>
__m256i divide_u32(__m256i x, __m256i m) noexcept {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(x, m), S);
  const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), m), S - 32);
  return _mm256_blend_epi32(even, odd, 0xAA);
}

// y (< 100) in each 16-bit lane as two digit bytes, the tens first.
__m256i digit_pairs(__m256i y, const WriteConstants& k) noexcept {
  // tens + ((y - 10 tens) << 8), modulo 2^16
  const __m256i tens = _mm256_mulhi_epu16(y, k.ten_reciprocal);
  return _mm256_add_epi16(_mm256_slli_epi16(y, 8), _mm256_mullo_epi16(tens, k.ten_pair));
}

// The texts of eight elements, two per vector: text[k] holds elements k
// and k + 4, each "-" (if negative), digits and separator from its first
// byte on; len[j] is the length of element j's text.
struct EightTexts {
  __m256i text[4];
  alignas(32) uint32_t len[8];
};

// v: the elements; sep: each one's separator in the low byte and '-' in the
// high byte of its lane. With SMALL every magnitude must be below 10^4.
template <bool SMALL>
[[gnu::always_inline]] inline void make_texts(__m256i v, __m256i sep, const WriteConstants& k, EightTexts& t) noexcept {
  const __m256i neg = _mm256_srai_epi32(v, 31);
  const __m256i u = _mm256_abs_epi32(v);  // INT32_MIN gives 2^31, right as unsigned
  // Digit count: 1 + (u >= 10^k) for each k, compared as u - 1 > 10^k - 2
  // in signed lanes (u - 1 lies in -1 ... 2^31 - 1).
  const __m256i w = _mm256_sub_epi32(u, k.one);
  __m256i digits = _mm256_sub_epi32(k.one, _mm256_cmpgt_epi32(w, k.below[0]));
  digits = _mm256_sub_epi32(digits, _mm256_cmpgt_epi32(w, k.below[1]));
  digits = _mm256_sub_epi32(digits, _mm256_cmpgt_epi32(w, k.below[2]));
  // Both groups of four digits in one lane: the high one in the low half.
  __m256i groups;
  __m256i head;
  if constexpr (SMALL) {
    groups = _mm256_slli_epi32(u, 16);
    head = _mm256_setzero_si256();
  } else {
    for (int i = 3; i < 9; ++i) digits = _mm256_sub_epi32(digits, _mm256_cmpgt_epi32(w, k.below[i]));
    const __m256i top = divide_u32<57>(u, k.ten_to_8_reciprocal);
    const __m256i rest = _mm256_sub_epi32(u, _mm256_mullo_epi32(top, k.ten_to_8));
    const __m256i high = divide_u32<45>(rest, k.ten_to_4_reciprocal);
    // high + ((rest - 10^4 high) << 16), modulo 2^32
    groups = _mm256_add_epi32(_mm256_slli_epi32(rest, 16), _mm256_mullo_epi32(high, k.split_four));
    head = _mm256_slli_epi32(_mm256_add_epi32(digit_pairs(top, k), k.zeros2), 16);
  }
  const __m256i hundreds = _mm256_srli_epi16(_mm256_mulhi_epu16(groups, k.hundred_reciprocal), 3);
  const __m256i rests = _mm256_sub_epi16(groups, _mm256_mullo_epi16(hundreds, k.hundred));
  // Eight digits of each element: elements 0, 1 | 4, 5 and 2, 3 | 6, 7.
  const __m256i back01 = _mm256_add_epi8(digit_pairs(_mm256_unpacklo_epi16(hundreds, rests), k), k.zeros4);
  const __m256i back23 = _mm256_add_epi8(digit_pairs(_mm256_unpackhi_epi16(hundreds, rests), k), k.zeros4);
  // Bytes 0 to 7 of an element: separator, start (16 - digits, one less if
  // negative), where byte 0 comes from (start, or 3 if negative), '-', two
  // zeros, the two digits of the head.
  const __m256i start = _mm256_add_epi32(_mm256_sub_epi32(k.sixteen, digits), neg);
  const __m256i both = _mm256_slli_epi32(_mm256_mullo_epi16(start, k.one_per_byte), 8);
  const __m256i to_sign = _mm256_slli_epi32(_mm256_and_si256(_mm256_sub_epi32(start, k.three), neg), 16);
  const __m256i lead = _mm256_or_si256(sep, _mm256_sub_epi32(both, to_sign));
  const __m256i front01 = _mm256_unpacklo_epi32(lead, head);
  const __m256i front23 = _mm256_unpackhi_epi32(lead, head);
  const __m256i raw[4] = {_mm256_unpacklo_epi64(front01, back01), _mm256_unpackhi_epi64(front01, back01),
                          _mm256_unpacklo_epi64(front23, back23), _mm256_unpackhi_epi64(front23, back23)};
  for (int i = 0; i < 4; ++i) {
    // Byte 0 takes byte 3 ('-') or byte start, byte i > 0 byte start + i:
    // the digits, then byte 16 wraps to the separator.
    const __m256i from = _mm256_add_epi8(_mm256_shuffle_epi8(raw[i], k.shuffle_from), k.iota);
    t.text[i] = _mm256_shuffle_epi8(raw[i], from);
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(t.len), _mm256_sub_epi32(_mm256_add_epi32(digits, k.one), neg));
}

// Stores the first count of the eight texts from p on; returns the end.
[[gnu::always_inline]] inline char* store_texts(char* p, const EightTexts& t, int count) noexcept {
  for (int j = 0; j < count; ++j) {
    const __m256i v = t.text[j & 3];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), j < 4 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1));
    p += t.len[j];
  }
  return p;
}

// make_texts for any eight elements v; ends: -1 in the lanes of elements
// that end a row. With may_be_small false the short cut for magnitudes
// below 10^4 is not looked for.
[[gnu::always_inline]] inline const EightTexts& make_eight(__m256i v, __m256i ends, const WriteConstants& k,
                                                           EightTexts& t, bool may_be_small = true) noexcept {
  const __m256i sep = _mm256_xor_si256(k.space_minus, _mm256_and_si256(ends, k.to_line_feed));
  // All eight below 10^4 when |v| - 1 <= 9998 in every lane.
  const __m256i big = _mm256_cmpgt_epi32(_mm256_sub_epi32(_mm256_abs_epi32(v), k.one), k.below[3]);
  if (may_be_small && _mm256_testz_si256(big, big)) {
    make_texts<true>(v, sep, k, t);
  } else {
    make_texts<false>(v, sep, k, t);
  }
  return t;
}

// Sixteen elements whose magnitudes are below 10^4, in 16-bit lanes: each
// gets 8 bytes: the separator of its neighbour in the pair that shares 16
// bytes (elements 2i and 2i + 1), '-', where its byte 0 comes from, where
// its byte i > 0 comes from less i, and four digits. An element's text ends
// at the separator that its index 8 finds: the next element's byte 0, or
// byte 16 wrapping to byte 0. x: the elements in order (packed from 32-bit
// lanes); ends: -1 in the lanes of elements that end a row. Returns the end.
char* put_small16(char* p, __m256i x, __m256i ends, const WriteConstants& k) noexcept {
  const __m256i neg = _mm256_srai_epi16(x, 15);
  const __m256i u = _mm256_abs_epi16(x);
  __m256i digits = _mm256_sub_epi16(k.one16, _mm256_cmpgt_epi16(u, k.nine16));
  digits = _mm256_sub_epi16(digits, _mm256_cmpgt_epi16(u, k.ninety_nine16));
  digits = _mm256_sub_epi16(digits, _mm256_cmpgt_epi16(u, k.nine_hundred_ninety_nine16));
  const __m256i hundreds = _mm256_srli_epi16(_mm256_mulhi_epu16(u, k.hundred_reciprocal), 3);
  const __m256i rests = _mm256_sub_epi16(u, _mm256_mullo_epi16(hundreds, k.hundred));
  // Four digits of each element: elements 0 to 3 | 8 to 11, 4 to 7 | 12 to 15.
  const __m256i back_low = _mm256_add_epi8(digit_pairs(_mm256_unpacklo_epi16(hundreds, rests), k), k.zeros4);
  const __m256i back_high = _mm256_add_epi8(digit_pairs(_mm256_unpackhi_epi16(hundreds, rests), k), k.zeros4);
  // Where the text starts (8 - digits, one less if negative) and where its
  // byte 0 comes from (there, or '-' at byte 1), 8 more for odd elements.
  const __m256i start = _mm256_add_epi16(_mm256_sub_epi16(k.eight16, digits), neg);
  const __m256i first = _mm256_xor_si256(start, _mm256_and_si256(_mm256_xor_si256(start, k.one16), neg));
  const __m256i from = _mm256_add_epi16(_mm256_or_si256(first, _mm256_slli_epi16(start, 8)), k.odd_eight);
  const __m256i seps = _mm256_xor_si256(k.space_minus16, _mm256_and_si256(ends, k.to_line_feed16));
  const __m256i swapped = _mm256_shuffle_epi8(seps, k.swap_pairs);
  const __m256i lead_low = _mm256_unpacklo_epi16(swapped, from);
  const __m256i lead_high = _mm256_unpackhi_epi16(swapped, from);
  const __m256i raw[4] = {_mm256_unpacklo_epi32(lead_low, back_low), _mm256_unpackhi_epi32(lead_low, back_low),
                          _mm256_unpacklo_epi32(lead_high, back_high), _mm256_unpackhi_epi32(lead_high, back_high)};
  __m128i text[8];  // elements 2i and 2i + 1
  for (int i = 0; i < 4; ++i) {
    const __m256i index = _mm256_add_epi8(_mm256_shuffle_epi8(raw[i], k.shuffle_from8), k.iota8);
    const __m256i t = _mm256_shuffle_epi8(raw[i], index);
    text[i] = _mm256_castsi256_si128(t);
    text[i + 4] = _mm256_extracti128_si256(t, 1);
  }
  alignas(32) uint16_t len[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(len), _mm256_sub_epi16(_mm256_add_epi16(digits, k.one16), neg));
  reload(len);
  for (int i = 0; i < 8; ++i) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), text[i]);
    p += len[2 * i];
    _mm_storeh_pi(reinterpret_cast<__m64*>(p), _mm_castsi128_ps(text[i]));  // no alignment needed
    p += len[2 * i + 1];
  }
  return p;
}

// Which of 16 elements in a row from column col end a row of cols: bit i
// for the element in column (col + i) mod cols. A row of at most 16 columns
// has its ends at every cols-th bit of a pattern made once (row_ends); a longer
// one has at most one end among the 16.
struct RowEnds {
  uint32_t cols;
  uint64_t pattern;  // cols <= 16: bit j set when j + 1 is a multiple of cols
};

RowEnds row_ends(uint32_t cols) noexcept {
  uint64_t pattern = 0;
  if (cols <= 16) {
    for (uint32_t j = cols - 1; j < 64; j += cols) pattern |= uint64_t{1} << j;
  }
  return {cols, pattern};
}

uint32_t ends_of_16(const RowEnds& r, uint32_t col) noexcept {
  if (r.cols <= 16) return static_cast<uint32_t>(r.pattern >> col) & 0xFFFF;  // col + 15 < 32
  const uint32_t to_end = r.cols - 1 - col;
  return to_end < 16 ? 1u << to_end : 0;
}

// -1 in the lanes whose bit of m is set: bits holds each lane's bit.
__m256i lanes_of(uint32_t m, __m256i bits) noexcept {
  return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(m)), bits), bits);
}

// Writes e[0 .. n) at p, each followed by '\n' if it ends a row of cols
// elements and by ' ' else, e[0] being in column col. Returns the end.
// Touches at most n * ELEMENT_ROOM bytes.
char* put_ints_avx2(char* p, const int32_t* e, std::size_t n, uint32_t cols, uint32_t col) noexcept {
  const WriteConstants k = make_write_constants();
  const RowEnds rows = row_ends(cols);
  const uint32_t step16 = 16 % cols;
  // Each lane's bit of an ends mask: elements 0 ... 7, 8 ... 15, and all 16
  // in 16-bit lanes.
  __m256i bits_a = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  __m256i bits_b = _mm256_slli_epi32(bits_a, 8);
  __m256i bits16 = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384,
                                     static_cast<int16_t>(32768));
  hide(bits_a);
  hide(bits_b);
  hide(bits16);
  EightTexts t;
  std::size_t i = 0;
  for (; n - i >= 16; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + i + 8));
    const uint32_t ends = ends_of_16(rows, col);
    col += step16;
    col -= col >= cols ? cols : 0;
    // Saturated to 16 bits, which leaves every magnitude of 10^4 or more at
    // 10^4 or more.
    const __m256i x = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    const __m256i u = _mm256_abs_epi16(x);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_min_epu16(u, k.small_max), u)) == -1) {
      const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(ends));
      p = put_small16(p, x, _mm256_cmpeq_epi16(_mm256_and_si256(m, bits16), bits16), k);
    } else {
      // Rarely are eight of them small when sixteen are not.
      p = store_texts(p, make_eight(a, lanes_of(ends, bits_a), k, t, false), 8);
      p = store_texts(p, make_eight(b, lanes_of(ends, bits_b), k, t, false), 8);
    }
  }
  // The last 0 to 15, from a copy with zeros after them.
  alignas(32) int32_t tail[16] = {};
  std::memcpy(tail, e + i, (n - i) * sizeof(int32_t));
  const uint32_t ends = ends_of_16(rows, col);
  for (int h = 0; i < n; i += 8, ++h) {
    const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail + 8 * h));
    const int count = n - i >= 8 ? 8 : static_cast<int>(n - i);
    p = store_texts(p, make_eight(v, lanes_of(ends, h == 0 ? bits_a : bits_b), k, t), count);
  }
  return p;
}

MATCALC_TARGET_END

// The elements of a matrix with rows > 0 and cols > 0 as one run, each
// followed by its separator, in batches that fill the buffer.
int put_run_avx2(OutputStream& out, const Matrix& m) noexcept {
  const auto cols = static_cast<uint32_t>(m.cols);
  std::size_t left = stored_count(m);
  const int32_t* e = m.data.get();
  uint32_t col = 0;  // the column of *e
  while (left > 0) {
    if (reserve_output(out, ELEMENT_ROOM) != 0) return FAILED;
    const std::size_t room = (out.capacity - out.len) / ELEMENT_ROOM;
    const std::size_t batch = left < room ? left : room;
    char* p = put_ints_avx2(out.buf.get() + out.len, e, batch, cols, col);
    out.len = static_cast<std::size_t>(p - out.buf.get());
    e += batch;
    left -= batch;
    col = static_cast<uint32_t>((col + batch % cols) % cols);
  }
  return 0;
}
#endif

}  // namespace

int print_matrix(OutputStream& out, const Matrix& m) noexcept {
  // A few elements cost less than the vector path's setup: its constants,
  // the padded copy of the last ones.
  constexpr std::size_t WRITE_VECTOR_FROM = 16;
  return print_matrix_on(out, m, stored_count(m) < WRITE_VECTOR_FROM ? Isa::portable : best_write_isa());
}

int print_matrix_on(OutputStream& out, const Matrix& m, Isa isa) noexcept {
  if (put_dimensions(out, m) != 0) return FAILED;
  if (m.rows > 0 && m.cols <= 0) {
    // Rows without elements: an empty line each, written a buffer at a time.
    auto lines = static_cast<std::size_t>(m.rows);
    while (lines > 0) {
      if (reserve_output(out, 1) != 0) return FAILED;
      const std::size_t n = std::min(lines, out.capacity - out.len);
      std::memset(out.buf.get() + out.len, '\n', n);
      out.len += n;
      lines -= n;
    }
  } else if (m.rows > 0) {
#if defined(MATCALC_X86_64)
    const int r = isa == Isa::avx2 ? put_run_avx2(out, m) : put_rows_scalar(out, m);
#else
    (void)isa;
    const int r = put_rows_scalar(out, m);
#endif
    if (r != 0) return FAILED;
  }
  return flush_output(out);
}

}  // namespace matcalc
