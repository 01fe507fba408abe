// The system's byte reads and writes on Windows (base/platform.h; built
// there by base/CMakeLists.txt): the C runtime's descriptors, _read and
// _write over ReadFile and WriteFile, whose standard streams start in text
// mode until set_binary_stdio.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstdio>  // SEEK_CUR

#include "base/platform.h"

namespace matcalc {

namespace {

// _read and _write take an unsigned count and return an int: half of
// INT_MAX a call keeps every count and every result in range.
constexpr std::size_t MOST_PER_CALL = INT_MAX / 2;

unsigned int call_count(std::size_t n) noexcept {
  return static_cast<unsigned int>(n < MOST_PER_CALL ? n : MOST_PER_CALL);
}

}  // namespace

void set_binary_stdio() noexcept {
  // A stream that is not open (a program started without one) fails here
  // and fails again at its first read or write, which reports it.
  static_cast<void>(::_setmode(STDIN_FD, _O_BINARY));
  static_cast<void>(::_setmode(STDOUT_FD, _O_BINARY));
  static_cast<void>(::_setmode(STDERR_FD, _O_BINARY));
}

std::ptrdiff_t read_some(int fd, void* buf, std::size_t n) noexcept {
  for (;;) {
    const int got = ::_read(fd, buf, call_count(n));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

std::ptrdiff_t write_some(int fd, const void* buf, std::size_t n) noexcept {
  for (;;) {
    const int put = ::_write(fd, buf, call_count(n));
    if (put > 0) return put;
    // Nothing written is no progress: an error, or a device that takes
    // nothing, which would loop for ever.
    if (put == 0 || errno != EINTR) return -1;
  }
}

bool file_bytes_left(int fd, uint64_t& n) noexcept {
  struct _stati64 st {};
  if (::_fstati64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
  const __int64 at = ::_lseeki64(fd, 0, SEEK_CUR);
  if (at < 0 || at > st.st_size) return false;
  n = static_cast<uint64_t>(st.st_size - at);
  return true;
}

}  // namespace matcalc
