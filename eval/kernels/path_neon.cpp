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

#include "eval/kernels.h"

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
// column of a take 29 of the 32 vector registers. The form is direct: mla
// adds for free, so Winograd's pairs only add work (llvm-mca: half the rate
// on Neoverse N1, two thirds on V1); its tile, 4 x 12, is there for tests.
// Strassen levels from 512 (leaves of 256 and more), set by reasoning and
// instruction counts, not timed: under qemu a 1024^3 product runs 9% fewer
// instructions with one level and 14% fewer with two, a 512^3 one 1.6%
// fewer with one level (the additions are memory-bound passes, dearer than
// their count), so 512 is about where a level starts to pay.
const PathKernels& neon_kernels() noexcept {
  return PATH_TABLE<
      NeonVector, TileShape{.mr = 8, .nv = 3}, TileShape{.mr = 4, .nv = 3}, TileForm::direct,
      CacheBlocks{
          .kc = 256, .mc = 128, .nc = 1008, .direct_below = 32768, .packed_from = 1U << 21, .strassen_from = 512}>;
}

}  // namespace matcalc

#endif
