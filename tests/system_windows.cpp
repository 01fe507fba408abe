// The tests' scratch files, pipes and descriptors on Windows (tests/system.h;
// built there by tests/CMakeLists.txt): the C runtime's descriptors over
// Win32 handles, named pipes in message mode for chunk pipes.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/system.h"

namespace matcalc_test {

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

}  // namespace matcalc_test
