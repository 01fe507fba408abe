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

// Evaluates the sum that continues at the reader's position.
//   op == OP_NONE: the value of the expression from here to the end of input
//                  (acc is not used and may be null). This is the program's call.
//   op == '+':     *acc plus that value.
//   op == '-':     *acc plus that value with its first term negated.
//   op == OP_END:  a copy of *acc; nothing is read.
// acc is borrowed. Returns 0 with out holding the result, or FAILED with out
// untouched: bad input, a size mismatch, or a buffer the heap refused.
int eval_sum(InputStream& in, const Matrix* acc, int op, Matrix& out) noexcept;

// eval_sum with its small terms and factors found on the path of isa, one of
// READ_ISAS that the processor supports: the same result on every path.
// eval_sum takes the fastest.
int eval_sum_on(InputStream& in, Isa isa, const Matrix* acc, int op, Matrix& out) noexcept;

// Evaluates a product chain right after a '*': left times every factor up to
// the next '+', '-' or end of input. left is borrowed. Returns the code that
// ended the chain ('+', '-' or OP_END) with out holding the product, or
// FAILED with out untouched. An inner-dimension mismatch is found as soon as
// the right factor has been read. Besides left, at most three element
// buffers are held at once: the product so far, the factor read and the next
// product, or spares kept for the last two.
// A factor once multiplied leaves its buffer to be filled with the next
// factor, and a small product leaves its buffer to hold a later one, so a
// chain of small matrices allocates only at its start.
int eval_product(InputStream& in, const Matrix& left, Matrix& out) noexcept;

}  // namespace matcalc
