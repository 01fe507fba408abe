// The AVX-512 block reader with the byte permutes and compression of VBMI
// and VBMI2 (Ice Lake, Zen 4 on): the text type of
// matrix/read/text_avx512.h, whose block's windows are gathered in
// registers rather than taken one by one from the masks.
//
// Only the functions between the target markers are compiled for this set;
// they have internal linkage and call nothing outside this file but the
// inline steps of text_avx512.h and base/simd/avx512.h, so no AVX-512
// instruction can reach code that runs before the processor was asked.
#include "base/isa.h"

#if defined(MATCALC_X86_64)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "base/simd/avx512.h"
#include "base/target.h"
#include "matrix/read/block_reader.h"
#include "matrix/read/finder.h"
#include "matrix/read/path.h"
#include "matrix/read/text_avx512.h"

namespace matcalc::read {
namespace {

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX512VBMI)

struct Avx512VbmiText : Avx512Text {
  using Vbmi = simd::Avx512Vbmi;

  // The windows of a block's ends, 8 to a register, each picked by one
  // byte permute from two loads: low, the 16 bytes before the block and its
  // first 48 (bytes 0 ... 63 of the permute), and high, the block (64 ...
  // 127). The window of the end at e is bytes e - 7 ... e of the block, and
  // with Before the 8 before them are too: both lie in low for e < 15, in
  // high from there on, so its first byte is 9 + e of the permute for e
  // below 15 and 57 + e above. Those first bytes, one per end, are packed in
  // order by one compression (vpcompressb) of that table by the ends, and
  // spread over the 8 bytes of each window. Whole registers are stored, as
  // take_all stores whole steps of 8: two for every block, whatever its
  // count (a branch on it would be mispredicted often), and two more for one
  // of more than 16 ends (at most 32), which is rare.
  template <bool Before>
  static void take_block(uint64_t* w, uint64_t* before, const unsigned char* window_base, uint64_t ends,
                         std::size_t count) noexcept {
    const unsigned char* const q = window_base + 7;
    const Reg low = load(q - 16);
    const Reg high = load(q);
    const Reg first = _mm512_setr_epi64(0x100F0E0D0C0B0A09, 0x4817161514131211, 0x504F4E4D4C4B4A49, 0x5857565554535251,
                                        0x605F5E5D5C5B5A59, 0x6867666564636261, 0x706F6E6D6C6B6A69, 0x7877767574737271);
    const Reg at = Vbmi::compress_bytes(ends, first);
    const auto take = [&](std::size_t g) {
      // Byte 8i + j: the first byte of window g + i, plus j.
      const auto times = [](std::size_t i) {
        const uint64_t bytes = uint64_t{0x0101010101010101} * i;
        return static_cast<long long>(bytes);
      };
      const Reg spread = _mm512_setr_epi64(times(g), times(g + 1), times(g + 2), times(g + 3), times(g + 4),
                                           times(g + 5), times(g + 6), times(g + 7));
      const Reg index = add8(Vbmi::permute_bytes(spread, at), _mm512_set1_epi64(0x0706050403020100));
      store(w + g, Vbmi::permute_bytes(low, index, high));
      if constexpr (Before) store(before + g, Vbmi::permute_bytes(low, sub8(index, broadcast8(8)), high));
    };
    take(0);
    take(8);
    if (count > 16) [[unlikely]] {
      take(16);
      take(24);
    }
  }
};

#include "matrix/read/read_blocks.h"

#include "matrix/read/find_wide.h"

MATCALC_TARGET_END

}  // namespace

template <>
BlockReader block_reader<Isa::avx512vbmi>() noexcept {
  return read_blocks<Avx512VbmiText>;
}

template <>
SmallFinder small_finder<Isa::avx512vbmi>() noexcept {
  return finder_of<Avx512VbmiText>();
}

}  // namespace matcalc::read

#endif
