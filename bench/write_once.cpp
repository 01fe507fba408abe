// One matrix written as text on one write path, a given number of times, for
// counting what the writer executes where it cannot be timed: under
// qemu-user, with bench/count_instructions.sh, like multiply_once.
//
//   write_once ROWS COLS [PATH [SET [TIMES]]]
//     PATH: portable, avx2, avx512, avx512vbmi, neon (default: the best this processor
//     has); SET: small (default: -999 ... 999) or mixed (1 to 10 digits,
//     either sign); TIMES: how often the matrix is written (default 1)
// The text goes to /dev/null, so the count holds no copy of it. The writing
// alone is the difference of the counts of TIMES 2 and TIMES 1. Needs
// nothing but the program's own library, so it builds for any target.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>

#include "app/output_stream.h"
#include "app/print.h"
#include "base/cpu.h"
#include "bench/data_sets.h"
#include "bench/path_arg.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: write_once ROWS COLS [PATH [SET [TIMES]]]\n", stderr);
    return 2;
  }
  matcalc::Matrix m;
  m.rows = static_cast<int32_t>(std::strtol(argv[1], nullptr, 10));
  m.cols = static_cast<int32_t>(std::strtol(argv[2], nullptr, 10));
  matcalc::Isa path = matcalc::this_paths().writer;
  if (argc > 3 && !path_from_arg(matcalc::WRITE_ISAS, argv[3], path)) return 2;
  const bool mixed = argc > 4 && std::string_view(argv[4]) == "mixed";
  const long times = argc > 5 ? std::strtol(argv[5], nullptr, 10) : 1;
  const std::size_t n = matcalc::stored_count(m);
  m.data = matcalc::allocate_array<int32_t>(n, false);
  if (!m.data) return 1;
  // The benchmarks' data sets; generating them is counted apart from the
  // writing (TIMES 2 less TIMES 1).
  std::mt19937 rng(1);
  for (std::size_t i = 0; i < n; ++i) m.data[i] = matcalc_bench::draw(mixed ? 0 : 1, rng);
  const int fd = ::open("/dev/null", O_WRONLY);
  matcalc::OutputStream out;
  if (fd < 0 || matcalc::open_fd_output(out, fd) != 0) return 1;
  for (long t = 0; t < times; ++t) {
    if (matcalc::print_matrix_on(out, m, path) != 0) return 1;
  }
  std::printf("%s %zu elements, %ld times\n", matcalc::isa_name(path), n, times);
  return 0;
}
