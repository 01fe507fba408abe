// The Advanced SIMD (NEON) path of aarch64: 4 lanes of uint32_t per
// register, mla by element. Every aarch64 processor has it, so it needs no
// target attributes and no question to the CPU.
//
// The packed tile multiplies by lane: one load brings four rows of a column
// of the packed a panel, and each mla takes its multiplier straight from a
// lane of that register, with no broadcast at all.
#include "base/isa.h"  // IWYU pragma: keep (its MATCALC_NEON says whether this file has code)

#if defined(MATCALC_NEON)

#include <arm_neon.h>

#include <algorithm>  // IWYU pragma: keep (for eval/kernels/tiles.h, included below)
#include <array>      // IWYU pragma: keep (for eval/kernels/tiles.h, included below)
#include <bit>        // IWYU pragma: keep (for eval/kernels/tiles.h, included below)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/simd/neon.h"
#include "eval/kernels/path.h"

namespace matcalc {
namespace {

struct NeonVector : simd::Neon {
  static constexpr bool BY_LANE = true;
  static constexpr bool ALIGN_LONG_STORES = false;

  template <int L>
  static Reg mul_add_lane(Reg acc, Reg x, Reg y) noexcept {
    return vmlaq_laneq_u32(acc, x, y, L);
  }
};

#include "eval/kernels/tiles.h"

}  // namespace

// 8 x 12 tile: 24 accumulators, 3 registers of b and the 2 registers of a
// column of a take 29 of the 32 vector registers. Winograd's 4 x 12 is there
// for tests and for a row that wants it: mla adds for free, so on the cores
// measured its pairs only add work.
template <>
const PathKernels& path_kernels<Isa::neon>() noexcept {
  return PATH_TABLE<NeonVector, TileShape{.mr = 8, .nv = 3}, TileShape{.mr = 4, .nv = 3}>;
}

}  // namespace matcalc

#endif
