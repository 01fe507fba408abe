// A buffered byte sink that writes in large chunks.
//
// An OutputStream gathers bytes in its own buffer and hands them on when the
// buffer fills or on flush_output: to a file descriptor with write_some
// (base/platform.h), or, for tests and in-process callers, appended to a
// std::string the caller owns. After the first failed write the stream is `failed`: it writes
// nothing more and every later call returns FAILED. Nothing here throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/buffer.h"
#include "base/result.h"

namespace matcalc {

// Bytes gathered before they are written.
inline constexpr std::size_t OUTPUT_BLOCK = std::size_t{1} << 17;

struct OutputStream {
  HeapArray<char> buf;
  std::size_t capacity = 0;
  std::size_t len = 0;
  int fd = -1;                  // destination descriptor, or -1 for sink
  std::string* sink = nullptr;  // destination string, borrowed
  bool failed = false;
};

// Sets up s to write to fd (not closed by the stream). Returns 0 or FAILED.
int open_fd_output(OutputStream& s, int fd) noexcept;

// Sets up s to append to sink, which must outlive s. Returns 0 or FAILED.
int open_string_output(OutputStream& s, std::string& sink) noexcept;

// Hands every gathered byte on. Returns 0, or FAILED if any write failed.
int flush_output(OutputStream& s) noexcept;

// Appends bytes. Returns 0 or FAILED.
int write_bytes(OutputStream& s, std::string_view bytes) noexcept;

// Makes room for at least n more bytes (n <= OUTPUT_BLOCK) at buf + len,
// flushing if needed. Returns 0 or FAILED.
inline int reserve_output(OutputStream& s, std::size_t n) noexcept {
  if (s.capacity - s.len >= n && !s.failed) return 0;
  return flush_output(s);
}

}  // namespace matcalc
