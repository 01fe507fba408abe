// Running the built matcalc as a child process, for tests that check what a
// caller of the program sees: its standard output, standard error and status.
#pragma once

#include <sys/resource.h>
#include <cstddef>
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
  // Limit on the child's address space in bytes (RLIMIT_AS); 0 for none.
  rlim_t address_space = 0;
  // File the child's standard output goes to instead of a capture file,
  // e.g. "/dev/full"; empty to capture it.
  std::string stdout_path;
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
  // instead of its default action.
  bool ignore_sigpipe = false;
};

// Path of the matcalc binary under test.
const char* matcalc_binary();

// Runs binary with input on its standard input (through a temporary file, so
// inputs of any size work) and returns what it wrote and its status.
ProcessResult run_process(const std::string& binary, const std::string& input, const ProcessOptions& options = {});

// The same for matcalc_binary().
inline ProcessResult run_matcalc_process(const std::string& input, const ProcessOptions& options = {}) {
  return run_process(matcalc_binary(), input, options);
}

}  // namespace matcalc_test
