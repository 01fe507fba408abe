// The Advanced SIMD (NEON) writer of aarch64. A register of the algorithm is
// a pair of the set's 128-bit registers (base/simd/neon.h), one per block,
// whose operations it builds on, so that a step takes 16
// elements as on AVX2 and shares its row ends, its test for small values and
// its loop among as many; a constant is one register, used for both. Every
// aarch64 processor has NEON: no target attributes, no question to the CPU.
#include "base/isa.h"  // IWYU pragma: keep (its MATCALC_NEON says whether this file has code)

#if defined(MATCALC_NEON)

#include <arm_neon.h>

#include "app/write/path.h"
#include "base/simd/neon.h"

namespace matcalc {
namespace {

using Q = uint8x16_t;
using U16 = uint16x8_t;
using S16 = int16x8_t;
using U32 = uint32x4_t;
using S32 = int32x4_t;

struct NeonDigits : simd::Neon {
  struct Reg {
    Q lo, hi;
  };
  struct Const {
    Q v;
    operator Reg() const noexcept { return {v, v}; }  // NOLINT: a constant is a register
  };
  using Block = Q;
  static constexpr int BLOCKS = 2;
  // Values of 10^4 or more cost twice as many instructions on NEON's 128
  // bits as on AVX2 and, modelled on Neoverse cores, more cycles than the
  // portable writer: their groups go to it.
  static constexpr bool WIDE_IN_VECTORS = false;

  // f on each block of the registers r, in lanes of type T.
  template <class T, class F, class... R>
  static Reg on(F f, R... r) noexcept {
    return {Q(f(T(Reg(r).lo)...)), Q(f(T(Reg(r).hi)...))};
  }
  // Every constant passes through here: an empty asm statement that may have
  // changed it, as far as the compiler knows, so it is made once a call.
  static Q opaque(Q v) noexcept {
    __asm__("" : "+w"(v));
    return v;
  }
  // st1 advancing the address by n in the same instruction, which the
  // compiler does not do by itself: an element costs its length's load and
  // one store.
  template <int H>
  static char* store_half(char* p, Block x, std::size_t n) noexcept {
    __asm__("st1 {%2.d}[%4], [%0], %3" : "+r"(p), "=m"(*reinterpret_cast<char(*)[8]>(p)) : "w"(x), "r"(n), "i"(H));
    return p;
  }
  static Reg lane_bits16() noexcept {
    const U16 bits = {1, 2, 4, 8, 16, 32, 64, 128};
    return {opaque(Q(bits)), opaque(Q(bits << 8))};
  }
  // The bits are one a lane, so "any bit in common" is "has that bit".
  static Reg lanes16(uint32_t m, Reg bits) noexcept {
    return on<U16>([m](U16 b) { return vtstq_u16(vdupq_n_u16(static_cast<uint16_t>(m)), b); }, bits);
  }
  static Reg narrow16(Reg a, Reg b) noexcept {
    const auto pack = [](Q x, Q y) { return Q(vqmovn_high_s32(vqmovn_s32(S32(x)), S32(y))); };
    return {pack(a.lo, a.hi), pack(b.lo, b.hi)};
  }
  static bool all_at_most16(Reg u, Const k) noexcept {
    return vmaxvq_u16(vqsubq_u16(vmaxq_u16(U16(u.lo), U16(u.hi)), U16(k.v))) == 0;
  }
  // The rest one line each: a table, kept as such. FN(f) is f as a lambda,
  // which on() inlines even without optimisation.
#define FN(f) [](auto... args) noexcept { return f(args...); }
  // clang-format off
  static Const splat16(uint16_t x) noexcept { return {opaque(Q(vdupq_n_u16(x)))}; }
  static Const reciprocal16(uint16_t k) noexcept { return splat16(uint16_t(k / 2)); }  // sqdmulh doubles
  static Const pattern(const uint8_t (&b)[16]) noexcept { return {opaque(vld1q_u8(b))}; }
  static Reg load(const int32_t* p) noexcept { return {Q(Neon::load(p)), Q(Neon::load(p + 4))}; }
  static Reg add8(Reg x, Reg y) noexcept { return on<Q>([](Q a, Q b) { return a + b; }, x, y); }
  static Reg add16(Reg x, Reg y) noexcept { return on<U16>([](U16 a, U16 b) { return a + b; }, x, y); }
  static Reg sub16(Reg x, Reg y) noexcept { return on<U16>([](U16 a, U16 b) { return a - b; }, x, y); }
  static Reg mul_add16(Reg a, Reg x, Reg y) noexcept { return on<U16>(FN(vmlaq_u16), a, x, y); }
  static Reg mulhi16(Reg x, Reg r) noexcept { return on<S16>(FN(vqdmulhq_s16), x, r); }  // no lane saturates
  static Reg shr16(Reg x, int n) noexcept { return on<U16>([n](U16 a) { return a >> n; }, x); }
  // One mla by 2^n, which the compiler would split into a shift and an add.
  static Reg shl_add16(Reg x, int n, Reg a) noexcept { return mul_add16(a, x, splat16(uint16_t(1u << n))); }
  static Reg sign16(Reg x) noexcept { return on<S16>([](S16 a) { return vshrq_n_s16(a, 15); }, x); }
  static Reg abs16(Reg x) noexcept { return on<S16>(FN(vabsq_s16), x); }
  static Reg eq0_16(Reg x) noexcept { return on<U16>(FN(vceqzq_u16), x); }
  static Reg select(Reg m, Reg x, Reg y) noexcept { return on<Q>(FN(vbslq_u8), m, x, y); }
  static Reg zip_low16(Reg x, Reg y) noexcept { return on<U16>(FN(vzip1q_u16), x, y); }
  static Reg zip_high16(Reg x, Reg y) noexcept { return on<U16>(FN(vzip2q_u16), x, y); }
  static Reg zip_low32(Reg x, Reg y) noexcept { return on<U32>(FN(vzip1q_u32), x, y); }
  static Reg zip_high32(Reg x, Reg y) noexcept { return on<U32>(FN(vzip2q_u32), x, y); }
  static Reg shuffle(Reg t, Reg i) noexcept { return on<Q>(FN(Neon::shuffle), t, i); }
  static void store(void* a, Reg x) noexcept { vst1q_u8_x2(static_cast<uint8_t*>(a), {{x.lo, x.hi}}); }
  static Block block(Reg x, int b) noexcept { return b == 0 ? x.lo : x.hi; }
  // clang-format on
#undef FN
};

#include "app/write/digits.h"

char* put_ints_neon(char* p, const int32_t* e, std::size_t n, uint32_t cols, uint32_t col) noexcept {
  return put_ints<NeonDigits>(p, e, n, cols, col);
}

}  // namespace

template <>
PutInts vector_writer<Isa::neon>() noexcept {
  return put_ints_neon;
}

}  // namespace matcalc

#endif
