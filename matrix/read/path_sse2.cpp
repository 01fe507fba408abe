// The SSE2 block reader, for every x86-64 processor: bytes classified by
// range compares, 4 windows converted per step, on the lane operations of
// base/simd/sse2.h.
//
// SSE2 has no byte shuffle: a window is turned end first by a byte swap as
// it is copied into the batch.
#include "base/isa.h"

#if defined(MATCALC_X86_64)

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "base/simd/sse2.h"
#include "matrix/read/block_reader.h"
#include "matrix/read/finder.h"
#include "matrix/read/path.h"

namespace matcalc::read {
namespace {

struct Sse2Text : simd::Sse2, LowestFirst, LowestByBsf, CountedInWord {
  using Sign = Reg;  // all ones in a negative lane
  static constexpr bool WITH_VECTORS = true;
  static constexpr std::size_t VECTOR_FROM = 2;  // a 1 x 1 matrix is read faster by parse_int

  static uint64_t bits(__m128i flags, int k) noexcept { return uint64_t{byte_bits(flags)} << (16 * k); }
  // lo <= x < lo + count as one signed compare: adding 128 - lo moves lo
  // to -128.
  static __m128i in_range(__m128i v, char lo, char count) noexcept {
    return _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - lo))),
                          _mm_set1_epi8(static_cast<char>(-128 + count)));
  }
  static TextMasks classify(const unsigned char* p) noexcept {
    uint64_t digits = 0, signs = 0, allowed = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = load(p + 16 * k);
      const __m128i digit = in_range(v, '0', 10);
      const __m128i space = bit_or(in_range(v, '\t', 5), _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
      const __m128i sign = bit_or(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), _mm_cmpeq_epi8(v, _mm_set1_epi8('+')));
      digits |= bits(digit, k);
      signs |= bits(sign, k);
      allowed |= bits(bit_or(bit_or(digit, space), sign), k);
    }
    return {digits, signs, ~allowed};
  }

  static uint64_t equal(const unsigned char* p, unsigned char c) noexcept {
    const __m128i x = _mm_set1_epi8(static_cast<char>(c));
    uint64_t e = 0;
    for (int k = 0; k < 4; ++k) {
      e |= bits(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), x), k);
    }
    return e;
  }

  // The two windows of v, one per 64-bit lane, end first (see kept), so
  // that the digits that end each are the run of digit bytes at the bottom
  // of the lane: with D the lane of digit flags, D + 1 clears that run and
  // sets the lowest bit of the byte after it, which with the '-' flags tells
  // the sign; D + 1 is 0 for a window of 8 digits. Gives the values of the
  // runs as two 32-bit lanes of 0 ... 9999, the later four digits first; in
  // minus a byte 1 in the lane where a '-' comes right before the run; in
  // none the 32-bit halves of D + 1 that are 0.
  static __m128i quads(__m128i v, __m128i& minus, __m128i& none) noexcept {
    const __m128i digit = in_range(v, '0', 10);
    const __m128i after = _mm_add_epi64(digit, _mm_set1_epi64x(1));
    minus = bit_and(after, _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
    none = _mm_cmpeq_epi32(after, zero());
    const __m128i run = and_not(after, bit_and(_mm_sub_epi8(v, _mm_set1_epi8('0')), digit));
    // In each 16-bit lane the earlier digit e (now the high byte) and the
    // later l: the lane times 256 + 10 has 10 * e + l in its high byte.
    // (The factor is hidden from GCC, which would otherwise shift and add.)
    __m128i factor = _mm_set1_epi16(1 << 8 | 10);
    __asm__("" : "+x"(factor));
    const __m128i pairs = _mm_srli_epi16(_mm_mullo_epi16(run, factor), 8);
    return _mm_madd_epi16(pairs, broadcast(100 << 16 | 1));
  }

  // The lanes of two windows' 64-bit flags are combined by dword shuffles
  // and logic rather than sums of bytes (psadbw), which would crowd the
  // one pipe that also multiplies.
  // Aligned loads, which baseline (non-VEX) instructions take as operands.
  static WindowValues<Sse2Text> windows(const uint64_t* w) noexcept {
    return windows_in(_mm_load_si128(reinterpret_cast<const __m128i*>(w)),
                      _mm_load_si128(reinterpret_cast<const __m128i*>(w + 2)));
  }
  template <class W>
  static WindowValues<Sse2Text> windows_from(W w) noexcept {
    const auto at = [&](std::size_t j) { return static_cast<long long>(w(j)); };
    return windows_in(_mm_set_epi64x(at(1), at(0)), _mm_set_epi64x(at(3), at(2)));
  }
  static WindowValues<Sse2Text> windows_in(__m128i low, __m128i high) noexcept {
    __m128i ma, mc, na, nc;
    const __m128i qa = quads(low, ma, na);
    const __m128i qc = quads(high, mc, nc);
    const auto halves = [](__m128i a, __m128i c, int which) {
      const __m128 x = _mm_castsi128_ps(a), y = _mm_castsi128_ps(c);
      return _mm_castps_si128(which == 0 ? _mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0))
                                         : _mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1)));
    };
    // A '-' flag is at most 2^24 within its half.
    const __m128i minus = bit_or(halves(ma, mc, 0), halves(ma, mc, 1));
    return {_mm_madd_epi16(_mm_packs_epi32(qa, qc), broadcast(10000 << 16 | 1)), _mm_cmpgt_epi32(minus, zero()),
            bit_and(halves(na, nc, 0), halves(na, nc, 1))};
  }

  static Reg with_sign(Reg r, Sign s) noexcept { return sub(bit_xor(r, s), s); }
  static Reg plus_sign(Reg r, Sign s) noexcept { return sub(r, s); }
  static Reg only(Reg r, Sign s) noexcept { return bit_and(r, s); }
  static Sign either(Sign s, Sign t) noexcept { return bit_or(s, t); }
  static bool any(Sign s) noexcept { return byte_bits(s) != 0; }
  // Unsigned as signed, with both sides moved by 2^31.
  static uint64_t above(Reg a, Reg b) noexcept {
    const __m128i flip = broadcast(0x80000000U);
    const __m128i gt = _mm_cmpgt_epi32(bit_xor(a, flip), bit_xor(b, flip));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(gt)));
  }

  // SSE2 has no byte shuffle: a window is turned end first as it is copied
  // into the batch, by the integer unit, which has less to do here.
  static uint64_t kept(uint64_t w) noexcept { return __builtin_bswap64(w); }
};

#include "matrix/read/read_blocks.h"

#include "matrix/read/find.h"

}  // namespace

template <>
BlockReader block_reader<Isa::sse2>() noexcept {
  return read_blocks<Sse2Text>;
}

template <>
SmallFinder small_finder<Isa::sse2>() noexcept {
  return finder_of<Sse2Text>();
}

}  // namespace matcalc::read

#endif
