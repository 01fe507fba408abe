// matcalc: evaluates the integer matrix expression on standard input and
// prints the result on standard output. Arguments are ignored.
#include "app/output_stream.h"
#include "app/run.h"
#include "base/platform.h"
#include "matrix/input_stream.h"

namespace {

// The program's name and version, for strings(1), and for what(1), which
// prints what follows "@(#)". Nothing reads it: kept by the attribute.
[[gnu::used]] constexpr char VERSION_TAG[] = "@(#)matcalc " MATCALC_VERSION;

}  // namespace

int main() {
  // Before any byte moves: on Windows the streams start in text mode.
  matcalc::set_binary_stdio();
  matcalc::InputStream in;
  matcalc::OutputStream out;
  matcalc::OutputStream err;
  if (matcalc::open_fd_stream(in, matcalc::STDIN_FD) != 0 || matcalc::open_fd_output(out, matcalc::STDOUT_FD) != 0 ||
      matcalc::open_fd_output(err, matcalc::STDERR_FD) != 0) {
    // Without buffers there is no way to evaluate anything; say so unbuffered.
    // If even that write fails, the exit status alone tells.
    static_cast<void>(matcalc::write_some(matcalc::STDERR_FD, matcalc::ERROR_LINE, sizeof matcalc::ERROR_LINE - 1));
    return matcalc::EXIT_BAD_INPUT;
  }
  return matcalc::run_matcalc(in, out, err);
}
