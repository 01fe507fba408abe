// The one input stream that integer reads and byte reads share.
//
// An InputStream owns a block buffer that it fills from a file descriptor
// with read_some of base/platform.h (or, for tests and in-process callers,
// holds a copy of a byte string). Reads of both kinds advance one position: the byte that ends an
// integer is left unread and is the next byte either kind of read sees. The
// stream keeps the buffer and its refills and picks the parser's path; the
// integers themselves are parsed by matrix/parse_int.h, over the buffered
// bytes; only an integer that runs past them is first copied out here, byte
// by byte across refills, and then parsed the same way.
//
// A read error on the descriptor is treated as the end of the input and
// sets `failed`; the reader and scan_operator then report bad input.
// Nothing here throws or writes to any stream.
//
// The buffered bytes end in a NUL sentinel, so scans stop there without a
// bounds test, and the buffer goes on INPUT_PADDING bytes past the last place
// the sentinel can be, so the integer reader may load 64 bytes from anywhere
// up to the sentinel without leaving the buffer. Every byte of the
// buffer is initialised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/buffer.h"
#include "base/result.h"
#include "matrix/parse_int.h"

namespace matcalc {

// Bytes asked of read_some at a time, unless open_fd_stream is given another
// block size.
inline constexpr std::size_t INPUT_BLOCK = std::size_t{1} << 18;

// Where the buffer starts: on a page boundary. The kernel copies the bytes
// that read(2) asks for into the buffer, and on some cores (AMD Zen 3) that
// copy runs at a third of its speed when the buffer lies 1 to 31 bytes past
// where the bytes lie in their own pages; whole pages from the start of a
// file, or a pipe's, then land where they lie. The buffer is zeroed without
// touching the pages the heap takes fresh from the system.
inline constexpr std::size_t INPUT_ALIGNMENT = 4096;
static_assert(INPUT_ALIGNMENT <= MAX_BLOCK_ALIGNMENT);

// Bytes after the sentinel, always allocated: room to read 64 bytes from
// any place up to the sentinel, the parsers' PARSE_PADDING.
inline constexpr std::size_t INPUT_PADDING = PARSE_PADDING;

// Value returned by read_byte at the end of the input.
inline constexpr int BYTE_END = -1;

struct InputStream {
  HeapArray<char>
      buf;  // capacity + 1 + INPUT_PADDING bytes from an INPUT_ALIGNMENT boundary; buf[len] is always a NUL sentinel
  std::size_t capacity = 0;
  std::size_t pos = 0;         // next unread byte
  std::size_t len = 0;         // bytes of buf that hold input
  int fd = -1;                 // source descriptor; -1 when buf holds everything
  bool at_eof = false;         // no byte will arrive beyond buf[len)
  bool failed = false;         // a read reported an error
  bool sized = false;          // the source is a regular file of known size
  uint64_t unread_source = 0;  // with sized: bytes of the file not yet in buf
};

// Sets up s to read from fd, at most block bytes per read into a buffer
// of that many input bytes. Returns 0, or FAILED if no buffer could be had
// or block is 0. The descriptor is not closed by the stream. Every block
// size reads the same integers and bytes; a small one (a few hundred bytes)
// lets a test put block boundaries anywhere in a short input.
int open_fd_stream(InputStream& s, int fd, std::size_t block = INPUT_BLOCK) noexcept;

// Sets up s over a copy of bytes. Returns 0, or FAILED if no buffer could be had.
int open_memory_stream(InputStream& s, std::string_view bytes) noexcept;

// Pulls more input into the buffer, keeping the unread bytes. Returns true if
// at least one new byte arrived; false at the end of input or on a read error.
bool refill(InputStream& s) noexcept;

// Reads one integer: skips whitespace (space, \t, \n, \v, \f, \r), an
// optional '+' or '-', then one or more decimal digits; the byte after the
// digits stays unread. Returns 0 with value set, or FAILED for end of input,
// a byte that cannot start an integer, a lone sign, or a value outside
// -2147483648 ... 2147483647. After FAILED the position is unspecified.
int read_int(InputStream& s, int32_t& value) noexcept;

// Reads n integers as read_int does into dst[0..n). Returns 0 or FAILED;
// after FAILED the contents of dst are unspecified. Runs of fewer than
// READ_VECTOR_FROM integers are read one by one with the inline parser;
// longer ones go to parse_ints on the fastest path the processor has.
int read_ints(InputStream& s, int32_t* dst, std::size_t n) noexcept;

// read_ints with the path of isa (one of READ_ISAS that the processor
// supports) for any n: the same result on every path.
int read_ints_on(InputStream& s, Isa isa, int32_t* dst, std::size_t n) noexcept;

// Reads n integers as read_int does and discards them. Returns 0 or FAILED.
int skip_ints(InputStream& s, uint64_t n) noexcept;

// Consumes and returns the next byte (0..255), or BYTE_END at the end of input.
int read_byte(InputStream& s) noexcept;

// skip_blanks for blanks that reach the end of the buffered bytes.
int skip_blanks_refilling(InputStream& s) noexcept;

// Skips spaces and line feeds (only those), across refills, and returns the
// byte after them without consuming it, or BYTE_END at the end of input.
// Inline: between two small matrices this is one short scan.
inline int skip_blanks(InputStream& s) noexcept {
  const char* const base = s.buf.get();
  const char* p = base + s.pos;
  while (*p == ' ' || *p == '\n') ++p;  // the NUL sentinel stops this
  s.pos = static_cast<std::size_t>(p - base);
  if (s.pos != s.len) [[likely]]
    return static_cast<unsigned char>(*p);
  return skip_blanks_refilling(s);
}

// Consumes the byte that skip_blanks has just returned (not BYTE_END).
inline void consume_byte(InputStream& s) noexcept { ++s.pos; }

// The bytes buffered and not yet read, as a range for the parsers of
// matrix/parse_int.h (the sentinel and padding follow last); final when no
// byte will arrive after them. Valid until the next read from s.
// behind is how many bytes before first (read already) may still be
// loaded from.
struct BufferedBytes {
  const unsigned char* first;
  const unsigned char* last;
  bool final;
  std::size_t behind;
};

inline BufferedBytes buffered_bytes(const InputStream& s) noexcept {
  const auto* const base = reinterpret_cast<const unsigned char*>(s.buf.get());
  return {base + s.pos, base + s.len, s.at_eof, s.pos};
}

// Consumes the buffered bytes before p, which lies in the last range
// buffered_bytes gave.
inline void consume_to(InputStream& s, const unsigned char* p) noexcept {
  s.pos = static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(s.buf.get()));
}

// True once a read has failed; the stream then ended there.
inline bool read_failed(const InputStream& s) noexcept { return s.failed; }

// How many bytes of input are left to read, when that is known: true with
// n set for a stream reading a regular file (its size when the stream was
// opened, less what has been consumed; the file could still grow). False for
// pipes, terminals and memory streams, whose callers must not rely on it.
bool known_input_left(const InputStream& s, uint64_t& n) noexcept;

}  // namespace matcalc
