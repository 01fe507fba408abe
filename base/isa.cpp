#include "base/isa.h"

#include <span>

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

bool isa_supported(Isa isa) noexcept {
#if defined(MATCALC_X86_64)
#define MATCALC_CPU_HAS(feature) &&__builtin_cpu_supports(#feature)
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
