// The writer, every path of it against plain references: the digit count
// edges of both signs (INT32_MIN too) in every place of a row, row ends for
// every column count a group of elements can hold and more, every text width
// in every lane of a register and in every tail, batches that end inside
// groups and rows where the output buffer fills, dimension lines of any
// sign, and long random runs of small and large values.
//
// Each path of WRITE_ISAS is an instance of the WritePath tests, named after
// it ("Paths/WritePath.Name/avx2"); a path this processor cannot run is
// skipped with its name, never left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/output_stream.h"
#include "app/print.h"
#include "app/write/vector_writer.h"

namespace {

using matcalc::Isa;
using matcalc::Matrix;

Matrix matrix_of(int32_t rows, int32_t cols, const std::vector<int32_t>& v) {
  Matrix m;
  m.rows = rows;
  m.cols = cols;
  m.data = matcalc::allocate_array<int32_t>(v.size(), false);
  if (!m.data && !v.empty()) throw std::runtime_error("allocate");
  std::copy(v.begin(), v.end(), m.data.get());
  return m;
}

// What print_matrix must write for m, built with std::to_string.
std::string reference_text(const Matrix& m) {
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

// The same text built with std::to_chars into one buffer (faster, for the
// long cases).
std::string to_chars_text(const Matrix& m) {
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

// print_matrix_on(path), or print_matrix for the program's own choice.
std::string printed(const Matrix& m, const Isa* path = nullptr) {
  std::string sink;
  matcalc::OutputStream out;
  if (matcalc::open_string_output(out, sink) != 0) throw std::runtime_error("open_string_output");
  const int rc = path != nullptr ? matcalc::print_matrix_on(out, m, *path) : matcalc::print_matrix(out, m);
  if (rc != 0) throw std::runtime_error("print_matrix");
  return sink;
}

// The first place where got and want differ, for a readable failure.
std::string first_difference(const std::string& got, const std::string& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const std::size_t from = at < 40 ? 0 : at - 40;
  return "byte " + std::to_string(at) + ": got \"" + got.substr(from, 80) + "\", want \"" + want.substr(from, 80) +
         "\"";
}

// The edges of every digit count and of the writer's ranges: 0, 10^k - 1,
// 10^k, 10^k + 1, 2 10^k - 1 and 9 10^k of both signs, the limits and their
// neighbours, the edges of 16-bit lanes (values there are saturated before
// the test for small values) and of the 10^8 split.
std::vector<int32_t> edge_values() {
  std::vector<int32_t> values = {0,         INT32_MAX, INT32_MAX - 1, INT32_MIN,   INT32_MIN + 1, INT32_MIN + 2,
                                 32767,     -32767,    32768,         -32768,      65535,         -65535,
                                 65536,     -65536,    2100000000,    -2100000000, 2099999999,    -2099999999,
                                 199999999, -199999999};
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

struct Shape {
  int32_t rows, cols;
};

// A shape and its elements, row by row.
struct Case {
  int32_t rows, cols;
  std::vector<int32_t> values;
};

// ------------------------------------------------------- the program's choice

TEST(Writer, TheChosenPathWritesTheReference) {
  // Below WRITE_VECTOR_FROM elements and above, rows longer than the
  // buffer, and matrices without elements.
  std::mt19937 rng(11);
  const std::vector<int32_t> edges = edge_values();
  std::vector<Case> cases;
  for (const int32_t n : {1, 2, 15, 16, 17, 31, 32, 33}) {
    cases.push_back({1, n, std::vector<int32_t>(edges.begin(), edges.begin() + n)});
    cases.push_back({n, 1, std::vector<int32_t>(edges.end() - n, edges.end())});
  }
  std::vector<int32_t> wide(60000);
  for (int32_t& x : wide) x = static_cast<int32_t>(rng()) >> (rng() % 32);
  cases.push_back({1, 60000, wide});
  cases.push_back({3, 20000, wide});
  for (const int32_t rows : {INT32_MIN, -1, 0, 3}) {
    for (const int32_t cols : {INT32_MIN, -10, 0, INT32_MAX}) {
      if (rows <= 0 || cols <= 0) cases.push_back({rows, cols, {}});
    }
  }
  for (const Case& c : cases) {
    const Matrix m = matrix_of(c.rows, c.cols, c.values);
    const std::string want = reference_text(m);
    const std::string got = printed(m);
    EXPECT_TRUE(got == want) << c.rows << "x" << c.cols << ", " << first_difference(got, want);
  }
}

// ------------------------------------------------------------ every path

class WritePath : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    if (!matcalc::isa_supported(GetParam())) GTEST_SKIP() << matcalc::isa_name(GetParam()) << " is not supported here";
  }

  // Writes each case on this path and compares it with want(case).
  template <class Want>
  void expect_all(const std::vector<Case>& cases, Want want_of) const {
    const Isa path = GetParam();
    for (const Case& c : cases) {
      const Matrix m = matrix_of(c.rows, c.cols, c.values);
      const std::string want = want_of(m);
      const std::string got = printed(m, &path);
      EXPECT_TRUE(got == want) << c.rows << "x" << c.cols << ", " << first_difference(got, want);
    }
  }
};

TEST_P(WritePath, EveryDigitCountAndItsEdges) {
  // Each edge value in every position of a row, so that each is also
  // written last, alone among small values and among large ones.
  const std::vector<int32_t> edges = edge_values();
  const auto n = static_cast<int32_t>(edges.size());
  std::vector<Case> cases;
  for (const int32_t cols : {1, 2, 3, n}) {
    std::vector<int32_t> all = edges;
    while (all.size() % static_cast<std::size_t>(cols) != 0) all.push_back(-7);
    cases.push_back({static_cast<int32_t>(all.size()) / cols, cols, all});
  }
  for (const int32_t filler : {5, -999, 2000000000}) {
    std::vector<int32_t> all;
    for (const int32_t edge : edges) {
      for (int k = 0; k < 16; ++k) all.push_back(k == 5 ? edge : filler);
    }
    cases.push_back({static_cast<int32_t>(all.size()) / 16, 16, all});
  }
  expect_all(cases, reference_text);
}

TEST_P(WritePath, RowEndsForEveryColumnCount) {
  // For every column count up to 40 (beyond a group of 16 or 32 elements,
  // and past two), rows of small values, of large ones and of both, and a
  // count of elements that leaves every tail.
  std::mt19937 rng(40);
  std::vector<Case> cases;
  for (int32_t cols = 1; cols <= 40; ++cols) {
    for (const int32_t rows : {1, 2, 3, 37}) {
      for (const int kind : {0, 1, 2}) {
        std::vector<int32_t> v(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
        for (int32_t& x : v) {
          const bool small = kind == 0 || (kind == 2 && rng() % 2 == 0);
          x = small ? static_cast<int32_t>(rng() % 19999) - 9999 : static_cast<int32_t>(rng());
        }
        cases.push_back({rows, cols, v});
      }
    }
  }
  expect_all(cases, reference_text);
}

TEST_P(WritePath, EveryTextWidthInEveryLaneAndEveryTail) {
  // Texts of every width (1 to 11 characters with the sign) cycled through
  // rows of 1 to 70 elements, each shift of the cycle once: every width
  // lands in every lane of a register of 4, 8 or 16 elements and of a
  // group of up to 32 in 16-bit lanes, in full groups and in every tail
  // after none, one or two of them, alone and with rows ending among them.
  // The small ones (below 10^4) also by themselves, which the vector paths
  // write in 16-bit lanes.
  const std::vector<int32_t> small = {0,   1,    -1,  9,    -9,   10,    -10,  99,   -99,
                                      100, -100, 999, -999, 1000, -1000, 9999, -9999};
  std::vector<int32_t> wide = small;
  int64_t p = 10000;
  for (int digits = 5; digits <= 10; ++digits, p *= 10) {
    for (const int64_t v : {p, std::min<int64_t>(10 * p - 1, INT32_MAX)}) {
      wide.push_back(static_cast<int32_t>(v));
      wide.push_back(static_cast<int32_t>(-v));
    }
  }
  wide.push_back(INT32_MIN);
  std::vector<Case> cases;
  for (const std::vector<int32_t>* set : std::initializer_list<const std::vector<int32_t>*>{&small, &wide}) {
    for (int32_t n = 1; n <= 70; ++n) {
      for (std::size_t shift = 0; shift < set->size(); ++shift) {
        std::vector<int32_t> v(3 * static_cast<std::size_t>(n));
        for (std::size_t j = 0; j < v.size(); ++j) v[j] = (*set)[(j + shift) % set->size()];
        cases.push_back({1, n, std::vector<int32_t>(v.begin(), v.begin() + n)});
        cases.push_back({3, n, v});
      }
    }
  }
  expect_all(cases, reference_text);
}

TEST_P(WritePath, BatchesThatEndWhereTheBufferFills) {
  // The buffer takes a batch of as many elements as it has room for, or,
  // where fewer than 2048 fit, a batch written aside and copied in up to
  // the buffer's end; with texts of every length from 2 to 12 bytes the
  // batches end at different places of a group and of a row, and flushes
  // fall between an element and its separator, and inside a text.
  std::vector<Case> cases;
  int64_t low = 1;
  for (int digits = 1; digits <= 10; ++digits, low *= 10) {
    for (const int sign : {1, -1}) {
      std::vector<int32_t> v(30000);
      for (std::size_t i = 0; i < v.size(); ++i) {
        const int64_t x = std::min<int64_t>(low + static_cast<int64_t>(i % 7), INT32_MAX);
        v[i] = static_cast<int32_t>(sign * (digits == 1 ? static_cast<int64_t>(i % 10) : x));
      }
      cases.push_back({1, 30000, v});
      cases.push_back({2000, 15, v});
      cases.push_back({30000, 1, v});
    }
  }
  expect_all(cases, to_chars_text);
}

TEST_P(WritePath, TouchesNoByteBeyondItsRoom) {
  // A vector path may touch VECTOR_ELEMENT_ROOM bytes per element and no
  // more (whole-register stores run ahead of the text): the bytes after
  // that room keep their guard, for counts that leave every tail, texts of
  // the shortest and the longest kind and of both.
  const Isa path = GetParam();
  const matcalc::PutInts put =
      matcalc::on_path<&matcalc::Implementation::writer>(path, []<Isa I>() { return matcalc::vector_writer<I>(); });
  if (put == nullptr) GTEST_SKIP() << "the portable writer has no batches of its own";
  constexpr std::size_t ROOM = matcalc::VECTOR_ELEMENT_ROOM;
  constexpr char GUARD = 0x5A;
  std::mt19937 rng(5);
  for (std::size_t n = 1; n <= 100; ++n) {
    for (const int kind : {0, 1, 2}) {  // 1-digit small, INT32_MIN, either
      std::vector<int32_t> v(n);
      for (std::size_t i = 0; i < n; ++i) {
        const bool wide = kind == 1 || (kind == 2 && rng() % 2 == 0);
        v[i] = wide ? INT32_MIN : static_cast<int32_t>(rng() % 10);
      }
      for (const auto cols : {uint32_t{1}, uint32_t{7}, static_cast<uint32_t>(n)}) {
        std::vector<char> buf(n * ROOM + 128, GUARD);
        const char* end = put(buf.data(), v.data(), n, cols, 0);
        std::string want;
        for (std::size_t i = 0; i < n; ++i) {
          want += std::to_string(v[i]);
          want += (i + 1) % cols == 0 ? '\n' : ' ';
        }
        EXPECT_EQ(std::string(buf.data(), static_cast<std::size_t>(end - buf.data())), want)
            << n << " elements, " << cols << " columns";
        const auto first_touched = std::find_if(buf.begin() + static_cast<std::ptrdiff_t>(n * ROOM), buf.end(),
                                                [](char c) { return c != GUARD; });
        EXPECT_TRUE(first_touched == buf.end())
            << n << " elements, " << cols << " columns: byte " << (first_touched - buf.begin()) << " touched";
      }
    }
  }
}

TEST_P(WritePath, RowsThatOutgrowTheBuffer) {
  // One wide row, several wide rows, a single long column and short rows,
  // of random values of every size.
  std::mt19937 rng(7);
  std::vector<Case> cases;
  for (const Shape s : {Shape{1, 60000}, {3, 25001}, {70000, 1}, {999, 97}}) {
    std::vector<int32_t> v(static_cast<std::size_t>(s.rows) * static_cast<std::size_t>(s.cols));
    for (int32_t& x : v) x = static_cast<int32_t>(rng()) >> (rng() % 32);
    cases.push_back({s.rows, s.cols, v});
  }
  expect_all(cases, reference_text);
}

TEST_P(WritePath, DimensionLinesOfAnySign) {
  // Rows only where there are no elements: an empty line each.
  std::vector<Case> cases;
  for (const int32_t rows : {INT32_MIN, -1, 0, 3}) {
    for (const int32_t cols : {INT32_MIN, -10, 0, INT32_MAX}) {
      if (rows <= 0 || cols <= 0) cases.push_back({rows, cols, {}});
    }
  }
  expect_all(cases, reference_text);
}

TEST_P(WritePath, AgainstToChars) {
  // Random values of every digit count and the edge values, shuffled, in
  // shapes whose rows end at every place in a group of eight or sixteen and
  // whose element counts leave every tail: runs of small values (all below
  // 10^4, the vector paths' short cut) alternate with mixed ones, the edge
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
  std::vector<Case> cases;
  for (const int32_t cols : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 64, 1000}) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{16},
                                    std::size_t{17}, std::size_t{31}, values.size(), ~std::size_t{0}}) {
      const std::vector<int32_t>& from = count == ~std::size_t{0} ? small : values;
      const std::size_t n = std::max<std::size_t>(1, std::min(count, from.size()) / static_cast<std::size_t>(cols)) *
                            static_cast<std::size_t>(cols);
      std::vector<int32_t> v(n);
      for (std::size_t i = 0; i < n; ++i) v[i] = from[i % from.size()];
      cases.push_back({static_cast<int32_t>(n / static_cast<std::size_t>(cols)), cols, v});
    }
  }
  expect_all(cases, to_chars_text);
}

TEST_P(WritePath, LongRunsAndColumns) {
  // Several buffers of text in one row, in one column and in short rows, each
  // value of the edges repeated so that it meets every batch boundary.
  const std::vector<int32_t> edges = edge_values();
  std::vector<Case> cases;
  for (const Shape s : {Shape{1, 90001}, {90001, 1}, {12857, 7}, {2, 45007}}) {
    const std::size_t n = static_cast<std::size_t>(s.rows) * static_cast<std::size_t>(s.cols);
    std::vector<int32_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = edges[(i * 7 + i / edges.size()) % edges.size()];
    cases.push_back({s.rows, s.cols, v});
  }
  expect_all(cases, to_chars_text);
}

INSTANTIATE_TEST_SUITE_P(Paths, WritePath, ::testing::ValuesIn(matcalc::WRITE_ISAS),
                         [](const ::testing::TestParamInfo<Isa>& param_info) {
                           return std::string(matcalc::isa_name(param_info.param));
                         });

}  // namespace
