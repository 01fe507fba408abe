#include "app/run.h"

#include "app/output_stream.h"
#include "app/print.h"
#include "eval/eval.h"
#include "matrix/input_stream.h"
#include "matrix/matrix.h"

namespace matcalc {

int run_matcalc(InputStream& in, OutputStream& out, OutputStream& err) noexcept {
  Matrix result;
  if (eval_sum(in, result) != 0) {
    // A failure to report the failure changes nothing: the status says it.
    static_cast<void>(write_bytes(err, ERROR_LINE));
    static_cast<void>(flush_output(err));
    return EXIT_BAD_INPUT;
  }
  if (print_matrix(out, result) != 0) return EXIT_WRITE_FAILED;
  return EXIT_OK;
}

}  // namespace matcalc
