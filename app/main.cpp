// matcalc: evaluates the integer matrix expression on standard input and
// prints the result on standard output. Arguments are ignored.
#include <unistd.h>

#include "app/run.h"

int main() {
  matcalc::InputStream in;
  matcalc::OutputStream out;
  matcalc::OutputStream err;
  if (matcalc::open_fd_stream(in, STDIN_FILENO) != 0 || matcalc::open_fd_output(out, STDOUT_FILENO) != 0 ||
      matcalc::open_fd_output(err, STDERR_FILENO) != 0) {
    // Without buffers there is no way to evaluate anything; say so unbuffered.
    // If even that write fails, the exit status alone tells.
    const ssize_t written = ::write(STDERR_FILENO, matcalc::ERROR_LINE, sizeof matcalc::ERROR_LINE - 1);
    static_cast<void>(written);
    return matcalc::EXIT_BAD_INPUT;
  }
  return matcalc::run_matcalc(in, out, err);
}
