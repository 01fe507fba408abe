// Every path of the integer reader and the integer writer, against plain
// references: digit runs of every length at every position of an 8-byte
// load and of a block boundary, every byte that can end a digit run or stand
// between two integers, long random text, and writer batches that end
// inside a row. (The table of single integers is in reader_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/output_stream.h"
#include "app/print.h"
#include "matrix/input_stream.h"
#include "tests/harness.h"

namespace {

using matcalc::BYTE_END;
using matcalc::FAILED;
using matcalc::INPUT_BLOCK;
using matcalc::InputStream;
using matcalc::Isa;
using matcalc_test::Feed;
using matcalc_test::show;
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
        const std::size_t fill = INPUT_BLOCK - before;
        std::string input(fill % 2, ' ');
        for (std::size_t k = 0; k < fill / 2; ++k) input += "1 ";
        input += token + " -42\n";
        Feed file(Source::File, input);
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

TEST_P(FastReader, LongRandomTextMatchesTheReference) {
  // Integers of every width with random whitespace, over many blocks of a
  // file and from memory. The seed is printed on failure.
  const unsigned seed = 20240611;
  std::mt19937 rng(seed);
  std::vector<int32_t> expected;
  std::string text;
  const char spaces[] = " \t\n\v\f\r";
  while (text.size() < 3 * INPUT_BLOCK + 1000) {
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
    Feed feed(source, text);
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

// ------------------------------------------------------------------ writing

// What print_matrix must write for m: the plain form built with std::to_string.
std::string reference_text(const matcalc::Matrix& m) {
  std::string s = std::to_string(m.rows) + " " + std::to_string(m.cols) + "\n";
  for (int32_t i = 0; i < m.rows; ++i) {
    for (int32_t j = 0; j < m.cols; ++j) {
      s += std::to_string(
          m.data[static_cast<std::size_t>(i) * static_cast<std::size_t>(m.cols) + static_cast<std::size_t>(j)]);
      s += j + 1 < m.cols ? ' ' : '\n';
    }
    if (m.cols <= 0) s += '\n';
  }
  return s;
}

matcalc::Matrix matrix_of(int32_t rows, int32_t cols, const std::vector<int32_t>& v) {
  matcalc::Matrix m;
  m.rows = rows;
  m.cols = cols;
  m.data = matcalc::allocate_array<int32_t>(v.size(), false);
  if (!m.data) throw std::runtime_error("allocate");
  std::copy(v.begin(), v.end(), m.data.get());
  return m;
}

std::string printed(const matcalc::Matrix& m) {
  std::string sink;
  matcalc::OutputStream out;
  if (matcalc::open_string_output(out, sink) != 0) throw std::runtime_error("open_string_output");
  if (matcalc::print_matrix(out, m) != 0) throw std::runtime_error("print_matrix");
  return sink;
}

std::string printed_on(const matcalc::Matrix& m, Isa path) {
  std::string sink;
  matcalc::OutputStream out;
  if (matcalc::open_string_output(out, sink) != 0) throw std::runtime_error("open_string_output");
  if (matcalc::print_matrix_on(out, m, path) != 0) throw std::runtime_error("print_matrix_on");
  return sink;
}

// Every write path this machine runs.
std::vector<Isa> write_paths() {
  std::vector<Isa> w;
  for (const Isa path : matcalc::WRITE_ISAS) {
    if (matcalc::isa_supported(path)) w.push_back(path);
  }
  return w;
}

// The same text as reference_text, built with std::to_chars into one buffer.
std::string to_chars_text(const matcalc::Matrix& m) {
  std::string s;
  char buf[16];
  const auto put = [&](int32_t v, char after) {
    s.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    s += after;
  };
  put(m.rows, ' ');
  put(m.cols, '\n');
  const int32_t* e = m.data.get();
  for (int32_t i = 0; i < m.rows; ++i) {
    for (int32_t j = 0; j < m.cols; ++j) put(*e++, j + 1 < m.cols ? ' ' : '\n');
    if (m.cols <= 0) s += '\n';
  }
  return s;
}

// The first line where got and want differ, for a readable failure.
std::string first_difference(const std::string& got, const std::string& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const std::size_t from = at < 40 ? 0 : at - 40;
  return "byte " + std::to_string(at) + ": got \"" + got.substr(from, 80) + "\", want \"" + want.substr(from, 80) +
         "\"";
}

// The edges of every digit count and of the writer's ranges: 0, 10^k - 1,
// 10^k and 10^k + 1 of both signs, the limits, and their neighbours.
std::vector<int32_t> edge_values() {
  std::vector<int32_t> values = {0,    INT32_MAX, INT32_MAX - 1, INT32_MIN,  INT32_MIN + 1, INT32_MIN + 2, 999,
                                 -999, 1000,      -1000,         2100000000, -2100000000,   2099999999,    -2099999999};
  int64_t p = 1;
  for (int k = 0; k <= 9; ++k, p *= 10) {
    for (const int64_t v : {p - 1, p, p + 1, 2 * p - 1, 9 * p}) {
      if (v > INT32_MAX) continue;
      values.push_back(static_cast<int32_t>(v));
      values.push_back(static_cast<int32_t>(-v));
    }
  }
  return values;
}

TEST(FastWriter, EveryDigitCountAndItsEdges) {
  // 10^k - 1, 10^k and 10^k + 1 of both signs for every k, and the limits,
  // each in every position of a row, so that each is also written last.
  std::vector<int32_t> values = {0, INT32_MAX, INT32_MIN, INT32_MIN + 1, 100000000, 99999999, -100000000};
  int64_t p = 1;
  for (int k = 0; k <= 9; ++k, p *= 10) {
    for (const int64_t v : {p - 1, p, p + 1}) {
      values.push_back(static_cast<int32_t>(v));
      values.push_back(static_cast<int32_t>(-v));
    }
  }
  const auto n = static_cast<int32_t>(values.size());
  for (const int32_t cols : {1, 2, 3, n}) {
    std::vector<int32_t> all = values;
    while (all.size() % static_cast<std::size_t>(cols) != 0) all.push_back(-7);
    const matcalc::Matrix m = matrix_of(static_cast<int32_t>(all.size()) / cols, cols, all);
    EXPECT_EQ(printed(m), reference_text(m)) << "cols " << cols;
    for (const Isa path : write_paths()) {
      EXPECT_EQ(printed_on(m, path), reference_text(m)) << "cols " << cols << ", " << matcalc::isa_name(path);
    }
  }
}

TEST(FastWriter, RowsThatOutgrowTheBuffer) {
  // Batches end inside rows and flushes fall between an element and its
  // separator: one wide row, several wide rows, and a single long column.
  std::mt19937 rng(7);
  struct Shape {
    int32_t rows, cols;
  };
  for (const Shape s : {Shape{1, 60000}, Shape{3, 25001}, Shape{70000, 1}, Shape{999, 97}}) {
    std::vector<int32_t> v(static_cast<std::size_t>(s.rows) * static_cast<std::size_t>(s.cols));
    for (int32_t& x : v) x = static_cast<int32_t>(rng()) >> (rng() % 32);
    const matcalc::Matrix m = matrix_of(s.rows, s.cols, v);
    const std::string got = printed(m);
    ASSERT_GT(got.size(), 2 * matcalc::OUTPUT_BLOCK);
    const std::string want = reference_text(m);
    EXPECT_TRUE(got == want) << s.rows << "x" << s.cols << " differs";
    for (const Isa path : write_paths()) {
      const std::string on = printed_on(m, path);
      EXPECT_TRUE(on == want) << s.rows << "x" << s.cols << ", " << matcalc::isa_name(path) << ", "
                              << first_difference(on, want);
    }
  }
}

TEST(FastWriter, DimensionLinesOfAnySign) {
  // Rows only where there are no elements: an empty line each.
  for (const int32_t rows : {INT32_MIN, -1, 0, 3}) {
    for (const int32_t cols : {INT32_MIN, -10, 0, INT32_MAX}) {
      if (rows > 0 && cols > 0) continue;
      matcalc::Matrix m;
      m.rows = rows;
      m.cols = cols;
      EXPECT_EQ(printed(m), reference_text(m)) << rows << " " << cols;
      for (const Isa path : write_paths()) {
        EXPECT_EQ(printed_on(m, path), reference_text(m)) << rows << " " << cols << ", " << matcalc::isa_name(path);
      }
    }
  }
}

TEST(FastWriter, EveryPathAgainstToChars) {
  // Random values of every digit count and the edge values, shuffled, in
  // shapes whose rows end at every place in a group of eight or sixteen and
  // whose element counts leave every tail: runs of small values (all below
  // 10^4, the vector path's short cut) alternate with mixed ones, the edge
  // values also come alone in a group of small ones, and long runs hold
  // small values only.
  std::mt19937 rng(2024);
  const std::vector<int32_t> edges = edge_values();
  std::vector<int32_t> pool = edges;
  for (int i = 0; i < 4000; ++i) {
    const int shift = static_cast<int>(rng() % 32);
    pool.push_back(static_cast<int32_t>(rng()) >> shift);
  }
  std::shuffle(pool.begin(), pool.end(), rng);
  std::vector<int32_t> values;
  std::size_t next = 0;
  for (const int32_t edge : edges) {
    for (int k = 0; k < 7; ++k) values.push_back(static_cast<int32_t>(rng() % 19999) - 9999);
    values.push_back(edge);
    const std::size_t run = rng() % 40;
    for (std::size_t k = 0; k < run; ++k, next = (next + 1) % pool.size()) values.push_back(pool[next]);
    for (std::size_t k = rng() % 30; k > 0; --k) values.push_back(static_cast<int32_t>(rng() % 19999) - 9999);
  }
  values.insert(values.end(), pool.begin(), pool.end());
  // And long runs of values below 10^4 only, with their digit count edges.
  std::vector<int32_t> small;
  for (int i = 0; i < 3000; ++i) {
    const int32_t edge[] = {0, 1, 9, 10, 99, 100, 999, 1000, 9999};
    const int32_t v = rng() % 3 == 0 ? edge[rng() % 9] : static_cast<int32_t>(rng() % 10000);
    small.push_back(rng() % 2 == 0 ? v : -v);
  }
  for (const int32_t cols : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 64, 1000}) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{16},
                                    std::size_t{17}, std::size_t{31}, values.size(), ~std::size_t{0}}) {
      const std::vector<int32_t>& from = count == ~std::size_t{0} ? small : values;
      const std::size_t n = std::max<std::size_t>(1, std::min(count, from.size()) / static_cast<std::size_t>(cols)) *
                            static_cast<std::size_t>(cols);
      std::vector<int32_t> v(n);
      for (std::size_t i = 0; i < n; ++i) v[i] = from[i % from.size()];
      const matcalc::Matrix m = matrix_of(static_cast<int32_t>(n / static_cast<std::size_t>(cols)), cols, v);
      const std::string want = to_chars_text(m);
      for (const Isa path : write_paths()) {
        const std::string got = printed_on(m, path);
        EXPECT_TRUE(got == want) << m.rows << "x" << cols << ", " << matcalc::isa_name(path) << ", "
                                 << first_difference(got, want);
      }
    }
  }
}

TEST(FastWriter, EveryPathOnLongRunsAndColumns) {
  // Several buffers of text in one row, in one column and in short rows, each
  // value of the edges repeated so that it meets every batch boundary.
  const std::vector<int32_t> edges = edge_values();
  struct Shape {
    int32_t rows, cols;
  };
  for (const Shape s : {Shape{1, 90001}, Shape{90001, 1}, Shape{12857, 7}, Shape{2, 45007}}) {
    const std::size_t n = static_cast<std::size_t>(s.rows) * static_cast<std::size_t>(s.cols);
    std::vector<int32_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = edges[(i * 7 + i / edges.size()) % edges.size()];
    const matcalc::Matrix m = matrix_of(s.rows, s.cols, v);
    const std::string want = to_chars_text(m);
    ASSERT_GT(want.size(), 4 * matcalc::OUTPUT_BLOCK);
    for (const Isa path : write_paths()) {
      const std::string got = printed_on(m, path);
      EXPECT_TRUE(got == want) << s.rows << "x" << s.cols << ", " << matcalc::isa_name(path) << ", "
                               << first_difference(got, want);
    }
  }
}

}  // namespace
