#include "eval/eval.h"

#include <cstddef>
#include <utility>

#include "base/cpu.h"
#include "base/isa.h"
#include "base/result.h"
#include "eval/arith.h"
#include "eval/small_terms.h"
#include "matrix/input_stream.h"
#include "matrix/matrix.h"
#include "matrix/reader.h"

namespace matcalc {
namespace {

// A chain keeps the buffer of each matrix that a product has replaced (the
// first factor, then each product so far) to hold the next product. While
// the next factor is read that buffer stands on top of the product so far and
// the factor, but never past the chain's peak: the old matrix has k columns
// and the next factor c, and it outweighs the product to come only when
// k > c, while the factor outweighs the one read before it only when c > k.
// A kept buffer fills a product only where spare_fits (matrix/matrix.h)
// says it suits the product's size; otherwise it is freed before the
// product is made. Filling it saves the product's fresh pages, and it keeps
// the C library's heap out of the way: once a large block is freed, the
// next one of its size comes from the heap's own arena, page by page,
// instead of a mapping of its own that huge pages can back.

// The element buffers a product chain reuses: factors is filled with the next
// factor (and, in a sum, the next term's first matrix), products with the
// next product.
struct ChainSpares {
  SpareBuffer& factors;
  SpareBuffer products;
};

// Frees a kept product buffer that a product of n elements would leave
// mostly unused; see spare_fits.
void fit_kept_product(SpareBuffer& products, std::size_t n) noexcept {
  if (products.capacity >= n && !spare_fits(products.capacity, n)) {
    products.data.reset();
    products.capacity = 0;
  }
}

// Multiplies factor by the next matrix read, into out. 0 or FAILED. Both
// are spent by the product, which may use their elements as its own
// temporaries; the factor read is handed to spares.factors once multiplied.
int multiply_next(InputStream& in, Matrix& factor, Matrix& out, ChainSpares& spares) noexcept {
  Matrix right;
  if (read_matrix(in, right, spares.factors) != 0) return FAILED;
  if (factor.cols != right.rows) return FAILED;
  Matrix shape;
  shape.rows = factor.rows;
  shape.cols = right.cols;
  fit_kept_product(spares.products, stored_count(shape));
  if (multiply_giving_up(factor, right, out, spares.products) != 0) return FAILED;
  keep_buffer(spares.factors, right);
  return 0;
}

// Evaluates a product chain right after a '*': first times every factor up
// to the next '+', '-' or end of input, with the small factors found on the
// path of isa. Returns the operator that ended the chain (plus, minus or
// end) with out holding the product, or status FAILED with out untouched.
// An inner-dimension mismatch is found as soon as the right factor has been
// read. first, like each product so far, leaves its buffer to hold a later
// product as soon as its own product exists, so at most three element
// buffers are held at once: the product so far, the factor read and their
// product, or spares kept for the last two. A factor once multiplied leaves
// its buffer in spare to be filled with the next factor, so a chain of small
// matrices allocates only at its start.
OperatorScan eval_product(InputStream& in, Isa isa, Matrix& first, Matrix& out, SpareBuffer& spare) noexcept {
  constexpr OperatorScan failed{Operator::end, FAILED};
  ChainSpares spares{spare, SpareBuffer()};
  Matrix product;
  if (multiply_next(in, first, product, spares) != 0) return failed;
  keep_buffer(spares.products, first);
  OperatorScan next = scan_operator(in);
  while (next.status == 0 && next.op == Operator::times) {
    next = multiply_buffered_small_factors(in, isa, product);
    if (next.status != 0 || next.op != Operator::times) break;
    Matrix further;
    if (multiply_next(in, product, further, spares) != 0) return failed;
    keep_buffer(spares.products, product);
    product = std::move(further);
    next = scan_operator(in);
  }
  if (next.status != 0) return failed;
  out = std::move(product);
  return next;
}

// Reads one term of a sum, the whole product chain that starts with the next
// matrix, into term, with buffers from spare. Returns the operator after it
// (plus, minus or end), or status FAILED.
OperatorScan read_term(InputStream& in, Isa isa, Matrix& term, SpareBuffer& spare) noexcept {
  Matrix first;
  if (read_matrix(in, first, spare) != 0) return {Operator::end, FAILED};
  const OperatorScan next = scan_operator(in);
  if (next.status != 0 || next.op != Operator::times) {
    if (next.status == 0) term = std::move(first);
    return next;
  }
  return eval_product(in, isa, first, term, spare);
}

}  // namespace

int eval_sum(InputStream& in, Matrix& out) noexcept { return eval_sum_on(in, this_paths().reader, out); }

int eval_sum_on(InputStream& in, Isa isa, Matrix& out) noexcept {
  // Wrap-around addition is associative and commutative, so adding each
  // term into the running result as it comes gives the value of any
  // grouping; every term must have the shape of the first, which is never
  // negated. A term added leaves its buffer to be filled with the next one.
  SpareBuffer spare;
  Matrix result;
  OperatorScan next = read_term(in, isa, result, spare);
  if (next.status != 0) return FAILED;
  while (next.op != Operator::end) {
    const Operator op = add_buffered_small_terms(in, isa, result, next.op);
    Matrix term;
    next = read_term(in, isa, term, spare);
    if (next.status != 0) return FAILED;
    if (!same_shape(result, term)) return FAILED;
    add_into(result, term, op == Operator::minus);
    keep_buffer(spare, term);
  }
  out = std::move(result);
  return 0;
}

}  // namespace matcalc
