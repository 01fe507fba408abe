// A seeded generator of matcalc inputs for the differential test.
//
// Each case comes from its own seed, so a failing case can be made again
// from the seed alone. About half of the cases are valid expressions; the
// other half carry one fault (a bad byte after a matrix, an out-of-range
// integer, a size mismatch, ...). The case records which rules of the input
// form it exercises, for the coverage report, and whether it was built to be
// valid, built to be invalid, or mutated blindly so that either may come out.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

namespace matcalc_gen {

enum Rule : int {
  // The shape of a valid expression.
  SINGLE_MATRIX,
  SUM,
  DIFFERENCE,
  PRODUCT,
  LONG_CHAIN,        // four or more factors
  LONG_SUM,          // ten or more terms
  MIXED_PRECEDENCE,  // '*' together with '+' or '-'
  ZERO_DIMENSION,
  NEGATIVE_DIMENSION,  // exactly one dimension negative
  BOTH_NEGATIVE,       // both negative: elements present but never shown
  NONPOSITIVE_INNER,   // a product whose inner dimension is <= 0
  HUGE_DIMENSIONS,     // dimensions in the millions or billions, no elements
  LARGE_MATRIX,        // a side of 64 or more
  BLOCK_EDGE,          // a long inner dimension or wide result, near a multiple of 256
  MANY_EMPTY_ROWS,     // a result of more empty lines than an output buffer holds
  // Integers.
  INT32_LIMITS,  // -2147483648 or 2147483647 written out
  LEADING_ZEROS,
  LONG_ZERO_RUN,  // nine or more leading zeros
  PLUS_SIGN,
  MINUS_ZERO,
  // Layout.
  WS_SPACE,  // each kind of whitespace inside a matrix or after an operator
  WS_TAB,
  WS_LF,
  WS_CR,
  WS_VT,
  WS_FF,
  CRLF_ROWS,  // rows ended by CR LF, the last one by LF alone
  LONG_WS_RUN,
  LEADING_WS,
  TRAILING_WS,
  NO_FINAL_NEWLINE,
  AFTER_SPACE,     // spaces between a matrix and its operator
  AFTER_LF,        // line feeds there
  OPERATOR_GLUED,  // an operator right after the last digit of a matrix
  SIGN_GLUED,      // a signed integer right after a digit
  SIGN_AFTER_OPERATOR,
  NO_WS_AFTER_OPERATOR,
  WS_AFTER_OPERATOR,  // tab, CR, VT or FF after an operator
  SIGNED_FIRST_DIMENSION,
  // Faults.
  BAD_AFTER_TAB,
  BAD_AFTER_CR,
  BAD_AFTER_NUL,
  BAD_AFTER_LETTER,
  BAD_AFTER_VT_FF,
  BAD_AFTER_OTHER,
  CRLF_FILE,
  NUL_INSIDE,
  LETTER_INSIDE,
  OUT_OF_RANGE_DIMENSION,
  OUT_OF_RANGE_ELEMENT,
  MISSING_ELEMENTS_END,
  MISSING_ELEMENTS_MIDDLE,
  SURPLUS_ELEMENT,
  SUM_MISMATCH_EARLY,
  SUM_MISMATCH_LATE,
  PRODUCT_MISMATCH_EARLY,
  PRODUCT_MISMATCH_LATE,
  EMPTY_INPUT,
  WHITESPACE_ONLY,
  LEADING_OPERATOR,
  TRAILING_OPERATOR,
  DOUBLED_OPERATOR,
  LONE_SIGN,
  TRUNCATED,
  CORRUPTED_BYTE,
  HUGE_DIMENSIONS_SHORT_INPUT,
  // Seen by the reference while it evaluates, filled in by the test.
  SUM_WRAPPED,
  PRODUCT_WRAPPED,
  NEGATED_MIN,
  HIDDEN_ELEMENTS_READ,
  RULE_COUNT
};

const char* rule_name(int rule);

enum class Expect { VALID, INVALID, EITHER };

struct Case {
  std::string input;
  std::bitset<RULE_COUNT> rules;
  Expect expect = Expect::EITHER;
  bool large = false;  // has matrices with sides up to a few hundred
};

struct Options {
  int large_permille = 30;  // share of cases with large matrices, per thousand
  // Every case a valid product of about 650 x 650 x 650 (more than 2^28
  // multiply-adds, where the fastest kernels copy their operands into
  // packed panels), maybe plus a matrix of its shape.
  bool huge_product = false;
};

// The case of one seed. Same seed and options, same case.
Case generate_case(uint64_t seed, const Options& options = {});

// The seed of case `index` of a run whose base seed is `base`, on one of
// several independent `stream`s (the test's shards).
uint64_t case_seed(uint64_t base, uint64_t stream, uint64_t index);

}  // namespace matcalc_gen
