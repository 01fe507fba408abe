// One run of integers parsed on one read path, for counting what the parser
// executes where it cannot be timed: under qemu-user, with
// bench/count_instructions.sh, like multiply_once.
//
//   read_once N [PATH [SET [TIMES]]]
//     PATH   portable, sse2, avx2, avx512, avx512vbmi, neon (default: the best
//            this processor has)
//     SET    mixed (default: 1 to 10 digits, either sign) or small
//            (-999 ... 999)
//     TIMES  how often the same text is parsed (default 1): the counts of
//            TIMES 2 and TIMES 1 differ by exactly one parse of N integers,
//            the text's generation and the start-up cancelling out
// Prints the path, the count read and a checksum. Needs nothing but the
// program's own library, so it builds for any target.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/cpu.h"
#include "bench/path_arg.h"
#include "matrix/parse_int.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: read_once N [PATH [SET [TIMES]]]\n", stderr);
    return 2;
  }
  const auto n = static_cast<std::size_t>(std::strtoul(argv[1], nullptr, 10));
  matcalc::Isa path = matcalc::this_paths().reader;
  if (argc > 2 && !path_from_arg(matcalc::READ_ISAS, argv[2], path)) return 2;
  const bool small = argc > 3 && std::string_view(argv[3]) == "small";
  const unsigned long times = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 1;
  // A cheap generator; the parse functions are counted apart from it.
  std::string text;
  uint32_t x = 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1664525U + 1013904223U;
    int64_t v = 0;
    if (small) {
      v = static_cast<int64_t>(x % 1999) - 999;
    } else {
      const uint32_t digits = 1 + (x >> 8) % 10;
      int64_t low = 1;
      for (uint32_t k = 1; k < digits; ++k) low *= 10;
      v = digits == 1 ? (x >> 3) % 10 : low + static_cast<int64_t>((x >> 3) % static_cast<uint32_t>(9 * low));
      if (v > INT32_MAX) v = INT32_MAX;
      if ((x & 1U) != 0) v = -v;
    }
    text += std::to_string(v);
    text += i % 10 == 9 ? '\n' : ' ';
  }
  const std::size_t length = text.size();
  text.append(matcalc::PARSE_PADDING + 1, '\0');
  std::vector<int32_t> values(n);
  const auto* first = reinterpret_cast<const unsigned char*>(text.data());
  matcalc::ParsedRun run{first, 0, 0};
  for (unsigned long t = 0; t < times; ++t)
    run = matcalc::parse_ints(path, first, first + length, true, values.data(), n);
  int64_t sum = 0;
  for (const int32_t v : values) sum += v;
  std::printf("%s %zu %d %lld\n", matcalc::isa_name(path), run.count, run.status, static_cast<long long>(sum));
  return run.status == 0 ? 0 : 1;
}
