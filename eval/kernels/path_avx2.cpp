// The AVX2 path: 8 lanes of uint32_t per register, vpmulld and vpaddd.
//
// Only the functions between the target markers are compiled for AVX2; they
// have internal linkage and call nothing outside this file, so no AVX2
// instruction can reach code that runs before the CPU was asked.
#include "base/isa.h"

#if defined(MATCALC_X86_64)

#include <immintrin.h>

#include <algorithm>  // IWYU pragma: keep (for eval/kernels/tiles.h, included below)
#include <array>      // IWYU pragma: keep (for eval/kernels/tiles.h, included below)
#include <bit>        // IWYU pragma: keep (for eval/kernels/tiles.h, included below)
#include <cstddef>    // IWYU pragma: keep (for eval/kernels/tiles.h, included below)
#include <cstdint>    // IWYU pragma: keep (for eval/kernels/tiles.h, included below)
#include <cstring>    // IWYU pragma: keep (for eval/kernels/tiles.h, included below)
#include <utility>    // IWYU pragma: keep (for eval/kernels/tiles.h, included below)

#include "base/simd/avx2.h"
#include "base/target.h"
#include "eval/kernels/path.h"

namespace matcalc {
namespace {

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX2)

struct Avx2Vector : simd::Avx2 {
  static constexpr bool BY_LANE = false;
  static constexpr bool ALIGN_LONG_STORES = false;
};

#include "eval/kernels/tiles.h"

MATCALC_TARGET_END

}  // namespace

// Plain 6 x 16 tile: 12 accumulators, 2 of b and a broadcast fit the 16
// registers. Winograd's 4 x 16: 8 accumulators, the 2 broadcasts of a pair
// and their 4 sums with b (b read as memory operands); a 6 x 16 Winograd
// tile runs out of registers. The held 4 x 16 keeps the pair's 4 registers
// of b besides: 8 + 4 + 2 + 2 sums at a time fill the 16.
template <>
const PathKernels& path_kernels<Isa::avx2>() noexcept {
  return PATH_TABLE<Avx2Vector, TileShape{.mr = 6, .nv = 2}, TileShape{.mr = 4, .nv = 2}, TileShape{.mr = 4, .nv = 2}>;
}

}  // namespace matcalc

#endif
