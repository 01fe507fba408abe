// The tests' scratch files, pipes and descriptors on a POSIX system
// (tests/system.h; built by tests/CMakeLists.txt everywhere but on Windows):
// mkostemp, pipe2 and SOCK_SEQPACKET socket pairs, all close-on-exec.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/system.h"

namespace matcalc_test {

namespace {

std::string scratch_pattern() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/matcalc-test-XXXXXX";
}

}  // namespace

std::string new_scratch_path() {
  std::string path = scratch_pattern();
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return std::string();
  ::close(fd);
  return path;
}

int open_scratch_file() {
  std::string path = scratch_pattern();
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

bool open_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

bool open_chunk_pipe(int fds[2]) { return ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0; }

bool write_chunk(int fd, const char* p, std::size_t n) {
  return ::send(fd, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

int open_unreadable() { return ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

int open_null_input() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

void close_fd(int fd) { ::close(fd); }

bool rewind_fd(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0; }

}  // namespace matcalc_test
