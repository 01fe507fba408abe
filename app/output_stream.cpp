#include "app/output_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "base/buffer.h"
#include "base/platform.h"
#include "base/result.h"

namespace matcalc {
namespace {

int open_output(OutputStream& s) noexcept {
  s.buf = allocate_array<char>(OUTPUT_BLOCK, false);
  if (!s.buf) return FAILED;
  s.capacity = OUTPUT_BLOCK;
  return 0;
}

bool write_all(int fd, const char* p, std::size_t n) noexcept {
  while (n > 0) {
    const std::ptrdiff_t w = write_some(fd, p, n);
    if (w < 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

int open_fd_output(OutputStream& s, int fd) noexcept {
  s = OutputStream();
  s.fd = fd;
  return open_output(s);
}

int open_string_output(OutputStream& s, std::string& sink) noexcept {
  s = OutputStream();
  s.sink = &sink;
  return open_output(s);
}

int flush_output(OutputStream& s) noexcept {
  if (s.failed) return FAILED;
  const std::size_t n = s.len;
  s.len = 0;
  if (n == 0) return 0;
  if (s.sink != nullptr) {
    try {
      s.sink->append(s.buf.get(), n);
    } catch (const std::bad_alloc&) {
      s.failed = true;
    }
  } else if (!write_all(s.fd, s.buf.get(), n)) {
    s.failed = true;
  }
  return s.failed ? FAILED : 0;
}

int write_bytes(OutputStream& s, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    if (reserve_output(s, 1) != 0) return FAILED;
    const std::size_t n = std::min(bytes.size(), s.capacity - s.len);
    std::memcpy(s.buf.get() + s.len, bytes.data(), n);
    s.len += n;
    bytes.remove_prefix(n);
  }
  return 0;
}

}  // namespace matcalc
