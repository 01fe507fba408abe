// The lane operations of aarch64's Advanced SIMD (NEON) that every
// subsystem's code for the set shares: the kernels (eval/kernels/), the
// reader and small-matrix finder (matrix/read/) and the writer (app/write/)
// build their own types on simd::Neon and add only what is theirs.
//
// Every aarch64 processor has NEON, so nothing here needs target attributes
// or a question to the processor. Nothing here keeps state or fails.
#pragma once

#include "base/isa.h"

#if defined(MATCALC_NEON)
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace matcalc::simd {

struct Neon {
  using Reg = uint32x4_t;
  using Bytes = uint8x16_t;
  static constexpr std::size_t LANES = 4;  // of 32 bits
  static constexpr std::size_t BYTES = 16;

  [[gnu::always_inline]] static Reg zero() noexcept { return vdupq_n_u32(0); }
  [[gnu::always_inline]] static Reg load(const void* p) noexcept { return vld1q_u32(static_cast<const uint32_t*>(p)); }
  [[gnu::always_inline]] static void store(void* p, Reg v) noexcept { vst1q_u32(static_cast<uint32_t*>(p), v); }
  [[gnu::always_inline]] static Reg broadcast(uint32_t x) noexcept { return vdupq_n_u32(x); }
  [[gnu::always_inline]] static Reg add(Reg x, Reg y) noexcept { return vaddq_u32(x, y); }
  [[gnu::always_inline]] static Reg sub(Reg x, Reg y) noexcept { return vsubq_u32(x, y); }
  [[gnu::always_inline]] static Reg mul(Reg x, Reg y) noexcept { return vmulq_u32(x, y); }
  [[gnu::always_inline]] static Reg mul_add(Reg acc, Reg x, Reg y) noexcept { return vmlaq_u32(acc, x, y); }
  [[gnu::always_inline]] static Reg bit_and(Reg x, Reg y) noexcept { return vandq_u32(x, y); }
  [[gnu::always_inline]] static Reg bit_or(Reg x, Reg y) noexcept { return vorrq_u32(x, y); }
  [[gnu::always_inline]] static Reg bit_xor(Reg x, Reg y) noexcept { return veorq_u32(x, y); }
  [[gnu::always_inline]] static Reg and_not(Reg x, Reg y) noexcept { return vbicq_u32(y, x); }  // ~x & y

  // NEON has no masked memory access: partial registers go through a copy
  // of the first n lanes (n less than 4), the others 0.
  [[gnu::always_inline]] static Reg load_first(const void* p, std::size_t n) noexcept {
    uint32_t lanes[LANES] = {};
    std::memcpy(lanes, p, n * sizeof(uint32_t));
    return vld1q_u32(lanes);
  }
  [[gnu::always_inline]] static void store_first(void* p, std::size_t n, Reg v) noexcept {
    uint32_t lanes[LANES];
    vst1q_u32(lanes, v);
    std::memcpy(p, lanes, n * sizeof(uint32_t));
  }

  // Byte j takes byte i[j] of t, or 0 where i[j] is 16 or more.
  [[gnu::always_inline]] static Bytes shuffle(Bytes t, Bytes i) noexcept { return vqtbl1q_u8(t, i); }
};

}  // namespace matcalc::simd
#endif
