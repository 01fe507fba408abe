// Long sums of small terms, in memory, single thread: terms per second on
// each read path, found by the small-matrix finder against read by the
// general reader. Where the general reader is faster, the path's bound
// (small_matrix_limit) lies below that size.
//
//   terms/<way>/<path>/<rows>x<cols>   a sum of 2^14 terms of that shape,
//                                      values from -999 to 999, signs mixed
//
// <way> is
//   finder   add_buffered_small_terms: find_small_terms and the addition of
//            each run, as the evaluator runs them (up to the path's bound,
//            which every shape here is within)
//   general  read_matrix into a spare buffer, scan_operator and add_into
//            for each term, the evaluator's general path (whose reader
//            takes the fastest path)
//   general-<path>  the same with the elements read on that path: what the
//            general path costs on a machine whose fastest path it is
//   reader   the same bytes with every operator made a space, read as one
//            run of integers (dimensions and elements) by read_ints_on on
//            the path: the block reader's pace for the integers the finder
//            reads, to set the finder's integers/s against
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/isa.h"
#include "eval/arith.h"
#include "eval/small_terms.h"
#include "matrix/input_stream.h"
#include "matrix/parse_int.h"
#include "matrix/reader.h"

namespace {

constexpr int TERMS = 1 << 14;

std::string sum_text(int rows, int cols) {
  std::mt19937 rng(20270102);
  std::string s;
  for (int t = 0; t < TERMS; ++t) {
    if (t > 0) s += rng() % 2 == 0 ? "+\n" : "-\n";
    s += std::to_string(rows) + " " + std::to_string(cols) + "\n";
    for (int i = 0; i < rows * cols; ++i) {
      s += std::to_string(static_cast<int>(rng() % 1999) - 999);
      s += (i + 1) % cols == 0 ? "\n" : " ";
    }
  }
  return s;
}

// Opens a stream over text and reads its first term into sum; returns the
// operator after it.
matcalc::Operator first_term(benchmark::State& state, matcalc::InputStream& in, const std::string& text,
                             matcalc::Matrix& sum) {
  if (matcalc::open_memory_stream(in, text) != 0) state.SkipWithError("no stream");
  if (matcalc::read_matrix(in, sum) != 0) state.SkipWithError("bad input");
  return matcalc::scan_operator(in).op;
}

// The terms after the first, by the finder, as the evaluator runs it
// (add_buffered_small_terms); the stream starts at the first term's
// operator. The last term, before the end of the input, is left to the
// general path.
void finder(benchmark::State& state, matcalc::Isa isa, int rows, int cols) {
  const std::string text = sum_text(rows, cols);
  for (auto _ : state) {
    matcalc::InputStream in;
    matcalc::Matrix sum;
    const matcalc::Operator op = first_term(state, in, text, sum);
    benchmark::DoNotOptimize(matcalc::add_buffered_small_terms(in, isa, sum, op));
    const matcalc::BufferedBytes left = matcalc::buffered_bytes(in);
    if (static_cast<std::size_t>(left.last - left.first) > 2 * text.size() / TERMS) {
      state.SkipWithError("the finder stopped early");
    }
    benchmark::DoNotOptimize(sum.data.get()[0]);
  }
  state.counters["terms/s"] =
      benchmark::Counter(double(TERMS) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["integers/s"] = benchmark::Counter(
      double(TERMS) * double(rows * cols + 2) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The integers of the same text read as one run on a path, its operators
// made spaces.
void reader(benchmark::State& state, matcalc::Isa isa, int rows, int cols) {
  std::string text = sum_text(rows, cols);
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if ((text[i] == '+' || text[i] == '-') && text[i + 1] == '\n') text[i] = ' ';
  }
  const std::size_t count = std::size_t{TERMS} * static_cast<std::size_t>(rows * cols + 2);
  std::vector<int32_t> values(count);
  for (auto _ : state) {
    matcalc::InputStream in;
    if (matcalc::open_memory_stream(in, text) != 0) state.SkipWithError("no stream");
    if (matcalc::read_ints_on(in, isa, values.data(), count) != 0) state.SkipWithError("bad input");
    benchmark::DoNotOptimize(values.data());
  }
  state.counters["integers/s"] =
      benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The general path; with a path, its dimension lines and elements read as
// read_matrix reads them but on that path.
void general(benchmark::State& state, const matcalc::Isa* isa, int rows, int cols) {
  const std::string text = sum_text(rows, cols);
  const auto count = static_cast<std::size_t>(rows * cols);
  for (auto _ : state) {
    matcalc::InputStream in;
    matcalc::Matrix sum;
    matcalc::Operator op = first_term(state, in, text, sum);
    matcalc::SpareBuffer spare;
    while (op == matcalc::Operator::plus || op == matcalc::Operator::minus) {
      matcalc::Matrix term;
      if (isa == nullptr) {
        if (matcalc::read_matrix(in, term, spare) != 0) state.SkipWithError("bad input");
      } else {
        if (matcalc::read_int(in, term.rows) != 0 || matcalc::read_int(in, term.cols) != 0) state.SkipWithError("bad");
        term.data = matcalc::take_buffer(spare, count, false);
        if (matcalc::read_ints_on(in, *isa, term.data.get(), count) != 0) state.SkipWithError("bad input");
      }
      matcalc::add_into(sum, term, op == matcalc::Operator::minus);
      matcalc::keep_buffer(spare, term);
      op = matcalc::scan_operator(in).op;
    }
    benchmark::DoNotOptimize(sum.data.get()[0]);
  }
  state.counters["terms/s"] =
      benchmark::Counter(double(TERMS) * double(state.iterations()), benchmark::Counter::kIsRate);
}

constexpr int SHAPES[][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {1, 36}, {4, 9}};

const bool registered = [] {
  for (const auto& shape : SHAPES) {
    const int r = shape[0];
    const int c = shape[1];
    const std::string size = std::to_string(r) + "x" + std::to_string(c);
    for (const matcalc::Isa isa : matcalc::READ_ISAS) {
      if (!matcalc::isa_supported(isa)) continue;
      benchmark::RegisterBenchmark(("terms/finder/" + std::string(matcalc::isa_name(isa)) + "/" + size).c_str(),
                                   [=](benchmark::State& s) { finder(s, isa, r, c); });
    }
    for (const matcalc::Isa isa : matcalc::READ_ISAS) {
      if (!matcalc::isa_supported(isa)) continue;
      benchmark::RegisterBenchmark(("terms/reader/" + std::string(matcalc::isa_name(isa)) + "/" + size).c_str(),
                                   [=](benchmark::State& s) { reader(s, isa, r, c); });
    }
    benchmark::RegisterBenchmark(("terms/general/" + size).c_str(),
                                 [=](benchmark::State& s) { general(s, nullptr, r, c); });
    for (const matcalc::Isa isa : matcalc::READ_ISAS) {
      if (!matcalc::isa_supported(isa)) continue;
      benchmark::RegisterBenchmark(("terms/general-" + std::string(matcalc::isa_name(isa)) + "/" + size).c_str(),
                                   [=](benchmark::State& s) { general(s, &isa, r, c); });
    }
  }
  return true;
}();

}  // namespace
