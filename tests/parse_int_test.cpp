// The integer parsers on their own, over byte ranges in exactly sized
// buffers (so that the sanitizer lane catches any read outside the range
// and its padding): where they stop in a range that input may still follow,
// what they report for a bad integer, and that every path agrees.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "matrix/parse_int.h"
#include "tests/harness.h"

namespace {

using matcalc::FAILED;
using matcalc::PARSE_OPEN;
using matcalc::ParsedRun;
using matcalc::ReadPath;
using matcalc_test::show;

// A range over a copy of text, followed by the NUL sentinel and the padding,
// nothing before it.
struct Range {
  std::vector<unsigned char> bytes;
  explicit Range(std::string_view text) : bytes(text.size() + 1 + matcalc::PARSE_PADDING, 0) {
    if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
  }
  const unsigned char* first() const { return bytes.data(); }
  const unsigned char* last() const { return bytes.data() + bytes.size() - 1 - matcalc::PARSE_PADDING; }
};

std::vector<ReadPath> supported_paths() {
  std::vector<ReadPath> paths;
  for (const ReadPath p : matcalc::ALL_READ_PATHS) {
    if (matcalc::read_path_supported(p)) paths.push_back(p);
  }
  return paths;
}

// Integers of mixed widths and signs between runs of every whitespace kind,
// with where each token (sign included) starts and where its digits end.
struct Text {
  std::string bytes;
  std::vector<int32_t> values;
  std::vector<std::size_t> starts;
  std::vector<std::size_t> ends;  // the byte after the digits
};

Text random_text(unsigned seed, std::size_t count) {
  std::mt19937 rng(seed);
  Text t;
  const char spaces[] = " \t\n\v\f\r";
  for (std::size_t i = 0; i < count; ++i) {
    const auto gap = static_cast<unsigned>(1 + (rng() % 4 == 0 ? rng() % 20 : 0));
    for (unsigned g = 0; g < gap; ++g) t.bytes += spaces[rng() % 6];
    const auto v = static_cast<int32_t>(rng()) >> (rng() % 32);
    const auto bits = static_cast<uint32_t>(v);
    const std::string digits = std::to_string(v < 0 ? 0u - bits : bits);
    const char* const sign = v < 0 ? "-" : rng() % 8 == 0 ? "+" : "";
    const std::string zeros(rng() % 8 == 0 ? rng() % 10 : 0, '0');
    t.starts.push_back(t.bytes.size());
    t.bytes += sign;
    t.bytes += zeros;
    t.bytes += digits;
    t.ends.push_back(t.bytes.size());
    t.values.push_back(v);
  }
  return t;
}

TEST(ParseInts, StopsBeforeTheFirstIntegerThatMayGoOn) {
  // Cut at every byte, with input still to come: the integers whose digits
  // end before the cut are read, and the parser stops at the start of the
  // next token (or at the cut, past whitespace), on every path.
  const unsigned seed = 20261220;
  const Text t = random_text(seed, 60);
  for (std::size_t cut = 0; cut <= t.bytes.size(); ++cut) {
    std::size_t complete = 0;
    while (complete < t.values.size() && t.ends[complete] < cut) ++complete;
    const std::size_t stop = complete < t.values.size() ? std::min(t.starts[complete], cut) : cut;
    const Range r(std::string_view(t.bytes).substr(0, cut));
    for (const ReadPath path : supported_paths()) {
      SCOPED_TRACE(std::string(matcalc::read_path_name(path)) + ", cut at " + std::to_string(cut) + ", seed " +
                   std::to_string(seed));
      std::vector<int32_t> got(t.values.size(), 77);
      const ParsedRun run = matcalc::parse_ints(path, r.first(), r.last(), false, got.data(), got.size());
      ASSERT_EQ(run.count, complete);
      EXPECT_EQ(run.status, complete == t.values.size() ? 0 : PARSE_OPEN);
      EXPECT_EQ(run.next - r.first(), static_cast<std::ptrdiff_t>(complete == t.values.size() ? t.ends.back() : stop));
      for (std::size_t i = 0; i < complete; ++i) ASSERT_EQ(got[i], t.values[i]) << "integer " << i;
    }
  }
}

TEST(ParseInts, FinalRangeReadsToItsEndAndCountsWhatItTook) {
  const Text t = random_text(7, 200);
  const Range r(t.bytes);
  for (const ReadPath path : supported_paths()) {
    SCOPED_TRACE(matcalc::read_path_name(path));
    std::vector<int32_t> got(t.values.size() + 1);
    // Exactly the integers there are, then one more than there are.
    ParsedRun run = matcalc::parse_ints(path, r.first(), r.last(), true, got.data(), t.values.size());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.count, t.values.size());
    EXPECT_EQ(run.next, r.last());
    got.pop_back();
    EXPECT_EQ(got, t.values);
    got.push_back(0);
    run = matcalc::parse_ints(path, r.first(), r.last(), true, got.data(), got.size());
    EXPECT_EQ(run.status, FAILED);
    EXPECT_EQ(run.count, t.values.size());
  }
}

TEST(ParseInts, BadIntegerAfterALongRunFailsWithTheCountBeforeIt) {
  // Far enough in for a block path to be reading when it meets it.
  for (const char* bad : {"x", "2147483648", "-2147483649", "99999999999999999999", "+-1", "- 1", "+"}) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += std::to_string(i * 37 - 500) + " ";
    text += std::string(bad) + " 5 6 7 8 9 10 11 12";
    const Range r(text);
    for (const ReadPath path : supported_paths()) {
      SCOPED_TRACE(std::string(matcalc::read_path_name(path)) + " " + show(bad));
      std::vector<int32_t> got(60);
      const ParsedRun run = matcalc::parse_ints(path, r.first(), r.last(), true, got.data(), got.size());
      EXPECT_EQ(run.status, FAILED);
      EXPECT_EQ(run.count, 40u);
      for (int i = 0; i < 40; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i * 37 - 500);
    }
  }
}

TEST(ParseInt, ReportsWhereItStopped) {
  struct Case {
    const char* text;
    bool final;
    int status;
    int32_t value;
    std::ptrdiff_t next;  // offset from first; -1 when unspecified
  };
  const Case cases[] = {
      {"  42 ", false, 0, 42, 4},
      {"  42", false, PARSE_OPEN, 0, 2},  // the digits may go on
      {"  42", true, 0, 42, 4},
      {"  -", false, PARSE_OPEN, 0, 2},
      {"  -", true, FAILED, 0, -1},
      {"   ", false, PARSE_OPEN, 0, 3},  // only whitespace: stop at the end
      {"   ", true, FAILED, 0, -1},
      {"", false, PARSE_OPEN, 0, 0},
      {"-2147483648", false, PARSE_OPEN, 0, 0},
      {"-2147483648\n", false, 0, INT32_MIN, 11},
      {"2147483648\n", false, FAILED, 0, -1},
      {"000000000000000000002147483647", true, 0, INT32_MAX, 30},
      {"000000000000000000002147483647", false, PARSE_OPEN, 0, 0},
      {"\t+0012x", false, 0, 12, 6},
      {"x", false, FAILED, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.text) + (c.final ? " final" : " open"));
    const Range r(c.text);
    const matcalc::ParsedInt p = matcalc::parse_int(r.first(), r.last(), c.final);
    EXPECT_EQ(p.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(p.value, c.value);
    }
    if (c.next >= 0) {
      EXPECT_EQ(p.next - r.first(), c.next);
    }
  }
}

}  // namespace
