// The plan of a product: the caller's record resolved against this core's
// row (tuning_rows.cpp), the Strassen-Winograd levels it takes, and the
// tile form and method of each leaf by its size.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <numeric>

#include "base/cpu.h"
#include "base/isa.h"
#include "base/size.h"
#include "eval/kernels/kernels.h"
#include "eval/kernels/path.h"
#include "eval/kernels/tuning.h"

namespace matcalc {
namespace {

std::size_t or_row(std::size_t wanted, std::size_t row) noexcept { return wanted == AUTOMATIC ? row : wanted; }

}  // namespace

Tuning resolve_tuning(Isa isa, CoreClass core, const Tuning& wanted) noexcept {
  const Tuning& row = tuning_row(core, isa);
  const PathKernels& pk = kernels_of(isa);
  Tuning t = wanted;
  t.winograd_from = or_row(wanted.winograd_from, row.winograd_from);
  t.winograd_tile = wanted.winograd_tile == TileForm::automatic ? row.winograd_tile : wanted.winograd_tile;
  t.direct_below = or_row(wanted.direct_below, DIRECT_BELOW);
  t.packed_from = or_row(wanted.packed_from, row.packed_from);
  t.strassen_from = or_row(wanted.strassen_from, row.strassen_from);
  // Blocks of whole tiles of every form, so that one block serves any.
  const std::size_t mr = std::lcm(std::lcm(pk.plain_tiles.mr, pk.winograd_tiles.mr), pk.winograd_held_tiles.mr);
  const std::size_t nr = std::lcm(std::lcm(pk.plain_tiles.nr, pk.winograd_tiles.nr), pk.winograd_held_tiles.nr);
  t.kc = or_row(wanted.kc, row.kc);
  t.mc = round_up(or_row(wanted.mc, row.mc), mr);
  t.nc = round_up(or_row(wanted.nc, row.nc), nr);
  return t;
}

const Tuning& this_core_tuning(Isa isa) noexcept {
  // Resolved once per instruction set for the process: the program's own
  // products ask for nothing else, and small ones ask on every call.
  static const auto rows = [] {
    std::array<Tuning, std::size(ALL_ISAS)> all{};
    for (const Isa each : ALL_ISAS) all[static_cast<std::size_t>(each)] = resolve_tuning(each, this_core_class(), {});
    return all;
  }();
  return rows[static_cast<std::size_t>(isa)];
}

bool all_automatic(const Tuning& t) noexcept { return t == Tuning{}; }

Tuning resolve_tuning(Isa isa, const Tuning& wanted) noexcept {
  return all_automatic(wanted) ? this_core_tuning(isa) : resolve_tuning(isa, this_core_class(), wanted);
}

bool madds_below(std::size_t rows, std::size_t inner, std::size_t cols, std::size_t threshold) noexcept {
  // NEVER is a count no product reaches, even one whose count overflows
  // size_t (5000^3 on a 32-bit machine).
  if (threshold == NEVER) return true;
  std::size_t madds = 0;
  return !__builtin_mul_overflow(rows * cols, inner, &madds) && madds < threshold;
}

int strassen_levels(const Tuning& resolved, std::size_t rows, std::size_t inner, std::size_t cols) noexcept {
  std::size_t smallest = std::min({rows, inner, cols});
  int levels = 0;
  if (resolved.strassen_levels == AUTOMATIC) {
    const std::size_t from = std::max<std::size_t>(resolved.strassen_from, 2);
    for (; smallest >= from; smallest /= 2) ++levels;
  } else {
    for (; static_cast<std::size_t>(levels) < resolved.strassen_levels && smallest >= 2; smallest /= 2) ++levels;
  }
  return levels;
}

TileForm leaf_form(const Tuning& resolved, std::size_t rows, std::size_t inner, std::size_t cols) noexcept {
  if (resolved.form != TileForm::automatic) return resolved.form;
  if (madds_below(rows, inner, cols, resolved.winograd_from)) return TileForm::plain;
  // A record resolved against a row always names its Winograd tile; one
  // made by hand without it takes the first.
  return is_winograd(resolved.winograd_tile) ? resolved.winograd_tile : TileForm::winograd;
}

MultiplyMethod leaf_method(const Tuning& resolved, const TileKernels& tk, std::size_t rows, std::size_t inner,
                           std::size_t cols, std::size_t ldb) noexcept {
  if (resolved.method != MultiplyMethod::automatic) return resolved.method;
  const bool small = madds_below(rows, inner, cols, resolved.direct_below);
  const bool below_packed = madds_below(rows, inner, cols, resolved.packed_from);
  if (small || rows < tk.mr) return MultiplyMethod::direct;
  // Fewer columns than a tile: the direct kernel reads the strip of b
  // under them once for every row of a. Where b's rows are wider than a
  // cache line, each row of the strip is a line of its own, and past the
  // smallest L1 here (512 lines) every row of a reads them all from L2
  // again: the column strip that Strassen's levels peel off a product with
  // a long inner dimension. Packed, with its panel padded to a whole tile,
  // the strip is read once.
  if (cols < tk.nr) {
    const bool strip_spread = inner > 512 && ldb * sizeof(uint32_t) > 64;
    return strip_spread ? MultiplyMethod::packed : MultiplyMethod::direct;
  }
  // The tiled method reads the kc rows of b under a tile again for every
  // tile of rows. Rows a multiple of 4 KiB apart all fall into one set of
  // a cache indexed by the low 12 bits of the address (every L1 here) and
  // into a few sets of L2, which then cannot keep them: as the leaves of
  // Strassen's levels on power-of-two sides, whose rows are the whole
  // operand's. There it goes packed, whose panels are contiguous.
  constexpr std::size_t SET_STRIDE = 4096 / sizeof(uint32_t);
  const bool aliased = ldb % SET_STRIDE == 0 && inner > 16;
  return below_packed && !aliased ? MultiplyMethod::tiled : MultiplyMethod::packed;
}

namespace {

// The plan's entry: the record resolved, then a single leaf (drivers.cpp)
// or the Strassen-Winograd levels over leaves (strassen.cpp), written to c
// or, with accumulate, added to it. With a_own and b_own (a and b, or null)
// the product that gives its operands up.
int multiply_with(Isa isa, const uint32_t* a, const uint32_t* b, uint32_t* c, std::size_t rows, std::size_t inner,
                  std::size_t cols, bool accumulate, const Tuning& wanted, uint32_t* a_own, uint32_t* b_own) noexcept {
  // The program's small products: every row says direct, and nothing else
  // needs deciding.
  if (all_automatic(wanted) && madds_below(rows, inner, cols, DIRECT_BELOW)) {
    kernels_of(isa).direct(a, inner, b, cols, c, cols, rows, inner, cols, accumulate);
    return 0;
  }
  const Tuning resolved = resolve_tuning(isa, wanted);
  const int levels = strassen_levels(resolved, rows, inner, cols);
  // A single leaf takes its own buffer, if any, before it writes anything.
  if (levels == 0) return multiply_leaf(isa, resolved, a, inner, b, cols, c, cols, rows, inner, cols, accumulate, {});
  return multiply_levels(isa, resolved, levels, a, b, c, rows, inner, cols, accumulate, a_own, b_own);
}

}  // namespace

int multiply_planned(Isa isa, const uint32_t* a, const uint32_t* b, uint32_t* c, std::size_t rows, std::size_t inner,
                     std::size_t cols, const Tuning& wanted) noexcept {
  return multiply_with(isa, a, b, c, rows, inner, cols, false, wanted, nullptr, nullptr);
}

int multiply_giving_up(Isa isa, uint32_t* a, uint32_t* b, uint32_t* c, std::size_t rows, std::size_t inner,
                       std::size_t cols, const Tuning& wanted) noexcept {
  return multiply_with(isa, a, b, c, rows, inner, cols, false, wanted, a, b);
}

int multiply_adding_giving_up(Isa isa, uint32_t* a, uint32_t* b, uint32_t* c, std::size_t rows, std::size_t inner,
                              std::size_t cols, bool subtract, const Tuning& wanted) noexcept {
  // c - a b = c + (-a) b, and a is the caller's no more: one pass over it,
  // where a product of its own would take a pass over c and a buffer.
  if (subtract) {
    for (std::size_t i = 0; i < rows * inner; ++i) a[i] = 0U - a[i];
  }
  return multiply_with(isa, a, b, c, rows, inner, cols, true, wanted, a, b);
}

}  // namespace matcalc
