// The output form of a matrix.
#pragma once

#include "app/output_stream.h"
#include "base/isa.h"
#include "base/result.h"
#include "matrix/matrix.h"

namespace matcalc {

// The instruction sets print_matrix_on has a path for, slowest first (the
// writer column of IMPLEMENTATIONS). Every path writes the same bytes; only
// the speed differs.
//   portable  one element at a time, digits from a table; either byte order
//   avx2      sixteen elements at a time in vectors: in 16-bit lanes when
//             all are below 10^4, else eight in 32-bit lanes
//   neon      the same in 16-bit lanes; other groups one element at a time
// The vector paths are one algorithm, app/write/digits.h. print_matrix
// runs this_paths().writer (base/cpu.h), the best of them that the
// processor has.
inline constexpr auto WRITE_ISAS = isas_with<&Implementation::writer>();

// Writes m as text: "rows cols\n", then for each of the rows rows its
// elements in decimal, one space apart, and "\n". Rows are written only
// when rows > 0; a row of a matrix with cols <= 0 is an empty line.
// Everything is flushed before returning. Returns 0, or FAILED as soon as a
// write fails (the rest is then not written).
int print_matrix(OutputStream& out, const Matrix& m) noexcept;

// print_matrix with the path of isa, one of WRITE_ISAS that the processor
// supports (any other is taken as portable).
int print_matrix_on(OutputStream& out, const Matrix& m, Isa isa) noexcept;

}  // namespace matcalc
