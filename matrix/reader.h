// Reading the expression's matrices and the operators between them.
#pragma once

#include "base/result.h"
#include "matrix/input_stream.h"
#include "matrix/matrix.h"

namespace matcalc {

// Reads one matrix: the row count, the column count, then rows * cols
// elements, each an integer as read_int reads it (any whitespace before each).
//
// Returns 0 with out holding the matrix, or FAILED with out untouched and
// nothing left allocated. FAILED means a missing or bad integer, too few
// elements, or an element buffer the heap refused. The byte after the last
// element (after the column count when there are no elements) stays unread.
//
// The buffer grows as elements arrive, so an absurd dimension line followed
// by little input costs little memory: it never holds more than twice the
// elements read so far, or, when the input is a regular file, the count if
// the rest of the file has room for that many integers. Elements of a matrix without visible
// rows or columns (both dimensions negative) are read and checked, not stored.
int read_matrix(InputStream& in, Matrix& out) noexcept;

// read_matrix that fills spare's buffer (see take_buffer) when it has room
// for all rows * cols elements and spare_fits says the matrix suits it, so
// a run of small matrices of one size allocates nothing; spare is then
// empty. Otherwise (too little room, or a large buffer much larger than the
// matrix) spare's buffer is freed before anything is allocated and the
// matrix is read as read_matrix reads it. A matrix that stores no elements leaves spare as it
// is. Returns as read_matrix does; after FAILED spare may be empty.
int read_matrix(InputStream& in, Matrix& out, SpareBuffer& spare) noexcept;

// What may follow a matrix: an operator, or the end of the input.
enum class Operator : char { end = 0, plus = '+', minus = '-', times = '*' };

// What scan_operator found: status 0 with the operator (end at the end of
// the input), or FAILED with op end.
struct OperatorScan {
  Operator op;
  int status;
  bool operator==(const OperatorScan&) const = default;
};

// Finds what follows a matrix: skips spaces and line feeds (only those),
// then consumes one byte. FAILED for a byte that is no operator, or a read
// error.
OperatorScan scan_operator(InputStream& in) noexcept;

}  // namespace matcalc
