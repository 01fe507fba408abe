// The built matcalc as its callers meet it: standard input in; standard
// output, standard error and the exit status out, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/process.h"

namespace {

using matcalc_test::ProcessOptions;
using matcalc_test::ProcessResult;
using matcalc_test::run_matcalc_process;

constexpr std::string_view ERROR_LINE = "Error: Chybny vstup!\n";
constexpr uint64_t LIMIT_64_MIB = uint64_t{64} << 20;

constexpr std::string_view WORKED_EXAMPLE = "2 2\n1 2\n3 4\n*\n2 1\n5\n6\n+\n2 1\n1\n1\n";

std::string cut(std::string_view s) {
  return s.size() > 200 ? std::string(s.substr(0, 100)) + "...(" + std::to_string(s.size()) + " bytes)"
                        : std::string(s);
}

void expect_result(const ProcessResult& r, std::string_view out) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
}

void expect_bad_input(const ProcessResult& r) {
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, ERROR_LINE);
}

struct Case {
  std::string input;
  std::string out;
  std::string err;
  int status;
};

TEST(Process, Table) {
  const std::vector<Case> cases = {
      {std::string(WORKED_EXAMPLE), "2 1\n18\n40\n", "", 0},
      {"2 2 1 2 3 4", "2 2\n1 2\n3 4\n", "", 0},
      {"3 0\n", "3 0\n\n\n\n", "", 0},
      {"-2 -3 1 2 3 4 5 6\n", "-2 -3\n", "", 0},
      {"1 1 5 -1 1 6\n", "1 1\n-1\n", "", 0},
      {"", "", std::string(ERROR_LINE), 100},
      {"1 1\r\n5\r\n", "", std::string(ERROR_LINE), 100},
      // Bytes a text-mode stream (Windows') would drop or take for the end.
      {"1 1 5\n\x1a", "", std::string(ERROR_LINE), 100},
      {"1 2\r5\r6\n", "1 2\n5 6\n", "", 0},
      {"1 1 5 +", "", std::string(ERROR_LINE), 100},
      {"2 2 1 2 3 4 + 3 3 1 2 3 4 5 6 7 8 9\n", "", std::string(ERROR_LINE), 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input " + cut(c.input));
    const ProcessResult r = run_matcalc_process(c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Process, ArgumentsAreIgnored) {
  const std::vector<std::vector<std::string>> argument_lists = {
      {"--help"}, {"-"}, {"/nonexistent/file", "extra"}, {"-v", "--version", "1 1 5"}, {""}};
  for (const auto& args : argument_lists) {
    SCOPED_TRACE("first argument '" + args[0] + "' of " + std::to_string(args.size()));
    ProcessOptions options;
    options.args = args;
    expect_result(run_matcalc_process(std::string(WORKED_EXAMPLE), options), "2 1\n18\n40\n");
    expect_bad_input(run_matcalc_process("1 1 5 6", options));
  }
}

TEST(Process, FailedWriteOfTheResultGivesStatusOne) {
  ProcessOptions full;
  full.stdout_fails = true;
  // A short result and one that fills many output buffers.
  std::string big = "1000 1";
  for (int i = 0; i < 1000; ++i) big += " 123456";
  big += " * 1 1000";
  for (int i = 0; i < 1000; ++i) big += " -7";
  for (const std::string& input : {std::string(WORKED_EXAMPLE), big}) {
    SCOPED_TRACE("input " + cut(input));
    const ProcessResult r = run_matcalc_process(input, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
  }
  // Bad input writes nothing on standard output, so the full device is
  // never touched: the error line and status 100 as always.
  const ProcessResult r = run_matcalc_process("1 1 5 +", full);
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, ERROR_LINE);
}

// A million terms alternate "+ 2147483647" and "- -2147483647", so every
// term adds 2^31 - 1: the sum is 10^6 * (2^31 - 1) = -10^6 modulo 2^32,
// because 10^6 * 2^31 is a multiple of 2^32.
TEST(Process, MillionTermSum) {
  constexpr int terms = 1000000;
  std::string input = "1 1\n2147483647\n";
  input.reserve(std::size_t{terms} * 18);
  for (int i = 1; i < terms; ++i) input += i % 2 == 1 ? "-\n1 1\n-2147483647\n" : "+1 1 2147483647\n";
  ProcessOptions options;
  // The running sum is all a sum keeps, so a tight address space is plenty.
  if (!matcalc_test::sanitized_build()) options.address_space = LIMIT_64_MIB;
  expect_result(run_matcalc_process(input, options), "1 1\n-1000000\n");
  // The same sum with one 1 x 2 term at its very end.
  expect_bad_input(run_matcalc_process(input + "+ 1 2 0 0\n", options));
}

// A million factors of 65537 = 2^16 + 1: modulo 2^32 only the first two
// binomial terms survive, so the product is 1 + 10^6 * 2^16 = 1111490561
// modulo 2^32. A last "- 1 1 1" shows the chain ends where the sum goes on.
TEST(Process, MillionFactorChain) {
  constexpr int factors = 1000000;
  std::string input;
  input.reserve(std::size_t{factors} * 10);
  for (int i = 0; i < factors; ++i) input += i == 0 ? "1 1 65537" : "*1 1 65537";
  input += "\n- 1 1 1\n";
  ProcessOptions options;
  if (!matcalc_test::sanitized_build()) options.address_space = LIMIT_64_MIB;
  expect_result(run_matcalc_process(input, options), "1 1\n1111490560\n");
}

constexpr std::string_view HUGE_DIMENSIONS = "2000000000 2000000000\n5\n";

TEST(Process, HugeDimensionsWithOneElement) {
  expect_bad_input(run_matcalc_process(std::string(HUGE_DIMENSIONS)));
  expect_bad_input(run_matcalc_process("1 1 5 + 2000000000 2000000000 * 2000000000 1 5\n"));
}

// The buffer follows the elements that arrive, not the dimension line.
TEST(Process, HugeDimensionsNeedFewMegabytes) {
  if (matcalc_test::sanitized_build()) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  if (matcalc_test::address_space_unlimited())
    GTEST_SKIP() << "qemu-user cannot limit a program's address space on this machine";
  ProcessOptions options;
  options.address_space = LIMIT_64_MIB;
  expect_bad_input(run_matcalc_process(std::string(HUGE_DIMENSIONS), options));
}

// Inputs that are valid but whose evaluation needs more memory than the
// limit allows end as bad input, never with a kill.
TEST(Process, MemoryLimitGivesTheErrorLine) {
  if (matcalc_test::sanitized_build()) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  if (matcalc_test::under_wine()) GTEST_SKIP() << "Wine does not enforce a memory limit on a process";
  if (matcalc_test::address_space_unlimited())
    GTEST_SKIP() << "qemu-user cannot limit a program's address space on this machine";
  ProcessOptions options;
  options.address_space = LIMIT_64_MIB;
  // A small product fits: the limit leaves room for real work...
  std::string zero_row;
  for (int j = 0; j < 1000; ++j) zero_row += j + 1 < 1000 ? "0 " : "0\n";
  std::string zeros_1000 = "1000 1000\n";
  for (int i = 0; i < 1000; ++i) zeros_1000 += zero_row;
  expect_result(run_matcalc_process("1000 0 * 0 1000\n", options), zeros_1000);
  // ...a 7000 x 7000 result needs 196 MB, from sixteen bytes of input,
  expect_bad_input(run_matcalc_process("7000 0 * 0 7000\n", options));
  // and so does the middle of a chain whose result has no elements at all.
  expect_bad_input(run_matcalc_process("7000 0 - 7000 0 * 0 7000 * 7000 0\n", options));
  // A read matrix of 17,000,000 elements needs 68 MB for its elements.
  std::string wide = "1 17000000\n";
  wide.reserve(wide.size() + 34000000);
  for (int j = 0; j < 17000000; ++j) wide += "0 ";
  expect_bad_input(run_matcalc_process(wide, options));
}

}  // namespace
