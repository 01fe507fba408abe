// One integer in decimal, the portable way: the writer's element for every
// machine and byte order, shared by the portable path (app/print.cpp) and by
// the vector paths that leave large values to it. Nothing here keeps state
// or fails.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace matcalc {

// Bytes put_int may touch: a sign, two leading digits stored as a 4-byte
// word, eight more stored as an 8-byte word.
inline constexpr std::size_t PUT_INT_ROOM = 15;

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

inline constexpr FourDigits FOUR_DIGITS = make_four_digits();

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

inline constexpr DigitSteps DIGIT_STEPS = make_digit_steps();

// Decimal digits of u (1 for 0), without a branch.
inline unsigned digit_count(uint32_t u) noexcept {
  const auto b = static_cast<unsigned>(std::bit_width(u | 1u)) - 1;
  return static_cast<unsigned>((u + DIGIT_STEPS.step[b]) >> 32);
}

// Store the bytes of w at p, the lowest byte first.
inline void store4(char* p, uint32_t w) noexcept {
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
  std::memcpy(p, &w, sizeof w);
}

inline void store8(char* p, uint64_t w) noexcept {
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  std::memcpy(p, &w, sizeof w);
}

// Writes v in decimal at p and returns the end. The sign byte is always
// stored and kept only for a negative value. The last eight digits (or all
// of them) are stored as one word with leading zeros, shifted down past
// those; a value of 10^8 or more first gets its one or two leading digits
// the same way. Touches at most PUT_INT_ROOM bytes.
inline char* put_int(char* p, int32_t v) noexcept {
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

}  // namespace matcalc
