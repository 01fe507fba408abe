#include "tests/reference.h"

#include <utility>
#include <vector>

namespace matcalc_ref {
namespace {

// Codes of the routines below: an operator's character, or one of these.
constexpr int NO_OPERATOR = 0;  // before the first term
constexpr int BAD = -1;         // bad input: the program prints the error line
constexpr int END = -2;         // end of input where an operator could stand
constexpr int TOO_BIG = -3;     // past the limits: give up

constexpr char ERROR_TEXT[] = "Error: Chybny vstup!\n";

struct Matrix {
  int32_t rows = 0;
  int32_t cols = 0;
  std::vector<int32_t> elements;  // rows * cols of them when both are positive, else none
};

struct Reader {
  std::string_view text;
  std::size_t pos = 0;
  const Limits& limits;
  Trace& trace;
};

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool fits_int32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// v modulo 2^32, as a signed 32-bit value.
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

bool at_end(const Reader& r) { return r.pos == r.text.size(); }

char current(const Reader& r) { return r.text[r.pos]; }

// Whitespace, an optional sign, one or more digits; the value must fit in 32 bits.
int read_integer(Reader& r, int32_t& value) {
  while (!at_end(r) && is_whitespace(current(r))) r.pos++;
  bool negative = false;
  if (!at_end(r) && (current(r) == '+' || current(r) == '-')) {
    negative = current(r) == '-';
    r.pos++;
  }
  if (at_end(r) || !is_digit(current(r))) return BAD;
  int64_t magnitude = 0;
  while (!at_end(r) && is_digit(current(r))) {
    magnitude = magnitude * 10 + (current(r) - '0');
    if (magnitude > int64_t{1} << 32) return BAD;  // too big whatever follows
    r.pos++;
  }
  const int64_t v = negative ? -magnitude : magnitude;
  if (!fits_int32(v)) return BAD;
  value = static_cast<int32_t>(v);
  return 0;
}

// The dimension line, then rows * cols elements when that count is positive.
int read_matrix(Reader& r, Matrix& m) {
  if (read_integer(r, m.rows) != 0) return BAD;
  if (read_integer(r, m.cols) != 0) return BAD;
  r.trace.factors++;
  const int64_t count = int64_t{m.rows} * int64_t{m.cols};
  for (int64_t i = 0; i < count; i++) {
    int32_t v = 0;
    if (read_integer(r, v) != 0) return BAD;
    if (m.rows > 0) {
      m.elements.push_back(v);
    } else {
      r.trace.hidden_elements = true;
    }
  }
  return 0;
}

// Spaces and line feeds, then an operator or the end of input.
int scan_operator(Reader& r) {
  while (!at_end(r) && (current(r) == ' ' || current(r) == '\n')) r.pos++;
  if (at_end(r)) return END;
  const char c = current(r);
  r.pos++;
  if (c == '+' || c == '-' || c == '*') return c;
  return BAD;
}

int32_t element(const Matrix& m, int64_t i, int64_t j) { return m.elements[static_cast<std::size_t>(i * m.cols + j)]; }

// product = left * right, the caller having checked left.cols == right.rows.
int multiply(Reader& r, const Matrix& left, const Matrix& right, Matrix& product) {
  product.rows = left.rows;
  product.cols = right.cols;
  if (product.rows <= 0 || product.cols <= 0) return 0;
  const auto count = static_cast<uint64_t>(int64_t{product.rows} * int64_t{product.cols});
  if (count > r.limits.max_elements) return TOO_BIG;
  if (left.cols <= 0) {
    r.trace.nonpositive_inner = true;
  } else if (count * static_cast<uint64_t>(left.cols) > r.limits.max_multiply_adds) {
    return TOO_BIG;
  }
  product.elements.assign(static_cast<std::size_t>(count), 0);  // count is within the limits
  for (int64_t i = 0; i < product.rows; i++) {
    for (int64_t j = 0; j < product.cols; j++) {
      int32_t sum = 0;
      for (int64_t k = 0; k < left.cols; k++) {
        const int64_t term = int64_t{element(left, i, k)} * int64_t{element(right, k, j)};
        const int64_t exact = int64_t{sum} + term;
        if (!fits_int32(term) || !fits_int32(exact)) r.trace.product_wrapped = true;
        sum = wrap(exact);
      }
      product.elements[static_cast<std::size_t>(i * product.cols + j)] = sum;
    }
  }
  return 0;
}

// Called right after a '*': left times every factor up to the next '+', '-'
// or end of input, multiplied from the left. Returns the code that ended the
// chain, or BAD / TOO_BIG.
int eval_product(Reader& r, const Matrix& left, Matrix& out) {
  Matrix right;
  if (read_matrix(r, right) != 0) return BAD;
  if (left.cols != right.rows) return BAD;
  Matrix product;
  if (multiply(r, left, right, product) != 0) return TOO_BIG;
  const int next = scan_operator(r);
  if (next != '*') {
    if (next == BAD) return BAD;
    out = std::move(product);
    return next;
  }
  return eval_product(r, product, out);
}

// The sum from here to the end of input, grouped from the right:
//   op == NO_OPERATOR: its value;
//   op == '+':         *acc + its value;
//   op == '-':         *acc + its value with its first term negated;
//   op == END:         a copy of *acc.
int eval_sum(Reader& r, const Matrix* acc, int op, Matrix& out) {
  if (op == END) {
    out = *acc;
    return 0;
  }
  Matrix term;
  if (read_matrix(r, term) != 0) return BAD;
  r.trace.terms++;
  int next = scan_operator(r);
  if (next == BAD) return BAD;
  if (next == '*') {
    Matrix product;
    next = eval_product(r, term, product);
    if (next == BAD || next == TOO_BIG) return next;
    term = std::move(product);
  }
  if (op == '-') {
    for (int32_t& e : term.elements) {
      if (e == INT32_MIN) r.trace.negated_min = true;
      e = wrap(-int64_t{e});
    }
    op = '+';
  }
  Matrix rest;
  const int code = eval_sum(r, &term, next, rest);
  if (code != 0) return code;
  if (op == NO_OPERATOR) {
    out = std::move(rest);
    return 0;
  }
  if (acc->rows != rest.rows || acc->cols != rest.cols) return BAD;
  out.rows = acc->rows;
  out.cols = acc->cols;
  out.elements.clear();
  for (std::size_t i = 0; i < acc->elements.size(); i++) {
    const int64_t exact = int64_t{acc->elements[i]} + int64_t{rest.elements[i]};
    if (!fits_int32(exact)) r.trace.sum_wrapped = true;
    out.elements.push_back(wrap(exact));
  }
  return 0;
}

std::string print(const Matrix& m) {
  std::string s = std::to_string(m.rows) + " " + std::to_string(m.cols) + "\n";
  for (int64_t i = 0; i < m.rows; i++) {
    for (int64_t j = 0; j < m.cols; j++) {
      if (j > 0) s += ' ';
      s += std::to_string(element(m, i, j));
    }
    s += '\n';
  }
  return s;
}

}  // namespace

ReferenceResult evaluate(std::string_view input, const Limits& limits) {
  ReferenceResult o;
  Reader r{input, 0, limits, o.trace};
  Matrix result;
  const int code = eval_sum(r, nullptr, NO_OPERATOR, result);
  if (code == TOO_BIG ||
      (code == 0 && result.rows > 0 && static_cast<uint64_t>(result.rows) > limits.max_output_lines)) {
    o.skipped = true;
    return o;
  }
  if (code != 0) {
    o.status = 100;
    o.err = ERROR_TEXT;
    return o;
  }
  o.status = 0;
  o.out = print(result);
  return o;
}

}  // namespace matcalc_ref
