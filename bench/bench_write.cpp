// Writing a matrix as decimal text, single thread: elements and megabytes
// of text per second (counters "ints/s" and "MB/s", per second of CPU time).
//
//   write/<impl>/<set>  a 1024 x 1024 matrix of one set, written row by row,
//                       one space between two elements, a line feed after
//                       each row, to /dev/null in chunks of 128 KiB
//
// <set> is
//   0 (mixed)  a digit count from 1 to 10 drawn evenly, then a value of that
//              many digits (at most 2147483647), either sign
//   1 (small)  values from -999 to 999
//
// <impl> is
//   matcalc    matcalc::print_matrix through an OutputStream on /dev/null
//              (the program's writer, dimension line included)
//   matcalc-<path>  the same on one write path (matcalc::Isa), each
//              one this processor supports
//   to_chars   a loop of std::to_chars and a separator into a 128 KiB
//              buffer, written with write(2) whenever less than an
//              element's room is left
//   fprintf    a loop of fprintf("%d ") / fprintf("%d\n") on a FILE for
//              /dev/null with a 128 KiB buffer
// All three produce the same bytes (checked once into a string).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/output_stream.h"
#include "app/print.h"
#include "bench/data_sets.h"

namespace {

using matcalc_bench::draw;

constexpr int32_t SIDE = 1024;
constexpr std::size_t CHUNK = std::size_t{1} << 17;

matcalc::Matrix make_matrix(int set) {
  matcalc::Matrix m;
  m.rows = SIDE;
  m.cols = SIDE;
  const auto n = static_cast<std::size_t>(SIDE) * SIDE;
  m.data = matcalc::allocate_array<int32_t>(n, false);
  std::mt19937 rng(static_cast<unsigned>(set) + 1);
  for (std::size_t i = 0; i < n; ++i) m.data[i] = draw(set, rng);
  return m;
}

const matcalc::Matrix& matrix_of(int set) {
  static const matcalc::Matrix sets[2] = {make_matrix(0), make_matrix(1)};
  return sets[set];
}

std::string make_text(int set) {
  std::string s;
  matcalc::OutputStream out;
  if (matcalc::open_string_output(out, s) != 0 || matcalc::print_matrix(out, matrix_of(set)) != 0) s.clear();
  return s;
}

// The text every implementation writes, for the counters and the check.
const std::string& text_of(int set) {
  static const std::string texts[2] = {make_text(0), make_text(1)};
  return texts[set];
}

void set_counters(benchmark::State& state, int set) {
  state.counters["ints/s"] =
      benchmark::Counter(static_cast<double>(SIDE) * SIDE, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(text_of(set).size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The to_chars loop: into buf, handing each full chunk to emit.
template <typename Emit>
void to_chars_matrix(const matcalc::Matrix& m, char* buf, Emit emit) {
  char* p = buf;
  char* const stop = buf + CHUNK - 24;
  p = std::to_chars(p, stop, m.rows).ptr;
  *p++ = ' ';
  p = std::to_chars(p, stop, m.cols).ptr;
  *p++ = '\n';
  const int32_t* e = m.data.get();
  for (int32_t i = 0; i < m.rows; ++i) {
    for (int32_t j = 0; j < m.cols; ++j) {
      if (p >= stop) {
        emit(buf, static_cast<std::size_t>(p - buf));
        p = buf;
      }
      p = std::to_chars(p, p + 12, *e++).ptr;
      *p++ = j + 1 < m.cols ? ' ' : '\n';
    }
  }
  emit(buf, static_cast<std::size_t>(p - buf));
}

void fprintf_matrix(const matcalc::Matrix& m, FILE* f) {
  std::fprintf(f, "%d %d\n", m.rows, m.cols);
  const int32_t* e = m.data.get();
  for (int32_t i = 0; i < m.rows; ++i) {
    for (int32_t j = 0; j < m.cols; ++j) std::fprintf(f, j + 1 < m.cols ? "%d " : "%d\n", *e++);
  }
}

int open_null() { return ::open("/dev/null", O_WRONLY); }

void write_matcalc_on(benchmark::State& state, bool chosen, matcalc::Isa path) {
  const int set = static_cast<int>(state.range(0));
  const matcalc::Matrix& m = matrix_of(set);
  const int fd = open_null();
  matcalc::OutputStream out;
  if (fd < 0 || matcalc::open_fd_output(out, fd) != 0 || text_of(set).empty()) {
    state.SkipWithError("cannot set up the output");
    return;
  }
  for (auto _ : state) {
    if ((chosen ? matcalc::print_matrix_on(out, m, path) : matcalc::print_matrix(out, m)) != 0) {
      state.SkipWithError("print_matrix failed");
      break;
    }
  }
  ::close(fd);
  set_counters(state, set);
}

void write_matcalc(benchmark::State& state) { write_matcalc_on(state, false, matcalc::Isa::portable); }

void write_to_chars(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const matcalc::Matrix& m = matrix_of(set);
  std::vector<char> buf(CHUNK);
  std::string check;
  to_chars_matrix(m, buf.data(), [&](const char* p, std::size_t n) { check.append(p, n); });
  if (check != text_of(set)) {
    state.SkipWithError("to_chars text differs");
    return;
  }
  const int fd = open_null();
  bool failed = false;
  for (auto _ : state) {
    to_chars_matrix(m, buf.data(),
                    [&](const char* p, std::size_t n) { failed |= ::write(fd, p, n) != static_cast<ssize_t>(n); });
  }
  ::close(fd);
  if (failed) state.SkipWithError("write failed");
  set_counters(state, set);
}

void write_fprintf(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const matcalc::Matrix& m = matrix_of(set);
  std::vector<char> buf(CHUNK);
  char* text = nullptr;
  std::size_t size = 0;
  FILE* mem = open_memstream(&text, &size);
  fprintf_matrix(m, mem);
  std::fclose(mem);
  const bool same = std::string(text, size) == text_of(set);
  std::free(text);
  if (!same) {
    state.SkipWithError("fprintf text differs");
    return;
  }
  FILE* f = std::fopen("/dev/null", "w");
  if (f == nullptr || std::setvbuf(f, buf.data(), _IOFBF, buf.size()) != 0) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) {
    fprintf_matrix(m, f);
    std::fflush(f);
  }
  std::fclose(f);
  set_counters(state, set);
}

BENCHMARK(write_matcalc)->Name("write/matcalc")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// One case per supported path, registered before main runs.
const bool paths_registered = [] {
  for (const matcalc::Isa path : matcalc::WRITE_ISAS) {
    if (!matcalc::isa_supported(path)) continue;
    const std::string name = std::string("write/matcalc-") + matcalc::isa_name(path);
    benchmark::RegisterBenchmark(name.c_str(), write_matcalc_on, true, path)
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

BENCHMARK(write_to_chars)->Name("write/to_chars")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(write_fprintf)->Name("write/fprintf")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
