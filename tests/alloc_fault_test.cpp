// Every allocation the program makes is refused in turn: the run must then
// end as bad input (the error line, nothing on standard output, status 100)
// or, if it recovers, with the exact result, and must release every block it
// took. A crash, a partial output or a leak fails the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/run.h"
#include "base/cpu.h"
#include "eval/kernels/kernels.h"
#include "tests/alloc_fault.h"
#include "tests/harness.h"

namespace {

struct FaultedRun : matcalc_test::RunResult {
  matcalc_test::AllocCounts counts;
};

// Runs the program's entry over input with the fail_at-th allocation refused
// (0: none). Only run_matcalc is armed: the streams are set up before, and
// the sinks have room for everything, so only the program's own allocations
// are counted.
//
// Room for the output of every input below: where the C++ runtime is linked
// in statically (Windows), the wrappers count its allocations too, and a
// sink that grew in the clean run would count as one of the program's.
constexpr std::size_t CLEAN_ROOM = std::size_t{4} << 20;
FaultedRun run_with_fault(const std::string& input, std::size_t fail_at, std::size_t out_room) {
  FaultedRun r;
  r.out.reserve(out_room);
  r.err.reserve(sizeof matcalc::ERROR_LINE);
  matcalc_test::MemoryStreams s;
  if (matcalc_test::open_memory_streams(s, input, r) != 0) {
    ADD_FAILURE() << "cannot set up the streams";
    return r;
  }
  matcalc_test::arm_alloc_fault(fail_at);
  r.status = matcalc::run_matcalc(s.in, s.out, s.err);
  r.counts = matcalc_test::disarm_alloc_fault();
  return r;
}

struct Case {
  const char* name;
  std::function<std::string()> input;
  const char* expected;  // the result, where it is short enough to write down; else null
};

// How many terms the long sum has: its terms share buffers, so only the
// first few allocate, but each refused allocation reruns the sum. Valgrind
// runs set fewer.
std::size_t long_sum_terms() {
  const char* s = std::getenv("MATCALC_FAULT_TERMS");
  const long n = s != nullptr ? std::strtol(s, nullptr, 10) : 0;
  return n > 0 ? static_cast<std::size_t>(n) : 3000;
}

std::string long_sum() {
  std::string s;
  for (std::size_t k = 1; k <= long_sum_terms(); ++k) {
    const std::string v = std::to_string(k);
    s += (k == 1 ? "" : k % 3 == 0 ? "-\n" : "+\n");
    s += "2 2\n" + v + " -" + v + "\n" + std::to_string(k * 7919) + " 1\n";
  }
  return s;
}

// One matrix of 90000 elements: its buffer starts small and grows 5 times.
std::string growing_matrix() {
  std::string s = "300 300\n";
  for (int i = 0; i < 300 * 300; ++i) s += std::to_string((i * 7919) % 2001 - 1000) + (i % 300 == 299 ? "\n" : " ");
  return s;
}

// A matrix past LARGE_BLOCK (base/buffer.h), 2.4 MB of elements: its
// buffer grows from the heap into a large block and grows there, and the
// result is a second large block.
std::string large_matrix() {
  std::string s = "600 1000\n";
  s.reserve(s.size() + 2 * 600 * 1000);
  for (int i = 0; i < 600 * 1000; ++i) {
    s += static_cast<char>('0' + (i * 7) % 10);
    s += i % 1000 == 999 ? '\n' : ' ';
  }
  return s;
}

std::string matrix_text(int rows, int cols, int seed) {
  std::string s = std::to_string(rows) + " " + std::to_string(cols) + "\n";
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (int i = 0; i < rows * cols; ++i) {
    x = x * 1103515245u + 12345u;
    s += std::to_string(static_cast<int32_t>(x >> 8) - (1 << 23)) + (i % cols == cols - 1 ? "\n" : " ");
  }
  return s;
}

// Large enough for every blocked or packed path of the product kernel.
std::string big_product() {
  return matrix_text(200, 300, 1) + "*\n" + matrix_text(300, 250, 2) + "+\n" + matrix_text(200, 250, 3);
}

std::vector<Case> cases() {
  return {
      {"Sum", [] { return std::string("1 2\n2147483647 -5\n+\n1 2\n1 5\n-\n1 2\n3 4\n"); }, "1 2\n2147483645 -4\n"},
      {"ProductChain",
       [] {
         return std::string(
             "2 3 1 2 3 4 5 6\n*\n3 2 1 0 0 1 2147483647 1\n*\n2 2 3 -1 2 65536\n*\n2 2 65536 7 -2 1\n"
             "-\n2 2 1 2 3 4\n*\n2 2 5 6 7 8\n+\n2 2 1 1 1 1\n");
       },
       "2 2\n-393238 327689\n-393262 720961\n"},
      {"LongSum", long_sum, nullptr},
      {"GrowingMatrix", growing_matrix, nullptr},
      {"LargeMatrix", large_matrix, nullptr},
      {"BigProduct", big_product, nullptr},
      // Buffers handed on from term to term and factor to factor, some too
      // small for the next matrix.
      {"ReusedBuffers",
       [] {
         return std::string(
             "1 3 1 2 3\n*\n3 1 4 5 6\n+\n1 1 7\n-\n1 2 1 2\n*\n2 1 3 4\n*\n1 1 5\n*\n1 1 6\n+\n1 1 9\n"
             "-\n1 4 1 1 1 1\n*\n4 1 1 2 3 4\n+\n1 1 2\n*\n1 1 3\n*\n1 1 4\n");
       },
       "1 1\n-268\n"},
      // A chain of small factors whose product changes its element count,
      // which takes a new buffer for the product.
      {"SmallChainChangingShape",
       [] { return std::string("1 1\n2\n*\n1 1\n3\n*\n1 2\n4 5\n*\n2 2\n1 2\n3 4\n*\n2 1\n1\n-1\n"); }, "1 1\n-54\n"},
      {"EmptyResults",
       [] { return std::string("3 0\n+\n3 4 1 2 3 4 5 6 7 8 9 10 11 12 * 4 0\n-\n3 -1 * -1 0\n+ 3 0\n"); },
       "3 0\n\n\n\n"},
      // Bad input found only after several buffers are held.
      {"LateMismatch", [] { return std::string("2 2 1 2 3 4 * 2 2 5 6 7 8 + 2 2 1 1 1 1 * 2 3 1 2 3 4 5 6\n"); },
       nullptr},
  };
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AllocFaultTest : public testing::TestWithParam<Case> {};

TEST_P(AllocFaultTest, EveryRefusedAllocationEndsCleanly) {
  const Case& c = GetParam();
  const std::string input = c.input();
  const std::string shown = input.size() <= 200 ? input : input.substr(0, 200) + "...";

  const FaultedRun clean = run_with_fault(input, 0, CLEAN_ROOM);
  ASSERT_LE(clean.out.size(), CLEAN_ROOM) << shown;
  ASSERT_EQ(clean.counts.live, 0) << "blocks leaked without any fault\ninput:\n" << shown;
  ASSERT_EQ(clean.counts.mapped, 0) << "bytes left mapped without any fault\ninput:\n" << shown;
  if (c.expected != nullptr) {
    ASSERT_EQ(clean.status, matcalc::EXIT_OK) << shown;
    ASSERT_EQ(clean.out, c.expected) << shown;
  }
  ASSERT_TRUE(clean.status == matcalc::EXIT_OK || clean.status == matcalc::EXIT_BAD_INPUT) << shown;

  std::size_t points = 0;
  for (std::size_t n = 1;; ++n) {
    const FaultedRun r = run_with_fault(input, n, clean.out.size() + 64);
    ASSERT_EQ(r.counts.live, 0) << "blocks leaked with allocation " << n << " refused\ninput:\n" << shown;
    ASSERT_EQ(r.counts.mapped, 0) << "bytes left mapped with allocation " << n << " refused\ninput:\n" << shown;
    if (!r.counts.injected) {
      // Fewer than n allocations: the run is the clean one again.
      ASSERT_EQ(r.status, clean.status) << shown;
      ASSERT_EQ(r.out, clean.out) << shown;
      ASSERT_EQ(r.counts.calls, clean.counts.calls) << shown;
      break;
    }
    ++points;
    if (r.status == matcalc::EXIT_OK) {
      ASSERT_EQ(r.out, clean.out) << "allocation " << n << " refused\ninput:\n" << shown;
      ASSERT_EQ(r.err, "") << "allocation " << n << " refused\ninput:\n" << shown;
    } else {
      ASSERT_EQ(r.status, matcalc::EXIT_BAD_INPUT) << "allocation " << n << " refused\ninput:\n" << shown;
      ASSERT_EQ(r.out, "") << "allocation " << n << " refused\ninput:\n" << shown;
      ASSERT_EQ(r.err, matcalc::ERROR_LINE) << "allocation " << n << " refused\ninput:\n" << shown;
    }
  }
  EXPECT_EQ(points, clean.counts.calls) << shown;
  RecordProperty("allocation_points", static_cast<int>(points));
  std::printf("%s: %zu allocation points refused in turn\n", c.name, points);
}

INSTANTIATE_TEST_SUITE_P(Inputs, AllocFaultTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Strassen-Winograd levels take one buffer for all the leaves (none for
// direct leaves), asked for first, and then one workspace; refused, the
// leaves' buffer fails the product, and the workspace sends it on without
// the levels, exactly, as one leaf with a buffer of its own. Either way
// every block taken is released.
TEST(AllocFaultStrassen, RefusedWorkspaceFallsBackAndRefusedLeafBufferFails) {
  constexpr std::size_t M = 45, K = 38, N = 51;
  std::vector<uint32_t> a(M * K), b(K * N), want(M * N, 0);
  uint32_t x = 12345;
  for (auto& v : a) v = x = x * 1664525U + 1013904223U;
  for (auto& v : b) v = x = x * 1664525U + 1013904223U;
  for (std::size_t i = 0; i < M; ++i) {
    for (std::size_t p = 0; p < K; ++p) {
      for (std::size_t j = 0; j < N; ++j) want[i * N + j] += a[i * K + p] * b[p * N + j];
    }
  }
  const matcalc::Isa path = matcalc::this_paths().kernels;
  for (const matcalc::MultiplyMethod method : {matcalc::MultiplyMethod::direct, matcalc::MultiplyMethod::packed}) {
    const matcalc::Tuning plan{.method = method, .strassen_levels = 2};
    const char* name = matcalc::multiply_method_name(method);
    std::size_t calls = 0;
    for (std::size_t fail_at = 0;; ++fail_at) {
      std::vector<uint32_t> c(M * N, 0xDEADBEEFU);
      matcalc_test::arm_alloc_fault(fail_at);
      const int status = matcalc::multiply_planned(path, a.data(), b.data(), c.data(), M, K, N, plan);
      const matcalc_test::AllocCounts counts = matcalc_test::disarm_alloc_fault();
      ASSERT_EQ(counts.live, 0) << name << ", allocation " << fail_at << " refused";
      ASSERT_EQ(counts.mapped, 0) << name << ", allocation " << fail_at << " refused";
      if (fail_at == 0) calls = counts.calls;
      if (fail_at > calls) break;
      // Refusing the workspace, the last block asked for, still succeeds;
      // refusing the leaves' buffer before it fails the product.
      if (fail_at == 0 || fail_at == calls) {
        ASSERT_EQ(status, 0) << name << ", allocation " << fail_at << " refused";
        EXPECT_EQ(c, want) << name << ", allocation " << fail_at << " refused";
      } else {
        EXPECT_EQ(status, matcalc::FAILED) << name << ", allocation " << fail_at << " refused";
      }
    }
    if (method == matcalc::MultiplyMethod::direct) {
      EXPECT_EQ(calls, 1U) << "the direct leaves take no memory: the workspace is all";
    } else {
      EXPECT_EQ(calls, 2U) << "the leaves share one buffer, taken before the workspace";
    }
  }
}

// A square product whose operands are given up keeps its temporaries in
// them: one block holding the leaves' buffer and the lower levels' pool is
// all it takes, and refused, it fails the product and leaves nothing taken.
// With 3 levels the pool is there even for direct leaves. The same holds
// for one added to what its destination holds, which turns its operands
// and its destination in place.
TEST(AllocFaultStrassen, SquareProductGivingUpOperandsTakesNoWorkspace) {
  constexpr std::size_t N = 64;
  std::vector<uint32_t> a0(N * N), b0(N * N), c0(N * N), product(N * N, 0);
  uint32_t x = 777;
  for (auto& v : a0) v = x = x * 1664525U + 1013904223U;
  for (auto& v : b0) v = x = x * 1664525U + 1013904223U;
  for (auto& v : c0) v = x = x * 1664525U + 1013904223U;
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t p = 0; p < N; ++p) {
      for (std::size_t j = 0; j < N; ++j) product[i * N + j] += a0[i * N + p] * b0[p * N + j];
    }
  }
  std::vector<uint32_t> sum = c0;
  for (std::size_t i = 0; i < N * N; ++i) sum[i] += product[i];
  const matcalc::Isa path = matcalc::this_paths().kernels;
  for (const bool adding : {false, true}) {
    for (const matcalc::MultiplyMethod method : {matcalc::MultiplyMethod::direct, matcalc::MultiplyMethod::packed}) {
      const matcalc::Tuning plan{.method = method, .strassen_levels = 3};
      const std::string name = std::string(matcalc::multiply_method_name(method)) + (adding ? ", added" : "");
      constexpr std::size_t blocks = 1;
      for (std::size_t fail_at = 0; fail_at <= blocks; ++fail_at) {
        std::vector<uint32_t> a = a0, b = b0, c = adding ? c0 : std::vector<uint32_t>(N * N, 0xDEADBEEFU);
        matcalc_test::arm_alloc_fault(fail_at);
        const int status =
            adding ? matcalc::multiply_adding_giving_up(path, a.data(), b.data(), c.data(), N, N, N, false, plan)
                   : matcalc::multiply_giving_up(path, a.data(), b.data(), c.data(), N, N, N, plan);
        const matcalc_test::AllocCounts counts = matcalc_test::disarm_alloc_fault();
        ASSERT_EQ(counts.live, 0) << name << ", allocation " << fail_at << " refused";
        ASSERT_EQ(counts.mapped, 0) << name << ", allocation " << fail_at << " refused";
        if (fail_at == 0) {
          EXPECT_EQ(counts.calls, blocks) << name;
          ASSERT_EQ(status, 0) << name;
          EXPECT_EQ(c, adding ? sum : product) << name;
        } else {
          EXPECT_EQ(status, matcalc::FAILED) << name << ", the leaves' buffer refused";
        }
      }
    }
  }
}

}  // namespace
