// One matrix past every 32-bit count: 2 x 1,073,741,850 elements (2^31 + 52),
// about 4.3 GB of text streamed to the program through a pipe and its
// output streamed back, neither ever stored whole on this side. It must come
// back byte for byte, with one copy of the matrix in the program's memory
// (8 GiB and a little): a buffer that grows through a pipe may never be held
// twice.
//
// It needs some 9 GiB of memory and takes about a minute; it skips itself
// where the process may have less (free memory, its memory cgroup's room,
// its address-space limit: tests/memory.h) and under the sanitizers. Its
// CTest label "large" keeps it out of the quick test run; CI's plain lane
// runs it as a step of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/run.h"
#include "base/platform.h"
#include "tests/memory.h"
#include "tests/process.h"
#include "tests/system.h"

namespace {

constexpr uint64_t ROWS = 2;
constexpr uint64_t COLS = 1073741850;
constexpr uint64_t ELEMENTS = ROWS * COLS;  // 2^31 + 52
static_assert(ELEMENTS == (uint64_t{1} << 31) + 52);

// The matrix's text, which is also what the program prints for it: the
// dimension line, then every element as one digit and a separator (a space,
// or a line feed after a row's last). The digit depends on the element's
// index in more than its last decimal place, so an index that wrapped at
// 2^31 or 2^32 would show.
const std::string HEADER = std::to_string(ROWS) + " " + std::to_string(COLS) + "\n";
const uint64_t TOTAL_BYTES = HEADER.size() + 2 * ELEMENTS;

char digit_of(uint64_t i) { return static_cast<char>('0' + (i + (i >> 16) * 3 + (i >> 31)) % 10); }

// Fills out with the n bytes of the text from offset on.
void text_at(uint64_t offset, char* out, std::size_t n) {
  std::size_t k = 0;
  for (; k < n && offset < HEADER.size(); ++k, ++offset) out[k] = HEADER[offset];
  if (k == n) return;
  uint64_t b = offset - HEADER.size();
  uint64_t i = b / 2;
  uint64_t col = i % COLS;
  if (b % 2 == 1) {  // the separator of an element begun in the last chunk
    out[k++] = col == COLS - 1 ? '\n' : ' ';
    ++i;
    col = col == COLS - 1 ? 0 : col + 1;
  }
  for (; k + 2 <= n; k += 2, ++i) {
    out[k] = digit_of(i);
    out[k + 1] = col == COLS - 1 ? '\n' : ' ';
    col = col == COLS - 1 ? 0 : col + 1;
  }
  if (k < n) out[k] = digit_of(i);
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const std::ptrdiff_t w = matcalc::write_some(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

TEST(LargeMatrix, PastTwoToTheThirtyOneElementsThroughPipes) {
  if (matcalc_test::sanitized_build()) GTEST_SKIP() << "too large for a sanitizer build";
  // The program's one copy of the matrix, 8 GiB, and room around it.
  const std::string shortfall = matcalc_test::memory_shortfall(uint64_t{9} << 30);
  if (!shortfall.empty()) GTEST_SKIP() << shortfall;

  matcalc_test::PipedChild child;
  ASSERT_TRUE(matcalc_test::start_piped(matcalc_test::matcalc_binary(), child));
#if defined(SIGPIPE)
  // A program that stops reading early must fail the test, not kill it.
  std::signal(SIGPIPE, SIG_IGN);
#endif

  constexpr std::size_t CHUNK = std::size_t{1} << 20;
  bool input_whole = false;
  std::thread writer([&] {
    std::vector<char> buf(CHUNK);
    uint64_t at = 0;
    while (at < TOTAL_BYTES) {
      const auto n = static_cast<std::size_t>(std::min<uint64_t>(CHUNK, TOTAL_BYTES - at));
      text_at(at, buf.data(), n);
      if (!write_all(child.to_child, buf.data(), n)) break;
      at += n;
    }
    input_whole = at == TOTAL_BYTES;
    matcalc_test::close_fd(child.to_child);
    child.to_child = -1;
  });

  // Check the output as it arrives.
  std::vector<char> got(CHUNK);
  std::vector<char> want(CHUNK);
  uint64_t received = 0;
  uint64_t first_difference = UINT64_MAX;
  for (;;) {
    const std::ptrdiff_t n = matcalc::read_some(child.from_child, got.data(), got.size());
    if (n <= 0) break;
    const auto len = static_cast<std::size_t>(n);
    if (first_difference == UINT64_MAX && received < TOTAL_BYTES) {
      const auto cmp_len = static_cast<std::size_t>(std::min<uint64_t>(len, TOTAL_BYTES - received));
      text_at(received, want.data(), cmp_len);
      if (std::memcmp(got.data(), want.data(), cmp_len) != 0) {
        std::size_t k = 0;
        while (got[k] == want[k]) ++k;
        first_difference = received + k;
      }
    }
    received += len;
  }
  writer.join();
  const matcalc_test::ChildEnd end = matcalc_test::finish_piped(child);
#if defined(SIGPIPE)
  std::signal(SIGPIPE, SIG_DFL);
#endif
  EXPECT_EQ(end.status, matcalc::EXIT_OK);
  EXPECT_TRUE(input_whole) << "the program stopped reading early";
  EXPECT_EQ(received, TOTAL_BYTES);
  EXPECT_EQ(first_difference, UINT64_MAX) << "output differs from byte " << first_difference << " on";
  // One copy of the matrix, 4 bytes an element, and the program's few MB.
  // Wine reports no memory counters of another process: there only the
  // bytes are checked (tests/buffer_test.cpp checks that a large buffer
  // grows in place).
  if (matcalc_test::under_wine()) {
    std::printf("peak resident memory of the program: not reported under Wine, not checked\n");
    return;
  }
  const uint64_t peak = end.peak_memory;
  std::printf("peak resident memory of the program: %llu MiB for a matrix of %llu MiB\n",
              static_cast<unsigned long long>(peak >> 20), static_cast<unsigned long long>((4 * ELEMENTS) >> 20));
  EXPECT_GT(peak, 4 * ELEMENTS) << "less than the matrix itself: the peak was not measured";
  EXPECT_LT(peak, 4 * ELEMENTS + (uint64_t{256} << 20)) << "peak resident memory " << (peak >> 20) << " MiB";
}

}  // namespace
