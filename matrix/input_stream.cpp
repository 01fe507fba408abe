#include "matrix/input_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "matrix/matrix.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace matcalc {
namespace {

bool is_space(unsigned char c) noexcept { return c == ' ' || static_cast<unsigned char>(c - '\t') < 5; }
bool is_digit(unsigned char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

// Magnitude limit of a read integer, by sign.
constexpr uint64_t MAX_POSITIVE = 2147483647u;
constexpr uint64_t MAX_NEGATIVE = 2147483648u;
// More significant digits than this are out of range whatever they say.
constexpr std::ptrdiff_t MAX_DIGITS = 10;

// Fewer integers than this, as in small matrices and dimension lines, are
// read one at a time with no setup; from this many on read_ints may
// classify whole blocks (SSE2), which pays only for longer runs.
constexpr std::size_t SMALL_COUNT = 8;

// Integers that skip_ints reads per read_ints call.
constexpr std::size_t SKIP_BATCH = 256;

// Eight-byte words, one byte per lane; lane 0 is the byte at the lowest address.
constexpr uint64_t LANES_01 = 0x0101010101010101u;
constexpr uint64_t LANES_HIGH_BIT = 0x8080808080808080u;

constexpr uint64_t POW10[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

const unsigned char* bytes_of(const InputStream& s) noexcept {
  return reinterpret_cast<const unsigned char*>(s.buf.get());
}

// The 8 bytes at p, the byte at p in the lowest lane (memcpy is one load).
uint64_t load8(const unsigned char* p) noexcept {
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
uint64_t non_digit_lanes(uint64_t w) noexcept { return ((w + 0x76 * LANES_01) | w) & LANES_HIGH_BIT; }

// The value of 8 digit lanes (each 0...9), lane 0 the most significant:
// neighbouring lanes are paired by multiplying with 10 and 1, then pairs
// with 100 and 1, then quadruples with 10000 and 1.
uint32_t eight_digits(uint64_t w) noexcept {
  w = (w * (10 << 8 | 1)) >> 8;
  w = ((w & 0x00FF00FF00FF00FFu) * (100 << 16 | 1)) >> 16;
  return static_cast<uint32_t>(((w & 0x0000FFFF0000FFFFu) * (uint64_t{10000} << 32 | 1)) >> 32);
}

// The value of the first n digit lanes of w (n = 0...8). Shifting them to the
// top makes the lanes below them zeros, i.e. leading zeros; the shift is split
// in two so that n = 0 needs no special case.
uint32_t leading_digits(uint64_t w, unsigned n) noexcept {
  const unsigned half = 32 - 4 * n;
  return eight_digits((w << half) << half);
}

int32_t to_int32(uint64_t magnitude, bool negative) noexcept {
  const auto m = static_cast<uint32_t>(magnitude);
  const uint32_t flip = 0u - static_cast<uint32_t>(negative);
  return static_cast<int32_t>((m ^ flip) - flip);
}

// What parse_int found: the byte after the digits (after the sign if there
// are none), the value, and whether the text is an int32.
struct Parsed {
  const unsigned char* next;
  int32_t value;
  bool ok;
};

// A digit run of 16 bytes or more: almost always out of range, but leading
// zeros are unlimited. Byte at a time; p is the run's first digit.
[[gnu::noinline]] Parsed parse_long_run(const unsigned char* p, bool negative) noexcept {
  while (*p == '0') ++p;
  const unsigned char* const significant = p;
  uint64_t magnitude = 0;
  // Wrapping of magnitude on absurdly long runs is harmless: the length
  // test below rejects them.
  while (is_digit(*p)) magnitude = magnitude * 10 + static_cast<uint64_t>(*p++ - '0');
  const bool ok = p - significant <= MAX_DIGITS && magnitude <= MAX_POSITIVE + negative;
  return {p, to_int32(magnitude, negative), ok};
}

// Parses the integer text at p, the first byte after any whitespace: an
// optional sign, then digits. This is the path for integers one at a time
// (dimension lines, small matrices, the edges of a block).
//
// Loads the 8 bytes after the sign and finds the first non-digit among them
// with word arithmetic; up to 7 digits convert from that word alone, 8 to 15
// with the next word, and longer runs go byte by byte. The NUL sentinel ends
// every run at or before the end of the buffered bytes, and the padding after
// it keeps both loads inside the buffer. A run that ends exactly at the end
// of the buffered bytes may go on in the next block; the caller checks for
// that before trusting the result.
[[gnu::always_inline]] inline Parsed parse_int(const unsigned char* p) noexcept {
  const unsigned char c = *p;
  const bool negative = c == '-';
  p += static_cast<unsigned>(negative) | static_cast<unsigned>(c == '+');
  const uint64_t w = load8(p) ^ ('0' * LANES_01);
  const uint64_t stops = non_digit_lanes(w);
  if (stops != 0) {  // fewer than 8 digits: at most 9999999, always in range
    const unsigned n = static_cast<unsigned>(__builtin_ctzll(stops)) >> 3;
    // A single digit, as dimension lines mostly have, needs no conversion.
    if (n == 1) return {p + 1, to_int32(w & 0xFF, negative), true};
    return {p + n, to_int32(leading_digits(w, n), negative), n != 0};
  }
  const uint64_t w2 = load8(p + 8) ^ ('0' * LANES_01);
  const uint64_t stops2 = non_digit_lanes(w2);
  if (stops2 == 0) return parse_long_run(p, negative);
  const unsigned n2 = static_cast<unsigned>(__builtin_ctzll(stops2)) >> 3;
  const uint64_t magnitude = uint64_t{eight_digits(w)} * POW10[n2] + leading_digits(w2, n2);
  return {p + 8 + n2, to_int32(magnitude, negative), magnitude <= MAX_POSITIVE + negative};
}

#if defined(__SSE2__)
// Reading a run of integers 64 bytes at a time (SSE2, part of every x86-64).
//
// One pass over the block classifies its bytes into bit masks: digits, signs,
// and bytes that may stand among the integers (digits, the six whitespace
// kinds, signs). The integers are then the digit runs, found with bit
// arithmetic, so where each one lies is known without walking the text, and
// no integer's position waits for the one before to be converted.

// Bytes classified at once. INPUT_PADDING lets a block start at the sentinel.
constexpr std::ptrdiff_t BLOCK = 64;
static_assert(INPUT_PADDING >= BLOCK, "a block may start at the sentinel");

// Fewer integers than this are read byte-wise: classifying a whole block
// costs about as much as reading three small integers that way.
constexpr std::size_t BLOCK_WORTH = 8;

// A block's bytes, bit i for the byte at p + i.
struct BlockMasks {
  uint64_t digits;
  uint64_t minus;
  uint64_t plus;
  uint64_t allowed;  // digits, whitespace and signs
};

uint64_t mask_bits(__m128i flags, int k) noexcept {
  return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(flags))) << (16 * k);
}

BlockMasks classify(const unsigned char* p) noexcept {
  BlockMasks m{0, 0, 0, 0};
  for (int k = 0; k < BLOCK / 16; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // lo <= x <= hi as one signed compare: adding 128 - lo moves lo to -128.
    const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(128 - '0')), _mm_set1_epi8(-128 + 10));
    const __m128i space =
        _mm_or_si128(_mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(128 - '\t')), _mm_set1_epi8(-128 + 5)),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    const __m128i minus = _mm_cmpeq_epi8(v, _mm_set1_epi8('-'));
    const __m128i plus = _mm_cmpeq_epi8(v, _mm_set1_epi8('+'));
    m.digits |= mask_bits(digit, k);
    m.minus |= mask_bits(minus, k);
    m.plus |= mask_bits(plus, k);
    m.allowed |= mask_bits(_mm_or_si128(_mm_or_si128(digit, space), _mm_or_si128(minus, plus)), k);
  }
  return m;
}

// KEEP_LAST.mask + n, loaded as 16 bytes, keeps the last n lanes (n = 0...16).
struct KeepLast {
  unsigned char mask[32];
};

constexpr KeepLast make_keep_last() noexcept {
  KeepLast k{};
  for (int i = 16; i < 32; ++i) k.mask[i] = 0xFF;
  return k;
}

constexpr KeepLast KEEP_LAST = make_keep_last();

// The value of the n digits (1...16) that end at last. The 16 bytes ending
// there are loaded and all but the last n lanes cleared, which leaves leading
// zeros; then digits pair into 0...99 (16-bit lanes), pairs into 0...9999
// (32-bit lanes), those into two halves of 8 digits.
uint64_t digits_ending_at(const unsigned char* last, unsigned n) noexcept {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last - 15));
  v = _mm_and_si128(_mm_sub_epi8(v, _mm_set1_epi8('0')),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(KEEP_LAST.mask + n)));
  const __m128i tens = _mm_and_si128(v, _mm_set1_epi16(0x00FF));  // the earlier byte of each pair
  const __m128i ones = _mm_srli_epi16(v, 8);
  const __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(tens, _mm_set1_epi16(10)), ones);
  const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(1 << 16 | 100));
  const __m128i halves = _mm_madd_epi16(_mm_packs_epi32(quads, quads), _mm_set1_epi32(1 << 16 | 10000));
  const auto high = static_cast<uint32_t>(_mm_cvtsi128_si32(halves));
  const auto low = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(halves, 4)));
  return uint64_t{high} * 100000000 + low;
}

// Reads integers into dst[i..n) from blocks at p while each block holds
// integers known to be complete, advancing p and i past them. Stops, to let
// the byte-wise path take the next integer, within 16 bytes of base (a value
// load reaches 15 bytes back), at a block with no complete integer (a long
// run of whitespace or digits, a byte that may not stand there, the end of
// the buffered bytes) and before a run of more than 16 digits. Returns
// FAILED for an integer out of range, else 0.
int read_blocks(const unsigned char*& at, const unsigned char* base, const unsigned char* end, bool complete,
                int32_t* dst, std::size_t& at_i, std::size_t n) noexcept {
  const unsigned char* p = at;
  std::size_t i = at_i;
  int rc = 0;
  while (i < n && p - base >= 16) {
    const BlockMasks m = classify(p);
    const uint64_t signs = m.minus | m.plus;
    // A sign must be followed by a digit; nothing is known of the byte after
    // the block, so its last byte never counts as seen.
    const uint64_t bad = ~m.allowed | (signs & ~(m.digits >> 1)) | uint64_t{1} << 63;
    // A run is complete if it ends before the first bad byte (which ends it;
    // the NUL sentinel is one), and, while more input may follow, before the
    // last buffered byte.
    auto limit = static_cast<std::ptrdiff_t>(__builtin_ctzll(bad));
    if (!complete && end - p <= limit) limit = end - p - 1;
    if (limit <= 0) break;
    uint64_t ends = m.digits & ~(m.digits >> 1) & ((uint64_t{1} << limit) - 1);
    if (ends == 0) break;
    uint64_t starts = m.digits & ~(m.digits << 1);
    unsigned next = 0;  // the byte after the last integer taken from this block
    do {
      const auto first = static_cast<unsigned>(__builtin_ctzll(starts));
      const auto last = static_cast<unsigned>(__builtin_ctzll(ends));
      if (last - first >= 16) break;  // 17 digits or more: leading zeros, or out of range
      const auto negative = static_cast<bool>(((m.minus << 1) >> first) & 1);
      const uint64_t magnitude = digits_ending_at(p + last, last - first + 1);
      if (magnitude > MAX_POSITIVE + negative) {
        rc = FAILED;
        break;
      }
      dst[i++] = to_int32(magnitude, negative);
      next = last + 1;
      starts &= starts - 1;
      ends &= ends - 1;
    } while (ends != 0 && i < n);
    p += next;
    if (rc != 0 || next == 0 || ends != 0) break;
  }
  at = p;
  at_i = i;
  return rc;
}
#endif

int peek(InputStream& s) noexcept {
  if (s.pos == s.len && !refill(s)) return BYTE_END;
  return static_cast<unsigned char>(s.buf[s.pos]);
}

// Skips whitespace across refills. Returns false at the end of input.
bool skip_space(InputStream& s) noexcept {
  for (;;) {
    const char* p = s.buf.get() + s.pos;
    while (is_space(static_cast<unsigned char>(*p))) ++p;  // the sentinel stops this
    s.pos = static_cast<std::size_t>(p - s.buf.get());
    if (s.pos != s.len) return true;
    if (!refill(s)) return false;
  }
}

// The byte-at-a-time form of read_int for a token that runs past the end of
// the buffer while more input may follow. Starts at the token's first byte.
int read_int_slow(InputStream& s, int32_t& value) noexcept {
  bool negative = false;
  int c = peek(s);
  if (c == '+' || c == '-') {
    negative = c == '-';
    ++s.pos;
    c = peek(s);
  }
  if (c == BYTE_END || !is_digit(static_cast<unsigned char>(c))) return FAILED;
  uint64_t magnitude = 0;
  std::ptrdiff_t significant = 0;
  while (c != BYTE_END && is_digit(static_cast<unsigned char>(c))) {
    if (magnitude != 0 || c != '0') {
      if (++significant > MAX_DIGITS) return FAILED;
      magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    }
    ++s.pos;
    c = peek(s);
  }
  if (magnitude > (negative ? MAX_NEGATIVE : MAX_POSITIVE)) return FAILED;
  value = to_int32(magnitude, negative);
  return 0;
}

// read_int for an integer that is not known to end inside the buffered
// bytes: whitespace or the token reaches their end while more input may
// follow. Kept out of line so that the common path stays small.
[[gnu::noinline]] int read_int_across(InputStream& s, int32_t& value) noexcept {
  if (!skip_space(s)) return FAILED;
  return read_int_slow(s, value);
}

// read_int for an integer of 8 digits or more that starts at pos (at its
// sign, if any), after the whitespace before it.
[[gnu::noinline]] int read_int_long(InputStream& s, std::size_t pos, int32_t& value) noexcept {
  const unsigned char* const base = bytes_of(s);
  const Parsed r = parse_int(base + pos);
  if (r.next == base + s.len && !s.at_eof) {  // the token may go on
    s.pos = pos;
    return read_int_slow(s, value);
  }
  if (!r.ok) return FAILED;
  value = r.value;
  s.pos = static_cast<std::size_t>(r.next - base);
  return 0;
}

// One integer, as read_int reads it. When the whitespace and the token end
// inside the buffered bytes (or nothing more can arrive) and the token has
// fewer than 8 digits, as nearly every one in a small matrix has, all of it
// is one scan from the current position with no refill and no range test;
// the rest goes out of line.
[[gnu::always_inline]] inline int read_one(InputStream& s, int32_t& value) noexcept {
  const unsigned char* const base = bytes_of(s);
  const unsigned char* p = base + s.pos;
  while (is_space(*p)) ++p;  // the sentinel stops this
  const unsigned char c = *p;
  const bool negative = c == '-';
  const unsigned char* const digits = p + (static_cast<unsigned>(negative) | static_cast<unsigned>(c == '+'));
  const uint64_t w = load8(digits) ^ ('0' * LANES_01);
  const uint64_t stops = non_digit_lanes(w);
  if (stops == 0) [[unlikely]]
    return read_int_long(s, static_cast<std::size_t>(p - base), value);
  const unsigned n = static_cast<unsigned>(__builtin_ctzll(stops)) >> 3;
  const unsigned char* const next = digits + n;
  if (next == base + s.len && !s.at_eof) [[unlikely]]
    return read_int_across(s, value);  // the whitespace or the token may go on
  if (n == 0) return FAILED;
  // A single digit, as dimension lines mostly have, needs no conversion.
  value = to_int32(n == 1 ? w & 0xFF : leading_digits(w, n), negative);
  s.pos = static_cast<std::size_t>(next - base);
  return 0;
}

// read_ints for 8 integers or more (SMALL_COUNT).
[[gnu::noinline]] int read_many_ints(InputStream& s, int32_t* dst, std::size_t n) noexcept;

// A buffer of capacity input bytes, the sentinel and the padding, all zero.
int allocate_input(InputStream& s, std::size_t capacity) noexcept {
  if (capacity > SIZE_MAX - 1 - INPUT_PADDING) return FAILED;
  s.buf = allocate_array<char>(capacity + 1 + INPUT_PADDING, true);
  if (!s.buf) return FAILED;
  s.capacity = capacity;
  return 0;
}

}  // namespace

int open_fd_stream(InputStream& s, int fd) noexcept {
  s = InputStream();
  if (allocate_input(s, INPUT_BLOCK) != 0) return FAILED;
  s.fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && at <= st.st_size) {
      s.sized = true;
      s.unread_source = static_cast<uint64_t>(st.st_size - at);
    }
  }
  return 0;
}

int open_memory_stream(InputStream& s, std::string_view bytes) noexcept {
  s = InputStream();
  if (allocate_input(s, bytes.size()) != 0) return FAILED;
  if (!bytes.empty()) std::memcpy(s.buf.get(), bytes.data(), bytes.size());
  s.len = bytes.size();
  s.at_eof = true;
  return 0;
}

bool refill(InputStream& s) noexcept {
  if (s.at_eof) return false;
  if (s.pos > 0) {
    const std::size_t keep = s.len - s.pos;
    if (keep > 0) std::memmove(s.buf.get(), s.buf.get() + s.pos, keep);
    s.len = keep;
    s.pos = 0;
  }
  const std::size_t before = s.len;
  if (s.len == s.capacity) return false;  // only a caller holding a full buffer of unread bytes
  while (s.len == before && !s.at_eof) {
    const ssize_t n = ::read(s.fd, s.buf.get() + s.len, s.capacity - s.len);
    if (n > 0) {
      s.len += static_cast<std::size_t>(n);
      s.unread_source -= std::min(s.unread_source, static_cast<uint64_t>(n));
    } else if (n == 0) {
      s.at_eof = true;
    } else if (errno != EINTR) {
      s.failed = true;
      s.at_eof = true;
    }
  }
  s.buf[s.len] = '\0';
  return s.len > before;
}

int read_int(InputStream& s, int32_t& value) noexcept { return read_one(s, value); }

int read_ints(InputStream& s, int32_t* dst, std::size_t n) noexcept {
  if (n >= SMALL_COUNT) return read_many_ints(s, dst, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (read_one(s, dst[i]) != 0) return FAILED;
  }
  return 0;
}

namespace {

int read_many_ints(InputStream& s, int32_t* dst, std::size_t n) noexcept {
  std::size_t i = 0;
  while (i < n) {
    // Every integer that ends inside the buffered bytes, with no call and no
    // refill, a block at a time where that works; the one that reaches the
    // end of the buffered bytes goes through read_int.
    const unsigned char* const base = bytes_of(s);
    const unsigned char* const end = base + s.len;
    const bool complete = s.at_eof;
    const unsigned char* p = base + s.pos;
    while (i < n) {
#if defined(__SSE2__)
      if (n - i >= BLOCK_WORTH) {
        if (read_blocks(p, base, end, complete, dst, i, n) != 0) return FAILED;
        if (i == n) break;
      }
#endif
      while (is_space(*p)) ++p;  // the sentinel stops this
      const Parsed r = parse_int(p);
      if (r.next == end && !complete) break;
      if (!r.ok) return FAILED;
      dst[i++] = r.value;
      p = r.next;
    }
    s.pos = static_cast<std::size_t>(p - base);
    if (i == n) break;
    if (read_int(s, dst[i]) != 0) return FAILED;
    ++i;
  }
  return 0;
}

}  // namespace

int skip_ints(InputStream& s, uint64_t n) noexcept {
  int32_t ignored[SKIP_BATCH];
  while (n > 0) {
    const std::size_t k = n < SKIP_BATCH ? static_cast<std::size_t>(n) : SKIP_BATCH;
    if (read_ints(s, ignored, k) != 0) return FAILED;
    n -= k;
  }
  return 0;
}

int read_byte(InputStream& s) noexcept {
  const int c = peek(s);
  if (c != BYTE_END) ++s.pos;
  return c;
}

bool known_input_left(const InputStream& s, uint64_t& n) noexcept {
  if (!s.sized) return false;
  n = s.unread_source + (s.len - s.pos);
  return true;
}

}  // namespace matcalc
