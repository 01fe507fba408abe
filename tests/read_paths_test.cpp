// Every path of the integer reader, against plain references: digit runs of
// every length at every position of an 8-byte load and of a block boundary,
// every byte that can end a digit run or stand between two integers, and
// long random text. (The table of single integers is in reader_test.cpp;
// the writer's tests are in write_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "matrix/input_stream.h"
#include "tests/harness.h"

namespace {

using matcalc::BYTE_END;
using matcalc::FAILED;
using matcalc::InputStream;
using matcalc::Isa;
using matcalc_test::Feed;
using matcalc_test::show;
using matcalc_test::SMALL_BLOCK;
using matcalc_test::Source;

// The value of one whole token (sign and digits, nothing else), or nothing
// when it is not an int32: the plain rule the fast reader must follow.
std::optional<int32_t> reference_value(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  int64_t m = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    m = m * 10 + (c - '0');
    if (m > int64_t{1} << 31) return std::nullopt;
  }
  if (negative) m = -m;
  if (m < INT32_MIN || m > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(m);
}

bool is_c_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Digit strings of length n that probe the conversion: a distinct digit in
// every place, all nines, a one and zeros, leading zeros before a small
// value, and leading zeros before each int32 limit and the values just past.
std::vector<std::string> digit_runs(std::size_t n) {
  std::vector<std::string> runs = {
      std::string("98765432101234567890").substr(0, n),
      std::string(n, '9'),
      "1" + std::string(n - 1, '0'),
      std::string(n - 1, '0') + "7",
  };
  for (const char* limit : {"2147483647", "2147483648", "2147483649", "4294967296"}) {
    const std::string s(limit);
    if (n >= s.size()) runs.push_back(std::string(n - s.size(), '0') + s);
  }
  return runs;
}

// ------------------------------------------------------------------ reading

// Integers put before the text under test, so that read_ints_on has a run
// long enough for a block path to take the text under test too.
constexpr char LEAD[] = "                0 1 2 3 4 5 6 7 8 9 ";
constexpr std::size_t LEAD_COUNT = 10;

struct Read {
  int rc = FAILED;
  std::vector<int32_t> values;
  int next = BYTE_END;  // read_byte after a successful read
};

// A way of reading: read_int / read_ints alone (the inline parser), or
// read_ints_on a path after LEAD.
struct Way {
  bool after_lead;
  Isa path;
};

// The reader tests run once per read path, each instance named after it
// ("Paths/FastReader.Name/avx2"); a path this processor lacks is skipped,
// and reported, by name. The portable instance also checks the inline
// parser alone.
class FastReader : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    if (!matcalc::isa_supported(GetParam())) GTEST_SKIP() << matcalc::isa_name(GetParam()) << " not supported here";
  }

  Isa path() const { return GetParam(); }

  std::vector<Way> ways() const {
    std::vector<Way> w = {{true, path()}};
    if (path() == Isa::portable) w.push_back({false, Isa::portable});
    return w;
  }
};

std::string way_name(const Way& w) {
  return w.after_lead ? std::string(" (") + matcalc::isa_name(w.path) + " after a lead)" : " (one by one)";
}

// Reads n integers from text in memory, alone or after LEAD (whose values
// must come out right first).
Read read_from(const std::string& text, std::size_t n, const Way& way) {
  Feed feed(Source::Memory, way.after_lead ? LEAD + text : text);
  InputStream& in = feed.in();
  const std::size_t lead = way.after_lead ? LEAD_COUNT : 0;
  std::vector<int32_t> v(lead + n);
  Read r;
  if (!way.after_lead) {
    r.rc = n == 1 ? matcalc::read_int(in, v[0]) : matcalc::read_ints(in, v.data(), v.size());
  } else {
    r.rc = matcalc::read_ints_on(in, way.path, v.data(), v.size());
  }
  if (r.rc != 0) return r;
  for (std::size_t k = 0; k < lead; ++k) {
    if (v[k] != static_cast<int32_t>(k)) r.rc = FAILED;
  }
  r.values.assign(v.begin() + static_cast<std::ptrdiff_t>(lead), v.end());
  r.next = matcalc::read_byte(in);
  return r;
}

TEST_P(FastReader, DigitRunsOfEveryLengthAtEveryLoadPosition) {
  // The token starts at each offset, so its digits end in every lane of the
  // loads, and with nothing after it they end at the sentinel itself, with
  // the loads reaching into the padding.
  for (std::size_t n = 1; n <= 20; ++n) {
    for (const std::string& digits : digit_runs(n)) {
      for (const char* sign : {"", "+", "-"}) {
        const std::string token = sign + digits;
        const std::optional<int32_t> expected = reference_value(token);
        for (std::size_t offset = 0; offset < 16; ++offset) {
          for (const char* after : {"", " ", "\n", "x", "*"}) {
            const std::string input = std::string(offset, ' ') + token + after;
            for (const Way& way : ways()) {
              const Read r = read_from(input, 1, way);
              ASSERT_EQ(r.rc, expected ? 0 : FAILED) << show(input) << way_name(way);
              if (!expected) continue;
              EXPECT_EQ(r.values[0], *expected) << show(input) << way_name(way);
              EXPECT_EQ(r.next, *after != '\0' ? *after : BYTE_END) << show(input) << way_name(way);
            }
          }
        }
      }
    }
  }
}

TEST_P(FastReader, EveryByteValueAfterADigitRun) {
  // Bytes next to the digits in value ('/' and ':') or with the high bit
  // set must end a run as surely as a space does, in any lane.
  for (int b = 0; b < 256; ++b) {
    if (b >= '0' && b <= '9') continue;
    for (std::size_t n = 1; n <= 17; ++n) {
      const std::string digits = std::string("12345678901234567").substr(0, n);
      const std::string input = digits + static_cast<char>(b) + "5";
      const std::optional<int32_t> expected = reference_value(digits);
      for (const Way& way : ways()) {
        const Read r = read_from(input, 1, way);
        ASSERT_EQ(r.rc, expected ? 0 : FAILED) << show(input) << way_name(way);
        if (!expected) continue;
        EXPECT_EQ(r.values[0], *expected) << show(input) << way_name(way);
        EXPECT_EQ(r.next, b) << show(input) << way_name(way);
      }
    }
  }
}

TEST_P(FastReader, EveryByteValueBetweenTwoIntegers) {
  // Only the six whitespace kinds separate two integers, and a sign starts
  // the second one directly; anything else fails the second read.
  for (int b = 0; b < 256; ++b) {
    if (b >= '0' && b <= '9') continue;
    for (const std::size_t repeat : {1u, 9u}) {
      const std::string input = "-12" + std::string(repeat, static_cast<char>(b)) + "34 7";
      const bool separates = is_c_space(b) || ((b == '+' || b == '-') && repeat == 1);
      for (const Way& way : ways()) {
        const Read r = read_from(input, 3, way);
        ASSERT_EQ(r.rc, separates ? 0 : FAILED) << show(input) << way_name(way);
        if (!separates) continue;
        EXPECT_EQ(r.values, (std::vector<int32_t>{-12, b == '-' ? -34 : 34, 7})) << show(input);
      }
    }
  }
}

TEST_P(FastReader, TokensAcrossTheFirstBlockBoundary) {
  // Small integers fill the first block up to the token, which has `before`
  // of its bytes (sign included) in the first block and the rest in the
  // second: the block scanner reads up to it and must leave it whole to the
  // path that refills.
  for (const std::size_t n : {1u, 2u, 7u, 8u, 9u, 10u, 11u, 15u, 16u, 17u, 20u}) {
    const std::string digits =
        n <= 10 ? std::string("1987654321").substr(0, n) : std::string(n - 10, '0') + "1987654321";
    for (const char* sign : {"", "-"}) {
      const std::string token = sign + digits;
      const int32_t expected = *reference_value(token);
      for (std::size_t before = 0; before <= token.size() + 1; ++before) {
        const std::size_t fill = SMALL_BLOCK - before;
        std::string input(fill % 2, ' ');
        for (std::size_t k = 0; k < fill / 2; ++k) input += "1 ";
        input += token + " -42\n";
        Feed file(Source::File, input, SMALL_BLOCK);
        std::vector<int32_t> v(fill / 2 + 2);
        const std::string where = "token " + token + ", " + std::to_string(before) + " bytes before";
        ASSERT_EQ(matcalc::read_ints_on(file.in(), path(), v.data(), v.size()), 0) << where;
        EXPECT_EQ(std::count(v.begin(), v.end() - 2, 1), static_cast<std::ptrdiff_t>(fill / 2)) << where;
        EXPECT_EQ(v[fill / 2], expected) << where;
        EXPECT_EQ(v[fill / 2 + 1], -42) << where;
        EXPECT_EQ(matcalc::read_byte(file.in()), '\n') << where;
      }
    }
  }
}

TEST_P(FastReader, TokensAtEveryPlaceOfAStridedBlock) {
  // In a run of short integers a block follows the one before 63 bytes on,
  // wherever its last integer ended, so a token may begin in one block and
  // end in the next. Shifting it by 0 ... 63 bytes puts it at every place
  // of those blocks: long integers (whose 8 bytes before the window are
  // needed), runs of 16 digits and more, values out of range, bad bytes and
  // a long gap, each between two runs of short integers.
  const std::vector<std::string> tokens = {"12345678",
                                           "-12345678",
                                           "+123456789",
                                           "2147483647",
                                           "-2147483648",
                                           "000000000000007",
                                           "0000000000000007",
                                           "10000000000000007",
                                           "-0000000000000000000012",
                                           "2147483648",
                                           "-99999999999",
                                           std::string(70, '0') + "12",
                                           "1x",
                                           "- 5",
                                           std::string(70, ' ') + "3"};
  for (const std::string& token : tokens) {
    const std::string trimmed = token.substr(token.find_first_not_of(' '));
    const std::optional<int32_t> expected = reference_value(trimmed);
    for (std::size_t shift = 0; shift < 64; ++shift) {
      std::string text(shift, ' ');
      std::vector<int32_t> values;
      for (int k = 0; k < 60; ++k) {
        text += k % 3 == 0 ? "-7 " : "31 ";
        values.push_back(k % 3 == 0 ? -7 : 31);
      }
      text += token + "\n";
      values.push_back(expected.value_or(0));
      for (int k = 0; k < 60; ++k) {
        text += k % 2 == 0 ? "5 " : "-16\t";
        values.push_back(k % 2 == 0 ? 5 : -16);
      }
      for (const Source source : {Source::Memory, Source::File}) {
        const std::string where =
            "token " + show(token) + ", shift " + std::to_string(shift) + ", " + matcalc_test::source_name(source);
        Feed feed(source, text, SMALL_BLOCK);
        std::vector<int32_t> got(values.size());
        const int rc = matcalc::read_ints_on(feed.in(), path(), got.data(), got.size());
        ASSERT_EQ(rc, expected ? 0 : FAILED) << where;
        if (!expected) {
          EXPECT_TRUE(std::equal(values.begin(), values.begin() + 60, got.begin())) << where;
          continue;
        }
        EXPECT_EQ(got, values) << where;
        EXPECT_EQ(matcalc::read_byte(feed.in()), '\t') << where;
      }
    }
  }
}

TEST_P(FastReader, LongRandomTextMatchesTheReference) {
  // Integers of every width with random whitespace, over many blocks of a
  // file and from memory. The seed is printed on failure.
  const unsigned seed = 20240611;
  std::mt19937 rng(seed);
  std::vector<int32_t> expected;
  std::string text;
  const char spaces[] = " \t\n\v\f\r";
  while (text.size() < 800000) {
    const auto width = static_cast<unsigned>(rng() % 32);
    const auto v = static_cast<int32_t>(width == 31 ? rng() : rng() >> width);
    expected.push_back(v);
    const auto zeros = static_cast<std::size_t>(rng() % 8 == 0 ? rng() % 12 : 0);
    std::string digits = std::to_string(v);
    std::string sign = rng() % 16 == 0 ? "+" : "";
    if (digits[0] == '-') {
      sign = "-";
      digits.erase(0, 1);
    }
    text += sign + std::string(zeros, '0') + digits;
    const auto gap = static_cast<unsigned>(1 + (rng() % 8 == 0 ? rng() % 20 : 0));
    for (unsigned g = 0; g < gap; ++g) text += spaces[rng() % 6];
  }
  for (const Source source : {Source::Memory, Source::File}) {
    SCOPED_TRACE(matcalc_test::source_name(source));
    Feed feed(source, text, SMALL_BLOCK);
    InputStream& in = feed.in();
    std::vector<int32_t> got(expected.size());
    ASSERT_EQ(matcalc::read_ints_on(in, path(), got.data(), got.size()), 0) << "seed " << seed;
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i], expected[i]) << "integer " << i << ", seed " << seed;
    }
    int32_t extra = 0;
    EXPECT_EQ(matcalc::read_int(in, extra), FAILED);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, FastReader, ::testing::ValuesIn(matcalc::READ_ISAS),
                         [](const ::testing::TestParamInfo<Isa>& param_info) {
                           return std::string(matcalc::isa_name(param_info.param));
                         });

}  // namespace
