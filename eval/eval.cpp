#include "eval/eval.h"

#include "eval/arith.h"
#include "eval/kernels.h"
#include "matrix/reader.h"

namespace matcalc {
namespace {

// The largest old product, in elements, that a chain keeps to hold a later
// product. It is kept while the next factor is read, on top of the matrices
// that are needed anyway, so only small ones are worth it: for those an
// allocation costs as much as the work, past this it costs little next to it.
constexpr std::size_t KEPT_PRODUCT_LIMIT = std::size_t{1} << 14;

// The element buffers a product chain reuses: factors is filled with the next
// factor (and, in a sum, the next term's first matrix), products with the
// next product.
struct ChainSpares {
  SpareBuffer& factors;
  SpareBuffer products;
};

// Multiplies factor by the next matrix read, into out. 0 or FAILED. The
// factor read is handed to spares.factors once multiplied.
int multiply_next(InputStream& in, const Matrix& factor, Matrix& out, ChainSpares& spares) noexcept {
  Matrix right;
  if (read_matrix(in, right, spares.factors) != 0) return FAILED;
  if (factor.cols != right.rows) return FAILED;
  if (multiply(factor, right, out, spares.products) != 0) return FAILED;
  keep_buffer(spares.factors, right);
  return 0;
}

// p = p * f for N x N matrices, N fixed at compile time so that the loops
// unroll into registers.
template <std::size_t N>
void multiply_square(uint32_t* p, const uint32_t* f) noexcept {
  uint32_t r[N * N];
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = 0; j < N; ++j) {
      uint32_t sum = 0;
      for (std::size_t k = 0; k < N; ++k) sum += p[i * N + k] * f[k * N + j];
      r[i * N + j] = sum;
    }
  }
  for (std::size_t i = 0; i < N * N; ++i) p[i] = r[i];
}

// Multiplies into product, while it has at most SMALL_TERM elements, the
// factors that follow for as long as each is small, of the right row count
// and with its operator in the bytes already buffered (read_small_factor):
// the running product then lives in a local array, and each factor costs
// its integers and its multiply-adds, with no buffer; square sizes up to 4
// are multiplied inline, others by the kernels. The product is written
// back once at the end, into its own buffer when the element count stayed,
// else into a new one. Returns the operator after the
// last factor taken, or '*' when the next factor is the general path's,
// which also reads any factor not taken here; FAILED only when the heap
// refuses the new buffer.
int multiply_small_factors(InputStream& in, Matrix& product) noexcept {
  if (product.rows <= 0 || product.cols <= 0 || stored_count(product) > SMALL_TERM) return '*';
  const auto rows = static_cast<std::size_t>(product.rows);
  auto cols = static_cast<std::size_t>(product.cols);
  uint32_t p[SMALL_TERM];
  const auto* const stored = reinterpret_cast<const uint32_t*>(product.data.get());
  for (std::size_t i = 0; i < rows * cols; ++i) p[i] = stored[i];
  int next = '*';
  bool taken = false;
  const Isa isa = best_read_isa();
  while (next == '*') {
    uint32_t f[SMALL_TERM];
    int32_t fc = 0;
    const int op = read_small_factor(in, isa, static_cast<int32_t>(cols), SMALL_TERM / rows, f, fc);
    if (op == OP_NONE) break;
    const auto fcols = static_cast<std::size_t>(fc);
    if (rows == cols && cols == fcols && rows <= 4) {
      switch (rows) {
        case 1: p[0] *= f[0]; break;
        case 2: multiply_square<2>(p, f); break;
        case 3: multiply_square<3>(p, f); break;
        default: multiply_square<4>(p, f); break;
      }
    } else {
      uint32_t r[SMALL_TERM];
      if (multiply_arrays(p, f, r, rows, cols, fcols) != 0) return FAILED;
      for (std::size_t i = 0; i < rows * fcols; ++i) p[i] = r[i];
    }
    cols = fcols;
    next = op;
    taken = true;
  }
  if (!taken) return '*';
  if (rows * cols != stored_count(product)) {
    product.data = allocate_array<int32_t>(rows * cols, false);
    if (!product.data) return FAILED;
  }
  product.cols = static_cast<int32_t>(cols);
  auto* const out = reinterpret_cast<uint32_t*>(product.data.get());
  for (std::size_t i = 0; i < rows * cols; ++i) out[i] = p[i];
  return next;
}

// eval_product with the factors' buffers taken from and given back to spare.
int eval_chain(InputStream& in, const Matrix& left, Matrix& out, SpareBuffer& spare) noexcept {
  ChainSpares spares{spare, SpareBuffer()};
  Matrix product;
  if (multiply_next(in, left, product, spares) != 0) return FAILED;
  int next = scan_operator(in);
  while (next == '*') {
    next = multiply_small_factors(in, product);
    if (next != '*') break;
    Matrix further;
    if (multiply_next(in, product, further, spares) != 0) return FAILED;
    if (stored_count(product) <= KEPT_PRODUCT_LIMIT) keep_buffer(spares.products, product);
    product = std::move(further);
    next = scan_operator(in);
  }
  if (next == FAILED) return FAILED;
  out = std::move(product);
  return next;
}

// Reads one term of a sum, the whole product chain that starts with the next
// matrix, into term, with buffers from spare. Returns the code after it
// ('+', '-', OP_END) or FAILED.
int read_term(InputStream& in, Matrix& term, SpareBuffer& spare) noexcept {
  Matrix first;
  if (read_matrix(in, first, spare) != 0) return FAILED;
  const int next = scan_operator(in);
  if (next != '*') {
    if (next != FAILED) term = std::move(first);
    return next;
  }
  return eval_chain(in, first, term, spare);
}

}  // namespace

int eval_product(InputStream& in, const Matrix& left, Matrix& out) noexcept {
  SpareBuffer spare;
  return eval_chain(in, left, out, spare);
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
  // grouping; every term must have the shape of the first. A term added
  // leaves its buffer to be filled with the next one.
  SpareBuffer spare;
  while (op != OP_END) {
    // add_small_terms takes only results of 1 to SMALL_TERM elements.
    if (have_result)
      op = add_small_terms(in, result.rows, result.cols, reinterpret_cast<uint32_t*>(result.data.get()), op);
    Matrix term;
    const int next = read_term(in, term, spare);
    if (next == FAILED) return FAILED;
    if (!have_result) {
      result = std::move(term);  // the first term is never negated
      have_result = true;
    } else {
      if (!same_shape(result, term)) return FAILED;
      add_into(result, term, op == '-');
      keep_buffer(spare, term);
    }
    op = next;
  }
  out = std::move(result);
  return 0;
}

}  // namespace matcalc
