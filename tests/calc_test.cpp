// The calculator as a whole, in process: input text in, the exact bytes of
// standard output and standard error and the exit status out.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/run.h"
#include "eval/eval.h"
#include "tests/harness.h"
#include "tests/system.h"

#if defined(MATCALC_SANITIZED)
// A buffer the heap cannot give is an answer the calculator handles (the
// error line): under AddressSanitizer the allocator says so with null, as
// the C library does, instead of ending the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

using namespace std::string_literals;
using matcalc::FAILED;
using matcalc::InputStream;
using matcalc::Matrix;
using matcalc::OutputStream;

using matcalc_test::RunResult;
using matcalc_test::show;

// The in-memory run; streams that cannot be set up fail the test.
RunResult run(std::string_view input) {
  RunResult r = matcalc_test::run_in_memory(input);
  EXPECT_NE(r.status, matcalc_test::NOT_RUN) << "cannot set up the streams";
  return r;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string r;
  r.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) r += s;
  return r;
}

const std::optional<std::string> BAD;  // the error line, status 100, nothing on stdout

struct Case {
  std::string input;
  std::optional<std::string> out;
};

std::vector<Case> cases() {
  std::vector<Case> c = {
      // The worked example and the plainest inputs.
      {"2 2\n1 2\n3 4\n*\n2 1\n5\n6\n+\n2 1\n1\n1\n", "2 1\n18\n40\n"},
      {"1 1\n5\n", "1 1\n5\n"},
      {"2 2 1 2 3 4", "2 2\n1 2\n3 4\n"},
      {"2 3\n1 2 3\n-4 5 6\n", "2 3\n1 2 3\n-4 5 6\n"},
      {"1 3 -1 -0 +7", "1 3\n-1 0 7\n"},
      {"\t\r\n\v\f 1 1 5", "1 1\n5\n"},
      {"1 1 5 \n\n  \n", "1 1\n5\n"},

      // Precedence and grouping.
      {"1 1 2 - 1 1 3 * 1 1 4", "1 1\n-10\n"},
      {"1 1 2 * 1 1 3 - 1 1 4", "1 1\n2\n"},
      {"1 1 2 * 1 1 3 - 1 1 4 * 1 1 5", "1 1\n-14\n"},
      {"1 1 10 - 1 1 2 * 1 1 3 + 1 1 1", "1 1\n5\n"},
      {"1 1 100 - 1 1 2 * 1 1 3 - 1 1 1", "1 1\n93\n"},
      {"1 1 100 - 1 2 1 2 * 2 1 0 0", "1 1\n100\n"},
      {"1 1 2 * 1 1 3 * 1 1 4 + 1 1 9", "1 1\n33\n"},
      {"2 2 1 2 3 4 - 2 2 1 1 1 1 - 2 2 1 1 1 1", "2 2\n-1 0\n1 2\n"},
      {"1 1 1 - 1 1 2 - 1 1 3 + 1 1 10 - 1 1 4", "1 1\n2\n"},
      {"1 2 1 2 * 2 1 3 4 * 1 1 2", "1 1\n22\n"},
      {"2 3 1 2 3 4 5 6 * 3 2 7 8 9 10 11 12", "2 2\n58 64\n139 154\n"},
      // Order of the factors kept: a column times a row is their outer product.
      {"2 1 1 2 * 1 2 3 4", "2 2\n3 4\n6 8\n"},
      {"1 2 3 4 * 2 1 1 2", "1 1\n11\n"},
      {"2 1 1 2 * 1 2 3 4 * 2 2 1 1 0 1", "2 2\n3 7\n6 14\n"},
      // '*' before '+': the 2x2 product is added to a 2x2; with '+' first
      // the shapes would not fit.
      {"2 1 1 2 * 1 2 3 4 + 2 2 1 1 1 1", "2 2\n4 5\n7 9\n"},
      {"2 2 1 1 1 1 + 2 1 1 2 * 1 2 3 4", "2 2\n4 5\n7 9\n"},
      {"2 2 1 1 1 1 - 2 1 1 2 * 1 2 3 4 * 2 2 0 1 1 0", "2 2\n-3 -2\n-7 -5\n"},

      // Wrap-around.
      {"1 1 2147483647 + 1 1 1", "1 1\n-2147483648\n"},
      {"1 1 -2147483648 - 1 1 1", "1 1\n2147483647\n"},
      {"1 1 -2147483648 - 1 1 -2147483648", "1 1\n0\n"},
      {"1 1 0 - 1 1 -2147483648", "1 1\n-2147483648\n"},
      {"1 1 65536 * 1 1 65536", "1 1\n0\n"},
      {"1 1 2147483647 * 1 1 2147483647", "1 1\n1\n"},
      {"1 1 -2147483648 * 1 1 -1", "1 1\n-2147483648\n"},
      {"1 1 46341 * 1 1 46341", "1 1\n-2147479015\n"},
      {"1 2 2147483647 1 * 2 1 1 1", "1 1\n-2147483648\n"},
      {"1 1 5 - 1 1 -2147483648 * 1 1 1", "1 1\n-2147483643\n"},

      // Zero and negative dimensions.
      {"0 0", "0 0\n"},
      {"3 0", "3 0\n\n\n\n"},
      {"0 5", "0 5\n"},
      {"-2 -3 1 2 3 4 5 6", "-2 -3\n"},
      {"-2 -3 1 2 3 4 5", BAD},
      {"-2 -3 1 2 3 4 5 6 7", BAD},
      {"-2 -3 1 2 3 x 5 6", BAD},
      {"3 -1", "3 -1\n\n\n\n"},
      {"-1 3", "-1 3\n"},
      {"3 0 5", BAD},  // the 5 is not an element
      {"2 0 * 0 3", "2 3\n0 0 0\n0 0 0\n"},
      {"2 -1 * -1 3", "2 3\n0 0 0\n0 0 0\n"},
      {"2 0 * 0 3 + 2 3 1 2 3 4 5 6", "2 3\n1 2 3\n4 5 6\n"},
      {"2 3 1 2 3 4 5 6 - 2 -1 * -1 3", "2 3\n1 2 3\n4 5 6\n"},
      {"3 0 * 0 0", "3 0\n\n\n\n"},
      {"0 3 * 3 2 1 2 3 4 5 6", "0 2\n"},
      {"3 0 + 3 0 - 3 0", "3 0\n\n\n\n"},
      {"3 -1 + 3 -1", "3 -1\n\n\n\n"},
      {"-2 -3 1 2 3 4 5 6 * -3 2", "-2 2\n"},
      {"-2 -3 1 2 3 4 5 6 + -2 -3 6 5 4 3 2 1", "-2 -3\n"},
      {"3 0 + 0 3", BAD},
      {"3 -1 + 3 0", BAD},
      {"2 0 * 2 0", BAD},

      // Buffers left by earlier matrices are filled again: with fewer
      // elements than they hold, after being too small, and (the zero
      // product) after holding other values.
      {"1 3 1 2 3 * 3 1 4 5 6 + 1 1 7 - 1 2 1 2 * 2 1 3 4 * 1 1 5 * 1 1 6 + 1 1 9", "1 1\n-282\n"},
      {"2 2 1 2 3 4 * 2 2 1 0 0 1 * 2 3 1 1 1 1 1 1 * 3 0 * 0 2", "2 2\n0 0\n0 0\n"},
      {"1 3 1 2 3 * 3 1 4 5 6 * 1 2 1 -1 * 2 2 1 2 3 4", "1 2\n-64 -64\n"},
      {"2 2 1 2 3 4 * 2 2 1 0 0 1 - 2 1 5 6 * 1 2 1 1 + 1 2 7 8 * 2 2 1 0 0 1 * 2 0 * 0 2", BAD},
      {"1 2 1 2 + 1 2 3 4 - 2 2 1 1 1 1 * 2 1 1 1", BAD},

      // Size mismatches, early and late.
      {"2 3 1 2 3 4 5 6 * 2 2 1 2 3 4", BAD},
      {"2 3 1 2 3 4 5 6 * 2 2 1 2 3 4 + this is never read", BAD},
      {"1 2 1 2 * 1 2 1 2", BAD},
      {"1 1 2 * 1 1 3 * 2 1 1 1", BAD},
      {"2 2 1 2 3 4 + 3 3 1 2 3 4 5 6 7 8 9", BAD},
      {"1 2 1 2 - 2 1 1 2", BAD},
      {"1 1 5 + 1 1 5 * 1 2 1 1", BAD},
      {"1 1 5 * 1 2 1 1 + 1 1 5", BAD},

      // CR and TAB: bad only right after a matrix's last element.
      {"1 1\r\n5\r\n", BAD},
      {"2 2\r\n1 2\r\n3 4\n", "2 2\n1 2\n3 4\n"},
      {"1 1\r\n5\n+\r\n1 1\r\n6\n", "1 1\n11\n"},
      {"1 1 5\n+\r\n1 1 6\r\n", BAD},
      {"1 1 5\r", BAD},
      {"3 0\r\n", BAD},
      {"1 1 5\t", BAD},
      {"1 1 5 \t", BAD},
      {"1\t1\t5", "1 1\n5\n"},
      {"1 1 5 +\t1 1 6", "1 1\n11\n"},
      {"1 1 5\t+ 1 1 6", BAD},
      {"1 1 5\v", BAD},
      {"1 1 5\f", BAD},

      // Operators glued to numbers and signs after operators.
      {"1 1 5+1 1 6", "1 1\n11\n"},
      {"1 1 5*1 1 6", "1 1\n30\n"},
      {"1 1 5-1 1 6", "1 1\n-1\n"},
      {"1 1 5 -1 1 6", "1 1\n-1\n"},
      {"1 1 5 ++1 1 6", "1 1\n11\n"},
      {"1 1 5 -+1 1 6", "1 1\n-1\n"},
      {"1 1 5 *+1 1 6", "1 1\n30\n"},
      {"1 1 5 +-1 1 6", BAD},
      {"1 1 5 --1 1 6", BAD},
      {"1 1 5 *-1 1 6", BAD},
      {"1 1 5 +-1 -1 6", BAD},  // a -1 x -1 matrix holding the 6
      {"1 2 3-4", "1 2\n3 -4\n"},
      {"1 1 5 + + 1 1 6", BAD},
      {"1 1 5 * * 1 1 6", BAD},

      // What may stand before the first matrix.
      {"+1 1 5", "1 1\n5\n"},
      {"-1 -1 5", "-1 -1\n"},
      {"-1 1 5", BAD},
      {"- 1 1 5", BAD},
      {"-\n1 1 5", BAD},
      {"+ 1 1 5", BAD},
      {"* 1 1 5", BAD},
      {"*1 1 5", BAD},

      // Empty input, trailing operators, surplus and missing elements.
      {"", BAD},
      {" \n\t\r\v\f ", BAD},
      {"\n", BAD},
      {"1 1 5 +", BAD},
      {"1 1 5 -\n", BAD},
      {"1 1 5 *\n  ", BAD},
      {"1 1 5 + 1", BAD},
      {"1 1 5 6", BAD},
      {"2 2 1 2 3 4 5", BAD},
      {"2 2 1 2 3", BAD},
      {"2 2 1 2 3 + 1 1 1", BAD},
      {"2", BAD},
      {"2 x", BAD},
      {"1 1 x", BAD},
      {"1 1 5 x", BAD},
      {"1 1 5x", BAD},
      {"1 1 5 / 1 1 5", BAD},
      {"1 1 5.0", BAD},

      // Integers outside the 32-bit range.
      {"1 1 2147483647", "1 1\n2147483647\n"},
      {"1 1 -2147483648", "1 1\n-2147483648\n"},
      {"1 1 00000000000000002147483647", "1 1\n2147483647\n"},
      {"1 1 2147483648", BAD},
      {"1 1 -2147483649", BAD},
      {"1 1 4294967296", BAD},
      {"1 1 4294967301", BAD},
      {"1 1 99999999999999999999", BAD},
      {"4294967297 1 5", BAD},
      {"1 4294967297 5", BAD},
      {"1 1 5 + 1 1 2147483648", BAD},

      // Huge dimensions with too few elements cost nothing and fail.
      {"2000000000 2000000000 5", BAD},
      {"65536 65536 1 2 3", BAD},
      {"1 1073741824 1", BAD},
      {"-65536 -65536 1", BAD},

      // NUL bytes.
      {"1 1 5\0"s, BAD},
      {"1 1\0 5"s, BAD},
      {"\0 1 1 5"s, BAD},
      {"1 1 5 +\0 1 1 6"s, BAD},
  };

  // A late mismatch: a long valid sum whose last term has the wrong shape.
  const std::string head = "2 2 1 2 3 4" + repeat("\n+ 2 2 1 1 1 1 * 2 2 1 0 0 1", 200) + repeat("\n- 2 2 1 0 0 -1", 3);
  c.push_back({head, "2 2\n198 202\n203 207\n"});
  c.push_back({head + "\n+ 3 3 0 0 0 0 0 0 0 0 0\n", BAD});
  c.push_back({head + "\n- 2 1 0 0\n", BAD});
  c.push_back({head + "\n+ 2 2 1 1 1 1 * 2 3 0 0 0 0 0 0\n", BAD});
  c.push_back({head + "\n+ 2 2 1 1 1 1 1\n", BAD});

  // Chains past the size up to which a replaced matrix's buffer holds any
  // later product: the first factor's buffer holds a product of its size,
  // zeroed when the product has no inner dimension, and is not used for a
  // much smaller one.
  const auto filled = [](int rows, int cols, const std::string& element) {
    std::string m = std::to_string(rows) + " " + std::to_string(cols) + "\n";
    for (int i = 0; i < rows; ++i) m += repeat(element + " ", static_cast<std::size_t>(cols) - 1) + element + "\n";
    return m;
  };
  const std::string ones = filled(150, 150, "1");
  c.push_back({ones + "*\n" + ones + "*\n" + ones, filled(150, 150, "22500")});
  c.push_back({ones + "*\n" + "150 0\n*\n0 150\n", filled(150, 150, "0")});
  c.push_back({ones + "*\n" + filled(150, 1, "2") + "*\n" + filled(1, 1, "3") + "+\n" + filled(150, 1, "1"),
               filled(150, 1, "901")});
  return c;
}

TEST(Calculator, Table) {
  for (const Case& c : cases()) {
    SCOPED_TRACE("input " + show(c.input));
    const RunResult r = run(c.input);
    if (c.out) {
      EXPECT_EQ(r.status, matcalc::EXIT_OK);
      EXPECT_EQ(r.out, *c.out);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, matcalc::EXIT_BAD_INPUT);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: Chybny vstup!\n");
    }
  }
}

// The same table from a file read in blocks of a few bytes: each input
// crosses block boundaries in its integers, its whitespace and its
// operators, and every small path meets the end of the buffered bytes.
TEST(Calculator, TableAcrossBlockBoundaries) {
  for (const Case& c : cases()) {
    for (const std::size_t block : {1U, 5U, 16U}) {
      SCOPED_TRACE("blocks of " + std::to_string(block) + " bytes, input " + show(c.input));
      const RunResult r = matcalc_test::run_from_source(matcalc_test::Source::File, c.input, block);
      EXPECT_EQ(r.status, c.out ? matcalc::EXIT_OK : matcalc::EXIT_BAD_INPUT);
      EXPECT_EQ(r.out, c.out.value_or(""));
      EXPECT_EQ(r.err, c.out ? "" : "Error: Chybny vstup!\n");
    }
  }
}

// Dimensions whose element count, or its size in bytes, does not fit in
// size_t on a machine with size_t of 32 bits (and, for the last rows, of 64)
// end in the error line before anything is printed; computed in size_t
// they would wrap to a small buffer. Every row fails on every machine: where
// the count fits, the elements are missing or the heap refuses. A row with
// a narrow width runs only where size_t is that narrow; elsewhere it would
// be a valid product of 16 GiB.
struct SizeCase {
  std::string what;
  std::string input;
  int only_with_bits = 0;  // size_t's width the row needs; 0 for any
};

std::string ones(std::size_t n) {
  std::string s;
  s.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) s += " 1";
  return s;
}

TEST(Calculator, SizesBeyondSizeT) {
  const std::vector<SizeCase> cases = {
      {"2^32 elements, no element given", "65536 65536"},
      {"2^32 elements, one given", "65536 65536 7\n"},
      {"2^32 + 2^16 elements (2^16 once wrapped), 2^16 given", "65536 65537" + ones(65536)},
      {"2^32 + 2^17 + 1 elements, a few given", "65537 65537 1 2 3"},
      {"2^30 elements: 2^32 bytes", "32768 32768 1"},
      {"2^30 elements in one row: 2^32 bytes", "1 1073741824 1 2"},
      {"2^31 - 1 squared: 2^62 elements, just under 2^64 bytes", "2147483647 2147483647 1"},
      {"2^62 elements without visible rows: read and dropped, 2^64 bytes", "-2147483648 -2147483648 1"},
      {"a product of 2^62 elements from two empty factors", "2147483647 0 * 0 2147483647"},
      {"a sum of two such products", "2147483647 0 * 0 2147483647 + 2147483647 0 * 0 2147483647"},
      {"a product of 2^32 elements from two empty factors", "65536 0 * 0 65536", 32},
      {"a product of 2^32 elements from factors of 2^16", "65536 1" + ones(65536) + " * 1 65536" + ones(65536), 32},
      {"a product of 2^31 + 9,000 elements: over 2^32 bytes", "46341 0 * 0 46341", 32},
      {"a chain whose last product is 2^32 elements", "65536 1" + ones(65536) + " * 1 1 1 * 1 65536" + ones(65536), 32},
  };
  constexpr int SIZE_BITS = static_cast<int>(sizeof(std::size_t) * 8);
  int run_here = 0;
  for (const SizeCase& c : cases) {
    if (c.only_with_bits != 0 && c.only_with_bits != SIZE_BITS) continue;
    ++run_here;
    for (const matcalc_test::Source source : {matcalc_test::Source::Memory, matcalc_test::Source::File}) {
      SCOPED_TRACE(c.what + (source == matcalc_test::Source::File ? ", from a file" : ", from memory"));
      const RunResult r = matcalc_test::run_from_source(source, c.input, 1U << 16);
      EXPECT_EQ(r.status, matcalc::EXIT_BAD_INPUT);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: Chybny vstup!\n");
    }
  }
  EXPECT_GE(run_here, 10);
}

TEST(Calculator, BigResultIsPrintedWhole) {
  // 300 x 300, printed through many output buffers: a 300 x 1 column of
  // 1..300 times a 1 x 300 row of -1..-300.
  std::string input = "300 1";
  for (int i = 1; i <= 300; ++i) input.append(" ").append(std::to_string(i));
  input += " * 1 300";
  for (int i = 1; i <= 300; ++i) input.append(" ").append(std::to_string(-i));
  std::string expected = "300 300\n";
  for (int i = 1; i <= 300; ++i) {
    for (int j = 1; j <= 300; ++j) expected += std::to_string(-i * j) + (j < 300 ? " " : "\n");
  }
  const RunResult r = run(input);
  EXPECT_EQ(r.status, matcalc::EXIT_OK);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
}

TEST(Calculator, ManyEmptyRowsArePrinted) {
  const RunResult r = run("1000000 0");
  EXPECT_EQ(r.status, matcalc::EXIT_OK);
  EXPECT_EQ(r.out, "1000000 0\n" + std::string(1000000, '\n'));
}

TEST(Calculator, ReadErrorIsBadInput) {
  const int fd = matcalc_test::open_unreadable();
  ASSERT_GE(fd, 0);
  InputStream in;
  ASSERT_EQ(matcalc::open_fd_stream(in, fd), 0);
  std::string out_text;
  std::string err_text;
  OutputStream out;
  OutputStream err;
  ASSERT_EQ(matcalc::open_string_output(out, out_text), 0);
  ASSERT_EQ(matcalc::open_string_output(err, err_text), 0);
  EXPECT_EQ(matcalc::run_matcalc(in, out, err), matcalc::EXIT_BAD_INPUT);
  EXPECT_EQ(out_text, "");
  EXPECT_EQ(err_text, "Error: Chybny vstup!\n");
  matcalc_test::close_fd(fd);
}

// ------------------------------------------------ eval_sum's contract

// On failure out is left as it was, whichever step failed: the first read, a
// product, a later term, or the shapes of a sum found only at its end.
TEST(EvalSum, FailureLeavesOutUntouched) {
  const char* const inputs[] = {
      "",
      "1 1 5 x",
      "1 1 2 * 2 1 3 4",
      "1 1 2 * 1 1 3 * 2 1 1 1",
      "1 1 5 + 1 1",
      "1 2 1 2 - 2 1 1 2",
      "2 2 1 2 3 4 * 2 2 1 0 0 1 + 2 2 1 1 1 1 + 2 1 1 1",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(show(input));
    InputStream in;
    ASSERT_EQ(matcalc::open_memory_stream(in, input), 0);
    Matrix out;
    out.rows = 55;
    out.cols = 66;
    EXPECT_EQ(matcalc::eval_sum(in, out), FAILED);
    EXPECT_EQ(out.rows, 55);
    EXPECT_EQ(out.cols, 66);
    EXPECT_EQ(out.data.get(), nullptr);
  }
}

// A result with no elements keeps both its dimensions and holds no buffer.
TEST(EvalSum, ResultWithoutElementsKeepsItsShape) {
  for (const auto& [input, rows, cols] : {std::tuple{"3 -1", 3, -1},
                                          {"-1 3", -1, 3},
                                          {"0 4", 0, 4},
                                          {"-2 -3 1 2 3 4 5 6", -2, -3},
                                          {"3 -1 + 3 -1", 3, -1},
                                          {"2 2 1 2 3 4 * 2 -1 * -1 0", 2, 0}}) {
    SCOPED_TRACE(show(input));
    InputStream in;
    ASSERT_EQ(matcalc::open_memory_stream(in, input), 0);
    Matrix out;
    ASSERT_EQ(matcalc::eval_sum(in, out), 0);
    EXPECT_EQ(out.rows, rows);
    EXPECT_EQ(out.cols, cols);
    EXPECT_EQ(out.data.get(), nullptr);
  }
}

}  // namespace
