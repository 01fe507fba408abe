// The SSE2 block reader, for every x86-64 processor: bytes classified by
// range compares, 4 windows converted per step.
//
// SSE2 has no byte shuffle, so a window is not turned end first as on the
// other paths: the digits that end it are the bytes above its last
// non-digit, found by smearing the non-digit flags down the lane.
#include "base/isa.h"

#if defined(MATCALC_X86_64)

#include <emmintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/result.h"
#include "matrix/parse_int.h"
#include "matrix/read/block_reader.h"

namespace matcalc::read {
namespace {

// The set bits of each byte value.
struct ByteBits {
  uint8_t count[256];
};

constexpr ByteBits make_byte_bits() noexcept {
  ByteBits t{};
  for (unsigned v = 0; v < 256; ++v) t.count[v] = static_cast<uint8_t>(std::popcount(v));
  return t;
}

constexpr ByteBits BYTE_BITS = make_byte_bits();

struct Sse2Text : LowestFirst {
  using Reg = __m128i;
  using Sign = __m128i;  // all ones in a negative lane
  static constexpr std::size_t LANES = 4;

  static uint64_t bits(__m128i flags, int k) noexcept {
    return uint64_t{static_cast<unsigned>(_mm_movemask_epi8(flags))} << (16 * k);
  }
  // lo <= x <= hi as one signed compare: adding 128 - lo moves lo to -128.
  static __m128i in_range(__m128i v, char lo, char count) noexcept {
    return _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - lo))),
                          _mm_set1_epi8(static_cast<char>(-128 + count)));
  }
  static TextMasks classify(const unsigned char* p) noexcept {
    uint64_t digits = 0, signs = 0, allowed = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const __m128i digit = in_range(v, '0', 10);
      const __m128i space = _mm_or_si128(in_range(v, '\t', 5), _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
      const __m128i sign = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), _mm_cmpeq_epi8(v, _mm_set1_epi8('+')));
      digits |= bits(digit, k);
      signs |= bits(sign, k);
      allowed |= bits(_mm_or_si128(_mm_or_si128(digit, space), sign), k);
    }
    return {digits, signs, ~allowed};
  }

  // The two windows of v, one per 64-bit lane: the values of the digits
  // that end each as two 32-bit lanes of 0 ... 9999, the earlier four digits
  // first, and in minus the bytes of a '-' right before them summed per
  // lane (255 or 0).
  static __m128i quads(__m128i v, __m128i& minus) noexcept {
    // The non-digits (in_range the other way round), then every byte at or
    // below the last non-digit of its lane.
    __m128i below =
        _mm_cmpgt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - '0'))), _mm_set1_epi8(-128 + 9));
    below = _mm_or_si128(below, _mm_srli_epi64(below, 8));
    below = _mm_or_si128(below, _mm_srli_epi64(below, 16));
    below = _mm_or_si128(below, _mm_srli_epi64(below, 32));
    const __m128i run = _mm_andnot_si128(below, _mm_sub_epi8(v, _mm_set1_epi8('0')));
    const __m128i before = _mm_andnot_si128(_mm_srli_epi64(below, 8), below);
    minus = _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), before), _mm_setzero_si128());
    // In each 16-bit lane the earlier digit e and the later l: the lane
    // times 10 * 256 + 1 has 10 * e + l in its high byte.
    const __m128i pairs = _mm_srli_epi16(_mm_mullo_epi16(run, _mm_set1_epi16(10 << 8 | 1)), 8);
    return _mm_madd_epi16(pairs, _mm_set1_epi32(1 << 16 | 100));
  }

  struct Values {
    Reg magnitude;
    Sign negative;
  };
  static Values windows(const uint64_t* w) noexcept {
    __m128i ma, mc;
    const __m128i qa = quads(_mm_load_si128(reinterpret_cast<const __m128i*>(w)), ma);
    const __m128i qc = quads(_mm_load_si128(reinterpret_cast<const __m128i*>(w + 2)), mc);
    return {_mm_madd_epi16(_mm_packs_epi32(qa, qc), _mm_set1_epi32(1 << 16 | 10000)),
            _mm_cmpgt_epi32(_mm_packs_epi32(ma, mc), _mm_setzero_si128())};
  }

  static Reg load(const int32_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(int32_t* p, Reg r) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), r); }
  static Reg broadcast(uint32_t x) noexcept { return _mm_set1_epi32(static_cast<int>(x)); }
  // SSE2 multiplies only lanes 0 and 2 (to 64 bits): 1 and 3 are moved there.
  static Reg mul_add(Reg a, Reg b, Reg c) noexcept {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    const __m128i low = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                           _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    return _mm_add_epi32(low, c);
  }
  static Reg with_sign(Reg r, Sign s) noexcept { return _mm_sub_epi32(_mm_xor_si128(r, s), s); }
  static Reg plus_sign(Reg r, Sign s) noexcept { return _mm_sub_epi32(r, s); }
  // Unsigned as signed, with both sides moved by 2^31.
  static uint64_t above(Reg a, Reg b) noexcept {
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    const __m128i gt = _mm_cmpgt_epi32(_mm_xor_si128(a, flip), _mm_xor_si128(b, flip));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(gt)));
  }

  // The baseline has no popcnt: the bits of each byte are counted in
  // parallel within the word, and one multiplication sums them, byte j of
  // prefix holding the count of bytes 0 to j. Below a bit, that count up to
  // the byte before, plus the bits of its own byte from a table.
  struct Ranks {
    uint64_t x;
    uint64_t prefix;
  };
  static Ranks ranks_of(uint64_t x) noexcept {
    uint64_t c = x - (x >> 1 & 0x5555555555555555u);
    c = (c & 0x3333333333333333u) + (c >> 2 & 0x3333333333333333u);
    c = (c + (c >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return {x, c * 0x0101010101010101u};
  }
  static std::size_t count(Ranks r) noexcept { return static_cast<std::size_t>(r.prefix >> 56); }
  static std::size_t rank(Ranks r, unsigned bit) noexcept {
    const unsigned byte = bit & 56;
    const auto before = static_cast<std::size_t>(r.prefix << 8 >> byte & 0xFF);
    return before + BYTE_BITS.count[r.x >> byte & ((1u << (bit & 7)) - 1)];
  }
};

#include "matrix/read/algorithm.h"

}  // namespace

BlockReader sse2_block_reader() noexcept { return read_blocks<Sse2Text>; }

}  // namespace matcalc::read

#endif
