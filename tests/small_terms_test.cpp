// Runs of small matrices, which the evaluator adds or multiplies as it finds
// each among the bytes already read: long sums of terms of the running
// result's shape, and long chains of small factors. Every way a term or a
// factor can leave that path (another shape, a product after a term, a bad
// or odd integer, a byte that may not follow a matrix, the end of the
// buffered bytes or of the input) must give what the plain reference gives,
// from memory, a file and a trickled pipe, on every path of READ_ISAS; and
// the finder itself must find the same on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/output_stream.h"
#include "app/print.h"
#include "app/run.h"
#include "eval/eval.h"
#include "eval/small_terms.h"
#include "matrix/input_stream.h"
#include "matrix/reader.h"
#include "matrix/small_matrix.h"
#include "tests/harness.h"
#include "tests/reference.h"

namespace {

using matcalc::Isa;
using matcalc_test::Feed;
using matcalc_test::show;
using matcalc_test::Source;

// The paths of READ_ISAS that this processor runs. Each one it cannot run
// is named in the test's output and in its XML report.
std::vector<Isa> read_paths() {
  std::vector<Isa> paths;
  std::string missing;
  for (const Isa path : matcalc::READ_ISAS) {
    if (matcalc::isa_supported(path)) {
      paths.push_back(path);
    } else {
      missing += missing.empty() ? "" : " ";
      missing += matcalc::isa_name(path);
    }
  }
  if (!missing.empty()) {
    testing::Test::RecordProperty("paths_not_supported_here", missing);
    std::printf("[   NOTE   ] paths not supported here: %s\n", missing.c_str());
  }
  return paths;
}

// What run_matcalc does, with the small matrices found on path, the input
// read in blocks of `block` bytes.
matcalc_test::RunResult run_on(Source source, const std::string& input, Isa path,
                               std::size_t block = matcalc::INPUT_BLOCK) {
  matcalc_test::RunResult r;
  Feed feed(source, input, block);
  matcalc::Matrix m;
  if (matcalc::eval_sum_on(feed.in(), path, m) != 0) {
    r.status = matcalc::EXIT_BAD_INPUT;
    r.err = matcalc::ERROR_LINE;
    return r;
  }
  matcalc::OutputStream out;
  if (matcalc::open_string_output(out, r.out) != 0) return r;
  r.status = matcalc::print_matrix(out, m) == 0 ? matcalc::EXIT_OK : matcalc::EXIT_WRITE_FAILED;
  return r;
}

void expect_as_reference(const std::string& input, const std::vector<Source>& sources, const std::vector<Isa>& paths) {
  const matcalc_ref::ReferenceResult want = matcalc_ref::evaluate(input);
  ASSERT_FALSE(want.skipped) << show(input);
  for (const Source source : sources) {
    for (const Isa path : paths) {
      SCOPED_TRACE(std::string(matcalc_test::source_name(source)) + ", " + matcalc::isa_name(path));
      const matcalc_test::RunResult got = run_on(source, input, path);
      EXPECT_EQ(got.status, want.status) << show(input);
      EXPECT_EQ(got.out, want.out) << show(input);
      EXPECT_EQ(got.err, want.err) << show(input);
    }
  }
}

// What a run of the finder found at one place, elements included.
struct Found {
  const unsigned char* end;
  std::vector<int32_t> cols;
  std::string ops;
  std::vector<int32_t> elements;
  bool operator==(const Found&) const = default;
};

// A request of the finder: terms of rows x cols, or factors (cols 0) with
// rows rows first and a product of product_rows rows, up to most matrices.
struct Request {
  int32_t rows;
  int32_t cols;
  int32_t product_rows;
  std::size_t most;
};

Found find_on(Isa path, const matcalc::BufferedBytes& bytes, const Request& request) {
  Found f;
  const auto take = [&](const auto& run, bool factors) {
    std::size_t n = 0;
    int32_t rows = request.rows;
    for (std::size_t k = 0; k < run.found; ++k) {
      int32_t cols = request.cols;
      if constexpr (requires { run.cols_of; }) cols = run.cols_of[k];
      f.cols.push_back(cols);
      f.ops += static_cast<char>(run.op_after[k]);
      n += static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
      if (factors) rows = cols;
    }
    f.elements.assign(run.elements, run.elements + n);
  };
  if (request.cols == 0) {
    matcalc::SmallFactors run;
    run.rows = request.rows;
    run.product_rows = request.product_rows;
    run.limit = std::min(matcalc::small_matrix_limit(Isa::portable), matcalc::small_matrix_limit(path));
    run.most = request.most;
    std::fill(std::begin(run.elements), std::end(run.elements), 7);
    f.end = matcalc::find_small_factors_in(path, bytes, run);
    take(run, true);
  } else {
    matcalc::SmallTerms run;
    run.rows = request.rows;
    run.cols = request.cols;
    run.most = request.most;
    std::fill(std::begin(run.elements), std::end(run.elements), 7);
    f.end = matcalc::find_small_terms_in(path, bytes, run);
    take(run, false);
  }
  return f;
}

// The runs the finder is asked for at every place of an input: the terms
// and factors below, one matrix or many.
constexpr Request FINDER_REQUESTS[] = {
    {1, 1, 0, 1},  {1, 1, 0, 64}, {1, 2, 0, 9},  {2, 1, 0, 9}, {1, 3, 0, 9}, {3, 1, 0, 9},
    {2, 2, 0, 1},  {2, 2, 0, 64}, {1, 5, 0, 9},  {5, 1, 0, 9}, {2, 3, 0, 9}, {3, 2, 0, 9},
    {3, 3, 0, 9},  {6, 6, 0, 9},  {1, 36, 0, 9}, {2, 0, 2, 9}, {2, 0, 1, 9}, {1, 0, 1, 9},
    {3, 0, 3, 20}, {1, 0, 36, 4}, {36, 0, 1, 2}, {6, 0, 6, 5}, {5, 0, 5, 9},
};

// The finder from every byte of input, for every request above, with the
// range final and not: every path must find what the portable one finds.
void expect_same_finds(const std::string& input, const std::vector<Isa>& paths) {
  matcalc::InputStream in;
  ASSERT_EQ(matcalc::open_memory_stream(in, input), 0);
  const matcalc::BufferedBytes all = matcalc::buffered_bytes(in);
  for (const bool final : {true, false}) {
    for (std::size_t at = 0; at <= input.size(); ++at) {
      const matcalc::BufferedBytes bytes{all.first + at, all.last, final, at};
      for (const Request& request : FINDER_REQUESTS) {
        const Found want = find_on(Isa::portable, bytes, request);
        for (const Isa path : paths) {
          if (path != Isa::portable && !(find_on(path, bytes, request) == want)) {
            ADD_FAILURE() << matcalc::isa_name(path) << " finds otherwise at byte " << at
                          << (final ? "" : " (not final)") << " for " << request.rows << " x " << request.cols
                          << " (product rows " << request.product_rows << ", most " << request.most << ") in "
                          << show(input, 200) << ": from " << show(input.substr(at), 60);
            return;
          }
        }
      }
    }
  }
}

// n terms "r c\n<elements>\n" joined by alternating + and -, the elements
// counting up from start (wrapping past the int32 limits when start is near
// them).
std::string sum_of(int n, int rows, int cols, int64_t start) {
  std::string s;
  int64_t v = start;
  for (int t = 0; t < n; ++t) {
    if (t > 0) s += t % 3 == 0 ? "-\n" : "+\n";
    s += std::to_string(rows) + " " + std::to_string(cols) + "\n";
    for (int i = 0; i < rows * cols; ++i) {
      s += std::to_string(static_cast<int32_t>(static_cast<uint32_t>(v++)));
      s += (i + 1) % cols == 0 ? "\n" : " ";
    }
  }
  return s;
}

// n factors "r c\n<elements>\n" joined by '*', each of shapes[k % size]
// (r of each the c of the one before), the elements counting up from start
// and taken modulo span around zero.
std::string chain_of(int n, const std::vector<std::pair<int, int>>& shapes, int64_t start, int64_t span) {
  std::string s;
  int64_t v = start;
  for (int k = 0; k < n; ++k) {
    if (k > 0) s += "*\n";
    const auto [rows, cols] = shapes[static_cast<std::size_t>(k) % shapes.size()];
    s += std::to_string(rows) + " " + std::to_string(cols) + "\n";
    for (int i = 0; i < rows * cols; ++i) {
      s += std::to_string(v++ % span);
      s += (i + 1) % cols == 0 ? "\n" : " ";
    }
  }
  return s;
}

// text as the first factor the run of small factors meets: the third of a
// chain of 2 x 2 matrices (the general path reads the first two), with the
// bytes before it that the vectors may look back at, and a 2 x 2 factor or
// term after it when it ends in an operator.
std::string as_third_factor(const std::string& text) {
  std::string s = "2 2\n1 2\n3 4\n*\n2 2\n5 6\n7 8\n*\n" + text;
  const char last = text.empty() ? ' ' : text.back();
  if (last == '*' || last == '+' || last == '-') s += "\n2 2\n1 -1\n2 3\n";
  return s;
}

// Runs of the finder that its vector paths take from the blocks they
// classify: terms whose dimension line and elements the fused step finds
// in one block (with short and with long elements), terms too large for it
// whose elements are located block by block, and factors. Each follows a
// term that gives it the bytes behind it that the windows may look back at.
struct FinderRun {
  const char* name;
  Request request;
  std::string text;
};

std::vector<FinderRun> finder_runs() {
  return {
      {"2 x 2 terms", {2, 2, 0, 9}, sum_of(8, 2, 2, -6)},
      {"3 x 3 terms", {3, 3, 0, 9}, sum_of(5, 3, 3, -1234570)},
      {"1 x 5 terms", {1, 5, 0, 9}, sum_of(6, 1, 5, 95)},
      {"6 x 6 terms", {6, 6, 0, 3}, sum_of(3, 6, 6, -20)},
      {"2 x 2 factors", {2, 0, 2, 9}, chain_of(6, {{2, 2}}, -9, 19)},
  };
}

// What path finds of request from byte `from` of input on, the bytes
// before it behind, with its end as an offset into input.
Found find_in(Isa path, const std::string& input, std::size_t from, bool final, const Request& request) {
  matcalc::InputStream in;
  if (matcalc::open_memory_stream(in, input) != 0) return {};
  const matcalc::BufferedBytes all = matcalc::buffered_bytes(in);
  Found f = find_on(path, matcalc::BufferedBytes{all.first + from, all.last, final, from}, request);
  f.end = f.end == nullptr ? nullptr : reinterpret_cast<const unsigned char*>(f.end - all.first);
  return f;
}

constexpr char BEHIND[] = "2 2\n1 2\n3 4\n+\n";

TEST(SmallMatrices, EveryByteValueAtEveryOffsetOfABlock) {
  // Each of the 256 byte values in place of each of the first 96 bytes of a
  // run, so at every offset of the first blocks the finder classifies, in
  // place of a digit, a sign, whitespace, a dimension or an operator: every
  // path must find what the portable one finds.
  const std::vector<Isa> paths = read_paths();
  const std::string behind = BEHIND;
  for (const FinderRun& run : finder_runs()) {
    for (std::size_t place = 0; place < 96; ++place) {
      for (int c = 0; c < 256; ++c) {
        std::string input = behind + run.text;
        input[behind.size() + place] = static_cast<char>(c);
        const Found want = find_in(Isa::portable, input, behind.size(), true, run.request);
        for (const Isa path : paths) {
          EXPECT_TRUE(find_in(path, input, behind.size(), true, run.request) == want)
              << matcalc::isa_name(path) << ", " << run.name << ", byte " << c << " at " << place;
        }
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(SmallMatrices, InputsEndingAtEveryByte) {
  // Each run cut after every byte, the range final (the input ends there)
  // and not (more may follow): every path must find what the portable one
  // finds, and take nothing whose end it cannot see.
  const std::vector<Isa> paths = read_paths();
  const std::string behind = BEHIND;
  for (const FinderRun& run : finder_runs()) {
    for (std::size_t size = 0; size <= run.text.size(); ++size) {
      const std::string input = behind + run.text.substr(0, size);
      for (const bool final : {true, false}) {
        const Found want = find_in(Isa::portable, input, behind.size(), final, run.request);
        for (const Isa path : paths) {
          EXPECT_TRUE(find_in(path, input, behind.size(), final, run.request) == want)
              << matcalc::isa_name(path) << ", " << run.name << ", " << size << " bytes"
              << (final ? "" : ", not final");
        }
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(SmallMatrices, TableAgainstTheReference) {
  const std::vector<Isa> paths = read_paths();
  const std::string run1 = sum_of(50, 1, 1, 7);
  const std::string run2 = sum_of(50, 2, 2, -100);
  const std::string chain2 = chain_of(60, {{2, 2}}, -50, 19);
  std::vector<std::string> cases = {
      // Sums of small terms.
      run1,
      run2,
      sum_of(40, 4, 4, 2147483600),  // wrapping
      sum_of(40, 6, 6, 2147483600),  // as many elements as the small path takes
      sum_of(40, 1, 36, -2147483600),
      sum_of(40, 36, 1, 5),  // two-digit dimensions
      sum_of(40, 1, 37, 5),  // too many elements for the small path
      sum_of(40, 5, 7, 5),
      sum_of(40, 3, 3, -2147483648),
      // Every shape of 2 to 6 elements, which the vectors find.
      sum_of(30, 1, 2, -9),
      sum_of(30, 2, 1, 99),
      sum_of(30, 1, 3, 2147483640),
      sum_of(30, 3, 1, -2147483640),
      sum_of(30, 1, 5, 123456),
      sum_of(30, 5, 1, -50),
      sum_of(30, 1, 6, 7),
      sum_of(30, 6, 1, -7),
      sum_of(30, 2, 3, 1000),
      sum_of(30, 3, 2, -1000),
      sum_of(30, 1, 5, 1) + "+\n1 5\n1 2 3 4\n+" + sum_of(3, 1, 5, 1),  // one element short
      // A term of another shape: bad input, wherever it comes.
      run2 + "+\n1 1\n5\n" + "+" + run2,
      run2 + "-\n2 3\n1 2 3\n4 5 6\n",
      run1 + "+\n1 12\n1 2 3 4 5 6 7 8 9 10 11 12\n+" + run1,  // begins as "1 1" does
      run1 + "+\n1 1" + "0\n1 2 3 4 5 6 7 8 9 10\n",
      // A product after a term of the result's shape, or of another shape
      // that the product brings back to it.
      run2 + "+\n2 2\n1 2\n3 4\n*\n2 2\n5 6\n7 8\n+" + run2,
      run2 + "-\n2 1\n3\n4\n*\n1 2\n5 6\n-" + run2,
      run2 + "+\n2 1\n3\n4\n*\n1 3\n5 6 7\n",  // the product's shape is wrong
      run1 + "*\n1 1\n-3\n*\n1 1\n2147483647\n+" + run1,
      // Long integers and odd dimension lines in the middle of runs that
      // the blocks take.
      run1 + "+\n1 1\n12345678\n-\n1 1\n-1234567\n+\n1 1\n2147483647\n+" + run1,
      run2 + "+\n2 2\n1 22345678\n-3 4\n-" + run2,
      run2 + "+\n2\n2\n1 2\n3 4\n-\n2 2 1 2 3 4-\n2 2\n+1 2\n3 4\n+" + run2,
      run1 + "+\n1 1\n5+1 1\n6\n-" + run1,
      sum_of(30, 1, 4, -5) + "+\n1 4\n1 2 3\n-\n1 4\n1 2 3 4\n+" + sum_of(30, 1, 4, 5),
      // Integers the general reader takes as well, and bad ones, in terms.
      run1 + "+\n+1 1\n+5\n-\n01 001\n-0\n+\n1\t1\n0005\n-\n1  1\r\n7\n+\n1\n1\n-2147483648\n-" + run1,
      run1 + "+\n1 1\n2147483648\n+" + run1,
      run1 + "+\n1 1\nx\n+" + run1,
      run1 + "+\n1 1\n-\n+" + run1,
      run1 + "+\n1 1 +" + run1,   // a dimension line without its element
      run2 + "+\n2 2\n1 2\n3\n",  // too few elements at the end
      // Only spaces and line feeds may stand between a matrix and its operator.
      run1 + "+\n1 1\n5  \n \n+" + run1,
      run2 + "-\n2 2\n1 2\n3 4 \n-" + run2,
      run1 + "+\n1 1\n5\t+" + run1,
      run1 + "+\n1 1\n5\r\n+" + run1,
      run1 + "+\n1 1\n5 x" + run1,
      // The end of the input after a term, after an operator, in a term.
      run1 + "+\n1 1\n9",
      run1 + "+\n1 1\n9\n\n  \n",
      run1 + "+\n",
      run1 + "+\n1 1",
      run1 + "+\n1",
      // Matrices without elements start no small path.
      sum_of(20, 0, 0, 1) + "+" + run1,
      "0 3\n+0 3\n-0 3\n",
      // Chains of small factors.
      chain2,
      chain_of(60, {{1, 1}}, 2147483000, 2147483647),  // wrapping
      chain_of(40, {{3, 3}}, 7, 2147483647),
      chain_of(40, {{4, 4}}, -9, 1000),
      // Shapes that change along the chain, within and beyond the 36
      // elements of the small path.
      chain_of(40, {{2, 3}, {3, 2}, {2, 4}, {4, 1}, {1, 2}}, 3, 21),
      chain_of(20, {{1, 36}, {36, 1}}, -5, 11),
      chain_of(20, {{6, 6}, {6, 7}, {7, 6}}, 1, 9),  // a product of 42 elements
      chain_of(20, {{3, 9}, {9, 3}}, 1, 9),          // a factor of 27, a product of 9
      chain_of(10, {{1, 37}, {37, 1}}, 1, 9),        // a factor of 37
      chain_of(20, {{5, 5}}, -3, 2147483647),        // no square size of its own
      chain_of(6, {{12, 12}}, 1, 5),                 // two-digit dimensions
      // A factor whose rows do not match, wherever it comes.
      chain2 + "*\n3 2\n1 2\n3 4\n5 6\n",
      chain2 + "*\n2 3\n1 2 3\n4 5 6\n*\n2 2\n1 2\n3 4\n",
      // What may follow a factor: another term, the end, bad bytes.
      chain2 + "+\n" + chain2 + "-\n" + chain2,
      chain2 + "+\n1 1\n5\n",
      chain2 + "\n\n  \n",
      chain2 + "\t*\n2 2\n1 2\n3 4\n",
      chain2 + "*\n2 2\n1 2\n3 4\r\n*\n2 2\n1 2\n3 4\n",
      chain2 + "*\n2 2\n1 2\n3 4 x",
      chain2 + "*\n2 2\n1 2\n3 4 *",
      chain2 + "*\n2 2\n1 2\n3 4 +",
      chain2 + "*",
      // Integers the general reader takes as well, and bad ones, in factors.
      chain2 + "*\n+2 02\n+1 -0\n0003 4\n*\n2\t2\n1\n2\n3\n4\n*\n2  2\n-2147483648 2147483647 1 1\n",
      chain2 + "*\n2 2\n1 2\n3 2147483648\n*" + chain2,
      chain2 + "*\n2 2\n1 2\n3 -\n*" + chain2,
      chain2 + "*\n2 2\n1 2\n3\n",
      // Factors without elements, or with both dimensions negative.
      chain2 + "*\n2 0\n*\n0 3\n",
      chain2 + "*\n-2 -2\n1 2 3 4\n",
      // Terms whose block runs out of digit runs and operators before its
      // count of operators: the last operator's place is past the block.
      "2 2 1 2 3 4 + 1 2 1 2 + 2" + std::string(92, '\xff') + " 2 1 2\r\n 4",
  };
  // One factor of 2 rows at the start of the run of factors, in every form
  // that the vectors must take or leave as the portable way does.
  for (const char* text : {
           "2 2\n1 2\n3 4\n*",
           "2 2\n-1 +2\n-3 4\n+",
           " 2 2 1 2 3 4 -",
           "2 2\n1 2\n3 4\n\n \n*",
           "2 2\n1234567 -1234567\n0 -0\n*",
           "2 2\n12345678 2\n3 4\n*",  // 8 digits
           "2 2\n2147483647 -2147483648\n3 4\n*",
           "2 2\n2147483648 1\n3 4\n*",
           "2 3\n1 2 3\n4 5 6\n*",
           "2 1\n1\n2\n-",
           "02 2\n1 2\n3 4\n*",
           "+2 2\n1 2\n3 4\n*",
           "-2 2\n1 2\n3 4\n*",
           "12 2\n1 2\n3 4\n*",
           "2 22\n1 2\n3 4\n*",
           "2\t2\n1 2\n3 4\n*",
           "2 2\n1\t2\n3 4\n*",
           "2 2\n1 2\n3 4\t*",
           "2 2\n1 2\n3 4\n/",
           "2 2\n1 2\n3 4\n",
           "2 2\n1 2\n3\n*",
           "2 2\n1 2\n3 - 4\n*",
           "2 2\n1 2\n3 +-4\n*",
           "2 2\n1 2\n3 4*2 2",
           "2 2 1                                   2 3                        4 *",
           "2 2\n1 2\n3 4\n                                                            *",
       }) {
    cases.push_back(as_third_factor(text));
  }
  const std::vector<Source> sources(std::begin(matcalc_test::ALL_SOURCES), std::end(matcalc_test::ALL_SOURCES));
  for (const std::string& input : cases) {
    expect_as_reference(input, sources, paths);
    expect_same_finds(input, paths);
  }
}

// What sum_of(n, rows, cols, start) evaluates to, as printed; worked out
// here because the reference recurses once per term, too deep for sums this
// long under the sanitizers.
std::string value_of_sum(int n, int rows, int cols, int64_t start) {
  const auto count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  std::vector<uint32_t> acc(count, 0);
  int64_t v = start;
  for (int t = 0; t < n; ++t) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto x = static_cast<uint32_t>(v++);
      acc[i] = t > 0 && t % 3 == 0 ? acc[i] - x : acc[i] + x;
    }
  }
  std::string s = std::to_string(rows) + " " + std::to_string(cols) + "\n";
  for (std::size_t i = 0; i < count; ++i) {
    s += std::to_string(static_cast<int32_t>(acc[i]));
    s += (i + 1) % static_cast<std::size_t>(cols) == 0 ? "\n" : " ";
  }
  return s;
}

// n factors (1 a; b 1+ab) of 2 x 2, of determinant 1, so that the product
// never wraps to zero however long the chain, and its value worked out with
// a plain loop.
std::pair<std::string, std::string> unit_chain(int n) {
  std::string input;
  uint32_t p[4] = {1, 0, 0, 1};
  for (int k = 0; k < n; ++k) {
    const int a = k % 17 - 8;
    const int b = k % 5 - 2;
    const int f[4] = {1, a, b, 1 + a * b};
    if (k > 0) input += "*\n";
    input += "2 2\n" + std::to_string(f[0]) + " " + std::to_string(f[1]) + "\n" + std::to_string(f[2]) + " " +
             std::to_string(f[3]) + "\n";
    uint32_t u[4];
    for (int i = 0; i < 4; ++i) u[i] = static_cast<uint32_t>(f[i]);
    const uint32_t r[4] = {p[0] * u[0] + p[1] * u[2], p[0] * u[1] + p[1] * u[3], p[2] * u[0] + p[3] * u[2],
                           p[2] * u[1] + p[3] * u[3]};
    std::copy(r, r + 4, p);
  }
  std::string value = "2 2\n";
  for (int i = 0; i < 4; ++i) value += std::to_string(static_cast<int32_t>(p[i])) + (i % 2 == 0 ? " " : "\n");
  return {input, value};
}

TEST(SmallMatrices, AcrossManyBlocks) {
  // Terms and factors cross every position of a block boundary in a file
  // read in small blocks, on every path; the trickled pipe, on the fastest,
  // ends its reads anywhere at all. A shape change and a bad integer far
  // into the input are found there too.
  const std::vector<Isa> paths = read_paths();
  const auto [chain, chain_value] = unit_chain(400);
  ASSERT_NE(chain_value, "2 2\n0 0\n0 0\n");
  const std::string long_run = sum_of(300, 1, 1, 1);
  struct Case {
    std::string input;
    int status;
    std::string out;
    bool every_source;  // else from a file only
  };
  const Case cases[] = {
      {sum_of(400, 1, 1, -2147483000), matcalc::EXIT_OK, value_of_sum(400, 1, 1, -2147483000), true},
      {sum_of(300, 2, 2, 1234), matcalc::EXIT_OK, value_of_sum(300, 2, 2, 1234), true},
      {sum_of(300, 1, 3, -2147483000), matcalc::EXIT_OK, value_of_sum(300, 1, 3, -2147483000), true},
      {sum_of(300, 2, 1, 9999700), matcalc::EXIT_OK, value_of_sum(300, 2, 1, 9999700), true},  // 7 to 8 digits
      {long_run + "+\n2 1\n1\n2\n+" + long_run, matcalc::EXIT_BAD_INPUT, "", false},
      {chain, matcalc::EXIT_OK, chain_value, true},
      {long_run + "+\n1 2\n1 2\n", matcalc::EXIT_BAD_INPUT, "", false},
      {long_run + "+\n1 1\n99999999999\n", matcalc::EXIT_BAD_INPUT, "", false},
      {chain + "*\n2 3\n1 2 3\n4 5 6\n*\n2 2\n1 2\n3 4\n", matcalc::EXIT_BAD_INPUT, "", false},
  };
  for (const Case& c : cases) {
    if (c.every_source) {
      ASSERT_GT(c.input.size(), 8 * matcalc_test::SMALL_BLOCK);
    }
    for (const Source source : matcalc_test::ALL_SOURCES) {
      if (!c.every_source && source != Source::File) continue;
      for (const Isa path : paths) {
        if (source == Source::TricklePipe && path != paths.back()) continue;
        SCOPED_TRACE(std::string(matcalc_test::source_name(source)) + ", " + matcalc::isa_name(path) + ": " +
                     show(c.input, 100));
        const matcalc_test::RunResult got = run_on(source, c.input, path, matcalc_test::SMALL_BLOCK);
        EXPECT_EQ(got.status, c.status);
        EXPECT_TRUE(got.out == c.out) << "output " << show(got.out, 200);
        EXPECT_EQ(got.err, c.status == matcalc::EXIT_OK ? "" : matcalc::ERROR_LINE);
      }
    }
  }
}

TEST(SmallMatrices, RunsCutAtEveryByte) {
  // The buffered bytes end at every byte of a run, with more input to come
  // or not, from its first term and from a later one: every path must take
  // the terms the portable one takes, and stop where it stops.
  const std::vector<Isa> paths = read_paths();
  const std::string texts[] = {
      sum_of(30, 1, 1, -7),                                          // signs
      sum_of(20, 1, 1, 9999990),                                     // 7 and 8 digits
      sum_of(12, 2, 2, 2147483640),                                  // 10 digits, wrapping
      sum_of(12, 2, 1, -3) + "+\n1 2\n4 5\n+" + sum_of(8, 2, 1, 3),  // another shape in the middle
      sum_of(10, 1, 3, -20) + "*\n3 3\n1 2 3\n4 5 6\n7 8 9\n+" + sum_of(6, 1, 3, 1),
      sum_of(10, 1, 4, 99),
  };
  constexpr Request requests[] = {{1, 1, 0, 64}, {2, 2, 0, 64}, {2, 1, 0, 64}, {1, 3, 0, 64}, {1, 4, 0, 64}};
  for (const std::string& text : texts) {
    for (std::size_t cut = 1; cut <= text.size(); ++cut) {
      matcalc::InputStream in;
      ASSERT_EQ(matcalc::open_memory_stream(in, text.substr(0, cut)), 0);
      const matcalc::BufferedBytes all = matcalc::buffered_bytes(in);
      const std::size_t second = text.find('\n', text.find_first_of("+-", 4)) + 1;
      for (const std::size_t at : {std::size_t{0}, second}) {
        if (at >= cut) continue;
        for (const bool final : {true, false}) {
          const matcalc::BufferedBytes bytes{all.first + at, all.last, final, at};
          for (const Request& request : requests) {
            const Found want = find_on(Isa::portable, bytes, request);
            for (const Isa path : paths) {
              if (path != Isa::portable && !(find_on(path, bytes, request) == want)) {
                ADD_FAILURE() << matcalc::isa_name(path) << " finds otherwise cut at byte " << cut << " from byte "
                              << at << (final ? "" : " (not final)") << " for " << request.rows << " x " << request.cols
                              << " in " << show(text.substr(0, cut), 400);
                return;
              }
            }
          }
        }
      }
    }
  }
}

// Random integers, and odd ones for the disturbances below.
std::string random_element(std::mt19937& rng) { return std::to_string(static_cast<int32_t>(rng()) >> (rng() % 32)); }

const char* odd_element(std::mt19937& rng) {
  static const char* const odd[] = {"+0",         "-0", "007", "2147483647", "-2147483648",
                                    "2147483648", "x",  "+-1", "\t5",        "5\r"};
  return odd[rng() % (sizeof odd / sizeof odd[0])];
}

// A sum of small terms with a few random disturbances: another shape, a
// product, a bad or unusual integer, odd whitespace.
std::string random_sum(std::mt19937& rng) {
  const int rows = 1 + static_cast<int>(rng() % 7);
  const int cols = 1 + static_cast<int>(rng() % 7);
  std::string input;
  const int terms = 2 + static_cast<int>(rng() % 30);
  for (int t = 0; t < terms; ++t) {
    if (t > 0) input += rng() % 2 == 0 ? "+\n" : "-\n";
    const auto kind = static_cast<unsigned>(rng() % 40);
    int r = rows;
    const int c = cols;
    if (kind == 0) r += 1;  // another shape
    input += std::to_string(r) + (kind == 1 ? "\t" : " ") + std::to_string(c) + "\n";
    for (int i = 0; i < r * c; ++i) {
      input += kind == 2 && i == 0 ? odd_element(rng) : random_element(rng);
      input += (i + 1) % c == 0 ? "\n" : " ";
    }
    if (kind == 3) {  // a product by a square factor keeps the shape
      input += "*\n" + std::to_string(c) + " " + std::to_string(c) + "\n";
      for (int i = 0; i < c * c; ++i) input += std::to_string(static_cast<int>(rng() % 19) - 9) + " ";
      input += "\n";
    }
  }
  return input;
}

// A sum of chains of small factors with a random disturbance now and then:
// a factor of the wrong rows, a larger one, a bad integer, odd whitespace.
std::string random_chains(std::mt19937& rng) {
  std::string input;
  const int terms = 1 + static_cast<int>(rng() % 4);
  const int rows = 1 + static_cast<int>(rng() % 7);
  for (int t = 0; t < terms; ++t) {
    if (t > 0) input += rng() % 2 == 0 ? "+\n" : "-\n";
    int r = rows;
    const int factors = 1 + static_cast<int>(rng() % 12);
    for (int f = 0; f < factors; ++f) {
      if (f > 0) input += "*\n";
      const auto kind = static_cast<unsigned>(rng() % 30);
      const int c = f == factors - 1 ? rows : 1 + static_cast<int>(rng() % 8);
      const int rr = kind == 0 ? r + 1 : r;  // rows that do not match
      input += std::to_string(rr) + (kind == 1 ? "\t" : " ") + std::to_string(c) + "\n";
      for (int i = 0; i < rr * c; ++i) {
        input += kind == 2 && i == 0 ? odd_element(rng) : random_element(rng);
        input += (i + 1) % c == 0 ? "\n" : " ";
      }
      r = c;
    }
  }
  return input;
}

TEST(SmallMatrices, RandomAgainstTheReference) {
  // The seed is printed on failure.
  const std::vector<Isa> paths = read_paths();
  struct Run {
    std::string (*make)(std::mt19937&);
    const char* name;
    unsigned seed;
    int count;
  };
  for (const Run& run : {Run{random_sum, "sum", 20261220, 1000}, Run{random_chains, "chains", 20261221, 600}}) {
    std::mt19937 rng(run.seed);
    for (int k = 0; k < run.count; ++k) {
      const std::string input = run.make(rng);
      SCOPED_TRACE(std::string(run.name) + " " + std::to_string(k) + ", seed " + std::to_string(run.seed));
      expect_as_reference(input, {Source::Memory}, paths);
      if (testing::Test::HasFailure()) return;
    }
  }
}

// What add_buffered_small_terms did with one input: the operator returned,
// the sum and how far it read.
struct TermsTaken {
  int op;
  std::vector<int32_t> sum;
  std::size_t pos;
  bool operator==(const TermsTaken&) const = default;
};

TermsTaken take_terms(const std::string& input, Isa path, int32_t rows, int32_t cols, int op) {
  matcalc::InputStream in;
  EXPECT_EQ(matcalc::open_memory_stream(in, input), 0);
  const auto count = static_cast<std::size_t>(rows * cols);
  matcalc::Matrix sum;
  sum.rows = rows;
  sum.cols = cols;
  sum.data = matcalc::allocate_array<int32_t>(count, false);
  std::fill(sum.data.get(), sum.data.get() + count, 7);
  TermsTaken t{0, {}, 0};
  t.op = static_cast<int>(matcalc::add_buffered_small_terms(in, path, sum, static_cast<matcalc::Operator>(op)));
  t.sum.assign(sum.data.get(), sum.data.get() + count);
  t.pos = in.pos;
  return t;
}

TEST(SmallMatrices, EveryPathTakesTheSameTerms) {
  // Runs of terms of one shape, small enough for the vector path, with a
  // disturbance now and then that it must leave to the integer-at-a-time
  // reader or to the general one: integers of 7 to 10 digits, signs,
  // leading zeros, other whitespace, long gaps that push a term past 32 or
  // 64 bytes, a dimension line written another way or signed, an operator right
  // before the next term's digits, a product, another shape, a bad byte.
  // Every path must stop at the same byte with the same sum.
  const std::vector<Isa> paths = read_paths();
  const unsigned seed = 20261221;
  std::mt19937 rng(seed);
  const char* const odd[] = {"1234567", "-1234567", "12345678", "-12345678", "2147483647", "-2147483648", "2147483648",
                             "+5",      "0000007",  "-0",       "+-1",       "- 1",        "x",           "5-3"};
  const char* const gaps[] = {" ", "\n", "\t", "\r\n", "   ", "                                   "};
  for (int k = 0; k < 3000; ++k) {
    const int rows = 1 + static_cast<int>(rng() % 3);
    const int cols = 1 + static_cast<int>(rng() % 3);
    std::string input;
    const int terms = 1 + static_cast<int>(rng() % 12);
    for (int t = 0; t < terms; ++t) {
      if (t > 0) input += rng() % 2 == 0 ? "+" : "-";
      const auto kind = static_cast<unsigned>(rng() % 24);
      input += kind == 0 ? "" : "\n";  // an operator right before the digits
      if (kind == 1) input += '0';     // a leading zero
      if (kind == 10) input += rng() % 2 == 0 ? '+' : '-';
      if (kind == 12) input += '1';  // another shape, "1r c"
      input += std::to_string(kind == 3 ? rows + 1 : rows);
      input += kind == 2 ? '\t' : ' ';
      input += std::to_string(cols);
      if (kind == 11) input += '1';  // another shape, "r c1"
      for (int i = 0; i < rows * cols; ++i) {
        input += kind == 4 ? gaps[rng() % (sizeof gaps / sizeof gaps[0])] : i % cols == 0 ? "\n" : " ";
        if (kind == 5 && rng() % 2 == 0) {
          input += odd[rng() % (sizeof odd / sizeof odd[0])];
        } else {
          input += std::to_string(static_cast<int32_t>(rng() % 20001) - 10000);
        }
      }
      input += kind == 6 ? "\t" : kind == 7 ? "  \n  " : "\n";
      if (kind == 8) input += "*\n1 1\n2\n";
      if (kind == 9) input += "?";
    }
    const int op = rng() % 2 == 0 ? '+' : '-';
    SCOPED_TRACE("case " + std::to_string(k) + ", seed " + std::to_string(seed) + ": " + show(input, 400));
    const TermsTaken want = take_terms(input, Isa::portable, rows, cols, op);
    for (const Isa path : paths)
      EXPECT_TRUE(take_terms(input, path, rows, cols, op) == want) << matcalc::isa_name(path);
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace
