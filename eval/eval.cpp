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

// Where a chain's last product goes when the chain is a later term of a
// sum: into the sum's running result, added or subtracted. result is null
// for the sum's first term, which has no running result yet.
struct SumInto {
  Matrix* result;
  bool subtract;
};

// Evaluates a product chain right after a '*': first times every factor up
// to the next '+', '-' or end of input, with the small factors found on the
// path of isa. Returns the operator that ended the chain (plus, minus or
// end) with out holding the product or, where into has a running result
// and the last product was a general one, with that product added to the
// result instead, out empty and added set; or status FAILED with out
// untouched (and into's result undefined). An
// inner-dimension mismatch is found as soon as the right factor has been
// read, and a last product of another shape than the running result before
// it is made. Every product spends its two factors, which may serve as its
// temporaries: the product so far leaves its buffer to hold a later product
// as soon as the next one exists, and the factor read leaves its buffer in
// spare to be filled with the next factor, so a chain of small matrices
// allocates only at its start. At most three element buffers are held at
// once: the product so far, the factor read and their product, or spares
// kept for the last two; a last product added to the running result holds
// no buffer of its own.
OperatorScan eval_product(InputStream& in, Isa isa, Matrix& first, Matrix& out, SpareBuffer& spare, const SumInto& into,
                          bool& added) noexcept {
  constexpr OperatorScan failed{Operator::end, FAILED};
  ChainSpares spares{spare, SpareBuffer()};
  Matrix product = std::move(first);
  for (;;) {
    Matrix right;
    if (read_matrix(in, right, spares.factors) != 0) return failed;
    if (product.cols != right.rows) return failed;
    OperatorScan next = scan_operator(in);
    if (next.status != 0) return failed;
    if (next.op != Operator::times && into.result != nullptr) {
      if (product.rows != into.result->rows || right.cols != into.result->cols) return failed;
      spares.products.data.reset();
      if (multiply_adding(product, right, *into.result, into.subtract) != 0) return failed;
      keep_buffer(spares.factors, right);
      added = true;
      return next;
    }
    Matrix further;
    Matrix shape;
    shape.rows = product.rows;
    shape.cols = right.cols;
    fit_kept_product(spares.products, stored_count(shape));
    if (multiply_giving_up(product, right, further, spares.products) != 0) return failed;
    keep_buffer(spares.factors, right);
    keep_buffer(spares.products, product);
    product = std::move(further);
    if (next.op == Operator::times) next = multiply_buffered_small_factors(in, isa, product);
    if (next.status != 0) return failed;
    if (next.op != Operator::times) {
      out = std::move(product);
      return next;
    }
  }
}

// Reads one term of a sum, the whole product chain that starts with the next
// matrix, into term, with buffers from spare; a chain's last product goes
// into into's running result where eval_product can add it there, and term
// is then left empty (added says so). Returns the operator after it (plus, minus or
// end), or status FAILED.
OperatorScan read_term(InputStream& in, Isa isa, Matrix& term, SpareBuffer& spare, const SumInto& into,
                       bool& added) noexcept {
  added = false;
  Matrix first;
  if (read_matrix(in, first, spare) != 0) return {Operator::end, FAILED};
  const OperatorScan next = scan_operator(in);
  if (next.status != 0 || next.op != Operator::times) {
    if (next.status == 0) term = std::move(first);
    return next;
  }
  return eval_product(in, isa, first, term, spare, into, added);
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
  bool added = false;
  OperatorScan next = read_term(in, isa, result, spare, SumInto{nullptr, false}, added);
  if (next.status != 0) return FAILED;
  while (next.op != Operator::end) {
    const Operator op = add_buffered_small_terms(in, isa, result, next.op);
    const bool subtract = op == Operator::minus;
    Matrix term;
    next = read_term(in, isa, term, spare, SumInto{&result, subtract}, added);
    if (next.status != 0) return FAILED;
    if (added) continue;
    if (!same_shape(result, term)) return FAILED;
    add_into(result, term, subtract);
    keep_buffer(spare, term);
  }
  out = std::move(result);
  return 0;
}

}  // namespace matcalc
