// The input stream and the reader: integer reads, operator scans and whole
// matrices, from memory, from a file read in small blocks and from a pipe
// that delivers its bytes one at a time, including tokens that straddle a
// block boundary.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "matrix/input_stream.h"
#include "matrix/reader.h"
#include "tests/harness.h"
#include "tests/system.h"

namespace {

using namespace std::string_literals;
using matcalc::BYTE_END;
using matcalc::FAILED;
using matcalc::InputStream;
using matcalc::Isa;
using matcalc::Matrix;
using matcalc::Operator;
using matcalc::OperatorScan;
using matcalc_test::ALL_SOURCES;
using matcalc_test::Feed;
using matcalc_test::show;
using matcalc_test::SMALL_BLOCK;
using matcalc_test::Source;
using matcalc_test::source_name;

// What scan_operator gives for an operator, the end of input and bad bytes.
OperatorScan op(char c) { return {static_cast<Operator>(c), 0}; }
constexpr OperatorScan OP_END{Operator::end, 0};
constexpr OperatorScan BAD{Operator::end, FAILED};

// ---------------------------------------------------------------- read_int

struct IntCase {
  std::string input;
  std::optional<int32_t> value;  // nullopt: FAILED
  int next = BYTE_END;           // what read_byte sees after a successful read
};

// Whitespace kinds, signs, leading zeros, the int32 limits and the values
// past them (also those that wrap to small values in 32 and 64 bits), digit
// runs of every length around the 8- and 16-byte loads, a lone sign, the
// end of input, and every kind of byte that ends an integer.
std::vector<IntCase> int_cases() {
  std::vector<IntCase> c = {
      {" 5", 5},
      {"\t5", 5},
      {"\n5", 5},
      {"\v5", 5},
      {"\f5", 5},
      {"\r5", 5},
      {" \t\n\v\f\r \r\n-7 ", -7, ' '},
      {"5", 5},
      {"+5", 5},
      {"-5", -5},
      {"-0", 0},
      {"+0", 0},
      {"0", 0},
      {"007", 7},
      {"-007", -7},
      {"00000000000000000000000000002147483647", INT32_MAX},
      {"-00000000000000000000000000002147483648", INT32_MIN},
      {"00000000000000000000000000002147483648", std::nullopt},
      {"0000000000000000000000000000", 0},
      {"1234567", 1234567},
      {"12345678", 12345678},
      {"-99999999", -99999999},
      {"123456789", 123456789},
      {"999999999", 999999999},
      {"1000000000", 1000000000},
      {"000000000000042", 42},
      {"0000000000000042", 42},
      {"00000000000000042", 42},
      {"000002147483647", INT32_MAX},
      {"-0000002147483648", INT32_MIN},
      {"0000002147483648", std::nullopt},
      {"999999999999999", std::nullopt},
      {"9999999999999999", std::nullopt},
      {"99999999999999999", std::nullopt},
      {"2147483647", INT32_MAX},
      {"+2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483647", -2147483647},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"+2147483648", std::nullopt},
      {"4294967295", std::nullopt},
      {"4294967296", std::nullopt},  // 0 modulo 2^32
      {"-4294967296", std::nullopt},
      {"4294967301", std::nullopt},            // 5 modulo 2^32
      {"9999999999", std::nullopt},            // ten digits, out of range
      {"10000000000", std::nullopt},           // eleven significant digits
      {"18446744073709551616", std::nullopt},  // 0 modulo 2^64
      {"18446744073709551621", std::nullopt},  // 5 modulo 2^64
      {"-99999999999999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"   \n\t ", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"- 5", std::nullopt},
      {"+ 5", std::nullopt},
      {"-\n5", std::nullopt},
      {"--5", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"x", std::nullopt},
      {"*5", std::nullopt},
      {"\0 5"s, std::nullopt},  // NUL is not whitespace
      {"12 34", 12, ' '},
      {"5-3", 5, '-'},
      {"5+3", 5, '+'},
      {"-12*", -12, '*'},
      {"7\t", 7, '\t'},
      {"7\r\n", 7, '\r'},
      {"1e3", 1, 'e'},
      {"0x10", 0, 'x'},
      {"9/", 9, '/'},  // the bytes next to the digits
      {"9:", 9, ':'},
      {"12345678\xff", 12345678, 0xff},
      {"42\0"s, 42, 0},
      {"2147483647 9", INT32_MAX, ' '},
      {"-2147483648-1", INT32_MIN, '-'},
  };
  // Leading zeros longer than the stream's buffer of SMALL_BLOCK bytes.
  const std::string zeros(3 * SMALL_BLOCK + 17, '0');
  c.push_back({zeros + "42 ", 42, ' '});
  c.push_back({"-" + zeros + "2147483648", INT32_MIN});
  c.push_back({"+" + zeros + "2147483647", INT32_MAX});
  c.push_back({zeros + "2147483648", std::nullopt});
  c.push_back({zeros, 0});
  c.push_back({"-" + zeros + "\n", 0, '\n'});
  return c;
}

// Integers read before the one under test by read_ints_on, so that a block
// path has a run long enough to take it, and bytes enough before it that it
// may look back.
constexpr char LEAD[] = "                0 1 2 3 4 5 6 7 8 9 ";
constexpr std::size_t LEAD_COUNT = 10;

// Every way the stream reads an integer: read_int alone, and read_ints_on
// every path this machine has, after LEAD.
struct Way {
  std::string name;
  bool single;
  Isa path;
};

std::vector<Way> ways() {
  std::vector<Way> w = {{"read_int", true, Isa::portable}};
  for (const Isa path : matcalc::READ_ISAS) {
    if (matcalc::isa_supported(path))
      w.push_back({std::string("read_ints on ") + matcalc::isa_name(path), false, path});
  }
  return w;
}

TEST(ReadInt, TableOverEveryPathAndSource) {
  const std::vector<IntCase> cases = int_cases();
  for (const Source source : ALL_SOURCES) {
    for (const Way& way : ways()) {
      for (const IntCase& c : cases) {
        SCOPED_TRACE(std::string(source_name(source)) + ", " + way.name + ", input " + show(c.input));
        Feed feed(source, way.single ? c.input : LEAD + c.input, SMALL_BLOCK);
        std::vector<int32_t> v(way.single ? 1 : LEAD_COUNT + 1, 12345);
        const int rc = way.single ? matcalc::read_int(feed.in(), v[0])
                                  : matcalc::read_ints_on(feed.in(), way.path, v.data(), v.size());
        if (!c.value) {
          EXPECT_EQ(rc, FAILED);
          continue;
        }
        ASSERT_EQ(rc, 0);
        for (std::size_t k = 0; k + 1 < v.size(); ++k) ASSERT_EQ(v[k], static_cast<int32_t>(k));
        EXPECT_EQ(v.back(), *c.value);
        EXPECT_EQ(matcalc::read_byte(feed.in()), c.next);
      }
    }
  }
}

TEST(ReadInt, ConsecutiveReadsShareOnePosition) {
  for (const Source source : ALL_SOURCES) {
    SCOPED_TRACE(source_name(source));
    Feed feed(source, "1 -2\t+3\n\n0004x-5 6");
    InputStream& in = feed.in();
    int32_t v[4] = {};
    ASSERT_EQ(matcalc::read_ints(in, v, 4), 0);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], -2);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(v[3], 4);
    EXPECT_EQ(matcalc::read_byte(in), 'x');
    EXPECT_EQ(matcalc::skip_ints(in, 2), 0);
    EXPECT_EQ(matcalc::read_byte(in), BYTE_END);
    EXPECT_EQ(matcalc::read_byte(in), BYTE_END);
    int32_t w = 0;
    EXPECT_EQ(matcalc::read_int(in, w), FAILED);
  }
}

TEST(ReadInt, SkipAndBulkReadsStopAtABadInteger) {
  Feed a(Source::Memory, "1 2 x 4");
  EXPECT_EQ(matcalc::skip_ints(a.in(), 3), FAILED);
  Feed b(Source::Memory, "1 2 3");
  int32_t v[4] = {};
  EXPECT_EQ(matcalc::read_ints(b.in(), v, 4), FAILED);
  Feed c(Source::Memory, "1 2 2147483648");
  EXPECT_EQ(matcalc::skip_ints(c.in(), 3), FAILED);
}

// A token placed so that it starts `before` bytes ahead of the end of the
// first block a file read fills, and so crosses into the next block.
// Blocks of SMALL_BLOCK bytes, and of an odd size.
TEST(ReadInt, TokensStraddlingABlockBoundary) {
  const std::vector<IntCase> tokens = {
      {"-2147483648", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"+5", 5},
      {"-0", 0},
      {"000000000000042", 42},
      {"00000000000000002147483647", INT32_MAX},
      {"12345678", 12345678},
      {"123456", 123456},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"- 5", std::nullopt},
      {"+", std::nullopt},
  };
  for (const std::size_t block : {SMALL_BLOCK, std::size_t{61}}) {
    for (const IntCase& t : tokens) {
      for (std::size_t before = 1; before <= t.input.size(); ++before) {
        for (const std::string tail : {"", "x", " 9"}) {
          const std::string input = std::string(block - before, ' ') + t.input + tail;
          SCOPED_TRACE("token " + show(t.input) + " with " + std::to_string(before) +
                       " bytes before the boundary of a " + std::to_string(block) + "-byte block, tail " + show(tail));
          Feed feed(Source::File, input, block);
          int32_t value = 0;
          const int rc = matcalc::read_int(feed.in(), value);
          if (!t.value) {
            EXPECT_EQ(rc, FAILED);
            continue;
          }
          ASSERT_EQ(rc, 0);
          EXPECT_EQ(value, *t.value);
          EXPECT_EQ(matcalc::read_byte(feed.in()), tail.empty() ? BYTE_END : tail[0]);
        }
      }
    }
  }
}

TEST(ReadInt, ManyIntegersAcrossManyBlocks) {
  // Integers of every length, back to back, over forty blocks.
  std::string input;
  std::vector<int32_t> expected;
  uint32_t x = 1;
  while (input.size() < 40 * SMALL_BLOCK + 100) {
    x = x * 1664525u + 1013904223u;
    const auto v = static_cast<int32_t>(x >> (x % 31));
    expected.push_back(v);
    input += std::to_string(v);
    input += (x & 3) == 0 ? "\n" : " ";
  }
  for (const Source source : ALL_SOURCES) {
    SCOPED_TRACE(source_name(source));
    Feed feed(source, input, SMALL_BLOCK);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      int32_t v = 0;
      ASSERT_EQ(matcalc::read_int(feed.in(), v), 0) << "integer " << i;
      ASSERT_EQ(v, expected[i]) << "integer " << i;
    }
    int32_t v = 0;
    EXPECT_EQ(matcalc::read_int(feed.in(), v), FAILED);
  }
}

// A descriptor that refuses reads: a directory (a file open only for
// writing on Windows).
class ReadError : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = matcalc_test::open_unreadable();
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(matcalc::open_fd_stream(in_, fd_), 0);
  }
  void TearDown() override {
    if (fd_ >= 0) matcalc_test::close_fd(fd_);
  }
  InputStream in_;
  int fd_ = -1;
};

TEST_F(ReadError, IntegerReadFailsAndMarksTheStream) {
  int32_t v = 0;
  EXPECT_EQ(matcalc::read_int(in_, v), FAILED);
  EXPECT_TRUE(in_.failed);
  EXPECT_EQ(matcalc::read_byte(in_), BYTE_END);
}

TEST_F(ReadError, OperatorScanFailsRatherThanEnding) {
  EXPECT_EQ(matcalc::scan_operator(in_), BAD);
  EXPECT_TRUE(in_.failed);
}

// ----------------------------------------------------------- scan_operator

struct OpCase {
  std::string input;
  OperatorScan result;
  int next = BYTE_END;  // read_byte after an operator
};

TEST(ScanOperator, TableFromEverySource) {
  const std::vector<OpCase> cases = {
      {"+", op('+')},
      {"-", op('-')},
      {"*", op('*')},
      {"  \n \n\n*x", op('*'), 'x'},
      {"\n+5", op('+'), '5'},
      {"-1", op('-'), '1'},
      {"+ 1", op('+'), ' '},
      {"**", op('*'), '*'},
      {"", OP_END},
      {"   ", OP_END},
      {"\n\n \n", OP_END},
      {"\t+", BAD},
      {" \t", BAD},
      {"\r\n+", BAD},
      {"\r", BAD},
      {"\v+", BAD},
      {"\f+", BAD},
      {"\0+"s, BAD},
      {"  \0"s, BAD},
      {"5", BAD},
      {"0", BAD},
      {"x", BAD},
      {" /", BAD},
      {"\xff", BAD},
  };
  for (const Source source : ALL_SOURCES) {
    for (const OpCase& c : cases) {
      SCOPED_TRACE(std::string(source_name(source)) + " input " + show(c.input));
      Feed feed(source, c.input);
      const OperatorScan got = matcalc::scan_operator(feed.in());
      EXPECT_EQ(got, c.result);
      if (got.status == 0 && got.op != Operator::end) {
        EXPECT_EQ(matcalc::read_byte(feed.in()), c.next);
      }
    }
  }
}

TEST(ScanOperator, AcrossABlockBoundary) {
  for (const char c : {'+', '-', '*'}) {
    for (const std::size_t before : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
      // Separators fill the first block up to `before` bytes short of its end.
      std::string input;
      for (std::size_t i = 0; input.size() < SMALL_BLOCK - before; ++i) input += i % 7 == 0 ? '\n' : ' ';
      input += c;
      input += "7";
      SCOPED_TRACE(std::string("operator ") + c + ", " + std::to_string(before) + " bytes before the boundary");
      Feed feed(Source::File, input, SMALL_BLOCK);
      EXPECT_EQ(matcalc::scan_operator(feed.in()), op(c));
      EXPECT_EQ(matcalc::read_byte(feed.in()), '7');
    }
  }
  for (const std::string& bad : {"\t"s, "\r"s, "5"s}) {
    Feed feed(Source::File, std::string(SMALL_BLOCK, ' ') + bad, SMALL_BLOCK);
    EXPECT_EQ(matcalc::scan_operator(feed.in()), BAD) << show(bad);
  }
  Feed end(Source::File, std::string(3 * SMALL_BLOCK + 3, '\n'), SMALL_BLOCK);
  EXPECT_EQ(matcalc::scan_operator(end.in()), OP_END);
}

// ------------------------------------------------------------- read_matrix

struct MatrixCase {
  std::string input;
  bool ok;
  int32_t rows = 0;
  int32_t cols = 0;
  std::vector<int32_t> elements = {};  // what data holds, row-major
  int next = BYTE_END;                 // read_byte right after the matrix
};

TEST(ReadMatrix, Shapes) {
  const std::vector<MatrixCase> cases = {
      {"0 0", true, 0, 0, {}},
      {"0 0 7", true, 0, 0, {}, ' '},
      {"3 0 5", true, 3, 0, {}, ' '},  // the 5 is not an element
      {"0 5\n1", true, 0, 5, {}, '\n'},
      {"3 -1+", true, 3, -1, {}, '+'},
      {"-1 3 4", true, -1, 3, {}, ' '},
      {"-2 -3 1 2 3 4 5 6 x", true, -2, -3, {}, ' '},  // read, not stored
      {"-2 -3 1 2 3 4 5", false},
      {"-2 -3 1 2 3 4 5 x", false},
      {"-2 -3 1 2 3 4 5 2147483648", false},
      {"2 3 1 2 3 -4 5 6\n", true, 2, 3, {1, 2, 3, -4, 5, 6}, '\n'},
      {"\t2\v2\f1\r2\n3 4-", true, 2, 2, {1, 2, 3, 4}, '-'},
      {"1 2 3-4", true, 1, 2, {3, -4}},
      {"+1 +1 +5", true, 1, 1, {5}},
      {"1 1 -2147483648", true, 1, 1, {INT32_MIN}},
      {"2 2 1 2 3", false},
      {"2 2 1 2 3 x", false},
      {"2 2 1 2 3 +", false},
      {"1 1 2147483648", false},
      {"2", false},
      {"2 x", false},
      {"", false},
      {"  \n", false},
      {"- 1 1", false},
      {"4294967297 1 5", false},
      {"2000000000 2000000000 1 2 3", false},  // costs only what arrived
      {"65536 65536 1", false},
      {"1 1073741824 1", false},
  };
  for (const Source source : ALL_SOURCES) {
    for (const MatrixCase& c : cases) {
      SCOPED_TRACE(std::string(source_name(source)) + " input " + show(c.input));
      Feed feed(source, c.input);
      Matrix m;
      m.rows = 99;
      m.cols = 98;
      const int rc = matcalc::read_matrix(feed.in(), m);
      if (!c.ok) {
        EXPECT_EQ(rc, FAILED);
        EXPECT_EQ(m.rows, 99);  // untouched
        EXPECT_EQ(m.cols, 98);
        EXPECT_EQ(m.data.get(), nullptr);
        continue;
      }
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(m.rows, c.rows);
      EXPECT_EQ(m.cols, c.cols);
      ASSERT_EQ(matcalc::stored_count(m), c.elements.size());
      if (c.elements.empty()) {
        EXPECT_EQ(m.data.get(), nullptr);
      } else {
        ASSERT_NE(m.data.get(), nullptr);
        EXPECT_EQ(std::vector<int32_t>(m.data.get(), m.data.get() + c.elements.size()), c.elements);
      }
      EXPECT_EQ(matcalc::read_byte(feed.in()), c.next);
    }
  }
}

TEST(ReadMatrix, FailureLeavesAFilledRecordAlone) {
  Matrix m;
  Feed first(Source::Memory, "1 1 77");
  ASSERT_EQ(matcalc::read_matrix(first.in(), m), 0);
  Feed bad(Source::Memory, "2 2 1 2 3");
  EXPECT_EQ(matcalc::read_matrix(bad.in(), m), FAILED);
  EXPECT_EQ(m.rows, 1);
  EXPECT_EQ(m.cols, 1);
  ASSERT_NE(m.data.get(), nullptr);
  EXPECT_EQ(m.data[0], 77);
}

TEST(ReadMatrix, LargeMatrixGrowsItsBufferAndKeepsEveryElement) {
  // 120,000 elements: the element buffer grows several times on the way
  // from memory (a file's size fixes it at once), and the text spans
  // thousands of the file's blocks.
  constexpr int32_t rows = 300;
  constexpr int32_t cols = 400;
  std::vector<int32_t> expected;
  std::string input = std::to_string(rows) + "\n" + std::to_string(cols) + "\n";
  for (int32_t i = 0; i < rows * cols; ++i) {
    const auto v = static_cast<int32_t>(static_cast<uint32_t>(i) * 2654435761u);
    expected.push_back(v);
    input += std::to_string(v);
    input += (i + 1) % cols == 0 ? '\n' : ' ';
  }
  for (const Source source : {Source::Memory, Source::File}) {
    SCOPED_TRACE(source_name(source));
    for (const bool complete : {true, false}) {
      // Without its last element the matrix is bad input.
      Feed feed(source, complete ? input : input.substr(0, input.rfind(' ')), SMALL_BLOCK);
      Matrix m;
      const int rc = matcalc::read_matrix(feed.in(), m);
      if (!complete) {
        EXPECT_EQ(rc, FAILED);
        continue;
      }
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(m.rows, rows);
      ASSERT_EQ(m.cols, cols);
      ASSERT_NE(m.data.get(), nullptr);
      for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(m.data[i], expected[i]) << "element " << i;
      EXPECT_EQ(matcalc::scan_operator(feed.in()), OP_END);
    }
  }
}

// Matrices and the operators between them arriving in pieces: through the
// trickled pipe each refill brings only what the writer managed to send;
// from a file, blocks of every size from one byte to the whole input put a
// block boundary at every place of every token.
TEST(ReadMatrix, InPiecesOfEverySize) {
  const std::string input = "2 3\n-2147483648 +17 0003\n-0 2147483647 9\n *\r\n-2 -3 1 2 3 4 5 6+3 0 -";
  std::vector<std::pair<Source, std::size_t>> feeds = {{Source::TricklePipe, SMALL_BLOCK}};
  for (std::size_t block = 1; block <= input.size(); ++block) feeds.emplace_back(Source::File, block);
  for (const auto& [source, block] : feeds) {
    SCOPED_TRACE(std::string(source_name(source)) + ", blocks of " + std::to_string(block) + " bytes");
    Feed feed(source, input, block);
    InputStream& in = feed.in();
    Matrix a;
    ASSERT_EQ(matcalc::read_matrix(in, a), 0);
    ASSERT_EQ(a.rows, 2);
    ASSERT_EQ(a.cols, 3);
    EXPECT_EQ(std::vector<int32_t>(a.data.get(), a.data.get() + 6),
              (std::vector<int32_t>{INT32_MIN, 17, 3, 0, INT32_MAX, 9}));
    EXPECT_EQ(matcalc::scan_operator(in), op('*'));
    Matrix b;
    ASSERT_EQ(matcalc::read_matrix(in, b), 0);
    EXPECT_EQ(b.rows, -2);
    EXPECT_EQ(b.cols, -3);
    EXPECT_EQ(matcalc::scan_operator(in), op('+'));
    Matrix c;
    ASSERT_EQ(matcalc::read_matrix(in, c), 0);
    EXPECT_EQ(c.rows, 3);
    EXPECT_EQ(c.cols, 0);
    EXPECT_EQ(matcalc::scan_operator(in), op('-'));
    EXPECT_EQ(matcalc::scan_operator(in), OP_END);
  }
}

// A stream must have room for at least one byte.
TEST(InputStream, RefusesABlockOfNoBytes) {
  const int fd = matcalc_test::open_null_input();
  ASSERT_GE(fd, 0);
  InputStream in;
  EXPECT_EQ(matcalc::open_fd_stream(in, fd, 0), FAILED);
  EXPECT_EQ(matcalc::open_fd_stream(in, fd, 1), 0);
  EXPECT_EQ(matcalc::read_byte(in), BYTE_END);
  matcalc_test::close_fd(fd);
}

// The buffer starts on a page boundary for every block size and source
// (the kernel's copy into it is slow on some cores otherwise), and its bytes
// past the input read as zero.
TEST(InputStream, BufferStartsOnAPageBoundary) {
  const int fd = matcalc_test::open_null_input();
  ASSERT_GE(fd, 0);
  for (const std::size_t block : {std::size_t{1}, std::size_t{100}, std::size_t{4096}, matcalc::INPUT_BLOCK}) {
    InputStream in;
    ASSERT_EQ(matcalc::open_fd_stream(in, fd, block), 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(in.buf.get()) % matcalc::INPUT_ALIGNMENT, 0u) << block << " bytes";
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < block + 1 + matcalc::INPUT_PADDING; ++i) nonzero += in.buf[i] != 0 ? 1u : 0u;
    EXPECT_EQ(nonzero, 0u) << block << " bytes";
  }
  matcalc_test::close_fd(fd);
  for (const std::string& bytes : {std::string(), std::string("1 1 5"), std::string(300000, ' ')}) {
    InputStream in;
    ASSERT_EQ(matcalc::open_memory_stream(in, bytes), 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(in.buf.get()) % matcalc::INPUT_ALIGNMENT, 0u) << bytes.size();
    EXPECT_EQ(in.buf[bytes.size()], '\0');
  }
}

}  // namespace

TEST(ReadMatrix, FillsASpareBufferWithRoom) {
  // A spare with room is filled in place and handed over; one too small is
  // given up for a new buffer; a matrix without elements leaves it alone.
  Feed feed(Source::Memory, "1 2 7 8 2 2 1 2 3 4 3 0 2 1 -5 6");
  InputStream& in = feed.in();
  matcalc::SpareBuffer spare;
  spare.data = matcalc::allocate_array<int32_t>(3, false);
  spare.capacity = 3;
  const int32_t* const first = spare.data.get();
  Matrix a;
  ASSERT_EQ(matcalc::read_matrix(in, a, spare), 0);
  EXPECT_EQ(a.data.get(), first);
  EXPECT_EQ(std::vector<int32_t>(a.data.get(), a.data.get() + 2), (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(spare.data, nullptr);
  EXPECT_EQ(spare.capacity, 0u);

  matcalc::keep_buffer(spare, a);
  EXPECT_EQ(spare.capacity, 2u);
  Matrix b;
  ASSERT_EQ(matcalc::read_matrix(in, b, spare), 0);
  EXPECT_EQ(std::vector<int32_t>(b.data.get(), b.data.get() + 4), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(spare.data, nullptr);
  EXPECT_EQ(spare.capacity, 0u);

  matcalc::keep_buffer(spare, b);
  Matrix c;
  ASSERT_EQ(matcalc::read_matrix(in, c, spare), 0);
  EXPECT_EQ(c.data, nullptr);
  EXPECT_EQ(spare.capacity, 4u);
  Matrix d;
  ASSERT_EQ(matcalc::read_matrix(in, d, spare), 0);
  EXPECT_EQ(std::vector<int32_t>(d.data.get(), d.data.get() + 2), (std::vector<int32_t>{-5, 6}));
  EXPECT_EQ(spare.data, nullptr);
  EXPECT_EQ(matcalc::scan_operator(in), OP_END);
}
