#include "base/cpu.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "base/isa.h"

#if defined(MATCALC_X86_64)
#include <cpuid.h>
#endif

namespace matcalc {
namespace {

bool model_in(unsigned model, unsigned first, unsigned last) noexcept { return model >= first && model <= last; }

CoreClass amd_class(unsigned family, unsigned model) noexcept {
  switch (family) {
    case 0x17: return model < 0x30 ? CoreClass::zen1 : CoreClass::zen2;
    case 0x19: return model_in(model, 0x10, 0x1F) || model_in(model, 0x60, 0xAF) ? CoreClass::zen4 : CoreClass::zen3;
    case 0x1A: return model_in(model, 0x00, 0x4F) || model_in(model, 0x60, 0x7F) ? CoreClass::zen5 : CoreClass::unknown;
    default: return CoreClass::unknown;
  }
}

// Family 6 models, from Intel's list of processor signatures.
constexpr unsigned INTEL_AVX2_MODELS[] = {
    0x3C, 0x3F, 0x45, 0x46,              // Haswell
    0x3D, 0x47, 0x4F, 0x56,              // Broadwell
    0x4E, 0x5E, 0x8E, 0x9E, 0xA5, 0xA6,  // Skylake, Kaby, Coffee and Comet Lake
    0x97, 0x9A, 0xBE, 0xB7, 0xBA, 0xBF,  // Alder and Raptor Lake
};
constexpr unsigned INTEL_AVX512_SERVER_MODELS[] = {
    0x55,        // Skylake-SP, Cascade Lake, Cooper Lake
    0x6A, 0x6C,  // Ice Lake-SP
    0x8F, 0xCF,  // Sapphire and Emerald Rapids
    0xAD, 0xAE,  // Granite Rapids
};

bool listed(const unsigned* first, const unsigned* last, unsigned model) noexcept {
  return std::find(first, last, model) != last;
}

CoreClass intel_class(unsigned family, unsigned model) noexcept {
  if (family != 6) return CoreClass::unknown;
  if (listed(std::begin(INTEL_AVX2_MODELS), std::end(INTEL_AVX2_MODELS), model)) return CoreClass::intel_avx2;
  if (listed(std::begin(INTEL_AVX512_SERVER_MODELS), std::end(INTEL_AVX512_SERVER_MODELS), model)) {
    return CoreClass::intel_avx512_server;
  }
  return CoreClass::unknown;
}

}  // namespace

const char* core_class_name(CoreClass core) noexcept {
  switch (core) {
    case CoreClass::unknown: break;
    case CoreClass::zen1: return "zen1";
    case CoreClass::zen2: return "zen2";
    case CoreClass::zen3: return "zen3";
    case CoreClass::zen4: return "zen4";
    case CoreClass::zen5: return "zen5";
    case CoreClass::intel_avx2: return "intel-avx2";
    case CoreClass::intel_avx512_server: return "intel-avx512-server";
  }
  return "unknown";
}

CpuSignature cpu_signature_of(uint32_t vendor_ebx, uint32_t vendor_edx, uint32_t vendor_ecx,
                              uint32_t leaf1_eax) noexcept {
  char vendor[12];
  std::memcpy(vendor, &vendor_ebx, 4);
  std::memcpy(vendor + 4, &vendor_edx, 4);
  std::memcpy(vendor + 8, &vendor_ecx, 4);
  CpuSignature cpu;
  if (std::memcmp(vendor, "AuthenticAMD", 12) == 0) {
    cpu.vendor = CpuVendor::amd;
  } else if (std::memcmp(vendor, "GenuineIntel", 12) == 0) {
    cpu.vendor = CpuVendor::intel;
  } else if (std::memcmp(vendor, "HygonGenuine", 12) == 0) {
    cpu.vendor = CpuVendor::hygon;
  }
  // The extended family counts only where the base family is 15, the
  // extended model only where it is 6 or 15.
  const unsigned base_family = (leaf1_eax >> 8) & 0xFU;
  const unsigned base_model = (leaf1_eax >> 4) & 0xFU;
  cpu.family = base_family == 0xF ? base_family + ((leaf1_eax >> 20) & 0xFFU) : base_family;
  cpu.model = base_family == 0xF || base_family == 6 ? base_model | (((leaf1_eax >> 16) & 0xFU) << 4) : base_model;
  return cpu;
}

CoreClass core_class_of(const CpuSignature& cpu) noexcept {
  switch (cpu.vendor) {
    case CpuVendor::amd: return amd_class(cpu.family, cpu.model);
    case CpuVendor::hygon: return cpu.family == 0x18 ? CoreClass::zen1 : CoreClass::unknown;
    case CpuVendor::intel: return intel_class(cpu.family, cpu.model);
    case CpuVendor::other: break;
  }
  return CoreClass::unknown;
}

CpuSignature this_cpu() noexcept {
#if defined(MATCALC_X86_64)
  unsigned max_leaf = 0, ebx = 0, ecx = 0, edx = 0, eax = 0;
  if (__get_cpuid(0, &max_leaf, &ebx, &ecx, &edx) == 0 || max_leaf < 1) return CpuSignature{};
  const unsigned vendor_ebx = ebx, vendor_ecx = ecx, vendor_edx = edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return CpuSignature{};
  return cpu_signature_of(vendor_ebx, vendor_edx, vendor_ecx, eax);
#else
  return CpuSignature{};
#endif
}

CoreClass this_core_class() noexcept {
  static const CoreClass core = core_class_of(this_cpu());
  return core;
}

const Paths& this_paths() noexcept {
  static constexpr auto KERNELS = isas_with<&Implementation::kernels>();
  static constexpr auto READERS = isas_with<&Implementation::reader>();
  static constexpr auto WRITERS = isas_with<&Implementation::writer>();
  static const Paths paths{best_isa(KERNELS), best_isa(READERS), best_isa(WRITERS)};
  return paths;
}

}  // namespace matcalc
