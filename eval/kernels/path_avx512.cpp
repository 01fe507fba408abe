// The AVX-512 path: 16 lanes of uint32_t per register, vpmulld and vpaddd.
//
// Only the functions between the target markers are compiled for AVX-512;
// they have internal linkage and call nothing outside this file, so no
// AVX-512 instruction can reach code that runs before the CPU was asked.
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

#include "base/simd/avx512.h"
#include "base/target.h"
#include "eval/kernels/path.h"

namespace matcalc {
namespace {

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX512)

struct Avx512Vector : simd::Avx512 {
  static constexpr bool BY_LANE = false;
  // A register is a whole cache line here.
  static constexpr bool ALIGN_LONG_STORES = true;
};

#include "eval/kernels/tiles.h"

MATCALC_TARGET_END

}  // namespace

// 6 x 64 tiles: 24 accumulators, 4 of b and a broadcast fit the 32
// registers (Winograd's pairs take 2 broadcasts and 2 sums, b read as memory
// operands); 64 columns suit the usual power-of-two sizes without a ragged
// edge. Winograd's held tile is 4 x 64: 16 accumulators, the pair's 8
// registers of b, 2 broadcasts and their sums with b fit the 32 (6 rows
// would take 36), and each step loads b once instead of once a row.
template <>
const PathKernels& path_kernels<Isa::avx512>() noexcept {
  return PATH_TABLE<Avx512Vector, TileShape{.mr = 6, .nv = 4}, TileShape{.mr = 6, .nv = 4},
                    TileShape{.mr = 4, .nv = 4}>;
}

}  // namespace matcalc

#endif
