// The output form of a matrix.
#pragma once

#include "app/output_stream.h"
#include "matrix/matrix.h"
#include "matrix/result.h"

namespace matcalc {

// How print_matrix_on turns elements into text. Every path writes the same
// bytes; only the speed differs.
enum class WritePath : int {
  scalar = 0,  // one element at a time, digits from a table; any machine, either byte order
  avx2 = 1,    // eight elements at a time with AVX2 (x86-64 processors that have it)
};

// Every path, slowest first.
inline constexpr WritePath ALL_WRITE_PATHS[] = {WritePath::scalar, WritePath::avx2};

const char* write_path_name(WritePath path) noexcept;

// True when this build and this processor can run path.
bool write_path_supported(WritePath path) noexcept;

// The fastest path this build and processor can run.
WritePath best_write_path() noexcept;

// Writes m as text: "rows cols\n", then for each of the rows rows its
// elements in decimal, one space apart, and "\n". Rows are written only
// when rows > 0; a row of a matrix with cols <= 0 is an empty line.
// Everything is flushed before returning. Returns 0, or FAILED as soon as a
// write fails (the rest is then not written).
int print_matrix(OutputStream& out, const Matrix& m) noexcept;

// print_matrix on a chosen path, which must be supported (an unsupported
// one is taken as WritePath::scalar).
int print_matrix_on(OutputStream& out, const Matrix& m, WritePath path) noexcept;

}  // namespace matcalc
