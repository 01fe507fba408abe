// What the tests ask of the operating system beyond the program's own byte
// reads and writes (matcalc::read_some and write_some of base/platform.h):
// scratch files, pipes and descriptors that fail, made the POSIX way or the
// Windows way. Every descriptor is the C runtime's, in binary mode, and is
// not inherited by child processes. Functions that make something return -1
// (or false) when the system refuses.
#pragma once

#include <cstddef>
#include <string>

namespace matcalc_test {

// A scratch file open for reading and writing, gone once closed.
int open_scratch_file();

// The path of a new, empty scratch file, which the caller removes.
std::string new_scratch_path();

// A pipe: fds[0] reads, fds[1] writes.
bool open_pipe(int fds[2]);

// A pipe that keeps the writes apart: each read takes at most one write, and
// a whole one when the reader asks for that many bytes (a SOCK_SEQPACKET
// socket pair; on Windows a named pipe in message mode). fds[0] reads,
// fds[1] writes. A write after the reader has gone fails, with no signal.
bool open_chunk_pipe(int fds[2]);

// One write on a pipe of open_chunk_pipe, whole: true when it went.
bool write_chunk(int fd, const char* p, std::size_t n);

// A descriptor that opens but refuses to be read: a directory (on Windows a
// scratch file open for writing only).
int open_unreadable();

// The null device, open for reading.
int open_null_input();

// Closes fd.
void close_fd(int fd);

// Moves fd's offset back to the start: true when it did.
bool rewind_fd(int fd);

}  // namespace matcalc_test
