// The output form of a matrix.
#pragma once

#include "app/output_stream.h"
#include "matrix/matrix.h"
#include "matrix/result.h"

namespace matcalc {

// Writes m as text: "rows cols\n", then for each of the rows rows its
// elements in decimal, one space apart, and "\n". Rows are written only
// when rows > 0; a row of a matrix with cols <= 0 is an empty line.
// Everything is flushed before returning. Returns 0, or FAILED as soon as a
// write fails (the rest is then not written).
int print_matrix(OutputStream& out, const Matrix& m) noexcept;

}  // namespace matcalc
