// The portable path: a "register" of four uint32_t lanes in plain C++
// (base/simd/portable.h), whose lane loops the compiler maps onto whatever
// the build targets (SSE2 on baseline x86-64, the vector unit of any other
// machine, or scalar code).
// It is the path of every machine without a path of its own, and the
// fallback on x86-64 processors without AVX2.
#include <algorithm>  // IWYU pragma: keep (for eval/kernels/tiles.h, included below)
#include <array>      // IWYU pragma: keep (for eval/kernels/tiles.h, included below)
#include <bit>        // IWYU pragma: keep (for eval/kernels/tiles.h, included below)
#include <cstddef>    // IWYU pragma: keep (for eval/kernels/tiles.h, included below)
#include <cstdint>    // IWYU pragma: keep (for eval/kernels/tiles.h, included below)
#include <cstring>
#include <utility>  // IWYU pragma: keep (for eval/kernels/tiles.h, included below)

#include "base/isa.h"
#include "base/simd/portable.h"
#include "eval/kernels/path.h"

namespace matcalc {
namespace {

struct PortableVector : simd::Portable {
  static constexpr bool BY_LANE = false;
  static constexpr bool ALIGN_LONG_STORES = false;
};

#include "eval/kernels/tiles.h"

}  // namespace

// 4 x 8 tiles: 32 accumulators, which SSE2's 16 registers hold as 8.
template <>
const PathKernels& path_kernels<Isa::portable>() noexcept {
  return PATH_TABLE<PortableVector, TileShape{.mr = 4, .nv = 2}, TileShape{.mr = 4, .nv = 2}>;
}

}  // namespace matcalc
