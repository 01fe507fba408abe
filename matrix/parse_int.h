// Decimal int32 text to values: pure functions over a byte range.
//
// An integer's text is any whitespace (space, \t, \n, \v, \f, \r), an
// optional '+' or '-', then one or more decimal digits, any number of them
// leading zeros, of a value from -2147483648 to 2147483647. The parsers read
// the bytes of a range [first, last) and write only the values they return:
// no state, no allocation, nothing thrown.
//
// Every range ends in a sentinel and padding, so that the parsers load whole
// words and vectors without a bounds test: *last is a byte that is neither a
// digit nor whitespace (the input stream puts a NUL there), and the
// PARSE_PADDING bytes from last on may be read.
//
// A range may hold only the start of the input. With final false, bytes may
// follow last, so an integer whose whitespace or digits reach last is not
// known yet: the parsers stop before it with PARSE_OPEN, next at its first
// byte after the whitespace (or at last, if only whitespace was left), and
// the caller fetches more input and goes on from next. With final true
// nothing follows last, and the end of the range ends the integer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/isa.h"
#include "base/result.h"

namespace matcalc {

// Readable bytes the parsers need from last on.
inline constexpr std::size_t PARSE_PADDING = 64;

// Returned when an integer reaches the end of a range that is not final.
inline constexpr int PARSE_OPEN = -3;

// The instruction sets parse_ints has a path for, slowest first (the reader
// column of IMPLEMENTATIONS). Every path
// gives the same values and stops at the same place with the same status;
// only the speed differs.
//   portable  one integer at a time, 8 bytes per load; either byte order
//   sse2      the block reader (matrix/read/): 64-byte blocks classified
//             into bit masks, the integers located from the masks and
//             converted a batch at a time, 4 per step with SSE2
//   neon      the block reader with NEON, 4 integers per step
//   avx2      the block reader with AVX2, 8 integers per step
// The best of them that the processor has is this_paths().reader
// (base/cpu.h).
inline constexpr auto READ_ISAS = isas_with<&Implementation::reader>();

// Runs of fewer integers than this are read one at a time by the inline
// parser, with no setup: for them the block reader's setup would cost more
// than it saves. From this many on, read_ints (matrix/input_stream.h) hands
// the run to parse_ints, and parse_ints to the block reader of its path.
inline constexpr std::size_t READ_VECTOR_FROM = 8;

// What parse_int found. With status 0, value is the integer and next the
// byte after its digits; FAILED: there is no integer at the start of the
// range (a byte that cannot start one, a lone sign, the end of a final
// range, a value out of range), next unspecified; PARSE_OPEN: as above.
struct ParsedInt {
  const unsigned char* next;
  int32_t value;
  int status;
};

// What parse_ints found: count integers written to dst[0..count), next the
// byte after the last of them (first when count is 0), and status 0 when
// count reached n; otherwise FAILED or PARSE_OPEN for the integer at next,
// as parse_int would say.
struct ParsedRun {
  const unsigned char* next;
  std::size_t count;
  int status;
};

namespace parse_detail {

// The six whitespace kinds, one flag per byte value: a scan of whitespace
// is then one load and one test per byte instead of two compares.
struct SpaceTable {
  bool flag[256];
};

constexpr SpaceTable make_space_table() noexcept {
  SpaceTable t{};
  t.flag[static_cast<unsigned char>(' ')] = true;
  for (unsigned c = '\t'; c <= '\r'; ++c) t.flag[c] = true;
  return t;
}

inline constexpr SpaceTable SPACE_TABLE = make_space_table();

inline bool is_space(unsigned char c) noexcept { return SPACE_TABLE.flag[c]; }

// The range of a read integer: its magnitude is at most MAX_POSITIVE, or
// MAX_POSITIVE + 1 after a '-'. Leading zeros aside, an integer of more than
// MAX_DIGITS digits is out of range whatever they say.
inline constexpr uint64_t MAX_POSITIVE = 2147483647u;
inline constexpr std::size_t MAX_DIGITS = 10;

inline bool is_digit(unsigned char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

// Eight-byte words, one byte per lane; lane 0 is the byte at the lowest address.
inline constexpr uint64_t LANES_01 = 0x0101010101010101u;
inline constexpr uint64_t LANES_HIGH_BIT = 0x8080808080808080u;

// The 8 bytes at p, the byte at p in the lowest lane (memcpy is one load).
inline uint64_t load8(const unsigned char* p) noexcept {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// For w = 8 input bytes with '0' subtracted from each lane (by xor: exactly
// the digits '0'...'9' become 0...9): the high bit of every lane that is not
// a digit. A lane of 10 or more, or one with its high bit set, is not a digit.
// The addition may carry out of a non-digit lane into the next one, which
// only disturbs lanes after the first non-digit; only that one is used.
inline uint64_t non_digit_lanes(uint64_t w) noexcept { return ((w + 0x76 * LANES_01) | w) & LANES_HIGH_BIT; }

// The value of 8 digit lanes (each 0...9), lane 0 the most significant:
// neighbouring lanes are paired by multiplying with 10 and 1, then pairs
// with 100 and 1, then quadruples with 10000 and 1.
inline uint32_t eight_digits(uint64_t w) noexcept {
  w = (w * (10 << 8 | 1)) >> 8;
  w = ((w & 0x00FF00FF00FF00FFu) * (100 << 16 | 1)) >> 16;
  return static_cast<uint32_t>(((w & 0x0000FFFF0000FFFFu) * (uint64_t{10000} << 32 | 1)) >> 32);
}

// The value of the first n digit lanes of w (n = 0...8). Shifting them to the
// top makes the lanes below them zeros, i.e. leading zeros; the shift is split
// in two so that n = 0 needs no special case.
inline uint32_t leading_digits(uint64_t w, unsigned n) noexcept {
  const unsigned half = 32 - 4 * n;
  return eight_digits((w << half) << half);
}

// The int32 of a magnitude (at most 2^31) and a sign, in wrap-around.
inline int32_t to_int32(uint64_t magnitude, bool negative) noexcept {
  const auto m = static_cast<uint32_t>(magnitude);
  const uint32_t flip = 0u - static_cast<uint32_t>(negative);
  return static_cast<int32_t>((m ^ flip) - flip);
}

// parse_int for a token of 8 digits or more; token is its first byte (its
// sign, if any). Out of line, so that the common case stays small.
ParsedInt parse_long_int(const unsigned char* token, const unsigned char* last, bool final) noexcept;

}  // namespace parse_detail

// Returned by parse_short_int for a token of 8 digits or more.
inline constexpr int PARSE_LONG = -4;

// parse_int for tokens of up to 7 digits: for a longer one returns PARSE_LONG
// with next at the token (at its sign, if any), to be finished with
// parse_long_int. A caller that hands that case on with a tail call keeps
// its own path free of calls, and so of the register saving around them.
[[gnu::always_inline]] inline ParsedInt parse_short_int(const unsigned char* first, const unsigned char* last,
                                                        bool final) noexcept {
  using namespace parse_detail;
  const unsigned char* p = first;
  while (is_space(*p)) ++p;  // the sentinel stops this
  const unsigned char c = *p;
  const bool negative = c == '-';
  const unsigned char* const digits = p + (static_cast<unsigned>(negative) | static_cast<unsigned>(c == '+'));
  const uint64_t w = load8(digits) ^ ('0' * LANES_01);
  const uint64_t stops = non_digit_lanes(w);
  if (stops == 0) [[unlikely]]
    return {p, 0, PARSE_LONG};
  const unsigned n = static_cast<unsigned>(__builtin_ctzll(stops)) >> 3;
  const unsigned char* const next = digits + n;
  if (next == last && !final) [[unlikely]]
    return {p, 0, PARSE_OPEN};
  if (n == 0) return {next, 0, FAILED};
  // A single digit, as dimension lines mostly have, needs no conversion;
  // 2 to 7 digits are shifted to the top in one step (leading_digits' two
  // steps are for n = 0), and are at most 9999999, always in range.
  return {next, to_int32(n == 1 ? w & 0xFF : eight_digits(w << (64 - 8 * n)), negative), 0};
}

// Parses one integer at the start of [first, last). Inline, for the callers
// that read integers one at a time (dimension lines, small matrices): a
// token of up to 7 digits, as nearly all of theirs are, is one scan of the
// whitespace and one 8-byte load.
[[gnu::always_inline]] inline ParsedInt parse_int(const unsigned char* first, const unsigned char* last,
                                                  bool final) noexcept {
  const ParsedInt r = parse_short_int(first, last, final);
  if (r.status == PARSE_LONG) [[unlikely]]
    return parse_detail::parse_long_int(r.next, last, final);
  return r;
}

// Parses up to n integers from the start of [first, last) into dst, with
// the path of isa, one of READ_ISAS that the processor supports. See ParsedRun for what it returns.
ParsedRun parse_ints(Isa isa, const unsigned char* first, const unsigned char* last, bool final, int32_t* dst,
                     std::size_t n) noexcept;

}  // namespace matcalc
