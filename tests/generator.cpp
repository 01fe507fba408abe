/*
 * Turns a seed into one random input text for the matrix calculator, with the expectation it
 * carries (valid, invalid or either) and the set of rules it touches. An expression is first built
 * as terms of factors, then flattened into a list of items, then rendered to text in a layout
 * drawn for the case. Faults enter at one of these stages: wrong shapes in the model, wrong tokens
 * in the item list, wrong bytes in the finished text. The stages share one Gen, which carries the
 * random engine, the case being filled and its style. Every random choice draws from that one
 * engine in sequence, so adding, removing or reordering a draw changes whatever is drawn after it
 * for the same seed.
 */
#include "tests/generator.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace matcalc_gen {
namespace {

using Rng = std::mt19937_64;

// The limits are held in 64 bits so that a value can be negated, or compared before it is cut to
// range, without overflow: the negative of -2147483648 is 2147483648, which an int32_t cannot
// hold.
constexpr int64_t INT32_LO = -2147483648LL;
constexpr int64_t INT32_HI = 2147483647LL;

// Both ends are included and lo must not exceed hi. The standard leaves the algorithm of this
// distribution to the library, so one seed can give different cases under different standard
// libraries.
int64_t uniform(Rng& rng, int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }

// The draw is one of 0 to 99, so 0 percent never succeeds and 100 always does; the engine advances
// either way.
bool chance(Rng& rng, int percent) { return uniform(rng, 0, 99) < percent; }

// Gives each slot of the array the same chance, so a value listed twice would come twice as often.
// N must be at least 1, or the range passed to uniform is empty.
template <typename T, std::size_t N>
T pick(Rng& rng, const std::array<T, N>& items) {
  return items[static_cast<std::size_t>(uniform(rng, 0, static_cast<int64_t>(N) - 1))];
}

// ---------------------------------------------------------------------------
// The model: an expression as terms of factors, each matrix with its values.

struct Mat {
  // Dimensions may be zero or negative. The product decides what is stored: a -2 x -3 matrix
  // carries six values, while -2 x 3 and 0 x 3 carry none.
  int32_t rows = 0;
  int32_t cols = 0;
  std::vector<int64_t> values;  // rows * cols of them when that is positive
};

// Factors are multiplied from left to right. In a valid expression the columns of one factor equal
// the rows of the next, and the term has the rows of its first factor and the columns of its last.
struct Term {
  char op = 0;  // '+' or '-' before it; 0 for the first term
  std::vector<Mat> factors;
};

// CANONICAL puts rows and operators on lines of their own, ONE_LINE uses single spaces, RANDOM
// mixes whitespace, and COMPACT drops separators where the text still splits without them.
enum class Layout { CANONICAL, ONE_LINE, RANDOM, COMPACT };
// The kind is drawn once for a case. MIXED is the exception: value() then draws one of the other
// five kinds anew for each number.
enum class Values { SMALL, MEDIUM, FULL, EDGE, DIGITS, MIXED };

// Fixed for a case before its expression is built. The percent fields are chances out of 100 and
// the permille fields chances out of 1000; at 0 the feature is off.
struct Style {
  Layout layout = Layout::CANONICAL;
  Values values = Values::SMALL;
  int plus_percent = 0;         // non-negative integers written with '+'
  int zeros_percent = 0;        // integers with a few leading zeros
  int long_zeros_permille = 0;  // integers with a long run of leading zeros
  int long_ws_permille = 0;     // separators that are a long whitespace run
  int glue_percent = 0;         // separators left out where the text allows it
  bool crlf_rows = false;
  bool leading_ws = false;
};

// Passed to nearly every builder below. It refers to the engine and the case without owning them,
// so both must outlive it; the style is its own copy, and build_small changes the layout there
// without touching anything else.
struct Gen {
  Rng& rng;
  Case& c;
  Style style;
};

// Setting a rule twice is harmless. Nothing in the generator clears a mark, so the set records
// what was put in while the case was built, even if a later fault cuts or replaces that part.
void mark(Gen& g, Rule r) { g.c.rules.set(static_cast<std::size_t>(r)); }

// ---------------------------------------------------------------------------
// Values and their text.

int64_t edge_value(Rng& rng) {
  // Besides the int32 limits, these sit around powers of ten and two and at the square root of the
  // range: 46340 squared is 2147395600 and fits an int32_t, 46341 squared is 2147488281 and does
  // not. 214748364 is the largest int32 divided by ten, where adding one more digit may overflow.
  static constexpr std::array<int64_t, 34> edges = {
      INT32_LO, INT32_LO + 1, INT32_HI, INT32_HI - 1, 0,          1,          -1,         9,           10,
      -10,      99,           100,      -100,         999999999,  1000000000, -999999999, -1000000000, 65535,
      65536,    -65536,       46340,    46341,        -46341,     1 << 30,    -(1 << 30), 2147483600,  -2147483600,
      1 << 16,  32767,        -32768,   214748364,    -214748364, 2000000000, -2000000000};
  return pick(rng, edges);
}

// Draws the number of digits first, so short and long numbers are equally common; a uniform draw
// over the int32 range would give nearly all numbers nine or ten digits.
int64_t digits_value(Rng& rng) {
  const int64_t length = uniform(rng, 1, 10);
  // A leading 0 is allowed for a one-digit number only; a longer one would otherwise come out
  // shorter than its drawn length.
  int64_t v = uniform(rng, length == 1 ? 0 : 1, 9);
  for (int64_t i = 1; i < length; i++) v = v * 10 + uniform(rng, 0, 9);
  const bool negative = chance(rng, 50);
  // Ten digits can reach 9999999999, so the result is cut to the int32 range: 9876543210 becomes
  // 2147483647, or -2147483648 when negative. Most ten-digit draws end on a limit this way.
  if (negative) return std::max(-v, INT32_LO);
  return std::min(v, INT32_HI);
}

int64_t value(Gen& g) {
  Values kind = g.style.values;
  if (kind == Values::MIXED) {
    static constexpr std::array<Values, 5> kinds = {Values::SMALL, Values::MEDIUM, Values::FULL, Values::EDGE,
                                                    Values::DIGITS};
    // The list leaves out MIXED itself, so the kind is a concrete one after this line.
    kind = pick(g.rng, kinds);
  }
  switch (kind) {
    case Values::SMALL: return uniform(g.rng, -9, 9);
    case Values::MEDIUM: return uniform(g.rng, -99999, 99999);
    case Values::FULL: return uniform(g.rng, INT32_LO, INT32_HI);
    case Values::EDGE: return edge_value(g.rng);
    case Values::DIGITS:
    // MIXED cannot arrive here but is listed so the switch names every kind; it would be treated
    // like DIGITS by the return below.
    case Values::MIXED: break;
  }
  return digits_value(g.rng);
}

// Returns the zeros to put between sign and digits, often none. The long run is tried first and
// returns at once, so a number gets a long run or a short one, not both.
std::string zeros(Gen& g) {
  // The test against 0 comes first so that a style without long runs makes no draw here.
  if (g.style.long_zeros_permille > 0 && uniform(g.rng, 0, 999) < g.style.long_zeros_permille) {
    static constexpr std::array<int64_t, 14> runs = {9, 10, 11, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 300};
    mark(g, LONG_ZERO_RUN);
    // Seven in ten runs take a length from the list, the rest any length from 1 to 1000.
    const int64_t n = chance(g.rng, 70) ? pick(g.rng, runs) : uniform(g.rng, 1, 1000);
    return std::string(static_cast<std::size_t>(n), '0');
  }
  // This chance is reached only when no long run was chosen; it adds one to three zeros, so 7 may
  // be written 0007.
  if (g.style.zeros_percent > 0 && chance(g.rng, g.style.zeros_percent)) {
    mark(g, LEADING_ZEROS);
    return std::string(static_cast<std::size_t>(uniform(g.rng, 1, 3)), '0');
  }
  return {};
}

// The text of v: its digits, a sign where needed or wanted, maybe leading zeros.
std::string format_int(Gen& g, int64_t v) {
  // Marks the two int32 limits however they came about, whether drawn uniformly, taken from the
  // edge list or cut to range by digits_value.
  if (v == INT32_LO || v == INT32_HI) mark(g, INT32_LIMITS);
  std::string sign;
  if (v < 0) {
    sign = "-";
  } else if (v == 0 && chance(g.rng, 3)) {
    // Three percent of zeros are written -0 whatever the style, since a sign before zero must not
    // change the value. Such a zero gets no plus sign, because the branches exclude each other.
    sign = "-";
    mark(g, MINUS_ZERO);
  } else if (g.style.plus_percent > 0 && chance(g.rng, g.style.plus_percent)) {
    sign = "+";
    mark(g, PLUS_SIGN);
  }
  // The zeros go after the sign: -7 with two zeros becomes -007. Negating in 64 bits also works
  // for -2147483648, whose digits are 2147483648.
  return sign + zeros(g) + std::to_string(v < 0 ? -v : v);
}

// ---------------------------------------------------------------------------
// Shapes.

int32_t small_dim(Gen& g) {
  // Out of 100 draws about 55 give 1 to 3, 15 give 4 to 8, 5 give 9 to 16, 12 give zero and 13
  // give -1 to -3. A quarter of the sides are therefore not positive, which is valid input.
  const int64_t r = uniform(g.rng, 0, 99);
  int64_t d = 0;
  if (r < 55) {
    d = uniform(g.rng, 1, 3);
  } else if (r < 70) {
    d = uniform(g.rng, 4, 8);
  } else if (r < 75) {
    d = uniform(g.rng, 9, 16);
  } else if (r < 87) {
    d = 0;
  } else {
    d = -uniform(g.rng, 1, 3);
  }
  return static_cast<int32_t>(d);
}

// Draws again until the side differs. small_dim can return many values, so the loop ends after a
// few rounds for any d, and at once when d is outside its range of -3 to 16.
int32_t different_dim(Gen& g, int32_t d) {
  for (;;) {
    const int32_t e = small_dim(g);
    if (e != d) return e;
  }
}

// A side of a large matrix: every size up to 300, with extra weight near
// multiples of 8 and on the smallest sizes, where vector loops and blocks end.
int32_t large_dim(Gen& g) {
  const int64_t r = uniform(g.rng, 0, 99);
  int64_t d = 0;
  if (r < 40) {
    d = uniform(g.rng, 1, 300);
  } else if (r < 65) {
    // Gives a multiple of 8 or a direct neighbour of one, from 7 to 297: 8 * 4 with -1, 0 or 1 is
    // 31, 32 or 33.
    d = 8 * uniform(g.rng, 1, 37) + uniform(g.rng, -1, 1);
  } else if (r < 80) {
    d = uniform(g.rng, 1, 8);
  } else {
    d = uniform(g.rng, 9, 64);
  }
  // The branches above already stay within 1 to 300; the clamp keeps that range, on which the work
  // limits of large_expression rest, if one of them is changed.
  return static_cast<int32_t>(std::clamp<int64_t>(d, 1, 300));
}

// Fills in the values at once, so a caller must keep a positive rows * cols small enough to store.
// Huge sides are fine as long as the product is zero or negative.
Mat make_matrix(Gen& g, int32_t rows, int32_t cols) {
  Mat m;
  m.rows = rows;
  m.cols = cols;
  if (rows == 0 || cols == 0) mark(g, ZERO_DIMENSION);
  // Holds when exactly one side is negative. A -2 x 0 matrix counts as having both a zero and a
  // negative dimension.
  if ((rows < 0) != (cols < 0)) mark(g, NEGATIVE_DIMENSION);
  if (rows < 0 && cols < 0) mark(g, BOTH_NEGATIVE);
  // Multiplied in 64 bits because huge_expression passes sides near the int32 limits. A count of
  // zero or less makes the loop below store nothing.
  const int64_t count = int64_t{rows} * int64_t{cols};
  if (std::max(rows, cols) >= 64 && count > 0) mark(g, LARGE_MATRIX);
  for (int64_t i = 0; i < count; i++) m.values.push_back(value(g));
  return m;
}

// A product chain of factors from rows x d1, d1 x d2, ... to ... x cols.
Term make_chain(Gen& g, int32_t rows, int32_t cols, int factors) {
  Term t;
  int32_t left = rows;
  for (int i = 0; i < factors; i++) {
    // Inner sides are free and may be zero or negative; the last factor must end in the requested
    // columns. Three factors from 2 to 5 become 2 x a, a x b and b x 5.
    const int32_t right = i + 1 == factors ? cols : small_dim(g);
    if (i + 1 < factors && right <= 0) mark(g, NONPOSITIVE_INNER);
    t.factors.push_back(make_matrix(g, left, right));
    // Carrying the side over is what makes neighbouring factors fit.
    left = right;
  }
  return t;
}

// Of 100 terms about 60 are a single matrix, 25 a product of two, 10 of three, and 5 of four to
// six.
int chain_length(Gen& g) {
  const int64_t r = uniform(g.rng, 0, 99);
  if (r < 60) return 1;
  if (r < 85) return 2;
  if (r < 95) return 3;
  return static_cast<int>(uniform(g.rng, 4, 6));
}

// A quarter of expressions have one term and almost half have two to four. Two in a hundred have
// 100 to 400, which small_expression then keeps cheap.
int term_count(Gen& g) {
  const int64_t r = uniform(g.rng, 0, 99);
  if (r < 25) return 1;
  if (r < 70) return static_cast<int>(uniform(g.rng, 2, 4));
  if (r < 90) return static_cast<int>(uniform(g.rng, 5, 9));
  if (r < 98) return static_cast<int>(uniform(g.rng, 10, 40));
  return static_cast<int>(uniform(g.rng, 100, 400));
}

char sum_operator(Gen& g) { return chance(g.rng, 50) ? '+' : '-'; }

// Reads the rules off the finished model, so call it after shape faults are in place and before
// item faults. Operators put in by an item fault are not counted as sums or products.
void mark_structure(Gen& g, const std::vector<Term>& terms) {
  bool product = false;
  for (const Term& t : terms) {
    if (t.factors.size() >= 2) product = true;
    if (t.factors.size() >= 4) mark(g, LONG_CHAIN);
    if (t.op == '+') mark(g, SUM);
    if (t.op == '-') mark(g, DIFFERENCE);
  }
  if (product) mark(g, PRODUCT);
  if (product && terms.size() >= 2) mark(g, MIXED_PRECEDENCE);
  if (terms.size() >= 10) mark(g, LONG_SUM);
  if (terms.size() == 1 && terms[0].factors.size() == 1) mark(g, SINGLE_MATRIX);
}

// A valid expression of small matrices. min_terms and the chain minimums
// leave room for a fault to be put in.
std::vector<Term> small_expression(Gen& g, int min_terms, int min_first_chain, int min_last_chain) {
  // The minimum can only raise the count. A sum mismatch asks for three terms and a doubled
  // operator for two, so that the place for the fault exists.
  int terms = std::max(term_count(g), min_terms);
  int32_t rows = small_dim(g);
  int32_t cols = small_dim(g);
  // Six is the longest chain chain_length returns, so this cap has an effect only after the branch
  // below lowers it.
  int longest_chain = 6;
  // More than 40 terms come only from the 100 to 400 range of term_count. Such sums get sides of 1
  // or 2 and at most two factors a term.
  if (terms > 40) {  // keep long sums cheap
    rows = static_cast<int32_t>(uniform(g.rng, 1, 2));
    cols = static_cast<int32_t>(uniform(g.rng, 1, 2));
    longest_chain = 2;
  }
  std::vector<Term> out;
  for (int i = 0; i < terms; i++) {
    int length = std::min(chain_length(g), longest_chain);
    // The minimums are applied after the cap and so win over it. With a single term both apply to
    // it, because it is first and last at once.
    if (i == 0) length = std::max(length, min_first_chain);
    if (i + 1 == terms) length = std::max(length, min_last_chain);
    Term t = make_chain(g, rows, cols, length);
    // The first term must keep 0, which makes flatten write no operator before it.
    t.op = i == 0 ? 0 : sum_operator(g);
    out.push_back(std::move(t));
  }
  return out;
}

// Dimensions far too big for their elements to be written, on matrices that
// have none, alone and in products whose result has none either.
std::vector<Term> huge_expression(Gen& g) {
  // The product of two such sides does not fit 32 bits: 65536 x 65536 is 2^32, which wraps to 0.
  // The matrices built from them must therefore have another side of zero or less, so that nothing
  // is stored.
  static constexpr std::array<int32_t, 6> huge = {65536, 46341, 1000000, 1073741824, 2000000000, 2147483647};
  mark(g, HUGE_DIMENSIONS);
  const int32_t h = pick(g.rng, huge);
  std::vector<Term> out;
  Term t;
  switch (uniform(g.rng, 0, 4)) {
    case 0: {  // 0 x h, maybe plus another
      t.factors.push_back(make_matrix(g, 0, h));
      out.push_back(std::move(t));
      if (chance(g.rng, 50)) {
        Term u;
        u.op = sum_operator(g);
        u.factors.push_back(make_matrix(g, 0, h));
        out.push_back(std::move(u));
      }
      break;
    }
    case 1: {  // -k x h
      // One negative side makes the count negative, so even -2000000000 x 2147483647 has no
      // elements to write.
      t.factors.push_back(make_matrix(g, static_cast<int32_t>(-uniform(g.rng, 1, 2000000000)), h));
      out.push_back(std::move(t));
      break;
    }
    case 2: {  // 0 x h times h x c, c <= 0: a product with no rows
      t.factors.push_back(make_matrix(g, 0, h));
      // The second factor has h rows and no positive column count, so it stores nothing either.
      // The product is 0 x c, a valid result shape.
      t.factors.push_back(make_matrix(g, h, static_cast<int32_t>(uniform(g.rng, -3, 0))));
      out.push_back(std::move(t));
      break;
    }
    case 3: {  // many rows without columns: a result of empty lines longer than any output buffer
      mark(g, MANY_EMPTY_ROWS);
      const auto rows = static_cast<int32_t>(uniform(g.rng, 100000, 300000));
      const int32_t cols = chance(g.rng, 20) ? INT32_MIN : static_cast<int32_t>(uniform(g.rng, -3, 0));
      if (chance(g.rng, 50)) {
        t.factors.push_back(make_matrix(g, rows, cols));
      } else {  // rows x inner times inner x cols, inner <= 0
        // With INT32_MIN columns the inner side must be 0. An inner side of -3 would make the
        // second factor's count 3 * 2147483648, more than six billion values to store. For columns
        // of -3 to 0 the second factor has at most nine.
        const int32_t inner = cols == INT32_MIN ? 0 : static_cast<int32_t>(uniform(g.rng, -3, 0));
        mark(g, NONPOSITIVE_INNER);
        t.factors.push_back(make_matrix(g, rows, inner));
        t.factors.push_back(make_matrix(g, inner, cols));
      }
      out.push_back(std::move(t));
      // Both forms of the first term have the shape rows x cols, so this matrix can be added to or
      // subtracted from either.
      Term u;
      u.op = sum_operator(g);
      u.factors.push_back(make_matrix(g, rows, cols));
      out.push_back(std::move(u));
      break;
    }
    // The two factors hold nothing, but the second term has two negative sides and so a positive
    // count: -2 x -3 writes six elements. The product has the same -k x -m shape, which keeps the
    // sum valid.
    default: {  // -k x h times h x -m, plus a -k x -m matrix with its k * m hidden elements
      const auto k = static_cast<int32_t>(uniform(g.rng, 1, 3));
      const auto m = static_cast<int32_t>(uniform(g.rng, 1, 3));
      t.factors.push_back(make_matrix(g, -k, h));
      t.factors.push_back(make_matrix(g, h, -m));
      out.push_back(std::move(t));
      Term u;
      u.op = sum_operator(g);
      u.factors.push_back(make_matrix(g, -k, -m));
      out.push_back(std::move(u));
      break;
    }
  }
  return out;
}

// A valid expression with large matrices: sides up to 300, products of up to
// a few million multiply-adds.
std::vector<Term> large_expression(Gen& g) {
  std::vector<Term> out;
  // About 40 in 100 are products, 25 sums, 15 chains of three and 20 single matrices. The sides
  // are positive throughout, so every matrix here has at least one element; build_large relies on
  // that when it damages the last one.
  const int64_t kind = uniform(g.rng, 0, 99);
  if (kind < 40) {  // a product, maybe plus or minus a matrix of its shape
    int32_t m = 1;
    int32_t k = 1;
    int32_t n = 1;
    if (kind < 30) {
      // The budget counts multiply-adds, m * k * n. Three sides of 300 would cost 27 million,
      // above either budget.
      const int64_t work = chance(g.rng, 70) ? 2500000 : 9000000;
      // Up to twenty redraws look for sides within the budget, which keeps the shapes natural. If
      // none fits, the loop after it halves the larger of m and n until the product does, leaving
      // k as drawn.
      for (int attempt = 0; attempt < 20; attempt++) {
        m = large_dim(g);
        k = large_dim(g);
        n = large_dim(g);
        if (int64_t{m} * k * n <= work) break;
      }
      while (int64_t{m} * k * n > work) (m >= n ? m : n) /= 2;
    } else {
      // Long inner dimensions or wide results, just past the cache blocks
      // of the kernels (blocks of 256, 512, 1024 or 2048), narrow elsewhere.
      static constexpr std::array<int64_t, 4> blocks = {256, 512, 1024, 2048};
      // Lands within 3 of a block size, or of twice that size one time in five: 512 may become 509
      // to 515, or 1021 to 1027.
      const int64_t edge = pick(g.rng, blocks) * (chance(g.rng, 80) ? 1 : 2) + uniform(g.rng, -3, 3);
      // As inner side the edge is limited to 1100, so the largest product here is 40 x 1027 x 64,
      // about 2.6 million multiply-adds.
      if (chance(g.rng, 50) && edge <= 1100) {
        k = static_cast<int32_t>(edge);
        m = static_cast<int32_t>(uniform(g.rng, 1, 40));
        n = static_cast<int32_t>(uniform(g.rng, 1, 64));
      } else {
        // Wide results take the remaining edges. Those near 2048 are used as drawn, larger ones
        // are cut to 2100, which keeps the work near 2.5 million.
        n = static_cast<int32_t>(std::min<int64_t>(edge, 2100));
        m = static_cast<int32_t>(uniform(g.rng, 1, 30));
        k = static_cast<int32_t>(uniform(g.rng, 1, 40));
      }
    }
    if (kind >= 30) mark(g, BLOCK_EDGE);
    Term t;
    t.factors.push_back(make_matrix(g, m, k));
    t.factors.push_back(make_matrix(g, k, n));
    out.push_back(std::move(t));
    if (chance(g.rng, 40)) {
      Term u;
      u.op = sum_operator(g);
      // The product is m x n, so the extra matrix must have that shape for the sum to be valid.
      u.factors.push_back(make_matrix(g, m, n));
      out.push_back(std::move(u));
    }
  } else if (kind < 65) {  // a sum of a few matrices
    // Sides are halved, the larger first, until a matrix has at most 40000 elements: 300 x 300
    // becomes 150 x 300 and then 150 x 150.
    int32_t m = large_dim(g);
    int32_t n = large_dim(g);
    while (int64_t{m} * n > 40000) (m >= n ? m : n) /= 2;
    const auto terms = static_cast<int>(uniform(g.rng, 2, 4));
    for (int i = 0; i < terms; i++) {
      Term t;
      t.op = i == 0 ? 0 : sum_operator(g);
      t.factors.push_back(make_matrix(g, m, n));
      out.push_back(std::move(t));
    }
  } else if (kind < 80) {  // a chain of three
    // Four sides describe three factors: d[0] x d[1], d[1] x d[2] and d[2] x d[3]. The cost below
    // is that of multiplying from left to right.
    std::array<int32_t, 4> d{};
    for (int attempt = 0; attempt < 20; attempt++) {
      for (int32_t& x : d) x = static_cast<int32_t>(std::min<int64_t>(large_dim(g), 160));
      if (int64_t{d[0]} * d[1] * d[2] + int64_t{d[0]} * d[2] * d[3] <= 2000000) break;
    }
    // Runs when twenty redraws found nothing cheap enough. Halving the largest side, four sides of
    // 160 become 80, 80, 80 and 160, whose cost of 1536000 is within the limit. No side drops
    // below 1.
    while (int64_t{d[0]} * d[1] * d[2] + int64_t{d[0]} * d[2] * d[3] > 2000000) {
      int32_t& biggest = *std::max_element(d.begin(), d.end());
      biggest = std::max(1, biggest / 2);
    }
    Term t;
    for (int i = 0; i < 3; i++)
      t.factors.push_back(make_matrix(g, d[static_cast<std::size_t>(i)], d[static_cast<std::size_t>(i) + 1]));
    out.push_back(std::move(t));
  } else {  // one matrix, read and written back
    int32_t m = large_dim(g);
    int32_t n = large_dim(g);
    while (int64_t{m} * n > 90000) (m >= n ? m : n) /= 2;
    Term t;
    t.factors.push_back(make_matrix(g, m, n));
    out.push_back(std::move(t));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Text: the model as a list of items, each with the kind of separator that
// may stand before it, then rendered in the case's layout.

enum class Sep {
  START,       // before the first item of the input
  DIMS,        // between the row and the column count
  AFTER_DIMS,  // between the column count and the first element
  IN_ROW,      // between two elements of a row
  ROW_BREAK,   // between the last element of a row and the first of the next
  BEFORE_OP,   // after a matrix, before an operator (spaces and line feeds only)
  AFTER_OP,    // after an operator, before a row count
};

// RAW is text put in by a fault, even when it looks like an integer or an operator. Later searches
// for integers or operators skip it, and it belongs to no matrix.
enum class Role { ROWS, COLS, ELEMENT, OPERATOR, RAW };

// One token and the kind of gap before it. The token's text is settled when the list is built; the
// gap is chosen in render, which needs that text to know whether it starts with a sign.
struct Item {
  Role role = Role::RAW;
  Sep sep = Sep::START;
  std::string text;
  int matrix = -1;  // index of the matrix an integer belongs to
  // Set on one item of each matrix: its last element, or its column count when it has no elements.
  // matrix_count and last_item_of find matrices by it, so code that removes the last item must
  // move the flag.
  bool last_of_matrix = false;
};

// Writes the terms in order, an operator before every matrix but the first. It draws signs and
// leading zeros as it goes, so calling it twice on one model can give different texts.
std::vector<Item> flatten(Gen& g, const std::vector<Term>& terms) {
  std::vector<Item> items;
  int index = 0;
  for (const Term& t : terms) {
    if (t.op != 0) items.push_back({Role::OPERATOR, Sep::BEFORE_OP, std::string(1, t.op), -1, false});
    for (std::size_t f = 0; f < t.factors.size(); f++) {
      const Mat& m = t.factors[f];
      if (f > 0) items.push_back({Role::OPERATOR, Sep::BEFORE_OP, "*", -1, false});
      // The list is empty just before the very first matrix, and that row count alone gets START;
      // later row counts follow an operator.
      items.push_back({Role::ROWS, items.empty() ? Sep::START : Sep::AFTER_OP, format_int(g, m.rows), index, false});
      items.push_back({Role::COLS, Sep::DIMS, format_int(g, m.cols), index, false});
      // Two negative sides still have rows to lay out: -2 x -3 breaks after every third element.
      // The absolute value is taken in 64 bits so that INT32_MIN has one, and the minimum of 1
      // keeps the remainder below from dividing by zero.
      const int64_t row_length = std::max<int64_t>(1, std::abs(int64_t{m.cols}));
      for (std::size_t i = 0; i < m.values.size(); i++) {
        const Sep sep =
            i == 0 ? Sep::AFTER_DIMS : (static_cast<int64_t>(i) % row_length == 0 ? Sep::ROW_BREAK : Sep::IN_ROW);
        items.push_back({Role::ELEMENT, sep, format_int(g, m.values[i]), index, false});
      }
      // Runs after the elements are added, so it marks the last element, or the column count if
      // there were none.
      items.back().last_of_matrix = true;
      index++;
    }
  }
  return items;
}

// The six bytes that count as whitespace in the C locale, each equally likely in any_whitespace.
constexpr std::array<char, 6> WHITESPACE = {' ', '\t', '\n', '\r', '\v', '\f'};

// The default stands for form feed. That holds because the callers pass in only separators made of
// these six bytes.
void mark_whitespace(Gen& g, char c) {
  switch (c) {
    case ' ': mark(g, WS_SPACE); break;
    case '\t': mark(g, WS_TAB); break;
    case '\n': mark(g, WS_LF); break;
    case '\r': mark(g, WS_CR); break;
    case '\v': mark(g, WS_VT); break;
    default: mark(g, WS_FF); break;
  }
}

// A run of whitespace of any kind, of length lo..hi (or a long one now and then).
std::string any_whitespace(Gen& g, int64_t lo, int64_t hi) {
  // A long run replaces the requested length with 10 to 80 bytes. The result is empty only if the
  // caller allows lo to be 0.
  if (g.style.long_ws_permille > 0 && uniform(g.rng, 0, 999) < g.style.long_ws_permille) {
    mark(g, LONG_WS_RUN);
    lo = 10;
    hi = 80;
  }
  std::string s;
  const int64_t n = uniform(g.rng, lo, hi);
  for (int64_t i = 0; i < n; i++) s += pick(g.rng, WHITESPACE);
  return s;
}

// A run of spaces and line feeds, the only bytes allowed after a matrix.
std::string space_or_lf(Gen& g, int64_t lo, int64_t hi) {
  std::string s;
  int64_t n = uniform(g.rng, lo, hi);
  if (g.style.long_ws_permille > 0 && uniform(g.rng, 0, 999) < g.style.long_ws_permille) {
    mark(g, LONG_WS_RUN);
    n = uniform(g.rng, 10, 80);
  }
  for (int64_t i = 0; i < n; i++) s += chance(g.rng, 50) ? ' ' : '\n';
  return s;
}

// The emptiness test must come first, because an empty view has no text[0] to read.
bool starts_with_sign(std::string_view text) { return !text.empty() && (text[0] == '+' || text[0] == '-'); }

// The separator between two integers of one matrix, the next being `next`.
std::string inside_separator(Gen& g, Sep sep, std::string_view next) {
  // Two integers can stand without a gap only if the second has a sign: 5 and -3 give 5-3, which
  // still splits in two, while 5 and 3 would merge into 53. In the other cases below the separator
  // has at least one byte.
  const bool may_glue = starts_with_sign(next);
  if (may_glue && g.style.glue_percent > 0 && chance(g.rng, g.style.glue_percent)) {
    mark(g, SIGN_GLUED);
    return {};
  }
  std::string s;
  switch (g.style.layout) {
    case Layout::CANONICAL:
      // Column counts and rows end their line in this layout; the gap between the two dimensions
      // and between elements of a row is one space.
      if (sep == Sep::AFTER_DIMS || sep == Sep::ROW_BREAK) {
        s = g.style.crlf_rows ? "\r\n" : "\n";
        if (g.style.crlf_rows) mark(g, CRLF_ROWS);
      } else {
        s = " ";
      }
      break;
    case Layout::ONE_LINE: s = " "; break;
    case Layout::RANDOM: s = any_whitespace(g, 1, 3); break;
    case Layout::COMPACT: s = " "; break;
  }
  for (char c : s) mark_whitespace(g, c);
  return s;
}

// May return nothing, since an operator ends the number before it without help. No other
// whitespace is used, because a tab or carriage return here would make valid input invalid.
std::string before_operator(Gen& g) {
  std::string s;
  switch (g.style.layout) {
    case Layout::CANONICAL: s = "\n"; break;
    case Layout::ONE_LINE: s = " "; break;
    case Layout::RANDOM: s = space_or_lf(g, 0, 3); break;
    case Layout::COMPACT: s = chance(g.rng, 80) ? "" : " "; break;
  }
  if (s.empty()) mark(g, OPERATOR_GLUED);
  if (s.find(' ') != std::string::npos) mark(g, AFTER_SPACE);
  if (s.find('\n') != std::string::npos) mark(g, AFTER_LF);
  return s;
}

// An empty gap is valid because the matrix before is complete: the first sign is the operator and
// a second one belongs to the row count, as in +-2 3.
std::string after_operator(Gen& g, std::string_view next) {
  std::string s;
  switch (g.style.layout) {
    case Layout::CANONICAL: s = "\n"; break;
    case Layout::ONE_LINE: s = " "; break;
    case Layout::RANDOM: s = chance(g.rng, 20) ? "" : any_whitespace(g, 1, 3); break;
    case Layout::COMPACT: s = ""; break;
  }
  if (s.empty()) mark(g, NO_WS_AFTER_OPERATOR);
  if (s.empty() && starts_with_sign(next)) mark(g, SIGN_AFTER_OPERATOR);
  for (char c : s) {
    mark_whitespace(g, c);
    // Space and line feed are allowed on both sides of an operator; the other four kinds only
    // after it, which is what this rule records.
    if (c != ' ' && c != '\n') mark(g, WS_AFTER_OPERATOR);
  }
  return s;
}

// What follows the last matrix obeys the same limit as before an operator: spaces and line feeds,
// or nothing.
std::string at_end(Gen& g) {
  std::string s;
  switch (g.style.layout) {
    case Layout::CANONICAL: s = "\n"; break;
    case Layout::ONE_LINE: s = chance(g.rng, 50) ? "\n" : ""; break;
    case Layout::RANDOM: s = space_or_lf(g, 0, 4); break;
    case Layout::COMPACT: s = ""; break;
  }
  if (s.empty()) mark(g, NO_FINAL_NEWLINE);
  // A single line feed is the ordinary ending and is not marked; two or more bytes, or one space,
  // are.
  if (s.size() > 1 || s == " ") mark(g, TRAILING_WS);
  return s;
}

// Writes the separator of an item and then its text, so an item inserted by a fault brings its own
// gap and the items after it keep theirs.
std::string render(Gen& g, const std::vector<Item>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); i++) {
    const Item& it = items[i];
    switch (it.sep) {
      case Sep::START:
        if (g.style.leading_ws) {
          mark(g, LEADING_WS);
          out += any_whitespace(g, 1, 4);
        }
        // The role test leaves out a fault's operator placed at the start, which may also begin
        // with a sign but is no dimension.
        if (it.role == Role::ROWS && starts_with_sign(it.text)) mark(g, SIGNED_FIRST_DIMENSION);
        break;
      case Sep::BEFORE_OP: out += before_operator(g); break;
      case Sep::AFTER_OP: out += after_operator(g, it.text); break;
      case Sep::DIMS:
      case Sep::AFTER_DIMS:
      case Sep::IN_ROW:
      case Sep::ROW_BREAK: out += inside_separator(g, it.sep, it.text); break;
    }
    out += it.text;
  }
  out += at_end(g);
  return out;
}

// Draws the style of a case before anything else of it is built. Most features are off in most
// cases, so that a failure tends to involve few of them.
Style pick_style(Rng& rng, bool large) {
  Style s;
  const int64_t layout = uniform(rng, 0, 99);
  s.layout = layout < 35   ? Layout::CANONICAL
             : layout < 50 ? Layout::ONE_LINE
             : layout < 85 ? Layout::RANDOM
                           : Layout::COMPACT;
  static constexpr std::array<Values, 6> values = {Values::SMALL, Values::MEDIUM, Values::FULL,
                                                   Values::EDGE,  Values::DIGITS, Values::MIXED};
  s.values = pick(rng, values);
  if (chance(rng, 25)) s.plus_percent = static_cast<int>(uniform(rng, 1, 50));
  if (chance(rng, 25)) s.zeros_percent = static_cast<int>(uniform(rng, 1, 50));
  // Large cases use 2 in 1000, because the chance applies to each number: 90000 elements still get
  // about 180 long runs. At 200 in 1000 the input would swell with zeros. The next line does the
  // same for whitespace.
  if (chance(rng, 10)) s.long_zeros_permille = large ? 2 : static_cast<int>(uniform(rng, 10, 200));
  if (chance(rng, 10)) s.long_ws_permille = large ? 2 : static_cast<int>(uniform(rng, 10, 200));
  // The gluing chance matters for integers written with a sign; inside_separator ignores it for
  // the rest.
  s.glue_percent = s.layout == Layout::COMPACT ? 90 : (chance(rng, 30) ? static_cast<int>(uniform(rng, 5, 50)) : 0);
  // inside_separator reads this flag only in the CANONICAL layout, so it stays off elsewhere.
  s.crlf_rows = s.layout == Layout::CANONICAL && chance(rng, 15);
  s.leading_ws = chance(rng, 15);
  return s;
}

// ---------------------------------------------------------------------------
// Faults.

enum class Fault {
  // Where a fault is put in depends on its kind: mismatches when the model is built, CRLF_FILE,
  // TRUNCATED and CORRUPTED in the rendered text, EMPTY and HUGE_SHORT as an input of their own,
  // the rest in the item list. A new kind needs a branch at one of these places.
  BAD_AFTER,
  CRLF_FILE,
  NUL_INSIDE,
  LETTER_INSIDE,
  OUT_OF_RANGE,
  MISSING,
  SURPLUS,
  SUM_MISMATCH,
  PRODUCT_MISMATCH,
  EMPTY,
  LEADING_OPERATOR,
  TRAILING_OPERATOR,
  DOUBLED_OPERATOR,
  LONE_SIGN,
  TRUNCATED,
  CORRUPTED,
  HUGE_SHORT,
  // Must stay last: build_invalid draws a kind from 0 to COUNT - 1.
  COUNT
};

// n must be at least 1; for an empty container the range would run from 0 to -1.
std::size_t random_index(Rng& rng, std::size_t n) {
  return static_cast<std::size_t>(uniform(rng, 0, static_cast<int64_t>(n) - 1));
}

// Index of a random integer item (any role but operators and raw bytes).
std::size_t random_integer(Gen& g, const std::vector<Item>& items) {
  // Ends because each matrix contributes at least its two dimensions, so an integer is there to be
  // found, and dimensions and elements are equally likely item for item.
  for (;;) {
    const std::size_t i = random_index(g.rng, items.size());
    if (items[i].role != Role::OPERATOR && items[i].role != Role::RAW) return i;
  }
}

std::size_t matrix_count(const std::vector<Item>& items) {
  std::size_t n = 0;
  for (const Item& it : items) n += it.last_of_matrix ? 1 : 0;
  return n;
}

// Index of the last item of matrix `m`.
std::size_t last_item_of(const std::vector<Item>& items, std::size_t m) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < items.size(); i++) {
    // The counter advances only on flagged items, as the right side of the test is not evaluated
    // otherwise. For m = 0 the first flagged item is returned.
    if (items[i].last_of_matrix && seen++ == m) return i;
  }
  return items.size() - 1;
}

std::string out_of_range_text(Gen& g) {
  // Some of these look harmless if overflow goes unnoticed: 4294967297 wraps to 1 in 32 bits and
  // 18446744073709551617 wraps to 1 in 64. Others are one past a limit, or have leading zeros that
  // make the length misleading.
  static constexpr std::array<std::string_view, 20> texts = {"2147483648",
                                                             "-2147483649",
                                                             "+2147483648",
                                                             "4294967296",
                                                             "4294967295",
                                                             "-4294967296",
                                                             "4294967297",
                                                             "9999999999",
                                                             "10000000000",
                                                             "-10000000000",
                                                             "21474836470",
                                                             "-21474836480",
                                                             "18446744073709551616",
                                                             "18446744073709551617",
                                                             "-9223372036854775808",
                                                             "9223372036854775807",
                                                             "99999999999999999999999999",
                                                             "00002147483648",
                                                             "-0002147483649",
                                                             "12345678901"};
  std::string s(pick(g.rng, texts));
  // Extra zeros go behind the sign, so -2147483649 may become -0002147483649 and is still out of
  // range.
  if (chance(g.rng, 10))
    s.insert(starts_with_sign(s) ? 1 : 0, std::string(static_cast<std::size_t>(uniform(g.rng, 1, 40)), '0'));
  return s;
}

char bad_byte_after(Gen& g) {
  // The six kinds are equally likely. Tab, carriage return, vertical tab and form feed are fine
  // inside a matrix and after an operator, and wrong only in this place.
  switch (uniform(g.rng, 0, 5)) {
    case 0: mark(g, BAD_AFTER_TAB); return '\t';
    case 1: mark(g, BAD_AFTER_CR); return '\r';
    case 2: mark(g, BAD_AFTER_NUL); return '\0';
    case 3: {
      mark(g, BAD_AFTER_LETTER);
      static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
      return letters[random_index(g.rng, letters.size())];
    }
    case 4: mark(g, BAD_AFTER_VT_FF); return chance(g.rng, 50) ? '\v' : '\f';
    default: {
      mark(g, BAD_AFTER_OTHER);
      // Holds no digit, operator or whitespace, since those could turn the fault into valid input.
      static constexpr std::string_view others = "/.,;:=()[]{}#!?~^%&|<>@$_\"'`\\";
      if (chance(g.rng, 70)) return others[random_index(g.rng, others.size())];
      static constexpr std::array<int64_t, 8> bytes = {0x01, 0x08, 0x0e, 0x1f, 0x7f, 0x80, 0xa0, 0xff};
      return static_cast<char>(pick(g.rng, bytes));
    }
  }
}

// Puts `fault` into the case; returns the expectation it leaves.
Expect apply_item_fault(Gen& g, Fault fault, std::vector<Item>& items) {
  switch (fault) {
    case Fault::BAD_AFTER: {
      // The byte goes directly behind the last item of a random matrix. With the BEFORE_OP gap it
      // may follow spaces or line feeds, which are allowed there, and not just the number itself.
      const std::size_t m = random_index(g.rng, matrix_count(items));
      const std::size_t at = last_item_of(items, m) + 1;
      std::string text(1, bad_byte_after(g));
      if (text[0] == '\r' && chance(g.rng, 50)) text += '\n';
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), Item{Role::RAW, Sep::BEFORE_OP, text, -1, false});
      return Expect::INVALID;
    }
    case Fault::NUL_INSIDE: {
      mark(g, NUL_INSIDE);
      // The NUL takes the gap of the integer it precedes, and that integer keeps its own, so the
      // byte stands alone or next to a sign between two separators.
      const std::size_t at = random_integer(g, items);
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(at),
                   Item{Role::RAW, items[at].sep, std::string(1, '\0'), -1, false});
      return Expect::INVALID;
    }
    case Fault::LETTER_INSIDE: {
      mark(g, LETTER_INSIDE);
      static constexpr std::array<std::string_view, 10> texts = {"1a",  "x",  "1.5",   "1e3", "0x1F",
                                                                 "1,5", "Z9", "12b34", "-a",  "7_0"};
      // Only an integer is replaced, and every text here contains a byte that no integer may have,
      // so the input is invalid at whichever position it lands.
      items[random_integer(g, items)].text = std::string(pick(g.rng, texts));
      return Expect::INVALID;
    }
    case Fault::OUT_OF_RANGE: {
      const std::size_t at = random_integer(g, items);
      // The role says which rule applies; replacing the text leaves the role as it was.
      mark(g, items[at].role == Role::ELEMENT ? OUT_OF_RANGE_ELEMENT : OUT_OF_RANGE_DIMENSION);
      items[at].text = out_of_range_text(g);
      return Expect::INVALID;
    }
    case Fault::MISSING: {
      // A matrix with elements loses its last few.
      std::vector<std::size_t> ends;
      for (std::size_t i = 0; i < items.size(); i++) {
        // A matrix without elements ends in its column count and has nothing to lose, so it is
        // passed over.
        if (items[i].last_of_matrix && items[i].role == Role::ELEMENT) ends.push_back(i);
      }
      // With no elements anywhere nothing is changed or marked, and the input is still a correct
      // expression.
      if (ends.empty()) return Expect::VALID;
      const std::size_t end = ends[random_index(g.rng, ends.size())];
      std::size_t first = end;
      while (first > 0 && items[first - 1].role == Role::ELEMENT) first--;
      // Takes one to three elements, but no more than the matrix has. For a matrix of two
      // elements, end - first + 1 is 2 and the drop is 1 or 2.
      const auto drop =
          static_cast<std::size_t>(uniform(g.rng, 1, std::min<int64_t>(3, static_cast<int64_t>(end - first + 1))));
      const bool at_end_of_input = end + 1 == items.size();
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(end + 1 - drop),
                  items.begin() + static_cast<std::ptrdiff_t>(end + 1));
      // The item before the gap becomes the end of the matrix. If all its elements went, that is
      // the column count.
      items[end - drop].last_of_matrix = true;
      mark(g, at_end_of_input ? MISSING_ELEMENTS_END : MISSING_ELEMENTS_MIDDLE);
      // At the end of the input the reader runs out of elements, which is certain to fail. In the
      // middle a sign operator glued to the next row count can be read as a signed element, as in
      // 1 2-3 4, so the outcome depends on the numbers.
      return at_end_of_input ? Expect::INVALID : Expect::EITHER;
    }
    case Fault::SURPLUS: {
      mark(g, SURPLUS_ELEMENT);
      const std::size_t at = last_item_of(items, random_index(g.rng, matrix_count(items))) + 1;
      const std::string text = format_int(g, value(g));
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), Item{Role::RAW, Sep::IN_ROW, text, -1, false});
      // After a complete matrix an unsigned number stands where an operator is due and is wrong. A
      // signed one reads as an operator and the start of another matrix, which may happen to work
      // out.
      return starts_with_sign(text) ? Expect::EITHER : Expect::INVALID;
    }
    case Fault::LEADING_OPERATOR: {
      mark(g, LEADING_OPERATOR);
      // No text is a bare plus or minus: glued to the row count, as in +2 3, it would be a valid
      // sign and not a fault.
      static constexpr std::array<std::string_view, 12> texts = {"*",  "* ", "+ ", "- ", "+\t", "-\n",
                                                                 "++", "--", "+-", "-+", "*+",  "+\r"};
      // The old first item now follows an operator. Its START gap passes to the inserted item, so
      // leading whitespace is still written once, at the front.
      items.front().sep = Sep::AFTER_OP;
      items.insert(items.begin(), Item{Role::RAW, Sep::START, std::string(pick(g.rng, texts)), -1, false});
      return Expect::INVALID;
    }
    case Fault::TRAILING_OPERATOR: {
      mark(g, TRAILING_OPERATOR);
      static constexpr std::array<std::string_view, 3> ops = {"+", "-", "*"};
      items.push_back(Item{Role::OPERATOR, Sep::BEFORE_OP, std::string(pick(g.rng, ops)), -1, false});
      return Expect::INVALID;
    }
    case Fault::DOUBLED_OPERATOR: {
      mark(g, DOUBLED_OPERATOR);
      std::vector<std::size_t> ops;
      for (std::size_t i = 0; i < items.size(); i++) {
        if (items[i].role == Role::OPERATOR) ops.push_back(i);
      }
      // Needs at least one operator in the list, which is why build_small asks for two terms for
      // this fault.
      const std::size_t at = ops[random_index(g.rng, ops.size())] + 1;
      static constexpr std::array<std::string_view, 8> texts = {" *", "*", "\n* ", " + ", " - ", "- ", " +", "\t-"};
      const std::string text(pick(g.rng, texts));
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), Item{Role::RAW, Sep::AFTER_OP, text, -1, false});
      // A sign glued to the next row count is that count's sign.
      const bool certain = text.find('*') != std::string::npos || text.back() == ' ';
      // A star cannot be a sign, and a sign followed by a space belongs to no number. The texts
      // ending in a bare sign may be glued to the row count: + +2 3 is valid.
      return certain ? Expect::INVALID : Expect::EITHER;
    }
    case Fault::LONE_SIGN: {
      mark(g, LONE_SIGN);
      // A sign followed by something other than a digit. It replaces an integer, so it stands
      // where a number is required.
      static constexpr std::array<std::string_view, 6> texts = {"- ", "+ ", "-\n", "+\t", "-x", "+\r"};
      items[random_integer(g, items)].text = std::string(pick(g.rng, texts));
      return Expect::INVALID;
    }
    // Kinds applied to the rendered text also pass through here unchanged; build_small then takes
    // their expectation from text_fault.
    default: return Expect::EITHER;
  }
}

// Dimensions whose elements cannot all be there.
std::string huge_short_input(Gen& g) {
  mark(g, HUGE_DIMENSIONS_SHORT_INPUT);
  // Several element counts mislead 32-bit arithmetic: 65536 x 65536 wraps to 0, 46341 x 46341 is
  // just past the int32 limit, and 3 x 715827883 is 2147483649. Two negative sides call for as
  // many elements as two positive ones.
  static constexpr std::array<std::string_view, 10> dims = {"2000000000 2000000000",
                                                            "-2000000000 -2000000000",
                                                            "65536 65536",
                                                            "-65536 -65536",
                                                            "46341 46341",
                                                            "1 1073741824",
                                                            "1073741824 1",
                                                            "2147483647 2147483647",
                                                            "-2147483648 -2147483648",
                                                            "3 715827883"};
  std::string s(pick(g.rng, dims));
  // At most 20 elements follow, far fewer than any of the dimensions call for.
  const int64_t n = uniform(g.rng, 0, 20);
  for (int64_t i = 0; i < n; i++) {
    s += ' ';
    s += std::to_string(value(g));
  }
  switch (uniform(g.rng, 0, 3)) {
    case 0: s += "\n"; break;
    case 1: s += "\n+\n1 1\n5\n"; break;
    case 2: s = "2000000000 0\n+\n1 1\n5\n"; break;  // a size mismatch found before any row is printed
    // Puts a good 1 x 1 matrix and a star in front, so the huge dimensions are met as the second
    // factor.
    default: s.insert(0, "1 1\n5\n*\n"); break;
  }
  return s;
}

// Works on the finished text and changes it in place, with no knowledge of items. Truncation and
// corruption can leave a valid expression behind, so they return EITHER.
Expect text_fault(Gen& g, Fault fault, std::string& text) {
  switch (fault) {
    case Fault::CRLF_FILE: {
      mark(g, CRLF_FILE);
      std::string s;
      for (char c : text) {
        // Puts a carriage return before every line feed. Inside a matrix that is plain whitespace;
        // the fault is the one after the last matrix, so the text must contain a line feed there.
        if (c == '\n') s += '\r';
        s += c;
      }
      text = std::move(s);
      return Expect::INVALID;
    }
    case Fault::TRUNCATED: {
      mark(g, TRUNCATED);
      // The new length is below the old one, so at least one byte goes. If that was just trailing
      // whitespace, the input still means the same.
      if (!text.empty()) text.resize(random_index(g.rng, text.size()));
      return Expect::EITHER;
    }
    case Fault::CORRUPTED: {
      mark(g, CORRUPTED_BYTE);
      static constexpr std::string_view interesting = "0123456789+-* \n\t\r\v\fax.";
      // Six in ten bytes come from those that matter to the reader, which lead to more varied
      // results than a byte drawn from the whole range.
      const char b = chance(g.rng, 60) ? interesting[random_index(g.rng, interesting.size())]
                                       : static_cast<char>(uniform(g.rng, 0, 255));
      // The position may be one past the end. There an insertion appends, a replacement has no
      // byte to act on and falls through to appending, and a removal does nothing.
      const std::size_t at = random_index(g.rng, text.size() + 1);
      switch (uniform(g.rng, 0, 2)) {
        case 0:
          if (at < text.size()) {
            text[at] = b;
            break;
          }
          [[fallthrough]];
        case 1: text.insert(at, 1, b); break;
        default:
          if (at < text.size()) text.erase(at, 1);
          break;
      }
      return Expect::EITHER;
    }
    default: return Expect::EITHER;
  }
}

std::vector<Term> with_sum_mismatch(Gen& g) {
  // At least three terms, so that the early place (the second term) and the late one (the last)
  // are different.
  std::vector<Term> terms = small_expression(g, 3, 1, 1);
  const bool early = chance(g.rng, 50);
  mark(g, early ? SUM_MISMATCH_EARLY : SUM_MISMATCH_LATE);
  const std::size_t at = early ? 1 : terms.size() - 1;
  const int32_t rows = terms[0].factors.front().rows;
  const int32_t cols = terms[0].factors.back().cols;
  int32_t new_rows = rows;
  int32_t new_cols = cols;
  switch (uniform(g.rng, 0, 2)) {
    case 0: new_rows = different_dim(g, rows); break;
    case 1: new_cols = different_dim(g, cols); break;
    default:
      // Swapping turns 2 x 3 into 3 x 2: the element count stays the same, so only the shape gives
      // the fault away. A square would not change, so it gets another column count.
      if (rows != cols) {
        std::swap(new_rows, new_cols);
      } else {
        new_cols = different_dim(g, cols);
      }
      break;
  }
  // make_chain returns a term with operator 0, so the old operator is saved and put back; without
  // it flatten would write no operator before the term.
  const char op = terms[at].op;
  terms[at] = make_chain(g, new_rows, new_cols, static_cast<int>(terms[at].factors.size()));
  terms[at].op = op;
  return terms;
}

std::vector<Term> with_product_mismatch(Gen& g) {
  const bool early = chance(g.rng, 50);
  mark(g, early ? PRODUCT_MISMATCH_EARLY : PRODUCT_MISMATCH_LATE);
  // The chosen term needs two factors to have an inner side, hence the minimum on the first chain
  // for an early fault and on the last for a late one.
  std::vector<Term> terms = small_expression(g, 1, early ? 2 : 1, early ? 1 : 2);
  Term& t = early ? terms.front() : terms.back();
  const std::size_t f = early ? 1 : t.factors.size() - 1;
  Mat& m = t.factors[f];
  // Changes only the rows of the factor. Its columns stay, so a following factor still fits and
  // the expression has this one mismatch.
  m = make_matrix(g, different_dim(g, t.factors[f - 1].cols), m.cols);
  return terms;
}

// The order matters: shape faults before the rules are read, item faults before rendering, text
// faults last. Whichever stage put the fault in also decides the expectation.
void build_small(Gen& g, Fault fault) {
  std::vector<Term> terms;
  switch (fault) {
    case Fault::SUM_MISMATCH: terms = with_sum_mismatch(g); break;
    case Fault::PRODUCT_MISMATCH: terms = with_product_mismatch(g); break;
    case Fault::DOUBLED_OPERATOR: terms = small_expression(g, 2, 1, 1); break;
    default: terms = small_expression(g, 1, 1, 1); break;
  }
  mark_structure(g, terms);
  std::vector<Item> items = flatten(g, terms);
  // Stands for the two mismatch kinds, whose fault is already in the terms; the others overwrite
  // it.
  Expect expect = Expect::INVALID;
  if (fault != Fault::SUM_MISMATCH && fault != Fault::PRODUCT_MISMATCH) expect = apply_item_fault(g, fault, items);
  // This layout ends the input with a line feed, which text_fault needs to put a carriage return
  // after the last matrix. The others may have none there.
  if (fault == Fault::CRLF_FILE) g.style.layout = Layout::CANONICAL;
  g.c.input = render(g, items);
  if (fault == Fault::CRLF_FILE || fault == Fault::TRUNCATED || fault == Fault::CORRUPTED) {
    expect = text_fault(g, fault, g.c.input);
  }
  g.c.expect = expect;
}

// Draws each kind of fault with the same chance. The expectation stored in the case is what a
// check must go by, since some faults leave the outcome open.
void build_invalid(Gen& g) {
  const auto fault = static_cast<Fault>(uniform(g.rng, 0, static_cast<int64_t>(Fault::COUNT) - 1));
  if (fault == Fault::EMPTY) {
    if (chance(g.rng, 30)) {
      mark(g, EMPTY_INPUT);
      g.c.input.clear();
    } else {
      mark(g, WHITESPACE_ONLY);
      g.c.input = any_whitespace(g, 1, 20);
    }
    g.c.expect = Expect::INVALID;
    return;
  }
  if (fault == Fault::HUGE_SHORT) {
    g.c.input = huge_short_input(g);
    g.c.expect = Expect::INVALID;
    return;
  }
  build_small(g, fault);
}

// Shapes come from large_expression in either case. An invalid one is damaged in its last matrix,
// so that the reader has done nearly all its work before it can notice.
void build_large(Gen& g, bool valid) {
  g.c.large = true;
  std::vector<Term> terms = large_expression(g);
  if (!valid && chance(g.rng, 30)) {
    // The last matrix, read after all the others, is of the wrong size.
    Term& t = terms.back();
    // With a product in the last term the inner sides will disagree; otherwise a lone last matrix
    // disagrees with the sum before it. A single matrix has no partner and gets a surplus element
    // further down.
    const bool product = t.factors.size() >= 2;
    if (product || terms.size() >= 2) {
      mark(g, product ? PRODUCT_MISMATCH_LATE : SUM_MISMATCH_LATE);
      Mat& m = t.factors.back();
      // One row more or less is the smallest possible mismatch. A one-row matrix may become 0 x
      // cols, which has no elements and still does not fit.
      m = make_matrix(g, m.rows + (chance(g.rng, 50) ? 1 : -1), m.cols);
    }
    mark_structure(g, terms);
    std::vector<Item> items = flatten(g, terms);
    if (!product && terms.size() < 2) {
      // One matrix with one element too many: it reads as a bad operator.
      mark(g, SURPLUS_ELEMENT);
      // The number is written without a sign, as a plus or minus could be taken for an operator.
      items.push_back(Item{Role::RAW, Sep::IN_ROW, std::to_string(uniform(g.rng, 0, 999)), -1, false});
    }
    g.c.input = render(g, items);
    g.c.expect = Expect::INVALID;
    return;
  }
  mark_structure(g, terms);
  std::vector<Item> items = flatten(g, terms);
  g.c.expect = Expect::VALID;
  if (!valid) {
    // A fault in the last matrix, found only after everything else was read.
    const std::size_t last = items.size() - 1;
    // Relies on the last item being an element, which holds because large matrices have positive
    // sides.
    switch (uniform(g.rng, 0, 4)) {
      case 0:
        items.back().text = out_of_range_text(g);
        mark(g, OUT_OF_RANGE_ELEMENT);
        break;
      case 1:
        items.pop_back();
        // The new last item is the element before, or the column count if the matrix had a single
        // element. The flag moves with it.
        items.back().last_of_matrix = true;
        mark(g, MISSING_ELEMENTS_END);
        break;
      case 2: {
        std::string text(1, bad_byte_after(g));
        items.push_back(Item{Role::RAW, Sep::BEFORE_OP, text, -1, false});
        break;
      }
      case 3:
        items[last].text += 'x';
        mark(g, LETTER_INSIDE);
        break;
      default:
        items.push_back(Item{Role::OPERATOR, Sep::BEFORE_OP, "*", -1, false});
        mark(g, TRAILING_OPERATOR);
        break;
    }
    g.c.expect = Expect::INVALID;
  }
  g.c.input = render(g, items);
}

void build_huge_product(Gen& g) {
  g.c.large = true;
  int32_t m = 0;
  int32_t k = 0;
  int32_t n = 0;
  // Redraws until the product takes at least 2^28 + 1000000 multiply-adds, 269435456. Sides of 646
  // reach it and sides of 645 do not; up to 720 is allowed, so a few draws are enough.
  do {
    m = static_cast<int32_t>(uniform(g.rng, 600, 720));
    k = static_cast<int32_t>(uniform(g.rng, 600, 720));
    n = static_cast<int32_t>(uniform(g.rng, 600, 720));
  } while (int64_t{m} * k * n < (int64_t{1} << 28) + 1000000);
  mark(g, BLOCK_EDGE);
  std::vector<Term> terms(1);
  terms[0].factors.push_back(make_matrix(g, m, k));
  terms[0].factors.push_back(make_matrix(g, k, n));
  if (chance(g.rng, 50)) {
    Term u;
    u.op = sum_operator(g);
    u.factors.push_back(make_matrix(g, m, n));
    terms.push_back(std::move(u));
  }
  mark_structure(g, terms);
  g.c.input = render(g, flatten(g, terms));
  g.c.expect = Expect::VALID;
}

void build_valid(Gen& g) {
  // Three in a hundred valid cases use huge dimensions without elements; the rest are small
  // expressions with no minimum beyond one term of one matrix.
  std::vector<Term> terms = chance(g.rng, 3) ? huge_expression(g) : small_expression(g, 1, 1, 1);
  mark_structure(g, terms);
  g.c.input = render(g, flatten(g, terms));
  g.c.expect = Expect::VALID;
}

}  // namespace

const char* rule_name(int rule) {
  // Indexed by the number of a rule, so the order must match the Rule enumeration. Too many names
  // fail to compile, but too few leave null pointers at the end.
  static constexpr std::array<const char*, RULE_COUNT> names = {
      "single matrix",
      "sum",
      "difference",
      "product",
      "chain of 4+ factors",
      "sum of 10+ terms",
      "'*' with '+'/'-'",
      "zero dimension",
      "one negative dimension",
      "both dimensions negative",
      "inner dimension <= 0",
      "huge dimensions, no elements",
      "side >= 64",
      "side at 256/512/1024/2048 +-3",
      "100000+ empty rows",
      "INT32_MIN/INT32_MAX written",
      "leading zeros",
      "9+ leading zeros",
      "'+' sign",
      "-0",
      "space inside",
      "tab inside",
      "LF inside",
      "CR inside",
      "VT inside",
      "FF inside",
      "CR LF rows",
      "long whitespace run",
      "leading whitespace",
      "trailing whitespace",
      "no final newline",
      "space before operator",
      "LF before operator",
      "operator glued to digit",
      "sign glued to digit",
      "sign glued after operator",
      "nothing after operator",
      "tab/CR/VT/FF after operator",
      "signed first dimension",
      "bad: tab after matrix",
      "bad: CR after matrix",
      "bad: NUL after matrix",
      "bad: letter after matrix",
      "bad: VT/FF after matrix",
      "bad: other byte after matrix",
      "bad: CR LF file",
      "bad: NUL inside",
      "bad: letter inside",
      "bad: dimension out of range",
      "bad: element out of range",
      "bad: elements missing at end",
      "bad: elements missing mid-way",
      "bad: surplus element",
      "bad: sum mismatch early",
      "bad: sum mismatch late",
      "bad: product mismatch early",
      "bad: product mismatch late",
      "bad: empty input",
      "bad: whitespace only",
      "bad: leading operator",
      "bad: trailing operator",
      "bad: doubled operator",
      "bad: lone sign",
      "truncated",
      "corrupted byte",
      "bad: huge dimensions, short input",
      "sum wrapped",
      "product wrapped",
      "-(-2147483648) taken",
      "hidden elements read",
  };
  // The range is tested before the cast, which would turn a negative number into a huge index.
  if (rule < 0 || rule >= RULE_COUNT) return "?";
  return names[static_cast<std::size_t>(rule)];
}

Case generate_case(uint64_t seed, const Options& options) {
  Case c;
  Rng rng(seed);
  // A huge product counts as large without a draw; otherwise large_permille in 1000 cases are
  // large. The style needs the answer, because it thins out long runs for them.
  const bool large = options.huge_product || uniform(rng, 0, 999) < options.large_permille;
  // The case is filled through the reference held here, so it must be the same object that is
  // returned below.
  Gen g{rng, c, pick_style(rng, large)};
  // Half the cases are meant to be valid. The draw is made even for a huge product, which ignores
  // it.
  const bool valid = chance(rng, 50);
  if (options.huge_product) {
    build_huge_product(g);
  } else if (large) {
    build_large(g, valid);
  } else if (valid) {
    build_valid(g);
  } else {
    build_invalid(g);
  }
  return c;
}

// Computes the seed of a case directly from its position, so a single case can be made again
// without running those before it. The arithmetic is unsigned and wraps by definition.
uint64_t case_seed(uint64_t base, uint64_t stream, uint64_t index) {
  // splitmix64 over a mix of the three.
  uint64_t z = base + 0x9e3779b97f4a7c15ULL * (stream * 0x100000001b3ULL + index + 1);
  // Each step can be undone, as the multipliers are odd, so different indexes under the same base
  // and stream get different seeds, and neighbouring ones get unrelated-looking values.
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace matcalc_gen
