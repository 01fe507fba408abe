#include "eval/eval.h"

#include "eval/arith.h"
#include "matrix/reader.h"

namespace matcalc {
namespace {

// Multiplies factor by the next matrix read, into out. 0 or FAILED.
int multiply_next(InputStream& in, const Matrix& factor, Matrix& out) noexcept {
  Matrix right;
  if (read_matrix(in, right) != 0) return FAILED;
  if (factor.cols != right.rows) return FAILED;
  return multiply(factor, right, out);
}

// Reads one term of a sum, the whole product chain that starts with the next
// matrix, into term. Returns the code after it ('+', '-', OP_END) or FAILED.
int read_term(InputStream& in, Matrix& term) noexcept {
  Matrix first;
  if (read_matrix(in, first) != 0) return FAILED;
  const int next = scan_operator(in);
  if (next != '*') {
    if (next != FAILED) term = std::move(first);
    return next;
  }
  return eval_product(in, first, term);
}

}  // namespace

int eval_product(InputStream& in, const Matrix& left, Matrix& out) noexcept {
  Matrix product;
  if (multiply_next(in, left, product) != 0) return FAILED;
  int next = scan_operator(in);
  while (next == '*') {
    Matrix further;
    if (multiply_next(in, product, further) != 0) return FAILED;
    product = std::move(further);
    next = scan_operator(in);
  }
  if (next == FAILED) return FAILED;
  out = std::move(product);
  return next;
}

int eval_sum(InputStream& in, const Matrix* acc, int op, Matrix& out) noexcept {
  if (op != OP_NONE && op != '+' && op != '-' && op != OP_END) return FAILED;
  if (op != OP_NONE && acc == nullptr) return FAILED;
  Matrix result;
  bool have_result = false;
  if (op != OP_NONE) {
    if (copy_matrix(*acc, result) != 0) return FAILED;
    have_result = true;
  }
  // Wrap-around addition is associative and commutative, so adding each
  // term into the running result as it comes gives the value of any
  // grouping; every term must have the shape of the first.
  while (op != OP_END) {
    Matrix term;
    const int next = read_term(in, term);
    if (next == FAILED) return FAILED;
    if (!have_result) {
      result = std::move(term);  // the first term is never negated
      have_result = true;
    } else {
      if (!same_shape(result, term)) return FAILED;
      add_into(result, term, op == '-');
    }
    op = next;
  }
  out = std::move(result);
  return 0;
}

}  // namespace matcalc
