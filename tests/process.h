// Running the built matcalc as a child process, for tests that check what a
// caller of the program sees: its standard output, standard error and status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/harness.h"  // sanitized_build()

namespace matcalc_test {

struct ProcessResult {
  std::string out;  // everything written on standard output
  std::string err;  // everything written on standard error
  int status = -1;  // exit status, or 128 + signal number if killed
};

struct ProcessOptions {
  // Limit on the child's address space in bytes (RLIMIT_AS; on Windows, on
  // the memory it commits, through a job object); 0 for none.
  uint64_t address_space = 0;
  // File the child's standard output goes to instead of a capture file;
  // empty to capture it.
  std::string stdout_path;
  // When set, every write on the child's standard output fails, as on a
  // full disk: it is /dev/full (on Windows, which has no such device, a
  // file open for reading only). stdout_path is then not used.
  bool stdout_fails = false;
  // Arguments passed after the program name.
  std::vector<std::string> args;
  // When set, the child's standard output is a pipe of which the caller reads
  // the first pipe_read_bytes bytes (into out) before closing its end, as
  // `matcalc | head -c N` does; stdout_path is then not used.
  bool stdout_pipe = false;
  std::size_t pipe_read_bytes = 0;
  // When set, the child's standard input is a pipe that the caller fills
  // with the input and then closes, as `cat file | matcalc` does, instead of
  // a regular file; not together with stdout_pipe.
  bool stdin_pipe = false;
  // The child starts with SIGPIPE ignored, as under a caller that ignores it,
  // instead of its default action (Windows has no such signal).
  bool ignore_sigpipe = false;
};

// Path of the matcalc binary under test.
std::string matcalc_binary();

// True when the tests run under Wine, which accepts a job's limit on
// committed memory but does not enforce it, and reports no memory counters
// of another process.
bool under_wine();

// Runs binary with input on its standard input (through a temporary file, so
// inputs of any size work) and returns what it wrote and its status.
ProcessResult run_process(const std::string& binary, const std::string& input, const ProcessOptions& options = {});

// The same for matcalc_binary().
inline ProcessResult run_matcalc_process(const std::string& input, const ProcessOptions& options = {}) {
  return run_process(matcalc_binary(), input, options);
}

// The program running with its standard input and output on pipes that the
// caller feeds and drains as it goes, for streams too large to hold; its
// standard error is the caller's.
struct PipedChild {
  int to_child = -1;    // the child's standard input: write, then close_fd
  int from_child = -1;  // the child's standard output: read to its end
  long long id = -1;    // the process id (POSIX) or handle (Windows)
};

// How a piped child ended.
struct ChildEnd {
  int status = -1;           // as ProcessResult's
  uint64_t peak_memory = 0;  // the most memory it held resident, in bytes
};

// Starts binary on pipes; false when it cannot. The child starts with
// SIGPIPE at its default action.
bool start_piped(const std::string& binary, PipedChild& c);

// Closes the caller's ends still open, waits for the child and tells how it
// ended.
ChildEnd finish_piped(PipedChild& c);

}  // namespace matcalc_test
