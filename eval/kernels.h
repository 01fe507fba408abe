// The arithmetic kernels behind multiply and add_into, one set per
// instruction set (base/isa.h).
//
// Every set computes in uint32_t, modulo 2^32, and gives bit-identical
// results: integer multiplication and addition are exact modulo 2^32 in any
// order (a commutative ring, where Winograd's inner product is exact too),
// so blocking, vector width and tile form change only the speed. The kernels
// are written once (eval/kernels/algorithm.h) over a small vector type per
// instruction set, and the build compiles the sets its target has:
//   x86-64   portable, AVX2 and AVX-512. The binary is built for baseline
//            x86-64; the AVX2 and AVX-512 code lives in functions compiled
//            for those sets and is only entered after the processor has
//            been asked (isa_supported, on every call: there is no dispatch
//            state to set up or keep).
//   aarch64  portable and NEON, which every aarch64 processor has.
//   others   portable C++.
//
// Matrices here are row-major arrays: element (i, j) of an r x c matrix is at
// p[i * c + j], or p[i * ld + j] where a row stride ld is passed. No function
// throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/isa.h"
#include "base/result.h"

namespace matcalc {

// The instruction sets with kernels in this build, slowest first; run the
// best of them that the processor has (best_kernel_isa).
#if defined(MATCALC_X86_64)
inline constexpr Isa KERNEL_ISAS[] = {Isa::portable, Isa::avx2, Isa::avx512};
#elif defined(MATCALC_NEON)
inline constexpr Isa KERNEL_ISAS[] = {Isa::portable, Isa::neon};
#else
inline constexpr Isa KERNEL_ISAS[] = {Isa::portable};
#endif

inline Isa best_kernel_isa() noexcept { return best_isa(KERNEL_ISAS); }

// How a product is computed; all give the same result.
enum class MultiplyMethod : int {
  automatic = 0,  // by shape and size, as below
  direct = 1,     // row by row straight from the operands: small products,
                  // and narrow ones (fewer rows or columns than one tile)
  tiled = 2,      // register tiles read straight from the operands, blocked
                  // for the caches; no buffer. Mid-size products
  packed = 3,     // tiles of packed copies of operand panels: large products,
                  // where the copies keep every access sequential
};

inline constexpr MultiplyMethod ALL_MULTIPLY_METHODS[] = {MultiplyMethod::direct, MultiplyMethod::tiled,
                                                          MultiplyMethod::packed};

const char* multiply_method_name(MultiplyMethod method) noexcept;

// The inner product a register tile computes; both give the same result.
enum class TileForm : int {
  automatic = 0,  // the path's own choice (PathKernels::form)
  direct = 1,     // one multiply-add per element of a and b
  winograd = 2,   // Winograd's pairs: half the multiplies, an addition more
};

inline constexpr TileForm ALL_TILE_FORMS[] = {TileForm::direct, TileForm::winograd};

const char* tile_form_name(TileForm form) noexcept;

// How a product is computed: a choice made by shape and size unless a
// caller (a test or a benchmark) fixes it. Every plan gives the same result.
struct MultiplyPlan {
  MultiplyMethod method = MultiplyMethod::automatic;  // of every leaf product
  TileForm form = TileForm::automatic;                // of the tiles
  int strassen_levels = -1;                           // recursion levels; -1: by the path's cut-off
  std::size_t strassen_from = 0;                      // that cut-off; 0: PathKernels::strassen_from
};

// The Strassen-Winograd levels multiply_planned takes for a product of this
// shape on isa: plan.strassen_levels where the shape allows (each level
// halves every dimension, down to 1), 0 for none, or with -1 one level for
// each halving of the smallest dimension that stays at least the cut-off.
int strassen_levels(Isa isa, std::size_t rows, std::size_t inner, std::size_t cols, const MultiplyPlan& plan) noexcept;

// c = a * b for a (rows x inner) and b (inner x cols), rows, inner and cols
// all at least 1, with the kernels of isa, one of KERNEL_ISAS that the
// processor supports. Every element
// of c is written and no element of c is read before it has been written, so
// c may be uninitialised; c must not overlap a or b.
//
// The packed method takes one buffer from the heap per call, of at most a
// few MB whatever the size (4 * (mc * kc + kc * nc) bytes of the path's
// blocks, and mc + nc words more in Winograd's form); the tiled method in
// Winograd's form one of 4 * (rows + cols) bytes. Returns 0, or FAILED (c
// partly written) when the heap refuses it. Products with Strassen-Winograd
// levels (strassen_levels) take one workspace besides, of at most 4 *
// (rows * inner + inner * cols) / 3 + rows * cols / 3 bytes (3 n^2 for n x n
// factors; 2 n^2 with one level); where the heap refuses it they are
// computed without those levels.
int multiply_on(Isa isa, const uint32_t* a, const uint32_t* b, uint32_t* c, std::size_t rows, std::size_t inner,
                std::size_t cols, MultiplyMethod method = MultiplyMethod::automatic) noexcept;
int multiply_planned(Isa isa, const uint32_t* a, const uint32_t* b, uint32_t* c, std::size_t rows, std::size_t inner,
                     std::size_t cols, const MultiplyPlan& plan) noexcept;

// The same on blocks of larger row-major arrays: a (rows x inner, row
// stride lda) times b (inner x cols, row stride ldb) into c (row stride
// ldc), or, with accumulate, added to what c holds. Without accumulate, c
// may be uninitialised as above. Strides are at least the row's width; c
// must not overlap a or b. Returns 0, or FAILED as above.
int multiply_block(Isa isa, const uint32_t* a, std::size_t lda, const uint32_t* b, std::size_t ldb, uint32_t* c,
                   std::size_t ldc, std::size_t rows, std::size_t inner, std::size_t cols, bool accumulate,
                   MultiplyMethod method = MultiplyMethod::automatic, TileForm form = TileForm::automatic) noexcept;

// acc[i] += term[i], or acc[i] -= term[i] with subtract, for i < n, with the
// kernels of isa, as for multiply_on. acc and term are either the same
// array or do not overlap.
void add_on(Isa isa, uint32_t* acc, const uint32_t* term, std::size_t n, bool subtract) noexcept;

// multiply_on and add_on with best_kernel_isa. Products of fewer than
// KERNEL_VECTOR_FROM multiply-adds and sums of fewer elements run a plain
// loop here, inline, without asking the processor: for them the call is all
// the cost there is.
inline constexpr std::size_t KERNEL_VECTOR_FROM = 16;

inline int multiply_arrays(const uint32_t* a, const uint32_t* b, uint32_t* c, std::size_t rows, std::size_t inner,
                           std::size_t cols) noexcept {
  if (inner >= KERNEL_VECTOR_FROM || rows * cols >= KERNEL_VECTOR_FROM / inner)
    return multiply_on(best_kernel_isa(), a, b, c, rows, inner, cols);
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) {
      uint32_t sum = 0;
      for (std::size_t p = 0; p < inner; ++p) sum += a[i * inner + p] * b[p * cols + j];
      c[i * cols + j] = sum;
    }
  }
  return 0;
}

inline void add_arrays(uint32_t* acc, const uint32_t* term, std::size_t n, bool subtract) noexcept {
  if (n >= KERNEL_VECTOR_FROM) {
    add_on(best_kernel_isa(), acc, term, n, subtract);
  } else if (subtract) {
    for (std::size_t i = 0; i < n; ++i) acc[i] -= term[i];
  } else {
    for (std::size_t i = 0; i < n; ++i) acc[i] += term[i];
  }
}

// What one set provides, for the drivers in eval/kernels/dispatch.cpp;
// each set's file (eval/kernels/path_*.cpp) builds its constant table
// from the one algorithm.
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
// r[i] for the tile's rows and s[j] for its columns (winograd_rows and
// winograd_columns); the direct form ignores r and s.
struct TileKernels {
  std::size_t mr;
  std::size_t nr;
  void (*tile)(std::size_t kc, const uint32_t* a, std::size_t lda, const uint32_t* b, std::size_t ldb, uint32_t* c,
               std::size_t ldc, bool accumulate, const uint32_t* r, const uint32_t* s) noexcept;
  void (*tile_packed)(std::size_t kc, const uint32_t* ap, const uint32_t* bp, uint32_t* c, std::size_t ldc,
                      bool accumulate, const uint32_t* r, const uint32_t* s) noexcept;
};

struct PathKernels {
  // Both forms' tiles, and the one the path runs when asked for none.
  TileKernels direct_tiles;
  TileKernels winograd_tiles;
  TileForm form;
  // Cache blocks: kc steps of the inner dimension at a time, mc rows of a
  // and nc columns of b. mc is a multiple of both forms' mr and nc of their nr.
  std::size_t kc;
  std::size_t mc;
  std::size_t nc;
  // The automatic method: direct below direct_below multiply-adds (rows *
  // inner * cols) or with rows < mr or cols < nr of the form's tile, packed
  // from packed_from on, tiled between.
  std::size_t direct_below;
  std::size_t packed_from;
  // Strassen-Winograd levels (eval/kernels/strassen.cpp): one level for
  // each halving of the smallest of rows, inner and cols that stays at
  // least strassen_from, so that the leaf products are at least half of it.
  std::size_t strassen_from;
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
};

// The form a product on pk runs for a caller's wanted one (automatic: the
// path's own), and that form's tiles.
inline TileForm form_on(const PathKernels& pk, TileForm wanted) noexcept {
  return wanted == TileForm::automatic ? pk.form : wanted;
}
inline const TileKernels& tiles_of(const PathKernels& pk, TileForm wanted) noexcept {
  return form_on(pk, wanted) == TileForm::winograd ? pk.winograd_tiles : pk.direct_tiles;
}

// The table of isa; the portable one for a set this build has no kernels for.
const PathKernels& kernels_of(Isa isa) noexcept;

const PathKernels& portable_kernels() noexcept;
#if defined(MATCALC_X86_64)
const PathKernels& avx2_kernels() noexcept;
const PathKernels& avx512_kernels() noexcept;
#elif defined(MATCALC_NEON)
const PathKernels& neon_kernels() noexcept;
#endif

}  // namespace matcalc
