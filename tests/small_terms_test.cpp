// Long sums of small matrices, which the evaluator adds without the general
// reader while each term has the running result's shape, and long chains
// of small factors, which it multiplies the same way: every way a term or a
// factor can leave that path (another shape, a product after it, a bad or
// odd integer, a byte that may not follow a matrix, the end of the buffered
// bytes or of the input) must give what the plain reference gives, from
// memory, a file and a trickled pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/output_stream.h"
#include "app/run.h"
#include "matrix/input_stream.h"
#include "matrix/reader.h"
#include "tests/harness.h"
#include "tests/reference.h"

namespace {

using matcalc_test::Feed;
using matcalc_test::show;
using matcalc_test::Source;

matcalc_test::RunResult run_from(Source source, const std::string& input) {
  matcalc_test::RunResult r;
  Feed feed(source, input);
  matcalc::OutputStream out;
  matcalc::OutputStream err;
  if (matcalc::open_string_output(out, r.out) != 0 || matcalc::open_string_output(err, r.err) != 0) return r;
  r.status = matcalc::run_matcalc(feed.in(), out, err);
  return r;
}

void expect_as_reference(Source source, const std::string& input) {
  const matcalc_ref::Outcome want = matcalc_ref::evaluate(input);
  ASSERT_FALSE(want.skipped);
  const matcalc_test::RunResult got = run_from(source, input);
  EXPECT_EQ(got.status, want.status) << show(input);
  EXPECT_EQ(got.out, want.out) << show(input);
  EXPECT_EQ(got.err, want.err) << show(input);
}

// n terms "r c\n<elements>\n" joined by alternating + and -, the elements
// counting up from start (wrapping past the int32 limits when start is near
// them).
std::string sum_of(int n, int rows, int cols, int64_t start) {
  std::string s;
  int64_t v = start;
  for (int t = 0; t < n; ++t) {
    if (t > 0) s += t % 3 == 0 ? "-\n" : "+\n";
    s += std::to_string(rows) + " " + std::to_string(cols) + "\n";
    for (int i = 0; i < rows * cols; ++i) {
      s += std::to_string(static_cast<int32_t>(static_cast<uint32_t>(v++)));
      s += (i + 1) % cols == 0 ? "\n" : " ";
    }
  }
  return s;
}

TEST(SmallTerms, TableAgainstTheReference) {
  const std::string run1 = sum_of(50, 1, 1, 7);
  const std::string run2 = sum_of(50, 2, 2, -100);
  const std::vector<std::string> cases = {
      run1,
      run2,
      sum_of(40, 4, 4, 2147483600),  // wrapping
      sum_of(40, 6, 6, 2147483600),  // as many elements as the small path takes
      sum_of(40, 1, 36, -2147483600),
      sum_of(40, 36, 1, 5),  // two-digit dimensions
      sum_of(40, 1, 37, 5),  // too many elements for the small path
      sum_of(40, 5, 7, 5),
      sum_of(40, 3, 3, -2147483648),
      // A term of another shape: bad input, wherever it comes.
      run2 + "+\n1 1\n5\n" + "+" + run2,
      run2 + "-\n2 3\n1 2 3\n4 5 6\n",
      run1 + "+\n1 12\n1 2 3 4 5 6 7 8 9 10 11 12\n+" + run1,  // begins as "1 1" does
      run1 + "+\n1 1" + "0\n1 2 3 4 5 6 7 8 9 10\n",
      // A product after a term of the result's shape, or of another shape
      // that the product brings back to it.
      run2 + "+\n2 2\n1 2\n3 4\n*\n2 2\n5 6\n7 8\n+" + run2,
      run2 + "-\n2 1\n3\n4\n*\n1 2\n5 6\n-" + run2,
      run2 + "+\n2 1\n3\n4\n*\n1 3\n5 6 7\n",  // the product's shape is wrong
      run1 + "*\n1 1\n-3\n*\n1 1\n2147483647\n+" + run1,
      // Integers the general reader takes as well, and bad ones.
      run1 + "+\n+1 1\n+5\n-\n01 001\n-0\n+\n1\t1\n0005\n-\n1  1\r\n7\n+\n1\n1\n-2147483648\n-" + run1,
      run1 + "+\n1 1\n2147483648\n+" + run1,
      run1 + "+\n1 1\nx\n+" + run1,
      run1 + "+\n1 1\n-\n+" + run1,
      run1 + "+\n1 1 +" + run1,   // a dimension line without its element
      run2 + "+\n2 2\n1 2\n3\n",  // too few elements at the end
      // Only spaces and line feeds may stand between a matrix and its operator.
      run1 + "+\n1 1\n5\t+" + run1,
      run1 + "+\n1 1\n5\r\n+" + run1,
      run1 + "+\n1 1\n5 x" + run1,
      // The end of the input after a term, after an operator, in a term.
      run1 + "+\n1 1\n9",
      run1 + "+\n1 1\n9\n\n  \n",
      run1 + "+\n",
      run1 + "+\n1 1",
      run1 + "+\n1",
      // Matrices without elements start no small path.
      sum_of(20, 0, 0, 1) + "+" + run1,
      "0 3\n+0 3\n-0 3\n",
  };
  for (const std::string& input : cases) {
    for (const Source source : matcalc_test::ALL_SOURCES) {
      SCOPED_TRACE(matcalc_test::source_name(source));
      expect_as_reference(source, input);
    }
  }
}

// What sum_of(n, rows, cols, start) evaluates to, as printed; worked out
// here because the reference recurses once per term, too deep for sums this
// long under the sanitizers.
std::string value_of_sum(int n, int rows, int cols, int64_t start) {
  const auto count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  std::vector<uint32_t> acc(count, 0);
  int64_t v = start;
  for (int t = 0; t < n; ++t) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto x = static_cast<uint32_t>(v++);
      acc[i] = t > 0 && t % 3 == 0 ? acc[i] - x : acc[i] + x;
    }
  }
  std::string s = std::to_string(rows) + " " + std::to_string(cols) + "\n";
  for (std::size_t i = 0; i < count; ++i) {
    s += std::to_string(static_cast<int32_t>(acc[i]));
    s += (i + 1) % static_cast<std::size_t>(cols) == 0 ? "\n" : " ";
  }
  return s;
}

void expect_run(Source source, const std::string& input, int status, const std::string& out) {
  SCOPED_TRACE(matcalc_test::source_name(source));
  const matcalc_test::RunResult got = run_from(source, input);
  EXPECT_EQ(got.status, status);
  EXPECT_TRUE(got.out == out) << "output " << show(got.out, 200);
  EXPECT_EQ(got.err, status == matcalc::EXIT_OK ? "" : matcalc::ERROR_LINE);
}

TEST(SmallTerms, SumsAcrossManyBlocks) {
  // Terms cross every position of a block boundary in a file; the trickled
  // pipe ends its reads anywhere at all.
  struct Sum {
    int n, rows, cols;
    int64_t start;
  };
  for (const Sum& c : {Sum{40000, 1, 1, -2147483000}, Sum{20000, 2, 2, 1234}}) {
    const std::string input = sum_of(c.n, c.rows, c.cols, c.start);
    ASSERT_GT(input.size(), 2 * matcalc::INPUT_BLOCK);
    const std::string want = value_of_sum(c.n, c.rows, c.cols, c.start);
    for (const Source source : matcalc_test::ALL_SOURCES) expect_run(source, input, matcalc::EXIT_OK, want);
  }
  // A shape change and a bad integer far into the input.
  const std::string long_run = sum_of(30000, 1, 1, 1);
  expect_run(Source::File, long_run + "+\n1 2\n1 2\n", matcalc::EXIT_BAD_INPUT, "");
  expect_run(Source::File, long_run + "+\n1 1\n99999999999\n", matcalc::EXIT_BAD_INPUT, "");
}

TEST(SmallTerms, RandomSumsAgainstTheReference) {
  // Sums of small terms with a few random disturbances each: another shape,
  // a product, a bad or unusual integer, odd whitespace. The seed is printed
  // on failure.
  const unsigned seed = 20261220;
  std::mt19937 rng(seed);
  const char* const odd[] = {"+0", "-0", "007", "2147483647", "-2147483648", "2147483648", "x", "+-1", "\t5", "5\r"};
  for (int k = 0; k < 1000; ++k) {
    const int rows = 1 + static_cast<int>(rng() % 7);
    const int cols = 1 + static_cast<int>(rng() % 7);
    std::string input;
    const int terms = 2 + static_cast<int>(rng() % 30);
    for (int t = 0; t < terms; ++t) {
      if (t > 0) input += rng() % 2 == 0 ? "+\n" : "-\n";
      const auto kind = static_cast<unsigned>(rng() % 40);
      int r = rows;
      int c = cols;
      if (kind == 0) r += 1;  // another shape
      input += std::to_string(r) + (kind == 1 ? "\t" : " ") + std::to_string(c) + "\n";
      for (int i = 0; i < r * c; ++i) {
        if (kind == 2 && i == 0) {
          input += odd[rng() % (sizeof odd / sizeof odd[0])];
        } else {
          input += std::to_string(static_cast<int32_t>(rng()) >> (rng() % 32));
        }
        input += (i + 1) % c == 0 ? "\n" : " ";
      }
      if (kind == 3) {  // a product by a square factor keeps the shape
        input += "*\n" + std::to_string(c) + " " + std::to_string(c) + "\n";
        for (int i = 0; i < c * c; ++i) input += std::to_string(static_cast<int>(rng() % 19) - 9) + " ";
        input += "\n";
      }
    }
    SCOPED_TRACE("case " + std::to_string(k) + ", seed " + std::to_string(seed));
    expect_as_reference(Source::Memory, input);
    if (testing::Test::HasFailure()) return;
  }
}

// What add_small_terms_on did with one input: the operator returned, the
// sum and how far it read.
struct TermsTaken {
  int op;
  std::vector<uint32_t> acc;
  std::size_t pos;
  bool operator==(const TermsTaken&) const = default;
};

TermsTaken take_terms(const std::string& input, matcalc::Isa path, int rows, int cols, int op) {
  matcalc::InputStream in;
  EXPECT_EQ(matcalc::open_memory_stream(in, input), 0);
  TermsTaken t{0, std::vector<uint32_t>(static_cast<std::size_t>(rows * cols), 7), 0};
  t.op = matcalc::add_small_terms_on(in, path, rows, cols, t.acc.data(), op);
  t.pos = in.pos;
  return t;
}

TEST(SmallTerms, EveryPathTakesTheSameTerms) {
  // Runs of terms of one shape, small enough for the vector path, with a
  // disturbance now and then that it must leave to the integer-at-a-time
  // reader or to the general one: integers of 7 to 10 digits, signs,
  // leading zeros, other whitespace, long gaps that push a term past 32 or
  // 64 bytes, a dimension line written another way or signed, an operator right
  // before the next term's digits, a product, another shape, a bad byte.
  // Every path must stop at the same byte with the same sum.
  const unsigned seed = 20261221;
  std::mt19937 rng(seed);
  const char* const odd[] = {"1234567", "-1234567", "12345678", "-12345678", "2147483647", "-2147483648", "2147483648",
                             "+5",      "0000007",  "-0",       "+-1",       "- 1",        "x",           "5-3"};
  const char* const gaps[] = {" ", "\n", "\t", "\r\n", "   ", "                                   "};
  for (int k = 0; k < 3000; ++k) {
    const int rows = 1 + static_cast<int>(rng() % 3);
    const int cols = 1 + static_cast<int>(rng() % 3);
    std::string input;
    const int terms = 1 + static_cast<int>(rng() % 12);
    for (int t = 0; t < terms; ++t) {
      if (t > 0) input += rng() % 2 == 0 ? "+" : "-";
      const auto kind = static_cast<unsigned>(rng() % 24);
      input += kind == 0 ? "" : "\n";  // an operator right before the digits
      if (kind == 1) input += '0';     // a leading zero
      if (kind == 10) input += rng() % 2 == 0 ? '+' : '-';
      if (kind == 12) input += '1';  // another shape, "1r c"
      input += std::to_string(kind == 3 ? rows + 1 : rows);
      input += kind == 2 ? '\t' : ' ';
      input += std::to_string(cols);
      if (kind == 11) input += '1';  // another shape, "r c1"
      for (int i = 0; i < rows * cols; ++i) {
        input += kind == 4 ? gaps[rng() % (sizeof gaps / sizeof gaps[0])] : i % cols == 0 ? "\n" : " ";
        if (kind == 5 && rng() % 2 == 0) {
          input += odd[rng() % (sizeof odd / sizeof odd[0])];
        } else {
          input += std::to_string(static_cast<int32_t>(rng() % 20001) - 10000);
        }
      }
      input += kind == 6 ? "\t" : kind == 7 ? "  \n  " : "\n";
      if (kind == 8) input += "*\n1 1\n2\n";
      if (kind == 9) input += "?";
    }
    const int op = rng() % 2 == 0 ? '+' : '-';
    SCOPED_TRACE("case " + std::to_string(k) + ", seed " + std::to_string(seed) + ": " + show(input, 400));
    const TermsTaken want = take_terms(input, matcalc::Isa::portable, rows, cols, op);
    for (const matcalc::Isa path : matcalc::READ_ISAS) {
      if (!matcalc::isa_supported(path)) continue;
      EXPECT_TRUE(take_terms(input, path, rows, cols, op) == want) << matcalc::isa_name(path);
    }
    if (testing::Test::HasFailure()) return;
  }
}

// What read_small_factor did with a factor of 2 rows after some bytes already
// read: the operator returned, the elements, the column count and how far
// it read.
struct FactorTaken {
  int op;
  std::vector<uint32_t> elements;
  int32_t cols;
  std::size_t pos;
  bool operator==(const FactorTaken&) const = default;
};

FactorTaken take_factor(const std::string& text, matcalc::Isa path) {
  matcalc::InputStream in;
  const std::string before = "*\n2 2\n1 2 *\n";  // bytes the windows may look back at
  EXPECT_EQ(matcalc::open_memory_stream(in, before + text), 0);
  in.pos = before.size();
  FactorTaken t{0, std::vector<uint32_t>(matcalc::SMALL_TERM, 7), 0, 0};
  t.op = matcalc::read_small_factor(in, path, 2, matcalc::SMALL_TERM / 2, t.elements.data(), t.cols);
  if (t.op == matcalc::OP_NONE) t.elements.assign(matcalc::SMALL_TERM, 7);  // unspecified then
  t.pos = in.pos;
  return t;
}

TEST(SmallFactors, EveryPathTakesTheSameFactor) {
  const std::vector<std::string> cases = {
      "2 2\n1 2\n3 4\n*",
      "2 2\n-1 +2\n-3 4\n+",
      " 2 2 1 2 3 4 -",
      "2 2\n1 2\n3 4\n\n \n*",
      "2 2\n1234567 -1234567\n0 -0\n*",
      "2 2\n12345678 2\n3 4\n*",  // 8 digits
      "2 2\n2147483647 -2147483648\n3 4\n*",
      "2 2\n2147483648 1\n3 4\n*",
      "2 3\n1 2 3\n4 5 6\n*",
      "2 1\n1\n2\n-",
      "02 2\n1 2\n3 4\n*",
      "+2 2\n1 2\n3 4\n*",
      "-2 2\n1 2\n3 4\n*",
      "12 2\n1 2\n3 4\n*",
      "2 22\n1 2\n3 4\n*",
      "2\t2\n1 2\n3 4\n*",
      "2 2\n1\t2\n3 4\n*",
      "2 2\n1 2\n3 4\t*",
      "2 2\n1 2\n3 4\n/",
      "2 2\n1 2\n3 4\n",
      "2 2\n1 2\n3\n*",
      "2 2\n1 2\n3 - 4\n*",
      "2 2\n1 2\n3 +-4\n*",
      "2 2\n1 2\n3 4*2 2",
      "2 2 1                                   2 3                        4 *",
      "2 2\n1 2\n3 4\n                                                            *",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(show(text));
    const FactorTaken want = take_factor(text, matcalc::Isa::portable);
    for (const matcalc::Isa path : matcalc::READ_ISAS) {
      if (!matcalc::isa_supported(path)) continue;
      EXPECT_TRUE(take_factor(text, path) == want) << matcalc::isa_name(path);
    }
  }
}

// n factors "r c\n<elements>\n" joined by '*', each of shapes[k % size]
// (r of each the c of the one before), the elements counting up from start
// and taken modulo span around zero.
std::string chain_of(int n, const std::vector<std::pair<int, int>>& shapes, int64_t start, int64_t span) {
  std::string s;
  int64_t v = start;
  for (int k = 0; k < n; ++k) {
    if (k > 0) s += "*\n";
    const auto [rows, cols] = shapes[static_cast<std::size_t>(k) % shapes.size()];
    s += std::to_string(rows) + " " + std::to_string(cols) + "\n";
    for (int i = 0; i < rows * cols; ++i) {
      s += std::to_string(v++ % span);
      s += (i + 1) % cols == 0 ? "\n" : " ";
    }
  }
  return s;
}

TEST(SmallFactors, TableAgainstTheReference) {
  const std::vector<std::pair<int, int>> square2 = {{2, 2}};
  const std::string run2 = chain_of(60, square2, -50, 19);
  const std::vector<std::string> cases = {
      run2,
      chain_of(60, {{1, 1}}, 2147483000, 2147483647),  // wrapping
      chain_of(40, {{3, 3}}, 7, 2147483647),
      chain_of(40, {{4, 4}}, -9, 1000),
      // Shapes that change along the chain, within and beyond the 36
      // elements of the small path.
      chain_of(40, {{2, 3}, {3, 2}, {2, 4}, {4, 1}, {1, 2}}, 3, 21),
      chain_of(20, {{1, 36}, {36, 1}}, -5, 11),
      chain_of(20, {{6, 6}, {6, 7}, {7, 6}}, 1, 9),  // a product of 42 elements
      chain_of(20, {{3, 9}, {9, 3}}, 1, 9),          // a factor of 27, a product of 9
      chain_of(10, {{1, 37}, {37, 1}}, 1, 9),        // a factor of 37
      chain_of(20, {{5, 5}}, -3, 2147483647),        // no square size of its own
      chain_of(6, {{12, 12}}, 1, 5),                 // two-digit dimensions
      // A factor whose rows do not match, wherever it comes.
      run2 + "*\n3 2\n1 2\n3 4\n5 6\n",
      run2 + "*\n2 3\n1 2 3\n4 5 6\n*\n2 2\n1 2\n3 4\n",
      // What may follow a factor: another term, the end, bad bytes.
      run2 + "+\n" + run2 + "-\n" + run2,
      run2 + "+\n1 1\n5\n",
      run2 + "\n\n  \n",
      run2 + "\t*\n2 2\n1 2\n3 4\n",
      run2 + "*\n2 2\n1 2\n3 4\r\n*\n2 2\n1 2\n3 4\n",
      run2 + "*\n2 2\n1 2\n3 4 x",
      run2 + "*\n2 2\n1 2\n3 4 *",
      run2 + "*\n2 2\n1 2\n3 4 +",
      run2 + "*",
      // Integers the general reader takes as well, and bad ones.
      run2 + "*\n+2 02\n+1 -0\n0003 4\n*\n2\t2\n1\n2\n3\n4\n*\n2  2\n-2147483648 2147483647 1 1\n",
      run2 + "*\n2 2\n1 2\n3 2147483648\n*" + run2,
      run2 + "*\n2 2\n1 2\n3 -\n*" + run2,
      run2 + "*\n2 2\n1 2\n3\n",
      // Factors without elements, or with both dimensions negative.
      run2 + "*\n2 0\n*\n0 3\n",
      run2 + "*\n-2 -2\n1 2 3 4\n",
  };
  for (const std::string& input : cases) {
    for (const Source source : matcalc_test::ALL_SOURCES) {
      SCOPED_TRACE(matcalc_test::source_name(source));
      expect_as_reference(source, input);
    }
  }
}

TEST(SmallFactors, ChainsAcrossManyBlocks) {
  // Factors cross every position of a block boundary in a file; the
  // trickled pipe ends its reads anywhere at all. Each factor is
  // (1 a; b 1+ab), of determinant 1, so that the product never wraps to
  // zero however long the chain; its value is worked out here with a plain
  // loop.
  const int n = 40000;
  std::string input;
  uint32_t p[4] = {1, 0, 0, 1};
  for (int k = 0; k < n; ++k) {
    const int a = k % 17 - 8;
    const int b = k % 5 - 2;
    const int f[4] = {1, a, b, 1 + a * b};
    if (k > 0) input += "*\n";
    input += "2 2\n" + std::to_string(f[0]) + " " + std::to_string(f[1]) + "\n" + std::to_string(f[2]) + " " +
             std::to_string(f[3]) + "\n";
    uint32_t u[4];
    for (int i = 0; i < 4; ++i) u[i] = static_cast<uint32_t>(f[i]);
    const uint32_t r[4] = {p[0] * u[0] + p[1] * u[2], p[0] * u[1] + p[1] * u[3], p[2] * u[0] + p[3] * u[2],
                           p[2] * u[1] + p[3] * u[3]};
    std::copy(r, r + 4, p);
  }
  ASSERT_GT(input.size(), 2 * matcalc::INPUT_BLOCK);
  std::string want = "2 2\n";
  for (int i = 0; i < 4; ++i) want += std::to_string(static_cast<int32_t>(p[i])) + (i % 2 == 0 ? " " : "\n");
  ASSERT_NE(want, "2 2\n0 0\n0 0\n");
  for (const Source source : matcalc_test::ALL_SOURCES) expect_run(source, input, matcalc::EXIT_OK, want);
  expect_run(Source::File, input + "*\n2 3\n1 2 3\n4 5 6\n*\n2 2\n1 2\n3 4\n", matcalc::EXIT_BAD_INPUT, "");
}

TEST(SmallFactors, RandomChainsAgainstTheReference) {
  // Sums of chains of small factors, with a random disturbance now and
  // then: a factor of the wrong rows, a larger one, a bad integer, odd
  // whitespace. The seed is printed on failure.
  const unsigned seed = 20261221;
  std::mt19937 rng(seed);
  const char* const odd[] = {"+0", "-0", "007", "2147483647", "-2147483648", "2147483648", "x", "+-1", "\t5", "5\r"};
  for (int k = 0; k < 600; ++k) {
    std::string input;
    const int terms = 1 + static_cast<int>(rng() % 4);
    const int rows = 1 + static_cast<int>(rng() % 7);
    for (int t = 0; t < terms; ++t) {
      if (t > 0) input += rng() % 2 == 0 ? "+\n" : "-\n";
      int r = rows;
      const int factors = 1 + static_cast<int>(rng() % 12);
      for (int f = 0; f < factors; ++f) {
        if (f > 0) input += "*\n";
        const auto kind = static_cast<unsigned>(rng() % 30);
        const int c = f == factors - 1 ? rows : 1 + static_cast<int>(rng() % 8);
        const int rr = kind == 0 ? r + 1 : r;  // rows that do not match
        input += std::to_string(rr) + (kind == 1 ? "\t" : " ") + std::to_string(c) + "\n";
        for (int i = 0; i < rr * c; ++i) {
          if (kind == 2 && i == 0) {
            input += odd[rng() % (sizeof odd / sizeof odd[0])];
          } else {
            input += std::to_string(static_cast<int32_t>(rng()) >> (rng() % 32));
          }
          input += (i + 1) % c == 0 ? "\n" : " ";
        }
        r = c;
      }
    }
    SCOPED_TRACE("case " + std::to_string(k) + ", seed " + std::to_string(seed));
    expect_as_reference(Source::Memory, input);
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace
