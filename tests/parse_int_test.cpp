// The integer parsers on their own, over byte ranges in exactly sized
// buffers (so that the sanitizer lane catches any read outside the range
// and its padding): where they stop in a range that input may still follow,
// what they report for a bad integer, and that every path agrees with the
// word path. Each path of READ_ISAS is its own instance of the ParseInts
// tests, named after it ("Paths/ParseInts.Name/avx2"); one this processor
// lacks is skipped, and reported, by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "matrix/parse_int.h"
#include "tests/harness.h"

namespace {

using matcalc::FAILED;
using matcalc::Isa;
using matcalc::PARSE_OPEN;
using matcalc::ParsedRun;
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

// The tests of one read path, against the word path (itself one of the
// instances, which then checks the word path against itself and against
// the expectations the tests spell out).
class ParseInts : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    if (!matcalc::isa_supported(GetParam())) GTEST_SKIP() << matcalc::isa_name(GetParam()) << " not supported here";
  }

  Isa path() const { return GetParam(); }

  ParsedRun parse(const Range& r, bool final, std::vector<int32_t>& dst) const {
    return matcalc::parse_ints(path(), r.first(), r.last(), final, dst.data(), dst.size());
  }

  // Parses up to n integers of r on this path and checks it against the
  // word path: the status, the count, where it stopped, the values, and
  // nothing written past them. trace names the case.
  void expect_agrees(const Range& r, bool final, std::size_t n, const std::string& trace) const {
    SCOPED_TRACE(trace);
    std::vector<int32_t> want(n, 77);
    const ParsedRun w = matcalc::parse_ints(Isa::portable, r.first(), r.last(), final, want.data(), n);
    std::vector<int32_t> got(n, 77);
    const ParsedRun g = parse(r, final, got);
    EXPECT_EQ(g.status, w.status);
    EXPECT_EQ(g.count, w.count);
    EXPECT_EQ(g.next - r.first(), w.next - r.first());
    EXPECT_EQ(got, want);
  }
};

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

TEST_P(ParseInts, StopsBeforeTheFirstIntegerThatMayGoOn) {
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
    SCOPED_TRACE("cut at " + std::to_string(cut) + ", seed " + std::to_string(seed));
    std::vector<int32_t> got(t.values.size(), 77);
    const ParsedRun run = parse(r, false, got);
    ASSERT_EQ(run.count, complete);
    EXPECT_EQ(run.status, complete == t.values.size() ? 0 : PARSE_OPEN);
    EXPECT_EQ(run.next - r.first(), static_cast<std::ptrdiff_t>(complete == t.values.size() ? t.ends.back() : stop));
    for (std::size_t i = 0; i < complete; ++i) ASSERT_EQ(got[i], t.values[i]) << "integer " << i;
  }
}

TEST_P(ParseInts, FinalRangeReadsToItsEndAndCountsWhatItTook) {
  const Text t = random_text(7, 400);
  const Range r(t.bytes);
  // Exactly the integers there are, then one more than there are.
  std::vector<int32_t> got(t.values.size());
  ParsedRun run = parse(r, true, got);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.count, t.values.size());
  EXPECT_EQ(run.next, r.last());
  EXPECT_EQ(got, t.values);
  got.push_back(0);
  run = parse(r, true, got);
  EXPECT_EQ(run.status, FAILED);
  EXPECT_EQ(run.count, t.values.size());
}

TEST_P(ParseInts, BadIntegerAfterALongRunFailsWithTheCountBeforeIt) {
  // Far enough in for a block path to be reading when it meets it.
  for (const char* bad : {"x", "2147483648", "-2147483649", "99999999999999999999", "+-1", "- 1", "+"}) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += std::to_string(i * 37 - 500) + " ";
    text += std::string(bad) + " 5 6 7 8 9 10 11 12";
    const Range r(text);
    SCOPED_TRACE(show(bad));
    std::vector<int32_t> got(60);
    const ParsedRun run = parse(r, true, got);
    EXPECT_EQ(run.status, FAILED);
    EXPECT_EQ(run.count, 40u);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i * 37 - 500);
  }
}

// A text of integers as a block path meets them in a batch: every digit
// count, leading zeros (long runs too), either sign or none, all six
// whitespace kinds in runs of any length, and now and then a token that
// fails (a value out of range, a stray byte, a lone or doubled sign).
std::string random_tokens(std::mt19937& rng, std::size_t count, bool with_faults) {
  const char spaces[] = " \t\n\v\f\r";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned gap = rng() % 3 == 0 ? static_cast<unsigned>(rng() % 70) : 1;
    for (unsigned g = 0; g < gap; ++g) text += spaces[rng() % 6];
    if (with_faults && rng() % 150 == 0) {
      const char* const faults[] = {"2147483648",
                                    "-2147483649",
                                    "99999999999",
                                    "+-1",
                                    "- 1",
                                    "-",
                                    "+",
                                    "x1",
                                    "12x",
                                    "1-",
                                    "0000000000000000000004294967296",
                                    "12345678901234567"};
      text += faults[rng() % std::size(faults)];
      continue;
    }
    const unsigned sign = static_cast<unsigned>(rng() % 3);
    if (sign == 1) text += '-';
    if (sign == 2) text += '+';
    if (rng() % 6 == 0) text += std::string(rng() % 4 == 0 ? rng() % 30 : rng() % 4, '0');
    const auto digits = static_cast<unsigned>(1 + rng() % 10);
    uint64_t v = 1 + rng() % 9;
    for (unsigned d = 1; d < digits; ++d) v = v * 10 + rng() % 10;
    if (rng() % 16 == 0) v = sign == 1 ? 2147483648u : 2147483647u;  // the limits
    if (v > 2147483647u + (sign == 1)) v /= 10;
    text += std::to_string(v);
  }
  return text;
}

TEST_P(ParseInts, AgreesWithTheWordPathOnRandomTexts) {
  for (unsigned seed = 1; seed <= 400; ++seed) {
    std::mt19937 rng(seed);
    const std::string text = random_tokens(rng, 1 + rng() % 300, seed % 2 == 0);
    // Sometimes cut inside the text, as a buffer refill would.
    const std::size_t cut = rng() % 4 == 0 ? rng() % (text.size() + 1) : text.size();
    const Range r(std::string_view(text).substr(0, cut));
    const bool final = rng() % 2 == 0;
    const std::size_t n = rng() % 3 == 0 ? rng() % 200 : 400;
    expect_agrees(r, final, n, "seed " + std::to_string(seed));
    if (HasFailure()) return;
  }
}

TEST_P(ParseInts, BatchesWithAndWithoutLongIntegersTakeTurns) {
  // The block reader converts a batch without long integers (8 digits or
  // more) more simply than one with them: stretches of short and of long
  // integers, of lengths around a batch's, so that every kind of batch
  // follows every other and a stretch ends anywhere in one, with failures
  // now and then.
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    std::string text;
    std::size_t count = 0;
    while (count < 900) {
      const std::size_t stretch = 1 + rng() % 300;
      const bool longs = rng() % 2 == 0;
      for (std::size_t k = 0; k < stretch; ++k, ++count) {
        const auto digits = static_cast<unsigned>(longs && rng() % 3 != 0 ? 8 + rng() % 3 : 1 + rng() % 7);
        uint64_t v = 1 + rng() % 9;
        for (unsigned d = 1; d < digits; ++d) v = v * 10 + rng() % 10;
        const bool negative = rng() % 2 == 0;
        if (v > 2147483647u + negative) v = seed % 3 == 0 && rng() % 40 == 0 ? v : v / 10;  // some out of range
        text += negative ? "-" : rng() % 5 == 0 ? "+" : "";
        text += std::to_string(v);
        text += rng() % 9 == 0 ? "\n" : " ";
      }
    }
    expect_agrees(Range(text), true, count, "seed " + std::to_string(seed));
    if (HasFailure()) return;
  }
}

TEST_P(ParseInts, TokensAroundEightDigitsReadAlikeAtEveryOffset) {
  // A block path may see an integer through the 8 bytes that end at its last
  // digit: tokens of 7 to 9 digits (with signs and leading zeros), a sign
  // right after the digits before it, runs that fill or pass the 8 bytes, and
  // values just out of range (some wrap in 32 bits), each many times over at
  // every offset in a block, against the word path.
  const char* const tokens[] = {"-1234567",
                                "+1234567",
                                "-12345678",
                                "+12345678",
                                "12345678",
                                "-123456789",
                                "-00000001",
                                "+00000000",
                                "00000001",
                                "-0000000000000001",
                                "1-2",
                                "7+8",
                                "-9-9",
                                "2147483647",
                                "-2147483648",
                                "0000000000000002147483647",
                                "00000000000000001",
                                "-7",
                                "5",
                                "2147483648",
                                "-2147483649",
                                "4294967296",
                                "-0004294967297",
                                "0000002147483648",
                                "-000002147483648"};
  const std::size_t READABLE = 19;  // the tokens before the ones out of range
  for (std::size_t shift = 0; shift < 64; ++shift) {
    for (std::size_t pick = 0; pick < std::size(tokens); ++pick) {
      std::string text(shift, ' ');
      for (std::size_t k = 0; k < 150; ++k) {
        // The readable tokens by turns, and the picked one (which may fail) late in the run.
        text += tokens[k == 100 ? pick : (pick + k * (k % 3 == 0 ? 1 : 0)) % READABLE];
        text += k % 4 == 0 ? "\n" : " ";
      }
      const Range r(text);
      expect_agrees(r, true, 400, std::string(tokens[pick]) + ", shift " + std::to_string(shift));
      if (HasFailure()) return;
    }
  }
}

TEST_P(ParseInts, EveryByteValueIsClassedAsTheWordPathDoes) {
  // Each of the 256 byte values in place of a space, and right before and
  // after the digits of an integer, late in a run of integers.
  for (int c = 0; c < 256; ++c) {
    for (int place = 0; place < 3; ++place) {
      std::string text;
      for (int k = 0; k < 120; ++k) {
        const std::string digits = std::to_string(k * 7919 % 100000);
        if (k != 90) {
          text += digits;
          text += k % 2 == 0 ? " -" : "\t";
          continue;
        }
        const char b = static_cast<char>(c);
        if (place == 0) {
          text += b;
          text += digits;
        } else if (place == 1) {
          text += digits;
          text += b;
        } else {
          text += ' ';
          text += b;
          text += ' ';
        }
        text += ' ';
      }
      const Range r(text);
      expect_agrees(r, true, 150, "byte " + std::to_string(c) + ", place " + std::to_string(place));
      if (HasFailure()) return;
    }
  }
}

TEST_P(ParseInts, EveryByteValueAtEveryOffsetOfABlock) {
  // Each of the 256 byte values in place of each of 128 bytes in a row, well
  // into a run: a block starts where the integers before it end, and the
  // text before the place is the same for every value put there, so the
  // value lies at every offset of the blocks that see it, in place of a
  // digit, a sign or whitespace. In runs of short integers, and of long
  // ones, whose 8 bytes before the window a path takes too; two leads put
  // each offset on the other kind of byte.
  struct Run {
    const char* name;
    const char* unit;  // repeated
  };
  const Run runs[] = {{"short", "5 -37 +0\n"}, {"long", "-123456789\t00012345678 +7 "}};
  for (const Run& run : runs) {
    for (const std::size_t lead : {0u, 1u}) {
      std::string text(lead, ' ');
      while (text.size() < 420) text += run.unit;
      for (std::size_t place = 200; place < 328; ++place) {
        for (int c = 0; c < 256; ++c) {
          std::string t = text;
          t[place] = static_cast<char>(c);
          expect_agrees(Range(t), true, 120,
                        std::string(run.name) + " run, lead " + std::to_string(lead) + ", byte " + std::to_string(c) +
                            " at " + std::to_string(place));
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST_P(ParseInts, FailureAnywhereInARunStopsRightBeforeIt) {
  // A bad token at every position of a long run of integers of every digit
  // count (signs and leading zeros by turns), so at every place of a block
  // and of the first batches; the values before it are read, nothing after
  // is written.
  const char* const bad_tokens[] = {"2147483648", "-2147483649", "-0002147483649", "9999999999", "+-5", "x7"};
  for (const char* bad : bad_tokens) {
    for (std::size_t at = 0; at < 340; ++at) {
      std::string text;
      std::vector<int32_t> values;
      std::vector<std::size_t> ends;
      for (std::size_t k = 0; k < 360; ++k) {
        if (k == at) {
          text += bad;
          text += k % 3 == 0 ? "\n" : " ";
          continue;
        }
        const auto digits = static_cast<int>(1 + k % 10);
        int64_t v = 0;
        for (int d = 0; d < digits; ++d) v = v * 10 + (d == 0 ? 1 + static_cast<int64_t>(k % 2) : 9 - d % 10);
        if (k % 10 == 9) v = k % 4 == 1 ? 2147483648 : 2147483647;
        const bool negative = k % 4 == 1;
        if (!negative && v > 2147483647) v = 2147483647;
        if (k % 4 == 3) text += '+';
        if (negative) text += '-';
        if (k % 7 == 0) text += std::string(k % 21, '0');
        text += std::to_string(v);
        if (k < at) ends.push_back(text.size());
        values.push_back(static_cast<int32_t>(negative ? -v : v));
        text += k % 5 == 0 ? "\t\r\n" : " ";
      }
      const Range r(text);
      SCOPED_TRACE(show(bad) + " at " + std::to_string(at));
      std::vector<int32_t> got(400, 77);
      const ParsedRun run = parse(r, true, got);
      ASSERT_EQ(run.status, FAILED);
      ASSERT_EQ(run.count, at);
      EXPECT_EQ(run.next - r.first(), static_cast<std::ptrdiff_t>(at == 0 ? 0 : ends.back()));
      for (std::size_t k = 0; k < at; ++k) ASSERT_EQ(got[k], values[k]) << "integer " << k;
      for (std::size_t k = at; k < got.size(); ++k) ASSERT_EQ(got[k], 77) << "written past the count at " << k;
    }
  }
}

TEST_P(ParseInts, RunsOfFifteenDigitsAndMoreAtEveryPlaceOfABlock) {
  // The block reader takes runs of up to 15 digits and stops before longer
  // ones, which parse_int reads before the blocks go on; each such token
  // (leading zeros, either sign, in range or not) at every offset of a block
  // among short integers.
  const char* const tokens[] = {"000002147483647",  "-00000002147483648", "+000000000000001",
                                "0000000000000000", "-0000000000000002",  "00000000000000003",
                                "0000002147483648", "999999999999999",    "-000000000000000000000000000000000042"};
  for (const char* token : tokens) {
    for (std::size_t shift = 0; shift < 64; ++shift) {
      std::string text(shift, ' ');
      for (std::size_t k = 0; k < 120; ++k) {
        text += k % 30 == 29 ? token : std::to_string(static_cast<int>(k * 7) - 300);
        text += k % 7 == 0 ? "\t" : " ";
      }
      expect_agrees(Range(text), true, 200, std::string(token) + ", shift " + std::to_string(shift));
      if (HasFailure()) return;
    }
  }
}

TEST_P(ParseInts, FirstIntegersOfEveryWidthAtTheRangeStart) {
  // The block reader loads the 16 bytes that end at an integer's last
  // digit, before where it starts: parse_ints must read the first integers
  // itself until that is inside the range, which has nothing before it here.
  for (std::size_t width = 1; width <= 15; ++width) {
    for (const char* sign : {"", "-", "+"}) {
      for (const char* gap : {"", " ", "\n\n\n"}) {
        std::string text = gap + std::string(sign) + std::string("123456789012345").substr(0, width);
        for (std::size_t k = 0; k < 80; ++k) text += (k % 5 == 0 ? " -" : " ") + std::to_string(k * 13 % 1000);
        expect_agrees(Range(text), true, 100, show(text.substr(0, 24)));
        if (HasFailure()) return;
      }
    }
  }
}

TEST_P(ParseInts, TakesNoMoreThanAskedFromAnyPlaceOfARun) {
  // Every count up to past two batches, so that a run ends at every place of
  // a block and of a batch.
  std::mt19937 rng(99);
  const std::string text = random_tokens(rng, 400, false);
  const Range r(text);
  std::vector<int32_t> all(400);
  const ParsedRun whole = matcalc::parse_ints(Isa::portable, r.first(), r.last(), true, all.data(), all.size());
  ASSERT_EQ(whole.status, 0);
  for (std::size_t n = 0; n <= all.size(); ++n) {
    std::vector<int32_t> prefix(n);
    const ParsedRun w = matcalc::parse_ints(Isa::portable, r.first(), r.last(), true, prefix.data(), n);
    SCOPED_TRACE("n " + std::to_string(n));
    std::vector<int32_t> got(n + 16, 77);
    const ParsedRun g = matcalc::parse_ints(path(), r.first(), r.last(), true, got.data(), n);
    ASSERT_EQ(g.status, 0);
    ASSERT_EQ(g.count, n);
    ASSERT_EQ(g.next, w.next);
    for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(got[k], all[k]);
    for (std::size_t k = n; k < got.size(); ++k) ASSERT_EQ(got[k], 77);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ParseInts, ::testing::ValuesIn(matcalc::READ_ISAS),
                         [](const ::testing::TestParamInfo<Isa>& param_info) {
                           return std::string(matcalc::isa_name(param_info.param));
                         });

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
