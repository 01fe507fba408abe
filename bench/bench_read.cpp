// Reading decimal integers from text in memory, single thread: integers and
// megabytes of text per second (counters "ints/s" and "MB/s", per second of
// CPU time).
//
//   read/<impl>/<set>   2^20 integers of one set, 16 to a line, one space
//                       between two on a line, a line feed after the last
//
// <set> is
//   0 (mixed)  a digit count from 1 to 10 drawn evenly, then a value of that
//              many digits (at most 2147483647), either sign: the widths
//              sums and products print, averaging 6.3 bytes an integer
//   1 (small)  values from -999 to 999: typical hand-written operands
//
// <impl> is
//   matcalc    matcalc::read_ints over a memory stream (the program's reader,
//              the same code that reads standard input once it is buffered)
//   matcalc-<path>  the same with read_ints_on one read path (portable, sse2,
//              avx2, avx512, avx512vbmi on x86-64; portable, neon on
//              aarch64), for every path this machine supports
//   from_chars a loop of std::from_chars with the same checks: the six
//              whitespace kinds skipped, an optional '+' (then a digit must
//              follow) or '-', out-of-range values rejected
//   fscanf     a loop of fscanf over fmemopen: "%ld" with a test of the
//              int32 range, as "%d" itself has no range check
// Every kernel validates every integer and fails the run on bad input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/data_sets.h"
#include "matrix/input_stream.h"

namespace {

using matcalc_bench::draw;

constexpr std::size_t COUNT = std::size_t{1} << 20;

struct Text {
  std::string bytes;
  std::vector<int32_t> values;
};

// The integers of a set and their text, the same on every run.
Text make_text(int set) {
  Text t;
  std::mt19937 rng(static_cast<unsigned>(set) + 1);
  for (std::size_t i = 0; i < COUNT; ++i) {
    t.values.push_back(draw(set, rng));
    t.bytes += std::to_string(t.values.back());
    t.bytes += i % 16 == 15 ? '\n' : ' ';
  }
  return t;
}

const Text& text_of(int set) {
  static const Text sets[2] = {make_text(0), make_text(1)};
  return sets[set];
}

void set_counters(benchmark::State& state, const Text& t) {
  state.counters["ints/s"] =
      benchmark::Counter(static_cast<double>(t.values.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(t.bytes.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void check(benchmark::State& state, const std::vector<int32_t>& got, const Text& t) {
  if (got != t.values) state.SkipWithError("values read differ from the values written");
}

// read_ints, or read_ints_on path when path >= 0.
void read_with(benchmark::State& state, int path) {
  const Text& t = text_of(static_cast<int>(state.range(0)));
  std::vector<int32_t> got(t.values.size());
  matcalc::InputStream in;
  if (matcalc::open_memory_stream(in, t.bytes) != 0) {
    state.SkipWithError("open_memory_stream");
    return;
  }
  for (auto _ : state) {
    in.pos = 0;  // read the same bytes again
    const int rc = path < 0 ? matcalc::read_ints(in, got.data(), got.size())
                            : matcalc::read_ints_on(in, static_cast<matcalc::Isa>(path), got.data(), got.size());
    if (rc != 0) {
      state.SkipWithError("read_ints failed");
      return;
    }
    benchmark::DoNotOptimize(got.data());
    benchmark::ClobberMemory();
  }
  check(state, got, t);
  set_counters(state, t);
}

void read_matcalc(benchmark::State& state) { read_with(state, -1); }

bool is_space(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') < 5; }

// Returns false at bad input; p moves past the integer.
bool from_chars_int(const char*& p, const char* end, int32_t& v) {
  while (p != end && is_space(*p)) ++p;
  if (p != end && *p == '+') {
    ++p;
    if (p == end || static_cast<unsigned char>(*p - '0') >= 10) return false;
  }
  const std::from_chars_result r = std::from_chars(p, end, v);
  if (r.ec != std::errc()) return false;  // no digits, or out of range
  p = r.ptr;
  return true;
}

void read_from_chars(benchmark::State& state) {
  const Text& t = text_of(static_cast<int>(state.range(0)));
  std::vector<int32_t> got(t.values.size());
  for (auto _ : state) {
    const char* p = t.bytes.data();
    const char* const end = p + t.bytes.size();
    for (int32_t& v : got) {
      if (!from_chars_int(p, end, v)) {
        state.SkipWithError("from_chars failed");
        return;
      }
    }
    benchmark::DoNotOptimize(got.data());
    benchmark::ClobberMemory();
  }
  check(state, got, t);
  set_counters(state, t);
}

void read_fscanf(benchmark::State& state) {
  const Text& t = text_of(static_cast<int>(state.range(0)));
  std::vector<int32_t> got(t.values.size());
  std::string copy = t.bytes;
  FILE* f = fmemopen(copy.data(), copy.size(), "r");
  if (f == nullptr) {
    state.SkipWithError("fmemopen");
    return;
  }
  for (auto _ : state) {
    std::rewind(f);
    for (int32_t& v : got) {
      long x = 0;
      if (std::fscanf(f, "%ld", &x) != 1 || x < INT32_MIN || x > INT32_MAX) {
        state.SkipWithError("fscanf failed");
        std::fclose(f);
        return;
      }
      v = static_cast<int32_t>(x);
    }
    benchmark::DoNotOptimize(got.data());
    benchmark::ClobberMemory();
  }
  std::fclose(f);
  check(state, got, t);
  set_counters(state, t);
}

BENCHMARK(read_matcalc)->Name("read/matcalc")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// One benchmark per read path this machine supports.
const bool paths_registered = [] {
  for (const matcalc::Isa path : matcalc::READ_ISAS) {
    if (!matcalc::isa_supported(path)) continue;
    benchmark::RegisterBenchmark((std::string("read/matcalc-") + matcalc::isa_name(path)).c_str(),
                                 [path](benchmark::State& state) { read_with(state, static_cast<int>(path)); })
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();
BENCHMARK(read_from_chars)->Name("read/from_chars")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(read_fscanf)->Name("read/fscanf")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
