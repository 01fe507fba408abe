// Size arithmetic shared by the layers above.
#pragma once

#include <cstddef>
#include <cstdint>

namespace matcalc {

// x rounded up to a multiple of step (at least 1), or 0 when that does not
// fit in size_t.
constexpr std::size_t round_up(std::size_t x, std::size_t step) noexcept {
  if (x > SIZE_MAX - (step - 1)) return 0;
  return (x + step - 1) / step * step;
}

}  // namespace matcalc
