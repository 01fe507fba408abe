// The tuning table: one row per core class and instruction set, and a
// default row per set for every other core. What a product makes of a row
// is plan.cpp's.
// Where each row's figures come from (the machine, the date, the sweep or
// the reasoning) is told in bench/README.md, "Tuning rows"; bench_plan
// prints a new core's row in this syntax.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <span>

#include "base/cpu.h"
#include "base/isa.h"
#include "eval/kernels/path.h"
#include "eval/kernels/tuning.h"

namespace matcalc {
namespace {

constexpr std::size_t pow2(int exponent) { return std::size_t{1} << exponent; }

// The rows that other classes borrow, named once: a class whose figures
// are another's is written as that row, never as a copy of its figures.
// Zen 2 on AVX2, measured; Zen 1 and Intel's AVX2 cores borrow it.
constexpr Tuning ZEN2_AVX2{.winograd_from = 1,
                           .winograd_tile = TileForm::winograd,
                           .packed_from = pow2(27),
                           .strassen_from = 256,
                           .kc = 256,
                           .mc = 96,
                           .nc = 2048};
// Zen 3 on AVX2, measured; Zen 4 borrows it.
constexpr Tuning ZEN3_AVX2{.winograd_from = pow2(21),
                           .winograd_tile = TileForm::winograd,
                           .packed_from = pow2(21),
                           .strassen_from = 1024,
                           .kc = 1024,
                           .mc = 48,
                           .nc = 1024};

// One row a line pair: what bench_plan prints (a borrowed row: one line).
// clang-format off
constexpr TuningRow ROWS[] = {
    // Defaults, for cores the table does not know.
    {CoreClass::unknown, Isa::portable,
     Tuning{.winograd_from = 1, .winograd_tile = TileForm::winograd,
            .packed_from = pow2(18), .strassen_from = 256, .kc = 256, .mc = 128, .nc = 2048}},
    {CoreClass::unknown, Isa::neon,
     Tuning{.winograd_from = NEVER, .winograd_tile = TileForm::winograd,
            .packed_from = pow2(21), .strassen_from = 512, .kc = 256, .mc = 128, .nc = 1008}},
    {CoreClass::unknown, Isa::avx2,
     Tuning{.winograd_from = 1, .winograd_tile = TileForm::winograd,
            .packed_from = pow2(21), .strassen_from = 512, .kc = 1024, .mc = 48, .nc = 1024}},
    // Zen 5's first sweep, with the tile the most models favour.
    {CoreClass::unknown, Isa::avx512,
     Tuning{.winograd_from = pow2(28), .winograd_tile = TileForm::winograd,
            .packed_from = pow2(28), .strassen_from = 384, .kc = 1024, .mc = 48, .nc = 2048}},
    // AMD, measured.
    {CoreClass::zen2, Isa::avx2, ZEN2_AVX2},
    {CoreClass::zen3, Isa::avx2, ZEN3_AVX2},
    {CoreClass::zen5, Isa::avx2,
     Tuning{.winograd_from = pow2(28), .winograd_tile = TileForm::winograd,
            .packed_from = pow2(28), .strassen_from = 256, .kc = 1024, .mc = 96, .nc = 2048}},
    // Zen 5 on AVX-512: the held Winograd tile (bench/README.md, "Tiles at
    // the cap") and Winograd's form from 128^3 on, since its corrections
    // are vectors ("Corrections in the path's vectors"); the rest from the
    // sweep of "The Zen 5 sweep".
    {CoreClass::zen5, Isa::avx512,
     Tuning{.winograd_from = pow2(21), .winograd_tile = TileForm::winograd_held,
            .packed_from = pow2(28), .strassen_from = 384, .kc = 1024, .mc = 48, .nc = 2048}},
    // AMD, borrowed from the measured cores nearest them.
    {CoreClass::zen1, Isa::avx2, ZEN2_AVX2},
    {CoreClass::zen4, Isa::avx2, ZEN3_AVX2},
    // Zen 4 keeps the 6-row Winograd tile: the held one was measured only
    // on Zen 5, where it gained nothing on squares, and the znver4 model
    // puts the two compiled loops within 2 % of each other.
    {CoreClass::zen4, Isa::avx512,
     Tuning{.winograd_from = pow2(21), .winograd_tile = TileForm::winograd,
            .packed_from = pow2(21), .strassen_from = 1024, .kc = 1024, .mc = 48, .nc = 1024}},
    // Intel, reasoned from their published limits; the 6-row Winograd tile,
    // which llvm-mca's models of these cores favour (a model, not a
    // measurement: bench/README.md, "Tiles at the cap"). The AVX2 cores'
    // figures are Zen 2's.
    {CoreClass::intel_avx2, Isa::avx2, ZEN2_AVX2},
    {CoreClass::intel_avx512_server, Isa::avx512,
     Tuning{.winograd_from = 1, .winograd_tile = TileForm::winograd,
            .packed_from = pow2(27), .strassen_from = 512, .kc = 512, .mc = 96, .nc = 2048}},
};
// clang-format on

const Tuning* find_row(CoreClass core, Isa isa) noexcept {
  const auto* row = std::find_if(std::begin(ROWS), std::end(ROWS),
                                 [&](const TuningRow& r) { return r.core == core && r.isa == isa; });
  return row == std::end(ROWS) ? nullptr : &row->tuning;
}

}  // namespace

std::span<const TuningRow> tuning_rows() noexcept { return ROWS; }

const Tuning& tuning_row(CoreClass core, Isa isa) noexcept {
  // A set without kernels here runs the portable ones, and so their row.
  if (&kernels_of(isa) == &path_kernels<Isa::portable>()) isa = Isa::portable;
  if (const Tuning* row = find_row(core, isa)) return *row;
  if (const Tuning* row = find_row(CoreClass::unknown, isa)) return *row;
  return *find_row(CoreClass::unknown, Isa::portable);
}

}  // namespace matcalc
