// The instruction sets matcalc has vector code for, and the one place that
// asks the processor which of them it may run.
//
// The kernels (eval/kernels/), the integer reader (matrix/) and the writer
// (app/) each build some of these sets; each lists the ones it has, slowest
// first, and runs best_isa of that list, chosen once a process for all three
// (this_paths(), base/cpu.h). What a set needs is written once, below, as a
// list of processor features: that list is both what
// isa_supported asks the processor for and the target attributes its code is
// compiled with (MATCALC_TARGET_AVX2 ... in base/target.h), so the two can
// never disagree. The processor is asked once a process, on first use
// (three CPUID instructions and XGETBV, base/isa.cpp), and its answers kept
// as a constant of the process. No function throws.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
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
  portable = 0,    // plain C++: any machine, either byte order
  sse2 = 1,        // x86-64's baseline: every x86-64 processor
  avx2 = 2,        // x86-64 with the features of MATCALC_AVX2_FEATURES
  avx512 = 3,      // x86-64 with the features of MATCALC_AVX512_FEATURES
  avx512vbmi = 4,  // x86-64 with the features of MATCALC_AVX512VBMI_FEATURES
  neon = 5,        // aarch64's Advanced SIMD, little-endian: every aarch64 processor
};

// Every set, in the enum's order.
inline constexpr Isa ALL_ISAS[] = {Isa::portable, Isa::sse2, Isa::avx2, Isa::avx512, Isa::avx512vbmi, Isa::neon};

// The features each x86-64 set beyond the baseline needs, as F(name) for
// each. AVX2 is taken with the bit instructions that came with it on every
// such processor (BMI1, BMI2, POPCNT); AVX-512 with its byte, word,
// doubleword and vector-length parts, on top of everything AVX2 needs; and
// AVX-512 with the byte permutes (VBMI) and byte compression (VBMI2) of Ice
// Lake and Zen 4 on, which Skylake-SP and Cascade Lake lack.
#define MATCALC_AVX2_FEATURES(F) F(avx2) F(bmi) F(bmi2) F(popcnt)
#define MATCALC_AVX512_FEATURES(F) MATCALC_AVX2_FEATURES(F) F(avx512f) F(avx512bw) F(avx512dq) F(avx512vl)
#define MATCALC_AVX512VBMI_FEATURES(F) MATCALC_AVX512_FEATURES(F) F(avx512vbmi) F(avx512vbmi2)

// The table of implementations: for each set this build compiles, slowest
// first, which subsystems have a path of it. It is the one list: each
// subsystem's list of sets (isas_with), its choice (best_isa of that list,
// in this_paths()) and the call of its path for a set (on_path) all come
// from it, and a path exists in a build exactly when its row says so. A
// subsystem without a path of a set runs the best of its slower ones there.
struct Implementation {
  Isa isa;
  bool kernels;  // eval/kernels/path_<set>.cpp: the arithmetic kernels
  bool reader;   // matrix/read/path_<set>.cpp: the block reader and the small-matrix finder
  bool writer;   // app/write/path_<set>.cpp: the integer writer
};

#if defined(MATCALC_X86_64)
// clang-format off
inline constexpr Implementation IMPLEMENTATIONS[] = {
    {Isa::portable, true, true, true},
    {Isa::sse2, false, true, false},
    {Isa::avx2, true, true, true},
    {Isa::avx512, true, true, true},
    {Isa::avx512vbmi, false, true, true},
};
// clang-format on
#elif defined(MATCALC_NEON)
inline constexpr Implementation IMPLEMENTATIONS[] = {
    {Isa::portable, true, true, true},
    {Isa::neon, true, true, true},
};
#else
inline constexpr Implementation IMPLEMENTATIONS[] = {
    {Isa::portable, true, true, true},
};
#endif

// A subsystem's column of the table.
using Subsystem = bool Implementation::*;

// The sets of the table whose rows have a path of subsystem, slowest first;
// portable is always the first.
template <Subsystem S>
constexpr auto isas_with() noexcept {
  constexpr std::size_t count = [] {
    std::size_t n = 0;
    for (const Implementation& row : IMPLEMENTATIONS) n += row.*S ? 1 : 0;
    return n;
  }();
  std::array<Isa, count> isas{};
  std::size_t n = 0;
  for (const Implementation& row : IMPLEMENTATIONS) {
    if (row.*S) isas[n++] = row.isa;
  }
  return isas;
}

// "portable", "sse2", "avx2", "avx512", "avx512vbmi" or "neon".
const char* isa_name(Isa isa) noexcept;

// True when this build has code for isa and this processor can run it.
// portable is always supported.
bool isa_supported(Isa isa) noexcept;

// The last of paths (listed slowest first) that isa_supported accepts, or
// portable when none is.
Isa best_isa(std::span<const Isa> paths) noexcept;

namespace isa_detail {

// on_path over the rows from K on: a chain of compares, which the
// compiler folds into the caller.
template <Subsystem S, std::size_t K, class F>
[[gnu::always_inline]] inline decltype(auto) on_path_from(Isa isa, F& f) noexcept {
  if constexpr (K == std::size(IMPLEMENTATIONS)) {
    return f.template operator()<Isa::portable>();
  } else if constexpr (IMPLEMENTATIONS[K].isa != Isa::portable && IMPLEMENTATIONS[K].*S) {
    if (isa == IMPLEMENTATIONS[K].isa) return f.template operator()<IMPLEMENTATIONS[K].isa>();
    return on_path_from<S, K + 1>(isa, f);
  } else {
    return on_path_from<S, K + 1>(isa, f);
  }
}

}  // namespace isa_detail

// f.template operator()<isa>() when subsystem has a path of isa, else
// f.template operator()<Isa::portable>(): the switch from a set to a
// subsystem's code for it, made from the table, so that only the paths the
// table lists are ever named. f is usually a lambda template,
// []<Isa I>() { return entry<I>(); }.
template <Subsystem S, class F>
[[gnu::always_inline]] inline decltype(auto) on_path(Isa isa, F&& f) noexcept {
  return isa_detail::on_path_from<S, 0>(isa, f);
}

}  // namespace matcalc
