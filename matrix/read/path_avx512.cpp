// The AVX-512 block reader, for processors with AVX-512BW (Skylake-SP on):
// 64 bytes classified in one register and 16 windows converted per step (the
// text type of matrix/read/text_avx512.h); the windows are taken one by one
// from the masks, as on AVX2.
//
// Only the functions between the target markers are compiled for AVX-512;
// they have internal linkage and call nothing outside this file, so no
// AVX-512 instruction can reach code that runs before the processor was
// asked.
#include "base/isa.h"

#if defined(MATCALC_X86_64)

#include <immintrin.h>

#include "base/target.h"
#include "matrix/read/block_reader.h"
#include "matrix/read/finder.h"
#include "matrix/read/path.h"
#include "matrix/read/text_avx512.h"

namespace matcalc::read {
namespace {

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX512)

#include "matrix/read/read_blocks.h"

#include "matrix/read/find_wide.h"

MATCALC_TARGET_END

}  // namespace

template <>
BlockReader block_reader<Isa::avx512>() noexcept {
  return read_blocks<Avx512Text>;
}

template <>
SmallFinder small_finder<Isa::avx512>() noexcept {
  return finder_of<Avx512Text>();
}

}  // namespace matcalc::read

#endif
