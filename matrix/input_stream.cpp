#include "matrix/input_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "matrix/matrix.h"

namespace matcalc {
namespace {

bool is_space(unsigned char c) noexcept { return c == ' ' || static_cast<unsigned char>(c - '\t') < 5; }
bool is_digit(unsigned char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

// Magnitude limit of a read integer, by sign.
constexpr uint64_t MAX_POSITIVE = 2147483647u;
constexpr uint64_t MAX_NEGATIVE = 2147483648u;
// More significant digits than this are out of range whatever they say.
constexpr std::ptrdiff_t MAX_DIGITS = 10;

int32_t to_int32(uint64_t magnitude, bool negative) noexcept {
  const auto m = static_cast<uint32_t>(magnitude);
  return static_cast<int32_t>(negative ? 0u - m : m);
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

}  // namespace

int open_fd_stream(InputStream& s, int fd) noexcept {
  s = InputStream();
  s.buf = allocate_array<char>(INPUT_BLOCK + 1, false);
  if (!s.buf) return FAILED;
  s.capacity = INPUT_BLOCK;
  s.buf[0] = '\0';
  s.fd = fd;
  return 0;
}

int open_memory_stream(InputStream& s, std::string_view bytes) noexcept {
  s = InputStream();
  s.buf = allocate_array<char>(bytes.size() + 1, false);
  if (!s.buf) return FAILED;
  if (!bytes.empty()) std::memcpy(s.buf.get(), bytes.data(), bytes.size());
  s.capacity = bytes.size();
  s.len = bytes.size();
  s.buf[s.len] = '\0';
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

int read_int(InputStream& s, int32_t& value) noexcept {
  if (!skip_space(s)) return FAILED;
  const auto* const start = reinterpret_cast<const unsigned char*>(s.buf.get() + s.pos);
  const auto* const end = reinterpret_cast<const unsigned char*>(s.buf.get() + s.len);
  const unsigned char* p = start;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  const unsigned char* const digits = p;
  while (*p == '0') ++p;
  const unsigned char* const significant = p;
  uint64_t magnitude = 0;
  // Digit runs stop at the NUL sentinel at the end of the buffer, so these
  // loops need no bounds test. Wrapping of magnitude on absurdly long runs
  // is harmless: the length test below rejects them.
  while (is_digit(*p)) magnitude = magnitude * 10 + static_cast<uint64_t>(*p++ - '0');
  if (p == end && !s.at_eof) return read_int_slow(s, value);  // token may go on
  if (p == digits) return FAILED;
  if (p - significant > MAX_DIGITS || magnitude > (negative ? MAX_NEGATIVE : MAX_POSITIVE)) return FAILED;
  value = to_int32(magnitude, negative);
  s.pos += static_cast<std::size_t>(p - start);
  return 0;
}

int read_ints(InputStream& s, int32_t* dst, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    if (read_int(s, dst[i]) != 0) return FAILED;
  }
  return 0;
}

int skip_ints(InputStream& s, uint64_t n) noexcept {
  int32_t ignored = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (read_int(s, ignored) != 0) return FAILED;
  }
  return 0;
}

int read_byte(InputStream& s) noexcept {
  const int c = peek(s);
  if (c != BYTE_END) ++s.pos;
  return c;
}

}  // namespace matcalc
