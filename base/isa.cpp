#include "base/isa.h"

#include <span>

#if defined(MATCALC_X86_64)
#include <cpuid.h>
#endif

namespace matcalc {

const char* isa_name(Isa isa) noexcept {
  switch (isa) {
    case Isa::portable: return "portable";
    case Isa::sse2: return "sse2";
    case Isa::avx2: return "avx2";
    case Isa::avx512: return "avx512";
    case Isa::avx512vbmi: return "avx512vbmi";
    case Isa::neon: return "neon";
  }
  return "?";
}

#if defined(MATCALC_X86_64)
namespace {

// The CPUID words the feature lists of isa.h are read from, with the vector
// features the operating system does not save the registers of cleared (as
// the C runtime's __builtin_cpu_supports reports them). Read with three
// CPUID instructions and one XGETBV: in a virtual machine each CPUID traps
// to the hypervisor (about 3 us on a KVM guest), and the C runtime's
// reading of every feature at start-up (libgcc's, behind
// __builtin_cpu_supports) took about 4% of the whole process of a small
// input.
struct CpuFeatures {
  unsigned leaf1_ecx = 0;
  unsigned leaf7_ebx = 0;
  unsigned leaf7_ecx = 0;
};

CpuFeatures read_features() noexcept {
  CpuFeatures f;
  unsigned max_leaf = 0, eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(0, max_leaf, ebx, ecx, edx);
  if (max_leaf < 1) return f;
  __cpuid(1, eax, ebx, f.leaf1_ecx, edx);
  if (max_leaf >= 7) __cpuid_count(7, 0, eax, f.leaf7_ebx, f.leaf7_ecx, edx);
  constexpr unsigned OSXSAVE = 1U << 27, AVX = 1U << 28;
  unsigned xcr0 = 0;
  if ((f.leaf1_ecx & (OSXSAVE | AVX)) == (OSXSAVE | AVX)) {
    unsigned high = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
  }
  // The SSE and AVX halves of the vector registers (XCR0 bits 1 and 2), and
  // with them AVX-512's mask registers and upper halves (bits 5 to 7).
  if ((xcr0 & 0x6) != 0x6) {
    f.leaf1_ecx &= ~(AVX | 1U << 12);  // AVX, FMA
    f.leaf7_ebx &= ~(1U << 5);         // AVX2
  }
  if ((xcr0 & 0xE6) != 0xE6) {
    f.leaf7_ebx &= ~(1U << 16 | 1U << 17 | 1U << 30 | 1U << 31);  // AVX-512 F, DQ, BW, VL
    f.leaf7_ecx &= ~(1U << 1 | 1U << 6);                          // AVX-512 VBMI, VBMI2
  }
  return f;
}

const CpuFeatures& this_features() noexcept {
  static const CpuFeatures features = read_features();
  return features;
}

}  // namespace

// Where each feature of isa.h's lists stands in CPUID.
#define MATCALC_CPU_BIT_popcnt f.leaf1_ecx >> 23
#define MATCALC_CPU_BIT_bmi f.leaf7_ebx >> 3
#define MATCALC_CPU_BIT_avx2 f.leaf7_ebx >> 5
#define MATCALC_CPU_BIT_bmi2 f.leaf7_ebx >> 8
#define MATCALC_CPU_BIT_avx512f f.leaf7_ebx >> 16
#define MATCALC_CPU_BIT_avx512dq f.leaf7_ebx >> 17
#define MATCALC_CPU_BIT_avx512bw f.leaf7_ebx >> 30
#define MATCALC_CPU_BIT_avx512vl f.leaf7_ebx >> 31
#define MATCALC_CPU_BIT_avx512vbmi f.leaf7_ecx >> 1
#define MATCALC_CPU_BIT_avx512vbmi2 f.leaf7_ecx >> 6
#endif

bool isa_supported(Isa isa) noexcept {
#if defined(MATCALC_X86_64)
#define MATCALC_CPU_HAS(feature) &&((MATCALC_CPU_BIT_##feature) & 1U) != 0
  const CpuFeatures& f = this_features();
  switch (isa) {
    case Isa::portable:
    case Isa::sse2: return true;
    case Isa::avx2: return true MATCALC_AVX2_FEATURES(MATCALC_CPU_HAS);
    case Isa::avx512: return true MATCALC_AVX512_FEATURES(MATCALC_CPU_HAS);
    case Isa::avx512vbmi: return true MATCALC_AVX512VBMI_FEATURES(MATCALC_CPU_HAS);
    case Isa::neon: break;
  }
#undef MATCALC_CPU_HAS
  return false;
#elif defined(MATCALC_NEON)
  return isa == Isa::portable || isa == Isa::neon;
#else
  return isa == Isa::portable;
#endif
}

Isa best_isa(std::span<const Isa> paths) noexcept {
  for (auto at = paths.rbegin(); at != paths.rend(); ++at) {
    if (isa_supported(*at)) return *at;
  }
  return Isa::portable;
}

}  // namespace matcalc
