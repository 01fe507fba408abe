// The system's byte reads and writes on a POSIX system (base/platform.h;
// built by base/CMakeLists.txt everywhere but on Windows): read(2) and
// write(2), whose streams have no text mode.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/platform.h"

namespace matcalc {

void set_binary_stdio() noexcept {}

std::ptrdiff_t read_some(int fd, void* buf, std::size_t n) noexcept {
  for (;;) {
    const ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

std::ptrdiff_t write_some(int fd, const void* buf, std::size_t n) noexcept {
  for (;;) {
    const ssize_t put = ::write(fd, buf, n);
    if (put > 0) return put;
    if (put == 0 || errno != EINTR) return -1;
  }
}

bool file_bytes_left(int fd, uint64_t& n) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || at > st.st_size) return false;
  n = static_cast<uint64_t>(st.st_size - at);
  return true;
}

}  // namespace matcalc
