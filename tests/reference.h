// A deliberately plain evaluator of matcalc expressions, kept only in the test
// tree as the oracle of the differential test and the fuzz target.
//
// It is written to be obviously right rather than fast: a character-by-
// character reader over the input text with its own integer reading, the
// two-level recursion of the grouping rules (a sum grouped from the right as
// A + (B + (-C)), a product chain from the left), elements in std::vector and
// the plain i-j-k loop for products. It shares no code with the program.
//
// It follows the program's deliberate choices: integers outside the 32-bit
// range are bad input; only spaces and line feeds may follow a matrix; a
// matrix with a dimension <= 0 stores no elements, but one with both
// dimensions negative still has its rows * cols elements read and checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace matcalc_ref {

// Work beyond which the reference gives up instead of evaluating. An input
// whose evaluation would pass one of these (the program would do the same
// work, or print as much) is reported as skipped, not evaluated.
struct Limits {
  uint64_t max_elements = uint64_t{1} << 24;       // visible elements of any product or result
  uint64_t max_multiply_adds = uint64_t{1} << 28;  // multiply-adds of one product
  uint64_t max_output_lines = uint64_t{1} << 22;   // printed rows of the result
};

// What happened on the way, for the coverage report of the tests.
struct Trace {
  bool sum_wrapped = false;        // an element sum or difference left the 32-bit range
  bool product_wrapped = false;    // a product or partial sum in a product left the 32-bit range
  bool negated_min = false;        // -(-2147483648) was taken
  bool nonpositive_inner = false;  // a product whose inner dimension was <= 0
  bool hidden_elements = false;    // a matrix with both dimensions negative had elements read
  int terms = 0;                   // terms of the top-level sum that were read
  int factors = 0;                 // matrices read in total
};

struct ReferenceResult {
  bool skipped = false;  // too big to evaluate under the limits; nothing else is set
  int status = 0;        // 0 or 100
  std::string out;       // the bytes expected on standard output
  std::string err;       // the bytes expected on standard error
  Trace trace;
};

// Evaluates input as the whole of standard input.
ReferenceResult evaluate(std::string_view input, const Limits& limits = {});

}  // namespace matcalc_ref
