// Finding runs of small matrices among the bytes the input stream has
// already read, for the evaluator's long sums of small terms and long chains
// of small factors (eval/small_terms.h), which add or multiply what is found.
//
// A small matrix is what read_matrix and then scan_operator would read from
// the same place: a dimension line of two integers, rows * cols elements
// (at most the path's small_matrix_limit), every integer as read_int reads
// it, then only spaces and line feeds, then one of '+', '-' and '*'. It is
// found only when all of it, its operator included, lies in the buffered
// bytes. Anything else (another shape, a bad integer or one that may go on
// past the buffered bytes, other bytes after the elements, the end of the
// input) is not found, which says nothing about whether the text is a
// matrix: the general reader then reads it from the same place.
//
// The finder is written once (matrix/read/find.h) over the block reader's
// text type, so every path of READ_ISAS has one, and every path finds the
// same matrices with the same elements. It allocates nothing, never fails
// and never reads past the stream's padding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/isa.h"
#include "matrix/input_stream.h"
#include "matrix/reader.h"

namespace matcalc {

// The most elements a small matrix has on any path; each path finds
// matrices of up to small_matrix_limit(isa) elements, where it is faster
// than the general reader.
inline constexpr std::size_t SMALL_MATRIX_MAX_ELEMENTS = 36;

// Terms of up to this many elements are found by loops written for their
// count.
inline constexpr std::size_t SMALL_TERMS_FIXED = 8;
// Chains of square factors of up to this many rows likewise.
inline constexpr std::size_t SMALL_FACTORS_FIXED = 3;

// The most matrices one run finds, and the elements it holds.
inline constexpr std::size_t SMALL_RUN_MATRICES = 64;
inline constexpr std::size_t SMALL_RUN_ELEMENTS = 1024;

// A run of terms to find, and what was found: up to `most` matrices of
// rows x cols (rows * cols at most small_matrix_limit), each followed by '+'
// or '-'; the run stops before a matrix followed by '*', which starts a
// product. most is at most SMALL_RUN_MATRICES and most * rows * cols at most
// SMALL_RUN_ELEMENTS.
//
// found terms were taken, their elements one after another from
// elements[0], row by row; term k was followed by op_after[k]. The input
// stands after the last one's operator.
struct SmallTerms {
  int32_t rows;
  int32_t cols;
  std::size_t most;
  std::size_t found;
  Operator op_after[SMALL_RUN_MATRICES];
  // A vector path may store up to 15 lanes past the last element.
  int32_t elements[SMALL_RUN_ELEMENTS + 16];
};

// A run of a chain's factors after a '*' to find, and what was found: the
// first with `rows` rows and each later one with as many rows as the one
// before has columns, each of at most `limit` elements (at most
// small_matrix_limit) and with columns that keep a product of product_rows
// rows at most `limit` elements; the run stops after a factor followed by
// '+' or '-', which ends the chain. most is at most SMALL_RUN_MATRICES, and
// most * limit at most SMALL_RUN_ELEMENTS.
//
// found factors were taken, their elements one after another from
// elements[0], row by row; factor k has cols_of[k] columns and was followed
// by op_after[k]. The input stands after the last one's operator.
struct SmallFactors {
  int32_t rows;
  int32_t product_rows;
  std::size_t limit;
  std::size_t most;
  std::size_t found;
  int32_t cols_of[SMALL_RUN_MATRICES];
  Operator op_after[SMALL_RUN_MATRICES];
  int32_t elements[SMALL_RUN_ELEMENTS + 16];
};

// The most elements of a matrix that the path of isa finds.
std::size_t small_matrix_limit(Isa isa) noexcept;

// Finds the run from the stream's position on, with the path of isa (one of
// READ_ISAS that the processor supports), and consumes what it took.
void find_small_terms(InputStream& in, Isa isa, SmallTerms& run) noexcept;
void find_small_factors(InputStream& in, Isa isa, SmallFactors& run) noexcept;

// The same over a range as buffered_bytes gives it (bytes.behind bytes
// before first may be loaded from), consuming nothing: each returns the byte after
// the last operator taken, or bytes.first when nothing was.
const unsigned char* find_small_terms_in(Isa isa, const BufferedBytes& bytes, SmallTerms& run) noexcept;
const unsigned char* find_small_factors_in(Isa isa, const BufferedBytes& bytes, SmallFactors& run) noexcept;

}  // namespace matcalc
