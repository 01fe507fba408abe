// One n x n product on one kernel path and method, for counting what the
// kernels execute where they cannot be timed: under qemu-user, whose
// execution log bench/count_instructions.sh turns into instruction counts.
//
//   multiply_once N [PATH [METHOD [FORM [LEVELS]]]]
//       PATH: portable, avx2, avx512, neon (default: the best this CPU has);
//       METHOD: automatic (default), direct, tiled, packed;
//       FORM: the tiles' inner product, automatic (default: by the row's
//       threshold and tile), plain, winograd, winograd_held;
//       LEVELS: Strassen-Winograd levels, 0 for none (default: by the
//       row's cut-off); the row is this core's in the tuning table
// Prints a checksum of the product so that none of it can be left out.
// Needs nothing but the program's own libraries, so it builds for any target.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/cpu.h"
#include "bench/path_arg.h"
#include "eval/kernels/kernels.h"

int main(int argc, char** argv) {
  using matcalc::Isa;
  using matcalc::MultiplyMethod;
  using matcalc::Tuning;
  if (argc < 2) {
    std::fputs("usage: multiply_once N [PATH [METHOD [FORM [LEVELS]]]]\n", stderr);
    return 2;
  }
  const auto n = static_cast<std::size_t>(std::strtoul(argv[1], nullptr, 10));
  Isa path = matcalc::this_paths().kernels;
  if (argc > 2 && !path_from_arg(matcalc::KERNEL_ISAS, argv[2], path)) return 2;
  MultiplyMethod method = MultiplyMethod::automatic;
  if (argc > 3) {
    for (const MultiplyMethod m : matcalc::ALL_MULTIPLY_METHODS) {
      if (std::string_view(argv[3]) == matcalc::multiply_method_name(m)) method = m;
    }
  }
  matcalc::TileForm form = matcalc::TileForm::automatic;
  if (argc > 4) {
    for (const matcalc::TileForm f : matcalc::ALL_TILE_FORMS) {
      if (std::string_view(argv[4]) == matcalc::tile_form_name(f)) form = f;
    }
  }
  // A cheap generator: filling the operands is part of what is counted.
  std::vector<uint32_t> a(n * n), b(n * n), c(n * n);
  uint32_t x = 12345;
  for (auto& v : a) v = x = x * 1664525U + 1013904223U;
  for (auto& v : b) v = x = x * 1664525U + 1013904223U;
  Tuning plan{.method = method, .form = form};
  if (argc > 5) {
    const auto levels = static_cast<std::size_t>(std::strtoul(argv[5], nullptr, 10));
    if (levels == 0) {
      plan.strassen_from = matcalc::NEVER;
    } else {
      plan.strassen_levels = levels;
    }
  }
  if (matcalc::multiply_planned(path, a.data(), b.data(), c.data(), n, n, n, plan) != 0) return 1;
  uint32_t sum = 0;
  for (const uint32_t v : c) sum = sum * 31U + v;
  std::printf("%s %s %s %zu levels %d %08x\n", matcalc::isa_name(path), matcalc::multiply_method_name(method),
              matcalc::tile_form_name(form), n, matcalc::strassen_levels(matcalc::resolve_tuning(path, plan), n, n, n),
              static_cast<unsigned>(sum));
  return 0;
}
