// libFuzzer target over the program's entry: run_matcalc on the input bytes
// held in memory, with both outputs gathered in strings, as main runs it
// over its standard streams.
//
// Every input is checked for:
//   - the status: 0 or 100 (a write to a string cannot fail);
//   - on 0: stdout is "r c\n" then exactly max(r, 0) lines, each exactly c
//     decimal integers one space apart when c > 0 and empty when c <= 0,
//     written without leading zeros or "-0", and nothing after; stderr empty;
//   - on 100: stdout empty and stderr exactly the error line;
//   - the same bytes and status when the same input is run again;
//   - the same bytes and status as the plain reference in tests/reference.cpp.
// A violation prints what was seen and traps, which libFuzzer reports.
//
// Bounded work: an input whose evaluation would produce a matrix of more
// than 2^18 visible elements, a product of more than 2^22 multiply-adds or a
// result of more than 2^18 rows is skipped before the program runs it (the
// reference, which mirrors the program's reading order, tells). With
// -max_len=4096 that keeps every run to milliseconds and a few MB, while
// dimensions of any size are still read, checked and multiplied when their
// matrices hold no elements.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "tests/harness.h"
#include "tests/reference.h"

namespace {

using matcalc_test::run_in_memory;
using matcalc_test::RunResult;

void show(const char* what, std::string_view bytes) {
  std::fprintf(stderr, "%s (%zu bytes): %s\n", what, bytes.size(), matcalc_test::show(bytes, 400).c_str());
}

[[noreturn]] void violation(const char* what, std::string_view input, const RunResult& r) {
  std::fprintf(stderr, "matcalc fuzz: %s\nstatus %d\n", what, r.status);
  show("input", input);
  show("stdout", r.out);
  show("stderr", r.err);
  __builtin_trap();
}

// Reads a decimal integer in the program's output form at s[pos]: an
// optional '-', then digits without leading zeros, never "-0".
bool parse_output_int(std::string_view s, std::size_t& pos, int64_t& value) {
  const bool negative = pos < s.size() && s[pos] == '-';
  if (negative) pos++;
  const std::size_t start = pos;
  int64_t v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 11) {
    v = v * 10 + (s[pos] - '0');
    pos++;
  }
  const std::size_t digits = pos - start;
  if (digits == 0 || (digits > 1 && s[start] == '0') || (negative && v == 0)) return false;
  value = negative ? -v : v;
  return value >= INT32_MIN && value <= INT32_MAX;
}

bool expect_byte(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  pos++;
  return true;
}

// The shape rules of a printed result.
bool well_formed_result(std::string_view out) {
  std::size_t pos = 0;
  int64_t rows = 0;
  int64_t cols = 0;
  if (!parse_output_int(out, pos, rows) || !expect_byte(out, pos, ' ') || !parse_output_int(out, pos, cols) ||
      !expect_byte(out, pos, '\n')) {
    return false;
  }
  for (int64_t i = 0; i < rows; i++) {
    for (int64_t j = 0; j < cols; j++) {
      int64_t ignored = 0;
      if (j > 0 && !expect_byte(out, pos, ' ')) return false;
      if (!parse_output_int(out, pos, ignored)) return false;
    }
    if (!expect_byte(out, pos, '\n')) return false;
  }
  return pos == out.size();
}

constexpr char ERROR_LINE[] = "Error: Chybny vstup!\n";

matcalc_ref::Limits fuzz_limits() {
  matcalc_ref::Limits l;
  l.max_elements = uint64_t{1} << 18;
  l.max_multiply_adds = uint64_t{1} << 22;
  l.max_output_lines = uint64_t{1} << 18;
  return l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const matcalc_ref::ReferenceResult want = matcalc_ref::evaluate(input, fuzz_limits());
  if (want.skipped) return -1;  // too big to run; not kept in the corpus

  const RunResult first = run_in_memory(input);
  if (first.status == 0) {
    if (!first.err.empty()) violation("status 0 with something on stderr", input, first);
    if (!well_formed_result(first.out)) violation("status 0 with a malformed result", input, first);
  } else if (first.status == 100) {
    if (!first.out.empty()) violation("status 100 with something on stdout", input, first);
    if (first.err != ERROR_LINE) violation("status 100 without exactly the error line", input, first);
  } else {
    violation("status neither 0 nor 100", input, first);
  }

  const RunResult second = run_in_memory(input);
  if (second.status != first.status || second.out != first.out || second.err != first.err) {
    violation("a second run of the same input differs", input, second);
  }

  if (first.status != want.status || first.out != want.out || first.err != want.err) {
    std::fprintf(stderr, "reference status %d\n", want.status);
    show("reference stdout", want.out);
    violation("differs from the reference", input, first);
  }
  return 0;
}
