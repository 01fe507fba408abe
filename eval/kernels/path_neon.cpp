// The Advanced SIMD (NEON) path of aarch64: 4 lanes of uint32_t per
// register, mla by element. Every aarch64 processor has it, so it needs no
// target attributes and no question to the CPU.
//
// The packed tile multiplies by lane: one load brings four rows of a column
// of the packed a panel, and each mla takes its multiplier straight from a
// lane of that register, with no broadcast at all.
#include "base/isa.h"

#if defined(MATCALC_NEON)

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "eval/kernels/path.h"

namespace matcalc {
namespace {

struct NeonVector {
  using Reg = uint32x4_t;
  static constexpr std::size_t LANES = 4;
  static constexpr bool BY_LANE = true;
  static constexpr bool ALIGN_LONG_STORES = false;

  static Reg zero() noexcept { return vdupq_n_u32(0); }
  static Reg load(const uint32_t* p) noexcept { return vld1q_u32(p); }
  static void store(uint32_t* p, Reg v) noexcept { vst1q_u32(p, v); }
  static Reg broadcast(uint32_t x) noexcept { return vdupq_n_u32(x); }
  static Reg add(Reg x, Reg y) noexcept { return vaddq_u32(x, y); }
  static Reg sub(Reg x, Reg y) noexcept { return vsubq_u32(x, y); }
  static Reg mul_add(Reg acc, Reg x, Reg y) noexcept { return vmlaq_u32(acc, x, y); }
  template <int L>
  static Reg mul_add_lane(Reg acc, Reg x, Reg y) noexcept {
    return vmlaq_laneq_u32(acc, x, y, L);
  }
  // NEON has no masked memory access: partial registers go through a copy.
  static Reg load_first(const uint32_t* p, std::size_t n) noexcept {
    uint32_t lanes[LANES] = {};
    std::memcpy(lanes, p, n * sizeof(uint32_t));
    return vld1q_u32(lanes);
  }
  static void store_first(uint32_t* p, std::size_t n, Reg v) noexcept {
    uint32_t lanes[LANES];
    vst1q_u32(lanes, v);
    std::memcpy(p, lanes, n * sizeof(uint32_t));
  }
};

#include "eval/kernels/algorithm.h"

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
