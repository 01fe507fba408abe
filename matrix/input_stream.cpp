#include "matrix/input_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/buffer.h"
#include "base/cpu.h"
#include "base/isa.h"
#include "base/platform.h"
#include "base/result.h"
#include "matrix/parse_int.h"

namespace matcalc {
namespace {

static_assert(INPUT_PADDING >= PARSE_PADDING, "the parsers may load that far past the sentinel");

using parse_detail::is_digit;
using parse_detail::is_space;

// Integers that skip_ints reads per read_ints call.
constexpr std::size_t SKIP_BATCH = 256;

const unsigned char* bytes_of(const InputStream& s) noexcept {
  return reinterpret_cast<const unsigned char*>(s.buf.get());
}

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

// A token copied out of the stream, as the parsers take it: its bytes, then
// the NUL sentinel and the padding. Of its leading zeros one is kept (the
// others change nothing), and of its digits no more than one past the most
// that can be in range, which keeps a longer one out of range.
struct Token {
  static constexpr std::size_t ROOM = 2 + parse_detail::MAX_DIGITS + 1;  // sign, a zero, digits
  unsigned char text[ROOM + 1 + PARSE_PADDING] = {};
  std::size_t length = 0;
};

// Copies the token at pos (its optional sign and its digits) into t, byte
// by byte across refills, however the buffer cuts it, and consumes it.
void copy_token_refilling(InputStream& s, Token& t) noexcept {
  const auto keep = [&t](int c) {
    if (t.length < Token::ROOM) t.text[t.length++] = static_cast<unsigned char>(c);
  };
  int c = peek(s);
  if (c == '+' || c == '-') {
    keep(c);
    ++s.pos;
    c = peek(s);
  }
  bool zeros = false;
  for (; c == '0'; c = peek(s)) {
    zeros = true;
    ++s.pos;
  }
  if (zeros) keep('0');
  for (; c != BYTE_END && is_digit(static_cast<unsigned char>(c)); c = peek(s)) {
    keep(c);
    ++s.pos;
  }
}

// read_int for an integer that is not known to end inside the buffered
// bytes: whitespace or the token reaches their end while more input may
// follow. pos is where the parser stopped, at the token or in whitespace
// before it. The whitespace is skipped and the token copied across refills,
// and parse_int says what the copy is. Kept out of line so that the common
// path stays small.
[[gnu::noinline]] int read_int_refilling(InputStream& s, int32_t& value) noexcept {
  if (!skip_space(s)) return FAILED;
  Token t;
  copy_token_refilling(s, t);
  const ParsedInt r = parse_int(t.text, t.text + t.length, true);
  if (r.status != 0) return FAILED;
  value = r.value;
  return 0;
}

// read_one past its common case: r is what parse_short_int found from pos
// as if more input could follow, a token of 8 digits or more (PARSE_LONG),
// one that reaches the end of the buffered bytes (PARSE_OPEN) or bad input.
// Parsed again, whole and with the truth about the end of input, before
// anything else is decided.
[[gnu::noinline]] int read_long_or_open_int(InputStream& s, ParsedInt r, int32_t& value) noexcept {
  const unsigned char* const base = bytes_of(s);
  if (r.status == PARSE_LONG || (r.status == PARSE_OPEN && s.at_eof)) {
    r = parse_int(base + s.pos, base + s.len, s.at_eof);
  }
  s.pos = static_cast<std::size_t>(r.next - base);
  if (r.status == 0) {
    value = r.value;
    return 0;
  }
  if (r.status == PARSE_OPEN) return read_int_refilling(s, value);
  return FAILED;
}

// One integer, as read_int reads it: a token of up to 7 digits that ends
// inside the buffered bytes is parsed where it lies, with no call; the rest
// (a longer token, one that reaches the end of the buffered bytes, bad input)
// goes out of line.
[[gnu::always_inline]] inline int read_one(InputStream& s, int32_t& value) noexcept {
  const unsigned char* const base = bytes_of(s);
  const ParsedInt r = parse_short_int(base + s.pos, base + s.len, false);
  if (r.status == 0) [[likely]] {
    s.pos = static_cast<std::size_t>(r.next - base);
    value = r.value;
    return 0;
  }
  return read_long_or_open_int(s, r, value);
}

// A buffer of capacity input bytes, the sentinel and the padding, all zero,
// starting on an INPUT_ALIGNMENT boundary.
int allocate_input(InputStream& s, std::size_t capacity) noexcept {
  if (capacity > SIZE_MAX - 1 - INPUT_PADDING) return FAILED;
  s.buf = allocate_aligned_array<char>(capacity + 1 + INPUT_PADDING, INPUT_ALIGNMENT, true);
  if (!s.buf) return FAILED;
  s.capacity = capacity;
  return 0;
}

}  // namespace

int open_fd_stream(InputStream& s, int fd, std::size_t block) noexcept {
  s = InputStream();
  if (block == 0 || allocate_input(s, block) != 0) return FAILED;
  s.fd = fd;
  s.sized = file_bytes_left(fd, s.unread_source);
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
    const std::ptrdiff_t n = read_some(s.fd, s.buf.get() + s.len, s.capacity - s.len);
    if (n > 0) {
      s.len += static_cast<std::size_t>(n);
      s.unread_source -= std::min(s.unread_source, static_cast<uint64_t>(n));
    } else if (n == 0) {
      s.at_eof = true;
    } else {
      s.failed = true;
      s.at_eof = true;
    }
  }
  s.buf[s.len] = '\0';
  return s.len > before;
}

int read_int(InputStream& s, int32_t& value) noexcept { return read_one(s, value); }

int read_ints_on(InputStream& s, Isa isa, int32_t* dst, std::size_t n) noexcept {
  std::size_t i = 0;
  while (i < n) {
    // Every integer that ends inside the buffered bytes, with no refill; the
    // one that reaches their end goes through read_int.
    const unsigned char* const base = bytes_of(s);
    const ParsedRun r = parse_ints(isa, base + s.pos, base + s.len, s.at_eof, dst + i, n - i);
    s.pos = static_cast<std::size_t>(r.next - base);
    i += r.count;
    if (r.status == 0) break;
    if (r.status != PARSE_OPEN || read_int_refilling(s, dst[i]) != 0) return FAILED;
    ++i;
  }
  return 0;
}

int read_ints(InputStream& s, int32_t* dst, std::size_t n) noexcept {
  if (n >= READ_VECTOR_FROM) return read_ints_on(s, this_paths().reader, dst, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (read_one(s, dst[i]) != 0) return FAILED;
  }
  return 0;
}

int skip_ints(InputStream& s, uint64_t n) noexcept {
  int32_t ignored[SKIP_BATCH];
  while (n > 0) {
    const std::size_t k = n < SKIP_BATCH ? static_cast<std::size_t>(n) : SKIP_BATCH;
    if (read_ints(s, ignored, k) != 0) return FAILED;
    n -= k;
  }
  return 0;
}

int skip_blanks_refilling(InputStream& s) noexcept {
  while (refill(s)) {
    const char* const base = s.buf.get();
    const char* p = base + s.pos;
    while (*p == ' ' || *p == '\n') ++p;  // the NUL sentinel stops this
    s.pos = static_cast<std::size_t>(p - base);
    if (s.pos != s.len) return static_cast<unsigned char>(*p);
  }
  return BYTE_END;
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
