// The integer data sets that the reading and writing benchmarks share.
//   set 0, "mixed": a digit count from 1 to 10 drawn evenly, then a value of
//          that many digits (within int32), either sign
//   set 1, "small": -999 ... 999
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>

namespace matcalc_bench {

// One integer of a set.
inline int32_t draw(int set, std::mt19937& rng) {
  if (set == 1) return static_cast<int32_t>(rng() % 1999) - 999;
  const auto digits = static_cast<int>(rng() % 10) + 1;
  int64_t low = 1;
  for (int d = 1; d < digits; ++d) low *= 10;
  const int64_t high = std::min<int64_t>(low * 10 - 1, INT32_MAX);
  if (digits == 1) low = 0;
  const int64_t v = low + static_cast<int64_t>(rng() % static_cast<uint64_t>(high - low + 1));
  return static_cast<int32_t>(rng() % 2 != 0 ? -v : v);
}

}  // namespace matcalc_bench
