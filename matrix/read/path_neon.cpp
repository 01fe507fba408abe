// The NEON block reader of aarch64: bytes classified by two table lookups,
// 4 windows converted per step. Every aarch64 processor has NEON, so it
// needs no target attributes and no question to the processor.
//
// NEON has no movemask. The block is loaded de-interleaved (vld4q_u8: lane
// i of register j holds byte 4i + j), so that three shift-and-inserts and a
// narrowing shift put the flags of its 64 bytes into 64 bits in their order.
#include "base/isa.h"  // IWYU pragma: keep (its MATCALC_NEON says whether this file has code)

#if defined(MATCALC_NEON)

#include <arm_acle.h>
#include <arm_neon.h>

#include "base/simd/neon.h"
#include "matrix/read/path.h"

namespace matcalc::read {
namespace {

struct NeonText : simd::Neon, CountedBits, WindowsAsRead {
  using Sign = Reg;  // all ones in a negative lane
  static constexpr bool WITH_VECTORS = true;
  static constexpr std::size_t VECTOR_FROM = 2;  // a 1 x 1 matrix is read faster by parse_int

  // Bit 7 of every byte of the four registers of a de-interleaved block,
  // as 64 bits, bit i for byte i of the block.
  static uint64_t bits(uint8x16_t m0, uint8x16_t m1, uint8x16_t m2, uint8x16_t m3) noexcept {
    const uint8x16_t t0 = vsriq_n_u8(m1, m0, 1);
    const uint8x16_t t1 = vsriq_n_u8(m3, m2, 1);
    uint8x16_t t = vsriq_n_u8(t1, t0, 2);
    t = vsriq_n_u8(t, t, 4);
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(t), 4)), 0);
  }
  // Each byte's class is the and of two lookups, by its low and by its high
  // 4 bits: bit 7 for a digit, bit 6 for a sign, bits 0 to 2 for the six
  // whitespace kinds, nothing for any other byte (the tables of the AVX2
  // reader, matrix/read/path_avx2.cpp).
  static TextMasks classify(const unsigned char* p) noexcept {
    const uint8x16_t by_low = {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                               0x80, 0x82, 0x06, 0x42, 0x02, 0x42, 0,    0};
    const uint8x16_t by_high = {0x06, 0, 0x41, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint8x16x4_t v = vld4q_u8(p);
    uint8x16_t type[4];
    for (int j = 0; j < 4; ++j) {
      type[j] =
          vandq_u8(shuffle(by_low, vandq_u8(v.val[j], vdupq_n_u8(0x0F))), shuffle(by_high, vshrq_n_u8(v.val[j], 4)));
    }
    const auto sign = [&](int j) { return vshlq_n_u8(type[j], 1); };
    const auto other = [&](int j) { return vceqzq_u8(type[j]); };
    return {bits(type[0], type[1], type[2], type[3]), bits(sign(0), sign(1), sign(2), sign(3)),
            bits(other(0), other(1), other(2), other(3))};
  }

  static uint64_t equal(const unsigned char* p, unsigned char c) noexcept {
    const uint8x16x4_t v = vld4q_u8(p);
    const uint8x16_t x = vdupq_n_u8(c);
    return bits(vceqq_u8(v.val[0], x), vceqq_u8(v.val[1], x), vceqq_u8(v.val[2], x), vceqq_u8(v.val[3], x));
  }

  // The two windows of w, one per 64-bit lane, turned end first, so that
  // the digits that end each are the run of digit bytes at the bottom of
  // the lane: with D the lane of digit flags, D + 1 clears that run and sets
  // the lowest bit of the byte after it, which with the '-' flags tells the
  // sign; D + 1 is 0 for a window of 8 digits. Gives the run's digits paired
  // into 0 ... 99, the sign, and which lanes are full.
  static uint16x8_t pairs(uint8x16_t w, uint64x2_t& negative, uint64x2_t& full) noexcept {
    const uint8x16_t raw = vrev64q_u8(w);
    const uint8x16_t t = vsubq_u8(raw, vdupq_n_u8('0'));
    const uint8x16_t digit = vcltq_u8(t, vdupq_n_u8(10));
    const uint64x2_t after = vaddq_u64(vreinterpretq_u64_u8(digit), vdupq_n_u64(1));
    negative = vtstq_u64(after, vreinterpretq_u64_u8(vceqq_u8(raw, vdupq_n_u8('-'))));
    full = vceqzq_u64(after);
    const uint8x16_t run = vbicq_u8(vandq_u8(t, digit), vreinterpretq_u8_u64(after));
    const uint8x16_t one_ten = {1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10};
    return vpaddlq_u8(vmulq_u8(run, one_ten));
  }

  // Pairs of pairs add into 0 ... 9999 in 16-bit lanes, two per window, the
  // later four digits first; x = later + earlier * 2^16 is then
  // x - (x >> 16) * (2^16 - 10^4).
  static WindowValues<NeonText> windows(const uint64_t* w) noexcept {
    return windows_in(vld1q_u8(reinterpret_cast<const uint8_t*>(w)), vld1q_u8(reinterpret_cast<const uint8_t*>(w + 2)));
  }
  template <class W>
  static WindowValues<NeonText> windows_from(W w) noexcept {
    const auto pair = [&](std::size_t j) {
      return vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(w(j)), vcreate_u64(w(j + 1))));
    };
    return windows_in(pair(0), pair(2));
  }
  static WindowValues<NeonText> windows_in(uint8x16_t a, uint8x16_t c) noexcept {
    uint64x2_t na, nc, fa, fc;
    const uint16x8_t pa = pairs(a, na, fa);
    const uint16x8_t pc = pairs(c, nc, fc);
    const uint16x8_t one_hundred = {1, 100, 1, 100, 1, 100, 1, 100};
    const uint32x4_t x = vreinterpretq_u32_u16(vpaddq_u16(vmulq_u16(pa, one_hundred), vmulq_u16(pc, one_hundred)));
    return {vmlsq_n_u32(x, vshrq_n_u32(x, 16), 65536 - 10000),
            vuzp1q_u32(vreinterpretq_u32_u64(na), vreinterpretq_u32_u64(nc)),
            vuzp1q_u32(vreinterpretq_u32_u64(fa), vreinterpretq_u32_u64(fc))};
  }

  static Reg with_sign(Reg r, Sign s) noexcept { return sub(bit_xor(r, s), s); }
  static Reg plus_sign(Reg r, Sign s) noexcept { return sub(r, s); }
  static Reg only(Reg r, Sign s) noexcept { return bit_and(r, s); }
  static Sign either(Sign s, Sign t) noexcept { return bit_or(s, t); }
  static bool any(Sign s) noexcept { return vmaxvq_u32(s) != 0; }
  static uint64_t above(Reg a, Reg b) noexcept {
    const uint32x4_t lane_bit = {1, 2, 4, 8};
    return vaddvq_u32(vandq_u32(vcgtq_u32(a, b), lane_bit));
  }

  // aarch64 counts leading zeros only: the bits are reversed once, then the
  // lowest is the top one. (A shift by 64 is one by 0 here, and clears
  // nothing from an empty b.) The count is an asm statement so that the
  // compiler cannot tell an empty b apart and branch on it at every step.
  using Bits = uint64_t;
  static Bits bits_of(uint64_t x) noexcept { return __rbitll(x); }
  static std::size_t lowest(Bits b) noexcept {
    std::size_t n;
    __asm__("clz %x0, %x1" : "=r"(n) : "r"(b));
    return n;
  }
  static Bits drop(Bits b) noexcept { return b & ~(uint64_t{1} << 63 >> (lowest(b) & 63)); }
};

#include "matrix/read/read_blocks.h"

#include "matrix/read/find.h"

}  // namespace

template <>
BlockReader block_reader<Isa::neon>() noexcept {
  return read_blocks<NeonText>;
}

template <>
SmallFinder small_finder<Isa::neon>() noexcept {
  return finder_of<NeonText>();
}

}  // namespace matcalc::read

#endif
