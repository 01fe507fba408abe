// What one instruction set provides to the drivers (drivers.cpp,
// strassen.cpp): kernels only, no tuning (eval/kernels/tuning.h). Each set's file
// (path_*.cpp) builds its constant table from the one algorithm
// (tiles.h). Internal to the kernels and their tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/isa.h"
#include "eval/kernels/tuning.h"

namespace matcalc {

// The largest mr * nr of any tile of any path, the size of the packed
// driver's scratch tile.
inline constexpr std::size_t MAX_TILE_ELEMENTS = 16 * 64;

// One form's register tile: a tile kernel computes an mr x nr block of the
// product. The mr x nr tile of c at c (row stride ldc) becomes the sum over
// p < kc of column p of an mr x kc block of a times row p of a kc x nr block
// of b; with accumulate it is added to what the tile holds instead.
//   tile:        the blocks straight from the operands: a(i, p) at
//                a[i * lda + p], b(p, j) at b[p * ldb + j].
//   tile_packed: packed panels: a(i, p) at ap[p * mr + i], b(p, j) at
//                bp[p * nr + j]; both 64-byte aligned.
// The Winograd form also reads its corrections over the same kc steps,
// r[i] for the tile's rows and s[j] for its columns (PathKernels'
// winograd_rows and winograd_columns); the plain form ignores r and s.
using TileFunction = void (*)(std::size_t kc, const uint32_t* a, std::size_t lda, const uint32_t* b, std::size_t ldb,
                              uint32_t* c, std::size_t ldc, bool accumulate, const uint32_t* r,
                              const uint32_t* s) noexcept;

// The most rows of any path's tile.
inline constexpr std::size_t MAX_TILE_ROWS = 8;

struct TileKernels {
  std::size_t mr;
  std::size_t nr;
  TileFunction tile;
  void (*tile_packed)(std::size_t kc, const uint32_t* ap, const uint32_t* bp, uint32_t* c, std::size_t ldc,
                      bool accumulate, const uint32_t* r, const uint32_t* s) noexcept;
  // tile for h < mr rows at short_tiles[h] (null for 0 and from mr on):
  // the rows below a leaf's whole tiles, which would otherwise each read
  // the strip of b under them again.
  std::array<TileFunction, MAX_TILE_ROWS> short_tiles;
};

struct PathKernels {
  TileKernels plain_tiles;
  TileKernels winograd_tiles;       // b as memory operands, for every row
  TileKernels winograd_held_tiles;  // each step's b loaded once, in registers
  // c = a * b, rows x inner times inner x cols, all at least 1, with row
  // strides lda, ldb and ldc; every element of c written once, none read.
  // With accumulate, c += a * b instead.
  void (*direct)(const uint32_t* a, std::size_t lda, const uint32_t* b, std::size_t ldb, uint32_t* c, std::size_t ldc,
                 std::size_t rows, std::size_t inner, std::size_t cols, bool accumulate) noexcept;
  // Same contract as add_on.
  void (*add)(uint32_t* acc, const uint32_t* term, std::size_t n, bool subtract) noexcept;
  // out = x + y, or x - y with subtract, over a rows x cols block, the
  // three with their own row strides. out may be x or y (with the same
  // stride) and must not overlap them otherwise.
  void (*add_block)(uint32_t* out, std::size_t ldo, const uint32_t* x, std::size_t ldx, const uint32_t* y,
                    std::size_t ldy, std::size_t rows, std::size_t cols, bool subtract) noexcept;
  // The packed driver's panels: the kc x nc block of b at b (row stride
  // ldb) into panels of nr columns, kc x nr each, and the mc x kc block of
  // a into panels of mr rows, kc x mr each, zero-padded; with s or r (not
  // null) their Winograd corrections, one per column or row of the panels
  // (0 for the padding).
  void (*pack_a)(const uint32_t* a, std::size_t lda, std::size_t mc, std::size_t kc, std::size_t mr, uint32_t* out,
                 uint32_t* r) noexcept;
  void (*pack_b)(const uint32_t* b, std::size_t ldb, std::size_t kc, std::size_t nc, std::size_t nr, uint32_t* out,
                 uint32_t* s) noexcept;
  // Winograd's corrections of a kc block straight from the operands: r[i]
  // = sum over pairs of a(i, 2q) * a(i, 2q + 1) for rows rows of a (row
  // stride lda), s[j] = sum over pairs of b(2q, j) * b(2q + 1, j) for cols
  // columns of b; an odd last step is left out of both.
  void (*winograd_rows)(const uint32_t* a, std::size_t lda, std::size_t rows, std::size_t kc, uint32_t* r) noexcept;
  void (*winograd_columns)(const uint32_t* b, std::size_t ldb, std::size_t kc, std::size_t cols, uint32_t* s) noexcept;
};

// A form's tiles (automatic is taken for direct).
inline const TileKernels& tiles_of(const PathKernels& pk, TileForm form) noexcept {
  switch (form) {
    case TileForm::winograd: return pk.winograd_tiles;
    case TileForm::winograd_held: return pk.winograd_held_tiles;
    case TileForm::plain:
    case TileForm::automatic: break;
  }
  return pk.plain_tiles;
}

// The table of isa; the portable one for a set this build has no kernels for.
const PathKernels& kernels_of(Isa isa) noexcept;

// The table of each set whose row (IMPLEMENTATIONS) has kernels, defined
// by its path_<set>.cpp.
template <Isa I>
const PathKernels& path_kernels() noexcept;

// This core's row on isa, resolved (resolve_tuning with nothing asked),
// and whether a record asks for nothing.
const Tuning& this_core_tuning(Isa isa) noexcept;
bool all_automatic(const Tuning& t) noexcept;

// rows * inner * cols < threshold, without overflow (rows * cols is the
// size of a product in memory, so it fits) and without a division: small
// products ask this on every call. Always true for a threshold of NEVER.
bool madds_below(std::size_t rows, std::size_t inner, std::size_t cols, std::size_t threshold) noexcept;

// The form and then the method a leaf of this shape runs under a resolved
// record (method automatic: by its thresholds, the form's tile and the row
// stride of b).
TileForm leaf_form(const Tuning& resolved, std::size_t rows, std::size_t inner, std::size_t cols) noexcept;
MultiplyMethod leaf_method(const Tuning& resolved, const TileKernels& tk, std::size_t rows, std::size_t inner,
                           std::size_t cols, std::size_t ldb) noexcept;

// A buffer the leaves of one product share (packed panels, or the tiled
// method's corrections), taken once before the product starts so that the
// product allocates nothing once it has begun; p null: none, each leaf that
// needs one takes its own from the heap.
struct LeafScratch {
  uint32_t* p = nullptr;
  std::size_t size = 0;  // elements
};

// The elements of a LeafScratch that serves every leaf of a rows x inner
// times inner x cols product, or of any part of it, under a resolved
// record: at most a few MB, bounded by the cache blocks; 0 when its method
// is direct, which takes none.
std::size_t leaf_scratch_size(Isa isa, const Tuning& resolved, std::size_t rows, std::size_t inner,
                              std::size_t cols) noexcept;

// The product of multiply_planned (a_own and b_own null) or of
// multiply_giving_up (a_own == a, b_own == b), written to c or, with
// accumulate, added to it (multiply_adding_giving_up), under a record
// already resolved for isa, with levels >= 1 Strassen-Winograd levels
// (strassen_levels): strassen.cpp, called by the plan's entry (plan.cpp).
int multiply_levels(Isa isa, const Tuning& resolved, int levels, const uint32_t* a, const uint32_t* b, uint32_t* c,
                    std::size_t rows, std::size_t inner, std::size_t cols, bool accumulate, uint32_t* a_own,
                    uint32_t* b_own) noexcept;

// multiply_block under a record already resolved for isa, with the leaves'
// buffer from scratch where it has room.
int multiply_leaf(Isa isa, const Tuning& resolved, const uint32_t* a, std::size_t lda, const uint32_t* b,
                  std::size_t ldb, uint32_t* c, std::size_t ldc, std::size_t rows, std::size_t inner, std::size_t cols,
                  bool accumulate, LeafScratch scratch) noexcept;

}  // namespace matcalc
