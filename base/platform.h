// What matcalc asks of the operating system for its streams: byte reads and
// writes on file descriptors, the size of a file still to be read, and raw
// (binary) standard streams: every system gives the rest of the program the
// same bytes. Each system's code is a file of its own, which
// base/CMakeLists.txt chooses: base/platform_posix.cpp (read(2) and
// write(2)) and base/platform_windows.cpp (the C runtime's descriptors).
// On Windows the standard streams start in text mode: a '\n' written would
// leave as "\r\n", and a '\r' or a Ctrl-Z (0x1a) read would be dropped or
// taken for the end of the input. Those bytes decide what is bad input, so
// set_binary_stdio must run before anything is read or written.
// No function here throws or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace matcalc {

// The descriptors of the standard streams.
inline constexpr int STDIN_FD = 0;
inline constexpr int STDOUT_FD = 1;
inline constexpr int STDERR_FD = 2;

// Puts standard input, output and error in binary mode, so that every byte
// passes unchanged (Windows); nothing to do on a POSIX system, whose streams
// have no other mode.
void set_binary_stdio() noexcept;

// Reads up to n bytes from fd into buf. Returns how many arrived (at least
// 1), 0 at the end of the input, or -1 on an error. A call interrupted by a
// signal is made again. A large n may be served in part (Windows reads at
// most 1 GiB a call): a short count says nothing about the end of input.
std::ptrdiff_t read_some(int fd, void* buf, std::size_t n) noexcept;

// Writes up to n bytes (at least 1) of buf to fd. Returns how many were
// written (at least 1), or -1 on an error; a short count is no error, the
// caller writes the rest. A call interrupted by a signal is made again.
// Where the reader of a pipe has gone: on a POSIX system SIGPIPE ends the
// process unless the caller ignores that signal, and the write then fails;
// Windows has no such signal, and the write fails.
std::ptrdiff_t write_some(int fd, const void* buf, std::size_t n) noexcept;

// True when fd is a regular file, with n set to its bytes from the current
// offset to its end (which a writer could still move); false for pipes,
// terminals, consoles and anything that cannot be asked.
bool file_bytes_left(int fd, uint64_t& n) noexcept;

}  // namespace matcalc
