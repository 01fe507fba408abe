#include "tests/system.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace matcalc_test {

#if defined(_WIN32)

namespace {

std::string temp_dir() {
  char dir[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathA(sizeof dir, dir);
  return n > 0 && n < sizeof dir ? std::string(dir, n) : std::string(".\\");
}

}  // namespace

std::string new_scratch_path() {
  char path[MAX_PATH + 1] = {};
  if (::GetTempFileNameA(temp_dir().c_str(), "mct", 0, path) == 0) return std::string();
  return path;
}

int open_scratch_file() {
  const std::string path = new_scratch_path();
  if (path.empty()) return -1;
  // Deleted by the system when the last descriptor closes.
  return ::_open(path.c_str(), _O_RDWR | _O_BINARY | _O_TRUNC | _O_TEMPORARY | _O_NOINHERIT);
}

bool open_pipe(int fds[2]) { return ::_pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT) == 0; }

bool open_chunk_pipe(int fds[2]) {
  // A name of this process's own; a pipe of that name from an earlier call
  // is gone once both its ends are closed.
  LARGE_INTEGER tick{};
  ::QueryPerformanceCounter(&tick);
  const std::string name = "\\\\.\\pipe\\matcalc-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                           std::to_string(::GetCurrentThreadId()) + "-" + std::to_string(tick.QuadPart);
  HANDLE reader =
      ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
  if (reader == INVALID_HANDLE_VALUE) return false;
  HANDLE writer = ::CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (writer == INVALID_HANDLE_VALUE) {
    ::CloseHandle(reader);
    return false;
  }
  if (::ConnectNamedPipe(reader, nullptr) == 0 && ::GetLastError() != ERROR_PIPE_CONNECTED) {
    ::CloseHandle(reader);
    ::CloseHandle(writer);
    return false;
  }
  fds[0] = ::_open_osfhandle(reinterpret_cast<intptr_t>(reader), _O_RDONLY | _O_BINARY);
  fds[1] = ::_open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_WRONLY | _O_BINARY);
  return fds[0] >= 0 && fds[1] >= 0;
}

bool write_chunk(int fd, const char* p, std::size_t n) {
  return ::_write(fd, p, static_cast<unsigned int>(n)) == static_cast<int>(n);
}

int open_unreadable() {
  const std::string path = new_scratch_path();
  if (path.empty()) return -1;
  return ::_open(path.c_str(), _O_WRONLY | _O_BINARY | _O_TEMPORARY | _O_NOINHERIT);
}

int open_null_input() { return ::_open("NUL", _O_RDONLY | _O_BINARY | _O_NOINHERIT); }

void close_fd(int fd) { ::_close(fd); }

bool rewind_fd(int fd) { return ::_lseeki64(fd, 0, SEEK_SET) == 0; }

#else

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

#endif

}  // namespace matcalc_test
