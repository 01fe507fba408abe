// How a product is computed: one record of every choice that changes only
// the speed, never a bit of the result.
//
// Each field is a choice of its own unit, and AUTOMATIC (0, or the enums'
// automatic) means "as this core's row says". The program leaves every field
// automatic; tests and benchmarks fix some. The rows live in one table, one
// per core class (base/cpu.h) and instruction set, with a default row per set
// for cores the table does not know (eval/kernels/tuning_rows.cpp); where
// each row's figures come from is told in bench/README.md.
//
// A product resolves its record once: every automatic field of the caller's
// record takes the row's value, and the leaves (the whole product, or each
// block of a Strassen level) choose their form and method from the resolved
// thresholds by their own size. No function throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/cpu.h"
#include "base/isa.h"

namespace matcalc {

// A size or threshold left to the row.
inline constexpr std::size_t AUTOMATIC = 0;
// A threshold never reached.
inline constexpr std::size_t NEVER = SIZE_MAX;
// Below this many multiply-adds a leaf goes direct on every core and set:
// no row has a figure of its own for it (the Zen 3 sweep found none better
// throughout, bench/measurements/zen3-2027-01.md). A record may still fix
// its own.
inline constexpr std::size_t DIRECT_BELOW = 32768;

// How a leaf product runs through the operands; all give the same result.
enum class MultiplyMethod : int {
  automatic = 0,  // by direct_below and packed_from
  direct = 1,     // row by row straight from the operands: small products,
                  // and narrow ones (fewer rows or columns than one tile)
  tiled = 2,      // register tiles read straight from the operands, blocked
                  // for the caches; no buffer
  packed = 3,     // tiles of packed copies of operand panels: every access
                  // sequential, at the price of the copies
};

inline constexpr MultiplyMethod ALL_MULTIPLY_METHODS[] = {MultiplyMethod::direct, MultiplyMethod::tiled,
                                                          MultiplyMethod::packed};

// The inner product a register tile computes; both give the same result.
// The two Winograd tiles differ only in where each pair of b's rows is
// kept: read again for every row of the tile as memory operands of the
// additions (more rows fit the registers, and where a core's additions take
// a memory operand at no cost that is the faster loop), or loaded once a
// step into registers and shared by all of the tile's rows (fewer rows, but
// one load per register of b instead of one per row: where loads bind).
enum class TileForm : int {
  automatic = 0,      // by winograd_from and winograd_tile
  plain = 1,          // one multiply-add per element of a and b
  winograd = 2,       // Winograd's pairs: half the multiplies, an addition
                      // more; b read as memory operands for every row
  winograd_held = 3,  // Winograd's pairs, each step's b held in registers
};

inline constexpr TileForm ALL_TILE_FORMS[] = {TileForm::plain, TileForm::winograd, TileForm::winograd_held};

// Whether a form is one of Winograd's (and so reads the corrections).
constexpr bool is_winograd(TileForm form) noexcept {
  return form == TileForm::winograd || form == TileForm::winograd_held;
}

const char* multiply_method_name(MultiplyMethod method) noexcept;
const char* tile_form_name(TileForm form) noexcept;

// Multiply-adds are those of the plain product, rows * inner * cols, of the
// leaf in question; sides are counts of rows, columns or inner steps.
struct Tuning {
  // The method of every leaf; automatic: direct below direct_below
  // multiply-adds (automatic: DIRECT_BELOW), or where the leaf is narrower than one tile and smaller
  // than packed_from; packed from packed_from on; tiled between.
  MultiplyMethod method = MultiplyMethod::automatic;
  // The tile form of every leaf; automatic: Winograd's tile winograd_tile
  // (winograd or winograd_held) from winograd_from multiply-adds on (NEVER:
  // always plain), plain below.
  TileForm form = TileForm::automatic;
  std::size_t winograd_from = AUTOMATIC;  // multiply-adds
  TileForm winograd_tile = TileForm::automatic;
  std::size_t direct_below = AUTOMATIC;  // multiply-adds
  std::size_t packed_from = AUTOMATIC;   // multiply-adds
  // Strassen-Winograd levels: one for each halving of the smallest side of
  // the product that stays at least strassen_from (NEVER: no level), or,
  // where strassen_levels is not AUTOMATIC, that many levels as far as the
  // shape allows (each level halves every side, down to 1).
  std::size_t strassen_from = AUTOMATIC;    // a side
  std::size_t strassen_levels = AUTOMATIC;  // levels
  // Cache blocks of the tiled and packed methods: kc inner steps at a time,
  // mc rows of a and nc columns of b (rounded up to whole tiles).
  std::size_t kc = AUTOMATIC;  // inner steps
  std::size_t mc = AUTOMATIC;  // rows
  std::size_t nc = AUTOMATIC;  // columns

  bool operator==(const Tuning&) const = default;
};

// One row of the table: the tuning of a core class on an instruction set.
// Every field is concrete but method, form and direct_below, which stay
// automatic (direct_below: DIRECT_BELOW for every row); winograd_tile is one
// of Winograd's forms.
struct TuningRow {
  CoreClass core;
  Isa isa;
  Tuning tuning;
};

// Every row, the default rows (core unknown) among them.
std::span<const TuningRow> tuning_rows() noexcept;

// The row of core on isa, or isa's default row where the table has none
// (the portable default for an isa without kernels in this build).
const Tuning& tuning_row(CoreClass core, Isa isa) noexcept;

// wanted with every automatic field but method and form taken from the row
// of core (direct_below from DIRECT_BELOW) (this processor's, without core) on isa, and the blocks rounded
// to what the path's tiles need.
Tuning resolve_tuning(Isa isa, CoreClass core, const Tuning& wanted) noexcept;
Tuning resolve_tuning(Isa isa, const Tuning& wanted) noexcept;

// The Strassen-Winograd levels a product of this shape takes under a
// resolved record.
int strassen_levels(const Tuning& resolved, std::size_t rows, std::size_t inner, std::size_t cols) noexcept;

}  // namespace matcalc
