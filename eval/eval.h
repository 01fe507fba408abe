// Evaluating the expression while it is read, in one pass.
//
// '*' binds tighter than '+' and '-'; a product chain is multiplied from the
// left; '-' adds the negated product that follows it. Both levels loop
// rather than recurse, so stack use is constant however long the
// expression, and a sum holds only its running result and the term at hand,
// plus one spare element buffer: each term added leaves its buffer to be
// filled with the next matrix read (see read_matrix with a SpareBuffer), so a
// long sum of small terms allocates for its first two terms only. Terms of
// the running result's shape, when it is small, are added as they are found
// among the bytes already read, without a buffer, and so are small factors
// multiplied into a small product (eval/small_terms.h). Anything else about
// a term or a factor sends it to the general path, so results and failures
// are those of the general path.
//
// Every failure comes back as FAILED with everything released; reading
// stops at the first failure found and the rest of the input stays unread.
// Nothing here writes to any stream.
#pragma once

#include "base/isa.h"
#include "base/result.h"
#include "matrix/input_stream.h"
#include "matrix/matrix.h"

namespace matcalc {

// Evaluates the expression from the reader's position to the end of input.
// Returns 0 with out holding its value, or FAILED with out untouched: bad
// input, a size mismatch, or a buffer the heap refused.
int eval_sum(InputStream& in, Matrix& out) noexcept;

// eval_sum with its small terms and factors found on the path of isa, one of
// READ_ISAS that the processor supports: the same result on every path.
// eval_sum takes the fastest.
int eval_sum_on(InputStream& in, Isa isa, Matrix& out) noexcept;

}  // namespace matcalc
