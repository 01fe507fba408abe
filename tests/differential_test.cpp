// The program's own entry, run_matcalc, against the plain reference in
// tests/reference.cpp on generated inputs: the same standard output bytes,
// the same standard error bytes and the same status, case by case.
//
// The cases are split into shards (one CTest test each, so they run in
// parallel). Environment:
//   MATCALC_DIFF_CASES     cases over all shards (default 200000; 40000 in
//                          the sanitizer build, 20000 in a cross build run
//                          under an emulator)
//   MATCALC_DIFF_FD_CASES  cases fed through a socket in small chunks
//                          (default 20000; 5000 in the sanitizer build, 2000
//                          under an emulator)
//   MATCALC_DIFF_SEED      base seed of the run (default fixed)
//   MATCALC_DIFF_REPLAY    the seed of one case: every shard runs only that
//                          case and writes its input to a file
// DifferentialHuge adds three products past 2^28 multiply-adds in the
// native release build.
// A failing case prints its seed, the input (shortened when long) and both
// outcomes, writes the whole input to differential_<seed>.in in the working
// directory, and stops its shard.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "app/output_stream.h"
#include "app/run.h"
#include "matrix/input_stream.h"
#include "tests/generator.h"
#include "tests/harness.h"
#include "tests/reference.h"
#include "tests/system.h"

namespace {

using matcalc_gen::Case;
using matcalc_gen::Expect;
using matcalc_test::run_in_memory;
using matcalc_test::RunResult;
using matcalc_test::sanitized_build;
using matcalc_test::show;

constexpr int SHARDS = 8;
constexpr int FD_SHARDS = 4;
constexpr uint64_t FD_STREAM = 1000;  // seed stream of the descriptor shards, apart from the others

constexpr uint64_t FULL_CASES = 200000;
#if defined(MATCALC_SANITIZED)
constexpr uint64_t DEFAULT_CASES = 40000;
constexpr uint64_t DEFAULT_FD_CASES = 5000;
#elif defined(MATCALC_EMULATED)
constexpr uint64_t DEFAULT_CASES = 20000;
constexpr uint64_t DEFAULT_FD_CASES = 2000;
#else
constexpr uint64_t DEFAULT_CASES = FULL_CASES;
constexpr uint64_t DEFAULT_FD_CASES = 20000;
#endif
constexpr uint64_t DEFAULT_SEED = 0x6d617463616c63;  // "matcalc"

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return std::strtoull(v, nullptr, 0);
}

bool replaying() { return std::getenv("MATCALC_DIFF_REPLAY") != nullptr; }

// Where two outputs part, for the failure message.
std::string first_difference(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  if (i == a.size() && i == b.size()) return "equal";
  const std::size_t from = i > 40 ? i - 40 : 0;
  return "first difference at byte " + std::to_string(i) + ": expected " + show(a.substr(from, 120)) + " got " +
         show(b.substr(from, 120));
}

std::string describe(uint64_t seed, const Case& c, const matcalc_ref::ReferenceResult& want, const RunResult& got) {
  const std::string file = "differential_" + std::to_string(seed) + ".in";
  std::ofstream(file, std::ios::binary) << c.input;
  std::ostringstream s;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  s << "case seed " << seed << "; rerun it alone with\n  MATCALC_DIFF_REPLAY=" << seed
    << " differential_test --gtest_filter=" << test->test_suite_name() << "." << test->name()
    << "\nwhole input written to " << file << "\ninput (" << c.input.size() << " bytes): " << show(c.input)
    << "\nrules:";
  for (int r = 0; r < matcalc_gen::RULE_COUNT; r++) {
    if (c.rules.test(static_cast<std::size_t>(r))) s << " [" << matcalc_gen::rule_name(r) << "]";
  }
  s << "\nreference: status " << want.status << ", stdout " << show(want.out, 300) << ", stderr " << show(want.err)
    << "\nmatcalc:   status " << got.status << ", stdout " << show(got.out, 300) << ", stderr " << show(got.err);
  if (want.out != got.out) s << "\nstdout: " << first_difference(want.out, got.out);
  return s.str();
}

// run_matcalc reading from a descriptor that delivers the input in chunks of
// seeded random sizes: a pipe that keeps writes apart (tests/system.h)
// hands out one chunk per read, so tokens are split across refills the same way on every run.
// Chunks stay at most 4096 bytes, well under what the reader asks for.
RunResult run_chunked(std::string_view input, uint64_t seed) {
  RunResult r;
  std::array<int, 2> fds{};
  if (!matcalc_test::open_chunk_pipe(fds.data())) {
    ADD_FAILURE() << "no pipe for chunks";
    return r;
  }
  std::thread writer([&input, seed, fd = fds[1]] {
    std::mt19937_64 rng(seed ^ 0x5eed);
    // Some 30 chunks a case, a third of them of a few bytes.
    const std::size_t scale = std::min<std::size_t>(std::max<std::size_t>(8, input.size() / 15), 4096);
    std::size_t pos = 0;
    while (pos < input.size()) {
      const std::size_t n0 = rng() % 3 == 0 ? 1 + rng() % 4 : 1 + rng() % scale;
      const std::size_t n = std::min(n0, input.size() - pos);
      if (!matcalc_test::write_chunk(fd, input.data() + pos, n)) break;  // reader gone
      pos += n;
    }
    matcalc_test::close_fd(fd);
  });
  matcalc::InputStream in;
  matcalc::OutputStream out;
  matcalc::OutputStream err;
  if (matcalc::open_fd_stream(in, fds[0]) == 0 && matcalc::open_string_output(out, r.out) == 0 &&
      matcalc::open_string_output(err, r.err) == 0) {
    r.status = matcalc::run_matcalc(in, out, err);
  }
  matcalc_test::close_fd(fds[0]);  // a writer still sending fails and stops
  writer.join();
  return r;
}

struct Tally {
  uint64_t cases = 0;
  uint64_t valid = 0;
  uint64_t invalid = 0;
  uint64_t skipped = 0;
  uint64_t large = 0;
  std::array<uint64_t, matcalc_gen::RULE_COUNT> rules{};
};

void add_trace(Case& c, const matcalc_ref::Trace& t) {
  if (t.sum_wrapped) c.rules.set(matcalc_gen::SUM_WRAPPED);
  if (t.product_wrapped) c.rules.set(matcalc_gen::PRODUCT_WRAPPED);
  if (t.negated_min) c.rules.set(matcalc_gen::NEGATED_MIN);
  if (t.hidden_elements) c.rules.set(matcalc_gen::HIDDEN_ELEMENTS_READ);
}

// Compares one case. Returns false (after reporting) when it fails.
bool check_case(uint64_t seed, const matcalc_gen::Options& options, bool chunked, Tally& tally) {
  Case c = matcalc_gen::generate_case(seed, options);
  matcalc_ref::Limits limits;
  if (options.huge_product) limits.max_multiply_adds = uint64_t{1} << 30;
  const matcalc_ref::ReferenceResult want = matcalc_ref::evaluate(c.input, limits);
  tally.cases++;
  if (c.large) tally.large++;
  if (want.skipped) {
    tally.skipped++;
    return true;
  }
  add_trace(c, want.trace);
  for (int r = 0; r < matcalc_gen::RULE_COUNT; r++) {
    if (c.rules.test(static_cast<std::size_t>(r))) tally.rules[static_cast<std::size_t>(r)]++;
  }
  (want.status == 0 ? tally.valid : tally.invalid)++;
  const RunResult got = chunked ? run_chunked(c.input, seed) : run_in_memory(c.input);
  if ((c.expect == Expect::VALID && want.status != 0) || (c.expect == Expect::INVALID && want.status == 0)) {
    ADD_FAILURE() << "the generator built this case to be " << (c.expect == Expect::VALID ? "valid" : "invalid")
                  << " but the reference disagrees\n"
                  << describe(seed, c, want, got);
    return false;
  }
  if (got.status != want.status || got.out != want.out || got.err != want.err) {
    ADD_FAILURE() << (chunked ? "[input read from a descriptor in chunks]\n" : "") << describe(seed, c, want, got);
    return false;
  }
  return true;
}

std::string summary(const Tally& t, bool with_rules) {
  std::ostringstream s;
  s << t.cases << " cases compared: " << t.valid << " valid, " << t.invalid << " bad input, " << t.skipped
    << " skipped as too big; " << t.large << " with large matrices";
  if (with_rules) {
    s << "\ncases per rule:";
    for (int r = 0; r < matcalc_gen::RULE_COUNT; r++) {
      s << (r % 3 == 0 ? "\n  " : "   ") << matcalc_gen::rule_name(r) << ": " << t.rules[static_cast<std::size_t>(r)];
    }
  }
  return s.str();
}

// Runs `count` cases of stream `stream`; in replay mode only the given case.
Tally run_shard(uint64_t stream, uint64_t count, const matcalc_gen::Options& options, bool chunked) {
  Tally tally;
  if (replaying()) {
    const uint64_t seed = env_number("MATCALC_DIFF_REPLAY", 0);
    const Case c = matcalc_gen::generate_case(seed, options);
    std::ofstream("differential_" + std::to_string(seed) + ".in", std::ios::binary) << c.input;
    check_case(seed, options, chunked, tally);
    return tally;
  }
  const uint64_t base = env_number("MATCALC_DIFF_SEED", DEFAULT_SEED);
  for (uint64_t i = 0; i < count; i++) {
    if (!check_case(matcalc_gen::case_seed(base, stream, i), options, chunked, tally)) break;
  }
  return tally;
}

// Cases of shard `shard` when `total` are split over `shards`.
uint64_t shard_cases(uint64_t total, int shards, int shard) {
  const auto n = static_cast<uint64_t>(shards);
  const auto k = static_cast<uint64_t>(shard);
  return total / n + (k < total % n ? 1 : 0);
}

// Every rule must have been reached by a fair number of cases, and valid
// and invalid cases must come in roughly equal shares.
void expect_coverage(const Tally& t, uint64_t minimum) {
  if (replaying() || t.cases < 1000) return;
  for (int r = 0; r < matcalc_gen::RULE_COUNT; r++) {
    EXPECT_GE(t.rules[static_cast<std::size_t>(r)], minimum)
        << "rule not reached often enough: " << matcalc_gen::rule_name(r);
  }
  const double valid_share = static_cast<double>(t.valid) / static_cast<double>(t.valid + t.invalid);
  EXPECT_GT(valid_share, 0.40) << summary(t, false);
  EXPECT_LT(valid_share, 0.60) << summary(t, false);
  EXPECT_LT(t.skipped, t.cases / 1000 + 1) << summary(t, false);
}

class Differential : public ::testing::TestWithParam<int> {};

TEST_P(Differential, MatchesReference) {
  const int shard = GetParam();
  const uint64_t total = env_number("MATCALC_DIFF_CASES", DEFAULT_CASES);
  const Tally t = run_shard(static_cast<uint64_t>(shard), shard_cases(total, SHARDS, shard), {}, false);
  std::printf("shard %d of %d: %s\n", shard, SHARDS, summary(t, true).c_str());
  expect_coverage(t, t.cases / 5000);
}

INSTANTIATE_TEST_SUITE_P(Shards, Differential, ::testing::Range(0, SHARDS));

// The same cases read through a descriptor in small chunks, so that every
// token and separator is also split across buffer refills.
class DifferentialChunked : public ::testing::TestWithParam<int> {};

TEST_P(DifferentialChunked, MatchesReference) {
  const int shard = GetParam();
  const uint64_t total = env_number("MATCALC_DIFF_FD_CASES", DEFAULT_FD_CASES);
  matcalc_gen::Options options;
  options.large_permille = 5;
  const Tally t =
      run_shard(FD_STREAM + static_cast<uint64_t>(shard), shard_cases(total, FD_SHARDS, shard), options, true);
  std::printf("chunked shard %d of %d: %s\n", shard, FD_SHARDS, summary(t, false).c_str());
}

INSTANTIATE_TEST_SUITE_P(Shards, DifferentialChunked, ::testing::Range(0, FD_SHARDS));

// A few products past 2^28 multiply-adds, the size from which the fastest
// kernels pack their operands, checked against the plain loops. About a
// second each in a native release build; left to that build alone (skipped
// under the sanitizers, under an emulator, where the kernel tests still
// check every method, and when fewer cases are asked for, as under valgrind).
TEST(DifferentialHuge, PackedProducts) {
  const uint64_t total = env_number("MATCALC_DIFF_CASES", DEFAULT_CASES);
  if (!replaying() && (sanitized_build() || matcalc_test::emulated_build() || total < FULL_CASES)) {
    GTEST_SKIP() << "only in the native release build with the full case count";
  }
  matcalc_gen::Options options;
  options.huge_product = true;
  const Tally t = run_shard(2000, 3, options, false);
  std::printf("huge products: %s\n", summary(t, false).c_str());
  EXPECT_EQ(t.valid, t.cases);
}

// A matrix of pseudo-random elements from -999 to 999, as text.
std::string random_matrix(int rows, int cols, std::mt19937& gen) {
  std::uniform_int_distribution<int> element(-999, 999);
  std::string m = std::to_string(rows) + " " + std::to_string(cols) + "\n";
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) m += std::to_string(element(gen)) + (j + 1 < cols ? " " : "\n");
  }
  return m;
}

// Sums whose last product is added into the running result, at sizes where
// Strassen-Winograd levels are taken (at 1024 on every core, the smaller
// ones where the core's row starts them lower): square blocks, which turn
// their operands and the running result in place (1024, and 520 with rows,
// columns and inner steps peeled off), and a shape that is not square.
// A few seconds in a native release build; skipped where
// PackedProducts is.
TEST(DifferentialHuge, ProductsAddedToTheRunningResult) {
  const uint64_t total = env_number("MATCALC_DIFF_CASES", DEFAULT_CASES);
  if (!replaying() && (sanitized_build() || matcalc_test::emulated_build() || total < FULL_CASES)) {
    GTEST_SKIP() << "only in the native release build with the full case count";
  }
  std::mt19937 gen(2027);
  const auto m = [&](int rows, int cols) { return random_matrix(rows, cols, gen); };
  const std::string inputs[] = {
      m(1024, 1024) + "-\n" + m(1024, 1024) + "*\n" + m(1024, 1024),
      m(520, 520) + "+\n" + m(520, 520) + "*\n" + m(520, 520) + "*\n" + m(520, 520),
      m(700, 690) + "+\n" + m(700, 650) + "*\n" + m(650, 690) + "-\n" + m(700, 690),
  };
  for (const std::string& input : inputs) {
    matcalc_ref::Limits limits;
    limits.max_multiply_adds = uint64_t{1} << 31;
    const matcalc_ref::ReferenceResult want = matcalc_ref::evaluate(input, limits);
    ASSERT_FALSE(want.skipped);
    ASSERT_EQ(want.status, 0);
    const RunResult got = run_in_memory(input);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_TRUE(got.out == want.out) << "differs from the reference: " << show(input, 40);
  }
}

// Pinned cases that once told the two apart, or that must stay told apart.
TEST(Differential, PinnedCases) {
  static const char* const inputs[] = {
      "1 1 5-1 1 6",
      "1 1 5 ++1 1 6",
      "1 1 5 +-1 1 6",
      "2 2 1-2+3-4",
      "-2 -3 1 2 3 4 5 6",
      "2 -1 * -1 3",
      "0 2000000000 * 2000000000 0",
      "1 1 00000000000000000000000000000000000002147483647",
      "1 1 -0000000000000000000000000000000000002147483648",
      "1 1 4294967296",
      "1 1 18446744073709551617",
      "1 1 5\r\n",
      "1 1 5\t",
      "1 1\r\n5\n",
      "+1 1 5",
      "- 1 1 5",
      "1 1 5 *",
      "",
  };
  for (const char* input : inputs) {
    const matcalc_ref::ReferenceResult want = matcalc_ref::evaluate(input);
    const RunResult got = run_in_memory(input);
    EXPECT_EQ(got.status, want.status) << show(input);
    EXPECT_EQ(got.out, want.out) << show(input);
    EXPECT_EQ(got.err, want.err) << show(input);
  }
  // A NUL right after a matrix, which a C string cannot hold.
  const std::string nul("1 1 5\0+1 1 6", 12);
  EXPECT_EQ(run_in_memory(nul).status, 100);
  EXPECT_EQ(matcalc_ref::evaluate(nul).status, 100);
}

}  // namespace
