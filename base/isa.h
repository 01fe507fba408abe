// The instruction sets matcalc has vector code for, and the one place that
// asks the processor which of them it may run.
//
// The kernels (eval/kernels/), the integer reader (matrix/) and the writer
// (app/) each build some of these sets; each lists the ones it has, slowest
// first, and runs best_isa of that list. What a set needs is written once,
// below, as a list of processor features: that list is both what
// isa_supported asks the processor for and the target attributes its code is
// compiled with (MATCALC_TARGET_AVX2 ... in base/target.h), so the two can
// never disagree. Nothing here keeps state: the processor's answers are the
// C runtime's, read at start-up (__builtin_cpu_supports is a load and a bit
// test). No function throws.
#pragma once

#include <span>

// The machines with vector code of their own: x86-64, and little-endian
// aarch64. Code for a set stands behind its machine's guard.
#if defined(__x86_64__)
#define MATCALC_X86_64 1
#elif defined(__aarch64__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define MATCALC_NEON 1
#endif

namespace matcalc {

enum class Isa : int {
  portable = 0,  // plain C++: any machine, either byte order
  sse2 = 1,      // x86-64's baseline: every x86-64 processor
  avx2 = 2,      // x86-64 with the features of MATCALC_AVX2_FEATURES
  avx512 = 3,    // x86-64 with the features of MATCALC_AVX512_FEATURES
  neon = 4,      // aarch64's Advanced SIMD, little-endian: every aarch64 processor
};

// Every set, in the enum's order.
inline constexpr Isa ALL_ISAS[] = {Isa::portable, Isa::sse2, Isa::avx2, Isa::avx512, Isa::neon};

// The features each x86-64 set beyond the baseline needs, as F(name) for
// each. AVX2 is taken with the bit instructions that came with it on every
// such processor (BMI1, BMI2, POPCNT); AVX-512 with its byte, word,
// doubleword and vector-length parts, on top of everything AVX2 needs.
#define MATCALC_AVX2_FEATURES(F) F(avx2) F(bmi) F(bmi2) F(popcnt)
#define MATCALC_AVX512_FEATURES(F) MATCALC_AVX2_FEATURES(F) F(avx512f) F(avx512bw) F(avx512dq) F(avx512vl)

// "portable", "sse2", "avx2", "avx512" or "neon".
const char* isa_name(Isa isa) noexcept;

// True when this build has code for isa and this processor can run it.
// portable is always supported.
bool isa_supported(Isa isa) noexcept;

// The last of paths (listed slowest first) that isa_supported accepts, or
// portable when none is.
Isa best_isa(std::span<const Isa> paths) noexcept;

}  // namespace matcalc
