// Which core this is, beside which instruction sets it has (base/isa.h), and
// the path each subsystem runs on it.
//
// The instruction set says what code may run; the core class says how fast
// each way of running it is, which differs between cores of one set (Zen 2
// is bound by its vector multiplier, Zen 3 by its four vector pipes). The
// kernels keep one tuning row per class (eval/kernels/tuning_rows.cpp) and
// take the row of this_core_class().
//
// The class comes from CPUID's vendor string and its family and model
// numbers, decoded by pure functions below so that tests can feed them any
// processor's values. this_core_class() asks the processor once, on first
// use, and keeps the answer as a constant of the process, as isa_supported
// keeps the feature bits it reads: asking again would cost a trap
// to the hypervisor in a virtual machine. this_paths() is chosen the same
// way, once. No function throws.
#pragma once

#include <cstdint>

#include "base/isa.h"

namespace matcalc {

enum class CpuVendor : int { other = 0, amd = 1, intel = 2, hygon = 3 };

// CPUID leaf 0's vendor and leaf 1's family and model, with the extended
// fields folded in as the vendors' manuals say.
struct CpuSignature {
  CpuVendor vendor = CpuVendor::other;
  unsigned family = 0;
  unsigned model = 0;
};

// The cores whose speeds differ enough to want a tuning row of their own.
enum class CoreClass : int {
  unknown = 0,              // any other core: its instruction set's default row
  zen1 = 1,                 // AMD family 17h models 00h-2Fh (Zen, Zen+), Hygon 18h
  zen2 = 2,                 // AMD family 17h models 30h-FFh
  zen3 = 3,                 // AMD family 19h but for Zen 4's models
  zen4 = 4,                 // AMD family 19h models 10h-1Fh and 60h-AFh
  zen5 = 5,                 // AMD family 1Ah models 00h-4Fh and 60h-7Fh
  intel_avx2 = 6,           // Intel Haswell to Raptor Lake: AVX2, no AVX-512 (or fused off)
  intel_avx512_server = 7,  // Intel Skylake-SP to Granite Rapids: Xeon with AVX-512
};

inline constexpr CoreClass ALL_CORE_CLASSES[] = {
    CoreClass::unknown, CoreClass::zen1, CoreClass::zen2,       CoreClass::zen3,
    CoreClass::zen4,    CoreClass::zen5, CoreClass::intel_avx2, CoreClass::intel_avx512_server};

// "unknown", "zen1" ... "intel-avx512-server".
const char* core_class_name(CoreClass core) noexcept;

// The signature of CPUID's raw registers: leaf 0's ebx, edx and ecx (the
// vendor string, in that order) and leaf 1's eax.
CpuSignature cpu_signature_of(uint32_t vendor_ebx, uint32_t vendor_edx, uint32_t vendor_ecx,
                              uint32_t leaf1_eax) noexcept;

// The class of a signature; unknown for any core not listed above.
CoreClass core_class_of(const CpuSignature& cpu) noexcept;

// This processor's signature (vendor other, family and model 0 where there
// is no CPUID: every machine but x86-64), and its class, asked once.
CpuSignature this_cpu() noexcept;
CoreClass this_core_class() noexcept;

// The instruction set whose path each subsystem runs: for each, the best
// that the processor supports (best_isa) of its column of the table of
// implementations (isas_with), so the kernels of one set may run beside the
// reader and writer of another.
struct Paths {
  Isa kernels;
  Isa reader;
  Isa writer;
};

// This processor's paths, chosen on first use and kept for the process.
const Paths& this_paths() noexcept;

}  // namespace matcalc
