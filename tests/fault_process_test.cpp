// What a caller sees of matcalc when its surroundings fail: too little
// memory for the result, a reader that stops reading, a full disk.
#include <gtest/gtest.h>

#include <csignal>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "app/run.h"
#include "tests/process.h"

namespace {

using matcalc_test::ProcessOptions;
using matcalc_test::ProcessResult;
using matcalc_test::run_matcalc_process;

// An n x n matrix of one-digit elements: two bytes of input per element.
std::string digit_matrix(int n, int seed) {
  std::string s = std::to_string(n) + " " + std::to_string(n) + "\n";
  s.reserve(s.size() + 2 * static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      s += static_cast<char>('0' + (i * 7 + j * 3 + seed) % 10);
      s += j + 1 < n ? ' ' : '\n';
    }
  }
  return s;
}

// Each operand is 2000 x 2000 elements of 4 bytes, 15.3 MiB, read from 8 MB
// of text; the program's own code, libraries and buffers take about 6 MiB of
// address space. Under a 44 MiB limit a sum, which holds its running result
// and one term, fits with some 7 MiB to spare, while a product needs a third
// matrix for its result and is some 8 MiB short.
constexpr int LIMITED_N = 2000;
constexpr uint64_t LIMIT = uint64_t{44} << 20;

const std::string& operand(int which) {
  static const std::string a = digit_matrix(LIMITED_N, 1);
  static const std::string b = digit_matrix(LIMITED_N, 2);
  return which == 0 ? a : b;
}

class MemoryLimitTest : public testing::Test {
 protected:
  void SetUp() override {
    if (matcalc_test::sanitized_build()) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    if (matcalc_test::under_wine()) GTEST_SKIP() << "Wine does not enforce a memory limit on a process";
    if (matcalc_test::address_space_unlimited())
      GTEST_SKIP() << "qemu-user cannot limit a program's address space on this machine";
  }
};

TEST_F(MemoryLimitTest, ProductWithoutRoomForItsResultIsBadInput) {
  ProcessOptions limited;
  limited.address_space = LIMIT;
  const ProcessResult r = run_matcalc_process(operand(0) + "*\n" + operand(1), limited);
  EXPECT_EQ(r.status, matcalc::EXIT_BAD_INPUT);
  EXPECT_EQ(r.err, matcalc::ERROR_LINE);
  EXPECT_EQ(r.out, "");
}

// The same operands fit under the same limit: the product above failed for
// its result, not for want of room to read its input.
TEST_F(MemoryLimitTest, SumOfTheSameOperandsFits) {
  const std::string input = operand(0) + "+\n" + operand(1);
  const ProcessResult free_run = run_matcalc_process(input);
  ASSERT_EQ(free_run.status, matcalc::EXIT_OK);
  ProcessOptions limited;
  limited.address_space = LIMIT;
  const ProcessResult r = run_matcalc_process(input, limited);
  EXPECT_EQ(r.status, matcalc::EXIT_OK) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == free_run.out) << "output differs under the limit";
}

// A chain holds only the product so far, the next factor and their product:
// the first factor goes once its product exists. The operand times a
// 2000 x 1 column is a column, which times a 1 x 2000 row is a matrix of the
// operand's size again, so the chain needs one operand's room and a little,
// about 18 MiB in all. Holding the first factor to the end would need two,
// about 33 MiB; the limit lies between, some 8 MiB from each.
TEST_F(MemoryLimitTest, ChainReleasesItsFirstFactor) {
  // qemu-user maps its own stack and code inside the same limit.
  if (matcalc_test::emulated_build()) GTEST_SKIP() << "an emulator's address space cannot model this limit";
  std::string column = std::to_string(LIMITED_N) + " 1\n";
  std::string row = "1 " + std::to_string(LIMITED_N) + "\n";
  for (int i = 0; i < LIMITED_N; ++i) {
    column += std::to_string(i % 10) + "\n";
    row += std::to_string(i % 7) + (i + 1 < LIMITED_N ? " " : "\n");
  }
  const std::string input = operand(0) + "*\n" + column + "*\n" + row;
  const ProcessResult free_run = run_matcalc_process(input);
  ASSERT_EQ(free_run.status, matcalc::EXIT_OK);
  ProcessOptions limited;
  limited.address_space = uint64_t{26} << 20;
  const ProcessResult r = run_matcalc_process(input, limited);
  EXPECT_EQ(r.status, matcalc::EXIT_OK) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == free_run.out) << "output differs under the limit";
}

// A matrix that arrives through a pipe, of a size nobody announced ahead,
// grows its buffer as its elements come. Each growth step must move the
// buffer rather than copy it, or the old and the new buffer are held at
// once, half again the matrix or more. 20,000,000 elements (76 MiB) fit
// under a limit of 1.1 times the matrix, the program's own code and buffers
// included, and come back unchanged.
TEST_F(MemoryLimitTest, MatrixThroughPipeGrowsWithoutSecondCopy) {
  // qemu-user moves a growing mapping only into free room of its address
  // space while the old one is still mapped, which a native limit does not
  // count: under it the growth fails where the kernel's would not.
  if (matcalc_test::emulated_build()) GTEST_SKIP() << "an emulator's address space cannot model this limit";
  constexpr int ROWS = 4000;
  constexpr int COLS = 5000;
  std::string input = std::to_string(ROWS) + " " + std::to_string(COLS) + "\n";
  input.reserve(input.size() + 2 * std::size_t{ROWS} * COLS);
  for (int i = 0; i < ROWS; ++i) {
    for (int j = 0; j < COLS; ++j) {
      input += static_cast<char>('0' + (i * 7 + j * 3) % 10);
      input += j + 1 < COLS ? ' ' : '\n';
    }
  }
  const uint64_t matrix_bytes = uint64_t{ROWS} * COLS * sizeof(int32_t);
  ProcessOptions o;
  o.stdin_pipe = true;
  o.address_space = matrix_bytes + matrix_bytes / 10;
  const ProcessResult r = run_matcalc_process(input, o);
  EXPECT_EQ(r.status, matcalc::EXIT_OK) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == input) << "the matrix came back changed (" << r.out.size() << " bytes)";
}

// The peak of each kind of expression, as the manual states it: its
// matrices (4 bytes an element) and a constant for the program itself, its
// buffers and a product's packing buffer and pool (about 3.5 MiB for a
// 2048^2 product). Each limit allows the matrices the rule names and
// RULE_ROOM besides, less than one matrix more of the case (the comment on
// each says what else would not fit).
constexpr uint64_t MiB = uint64_t{1} << 20;
constexpr uint64_t RULE_ROOM = 5 * MiB;

// The address space the program maps before it holds any matrix, beyond
// what the static release build maps: a build that shares the C++ runtime,
// or counts its coverage, maps its libraries too. Found as the least limit,
// to a MiB, under which a 1 x 1 matrix comes back; a fully static build
// needs about 2 MiB, which RULE_ROOM already counts.
uint64_t extra_own_space() {
  const std::string input = "1 1\n5\n";
  ProcessOptions o;
  uint64_t low = 0;  // fails (or is not tried)
  uint64_t high = 256 * MiB;
  while (high - low > MiB) {
    o.address_space = low + (high - low) / 2;
    if (run_matcalc_process(input, o).status == matcalc::EXIT_OK) {
      high = o.address_space;
    } else {
      low = o.address_space;
    }
  }
  constexpr uint64_t STATIC_OWN = 3 * MiB;
  return high > STATIC_OWN ? high - STATIC_OWN : 0;
}

// An n x 1 column or a 1 x n row of one-digit elements.
std::string digit_vector(int n, bool column) {
  std::string s = column ? std::to_string(n) + " 1\n" : "1 " + std::to_string(n) + "\n";
  for (int i = 0; i < n; ++i) {
    s += static_cast<char>('0' + (i * 7 + 3) % 10);
    s += column || i + 1 == n ? '\n' : ' ';
  }
  return s;
}

struct PeakCase {
  const char* name;
  std::string (*input)();
  uint64_t matrices;  // bytes of the matrices the rule names
};

const PeakCase PEAK_CASES[] = {
    // a, b and their product; not the workspace of the levels, 3 n^2 bytes
    // (the product once peaked at 64 MB)
    {"2048^2 product: its factors and its product",
     [] { return digit_matrix(2048, 1) + "*\n" + digit_matrix(2048, 2); }, 3 * 16 * MiB},
    // the product so far, the next factor and their product; not the first
    // factor as well
    {"chain of three 2048^2: the product so far, the next factor and their product",
     [] { return digit_matrix(2048, 1) + "*\n" + digit_matrix(2048, 2) + "*\n" + digit_matrix(2048, 3); },
     3 * 16 * MiB},
    // the running result and the term at hand; not the term before it
    {"2048^2 + 2048^2 - 2048^2: the running result and the term at hand",
     [] { return digit_matrix(2048, 1) + "+\n" + digit_matrix(2048, 2) + "-\n" + digit_matrix(2048, 3); },
     2 * 16 * MiB},
    // the running result and the two factors, the product added into the
    // result as it is made; not the product apart (four matrices, as it
    // once was)
    {"2048^2 + a chain of two 2048^2: the running result and the factors",
     [] { return digit_matrix(2048, 1) + "+\n" + digit_matrix(2048, 2) + "*\n" + digit_matrix(2048, 3); },
     3 * 16 * MiB},
    // the running result and the chain up to its last product, which goes
    // into the result; not that product apart as well
    {"2048^2 - a chain of three 2048^2: the running result and the chain but its last product",
     [] {
       return digit_matrix(2048, 1) + "-\n" + digit_matrix(2048, 2) + "*\n" + digit_matrix(2048, 3) + "*\n" +
              digit_matrix(2048, 4);
     },
     4 * 16 * MiB},
    // X + Y, then X and C * D's factors, the product added into X; C once
    // filled Y's spare n^2 buffer, which stood beside the product (three
    // n^2 buffers)
    {"X + Y + C*D, 2048^2, C a column, D a row: the running result and the term at hand",
     [] {
       return digit_matrix(2048, 1) + "+\n" + digit_matrix(2048, 2) + "+\n" + digit_vector(2048, true) + "*\n" +
              digit_vector(2048, false);
     },
     2 * 16 * MiB + 2 * 2048 * 4},
};

// Each kind fits its rule, with the same output as without a limit.
TEST_F(MemoryLimitTest, EveryKindOfExpressionFitsItsRule) {
  if (matcalc_test::emulated_build()) GTEST_SKIP() << "an emulator's address space cannot model this limit";
  const uint64_t extra = extra_own_space();
  for (const PeakCase& c : PEAK_CASES) {
    const std::string input = c.input();
    const ProcessResult free_run = run_matcalc_process(input);
    ASSERT_EQ(free_run.status, matcalc::EXIT_OK) << c.name;
    ProcessOptions limited;
    limited.address_space = c.matrices + RULE_ROOM + extra;
    const ProcessResult r = run_matcalc_process(input, limited);
    EXPECT_EQ(r.status, matcalc::EXIT_OK) << c.name << ": " << r.err;
    EXPECT_TRUE(r.out == free_run.out) << c.name << ": output differs under the limit";
  }
}

// Whether a product fits does not depend on where between its allocations
// a limit falls: from the first limit (in MB) under which the 2048^2
// product succeeds, it succeeds under every one up to 100 MB. (It used to
// fail again at 65 MB, where the workspace of the levels just fitted and
// a leaf's packing buffer no longer did.)
TEST_F(MemoryLimitTest, ProductFitsEveryLimitFromItsFirst) {
  if (matcalc_test::emulated_build()) GTEST_SKIP() << "an emulator's address space cannot model this limit";
#if !defined(__OPTIMIZE__)
  // The program allocates in the same order unoptimised, but its fifty
  // 2048^2 products take minutes there (the coverage build).
  GTEST_SKIP() << "an unoptimised build takes minutes for the sweep of 2048^2 products";
#endif
  constexpr uint64_t MB = 1000 * 1000;
  const std::string input = digit_matrix(2048, 1) + "*\n" + digit_matrix(2048, 2);
  const ProcessResult free_run = run_matcalc_process(input);
  ASSERT_EQ(free_run.status, matcalc::EXIT_OK);
  // The three matrices alone take 50.3 MB.
  const uint64_t extra = extra_own_space();
  const uint64_t top = 100 * MB + extra;
  uint64_t limit = 50 * MB + extra;
  ProcessOptions limited;
  for (;; limit += MB) {
    ASSERT_LE(limit, top) << "no success under 100 MB and the program's own libraries";
    limited.address_space = limit;
    const ProcessResult r = run_matcalc_process(input, limited);
    if (r.status == matcalc::EXIT_OK) break;
    ASSERT_EQ(r.status, matcalc::EXIT_BAD_INPUT) << limit / MB << " MB";
    ASSERT_EQ(r.err, matcalc::ERROR_LINE) << limit / MB << " MB";
  }
  const uint64_t first = limit;
  for (; limit <= top; limit += MB) {
    limited.address_space = limit;
    const ProcessResult r = run_matcalc_process(input, limited);
    ASSERT_EQ(r.status, matcalc::EXIT_OK) << limit / MB << " MB, first success at " << first / MB << " MB: " << r.err;
    ASSERT_TRUE(r.out == free_run.out) << limit / MB << " MB: output differs under the limit";
  }
}

// A 1000 x 1 column times a 1 x 1000 row: 4 KB of input, about 9 MB of
// output, far more than a pipe holds.
std::string outer_product() {
  std::string s = "1000 1\n";
  for (int i = 0; i < 1000; ++i) s += std::to_string(12345 + 7 * i) + "\n";
  s += "*\n1 1000\n";
  for (int j = 0; j < 1000; ++j) s += std::to_string(-6789 - 3 * j) + (j + 1 < 1000 ? " " : "\n");
  return s;
}

const std::string& big_output_input() {
  static const std::string input = outer_product();
  return input;
}

const std::string& full_output() {
  static const std::string out = run_matcalc_process(big_output_input()).out;
  return out;
}

constexpr std::size_t READ_ALL = SIZE_MAX;

// The status of a program whose reader went away. Windows has no SIGPIPE:
// there the failed write itself ends the program, with status 1, whatever
// the caller does about signals.
#if defined(_WIN32)
constexpr int KILLED_BY_SIGPIPE = matcalc::EXIT_WRITE_FAILED;
#else
constexpr int KILLED_BY_SIGPIPE = 128 + SIGPIPE;
#endif

struct PipeCase {
  std::size_t read_bytes;  // what the reader takes before it closes the pipe, or READ_ALL
  bool ignore_sigpipe;
  int status;  // expected
};

// gtest would otherwise print the record's bytes, padding included.
void PrintTo(const PipeCase& c, std::ostream* os) {
  if (c.read_bytes == READ_ALL) {
    *os << "read all";
  } else {
    *os << "read " << c.read_bytes;
  }
  if (c.ignore_sigpipe) *os << ", SIGPIPE ignored";
}

class ClosedPipeTest : public testing::TestWithParam<PipeCase> {};

// Like `matcalc < big | head -c N`: the program ends quietly, as filters do,
// killed by SIGPIPE or, when the caller ignores that signal (and on
// Windows), with status 1;
// never with a message or another signal, and what the reader got is the
// start of the result.
TEST_P(ClosedPipeTest, EndsQuietly) {
  const PipeCase& c = GetParam();
  ASSERT_GT(full_output().size(), std::size_t{1} << 23);
  ProcessOptions o;
  o.stdout_pipe = true;
  o.pipe_read_bytes = c.read_bytes == READ_ALL ? full_output().size() + 1 : c.read_bytes;
  o.ignore_sigpipe = c.ignore_sigpipe;
  const ProcessResult r = run_matcalc_process(big_output_input(), o);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == full_output().substr(0, c.read_bytes)) << "got " << r.out.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Readers, ClosedPipeTest,
                         testing::Values(PipeCase{0, false, KILLED_BY_SIGPIPE}, PipeCase{1, false, KILLED_BY_SIGPIPE},
                                         PipeCase{200000, false, KILLED_BY_SIGPIPE}, PipeCase{0, true, 1},
                                         PipeCase{1, true, 1}, PipeCase{200000, true, 1},
                                         // A reader that takes everything gets everything.
                                         PipeCase{READ_ALL, false, 0}));

TEST(FullDiskTest, BigResultOnDevFullIsWriteFailure) {
  ProcessOptions o;
  o.stdout_fails = true;
  const ProcessResult r = run_matcalc_process(big_output_input(), o);
  EXPECT_EQ(r.status, matcalc::EXIT_WRITE_FAILED);
  EXPECT_EQ(r.err, "");
}

}  // namespace
