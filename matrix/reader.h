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
// for all rows * cols elements, so a run of small matrices of one size
// allocates nothing; spare is then empty. When it has too little room, spare's
// buffer is freed before anything is allocated and the matrix is read as
// read_matrix reads it. A matrix that stores no elements leaves spare as it
// is. Returns as read_matrix does; after FAILED spare may be empty.
int read_matrix(InputStream& in, Matrix& out, SpareBuffer& spare) noexcept;

// The most elements a term taken by add_small_terms may have.
inline constexpr std::size_t SMALL_TERM = 36;

// Adds into acc, the rows x cols elements of a running sum (at most
// SMALL_TERM of them, both dimensions positive), in wrap-around, the terms
// that follow for as long as each is a matrix of that shape with a '+' or
// '-' after it and all of it lies in the bytes already buffered; op is the
// operator before the next term, and a term after '-' is subtracted. Each
// term is read as read_matrix and scan_operator would read it. Returns the
// operator before the first term not taken, with the input at that term:
// any other shape, a bad or missing integer, '*' or another byte after it,
// the end of the input or of the buffered bytes leave it to the general
// reader. Allocates nothing and never fails.
int add_small_terms(InputStream& in, int32_t rows, int32_t cols, uint32_t* acc, int op) noexcept;

// add_small_terms with the path of isa (one of READ_ISAS that the
// processor supports): the same
// result on every path. On avx2, terms of up to 6 elements are found by
// classifying their bytes in vectors; every other path reads them one
// integer at a time.
int add_small_terms_on(InputStream& in, Isa isa, int32_t rows, int32_t cols, uint32_t* acc, int op) noexcept;

// Reads the matrix that follows, of rows rows (rows > 0), and the operator
// after it, when the matrix has 1 to max_cols columns and at most
// SMALL_TERM elements and all of it and the operator lie in the bytes
// already buffered, as read_matrix and scan_operator would read them: the
// elements go to dst, cols is set, and the operator ('*', '+' or '-') is
// returned with the input past it. In every other case returns OP_NONE and
// consumes nothing, so that the general reader can take the matrix from
// where it starts. Allocates nothing and never fails.
// With avx2 a 2 x 2 factor is found by classifying its bytes in vectors;
// the result is the same on every path (which must be supported).
int read_small_factor(InputStream& in, Isa isa, int32_t rows, std::size_t max_cols, uint32_t* dst,
                      int32_t& cols) noexcept;

// Finds what follows a matrix: skips spaces and line feeds (only those),
// then consumes one byte. Returns '+', '-' or '*' for an operator, OP_END at
// the end of input, FAILED for any other byte or a read error.
int scan_operator(InputStream& in) noexcept;

}  // namespace matcalc
