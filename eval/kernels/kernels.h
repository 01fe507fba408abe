// The arithmetic kernels behind multiply and add_into, one set per
// instruction set (base/isa.h).
//
// Every set computes in uint32_t, modulo 2^32, and gives bit-identical
// results: integer multiplication and addition are exact modulo 2^32 in any
// order (a commutative ring, where Winograd's inner product is exact too),
// so blocking, vector width and tile form change only the speed. The kernels
// are written once (eval/kernels/tiles.h) over a small vector type per
// instruction set, and the build compiles the sets its target has:
//   x86-64   portable, AVX2 and AVX-512. The binary is built for baseline
//            x86-64; the AVX2 and AVX-512 code lives in functions compiled
//            for those sets and is only entered after the processor has
//            been asked (this_paths(), base/cpu.h, once a process). How a
//            product is blocked and split is the core's tuning row
//            (eval/kernels/tuning.h).
//   aarch64  portable and NEON, which every aarch64 processor has.
//   others   portable C++.
//
// Matrices here are row-major arrays: element (i, j) of an r x c matrix is at
// p[i * c + j], or p[i * ld + j] where a row stride ld is passed. No function
// throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/cpu.h"
#include "base/isa.h"
#include "base/result.h"
#include "eval/kernels/tuning.h"

namespace matcalc {

// The instruction sets with kernels in this build, slowest first (the
// kernels column of IMPLEMENTATIONS); the best of them that the processor
// has is this_paths().kernels.
inline constexpr auto KERNEL_ISAS = isas_with<&Implementation::kernels>();

// c = a * b for a (rows x inner) and b (inner x cols), rows, inner and cols
// all at least 1, with the kernels of isa, one of KERNEL_ISAS that the
// processor supports, tuned by plan (eval/kernels/tuning.h; Tuning{}: all
// as this core's row says). Every element of c is written and no
// element of c is read before it has been written, so c may be
// uninitialised; c must not overlap a or b.
//
// The packed method takes one buffer from the heap per call, of at most a
// few MB whatever the size (4 * (mc * kc + kc * nc) bytes of the resolved
// blocks, and mc + nc words more in Winograd's form); the tiled method in
// Winograd's form one of 4 * (rows + cols) bytes. Products with
// Strassen-Winograd levels (strassen_levels) take one such buffer for all
// their leaves, before anything else, and one workspace besides, of at most
// 4 * (rows * inner + inner * cols) / 3 + rows * cols / 3 bytes (3 n^2 for
// n x n factors; 2 n^2 with one level); where the heap refuses the
// workspace they are computed without those levels. Returns 0, or FAILED (c
// partly written) when the heap refuses the leaves' buffer.
int multiply_planned(Isa isa, const uint32_t* a, const uint32_t* b, uint32_t* c, std::size_t rows, std::size_t inner,
                     std::size_t cols, const Tuning& plan) noexcept;

// multiply_planned for a caller that needs a and b no more: their elements
// are left undefined. Where the Strassen-Winograd levels cover a square
// block, its product takes no workspace: the quadrants of a and b that the
// schedule has used up, and those of c not yet written, hold the
// temporaries of its upper levels, and the levels from two below the top
// take theirs from one block of about rows * cols / 16 elements, taken with
// the leaves' buffer; those two are all it takes from the heap. Other
// shapes are computed as multiply_planned computes them.
int multiply_giving_up(Isa isa, uint32_t* a, uint32_t* b, uint32_t* c, std::size_t rows, std::size_t inner,
                       std::size_t cols, const Tuning& plan = Tuning{}) noexcept;

// c += a * b, or c -= a * b with subtract, for a caller that needs a and b
// no more: multiply_giving_up added to what c holds, where c must not
// overlap a or b. Where its levels cover a square block, that block takes
// no workspace and not even the pool's temporaries above the pool's
// levels: the quadrants of a and b are turned in place into the sums the
// quadrant products need, and those of c into sums that each quadrant
// product is added to once. Other shapes take multiply_planned's workspace
// and a quarter of c besides (rows * cols / 4 elements), in place of the
// whole product that a caller adding it to c would hold. Returns 0, or
// FAILED with c undefined when the heap refuses the leaves' buffer.
int multiply_adding_giving_up(Isa isa, uint32_t* a, uint32_t* b, uint32_t* c, std::size_t rows, std::size_t inner,
                              std::size_t cols, bool subtract, const Tuning& plan = Tuning{}) noexcept;

// The same on blocks of larger row-major arrays, without Strassen levels: a
// (rows x inner, row stride lda) times b (inner x cols, row stride ldb) into
// c (row stride ldc), or, with accumulate, added to what c holds. Without
// accumulate, c may be uninitialised as above. Strides are at least the
// row's width; c must not overlap a or b. Returns 0, or FAILED as above.
int multiply_block(Isa isa, const uint32_t* a, std::size_t lda, const uint32_t* b, std::size_t ldb, uint32_t* c,
                   std::size_t ldc, std::size_t rows, std::size_t inner, std::size_t cols, bool accumulate,
                   const Tuning& plan = Tuning{}) noexcept;

// acc[i] += term[i], or acc[i] -= term[i] with subtract, for i < n, with the
// kernels of isa, as for multiply_planned. acc and term are either the same
// array or do not overlap.
void add_on(Isa isa, uint32_t* acc, const uint32_t* term, std::size_t n, bool subtract) noexcept;

// multiply_planned (with Tuning{}) and add_on with this_paths().kernels. Products of fewer than
// KERNEL_VECTOR_FROM multiply-adds and sums of fewer elements run a plain
// loop here, inline, without asking the processor: for them the call is all
// the cost there is.
inline constexpr std::size_t KERNEL_VECTOR_FROM = 16;

// The small products' plain loop: c = a * b, or with accumulate c += a * b
// (c -= a * b with subtract).
inline void multiply_plain(const uint32_t* a, const uint32_t* b, uint32_t* c, std::size_t rows, std::size_t inner,
                           std::size_t cols, bool accumulate, bool subtract) noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) {
      uint32_t sum = 0;
      for (std::size_t p = 0; p < inner; ++p) sum += a[i * inner + p] * b[p * cols + j];
      uint32_t& out = c[i * cols + j];
      out = !accumulate ? sum : subtract ? out - sum : out + sum;
    }
  }
}

inline int multiply_arrays(const uint32_t* a, const uint32_t* b, uint32_t* c, std::size_t rows, std::size_t inner,
                           std::size_t cols) noexcept {
  if (inner >= KERNEL_VECTOR_FROM || rows * cols >= KERNEL_VECTOR_FROM / inner)
    return multiply_planned(this_paths().kernels, a, b, c, rows, inner, cols, Tuning{});
  multiply_plain(a, b, c, rows, inner, cols, false, false);
  return 0;
}

// multiply_arrays for operands given up, as multiply_giving_up.
inline int multiply_arrays_giving_up(uint32_t* a, uint32_t* b, uint32_t* c, std::size_t rows, std::size_t inner,
                                     std::size_t cols) noexcept {
  if (inner >= KERNEL_VECTOR_FROM || rows * cols >= KERNEL_VECTOR_FROM / inner)
    return multiply_giving_up(this_paths().kernels, a, b, c, rows, inner, cols);
  return multiply_arrays(a, b, c, rows, inner, cols);
}

// multiply_adding_giving_up with this_paths().kernels, and products of
// fewer than KERNEL_VECTOR_FROM multiply-adds by a plain loop, as above.
inline int multiply_arrays_adding(uint32_t* a, uint32_t* b, uint32_t* c, std::size_t rows, std::size_t inner,
                                  std::size_t cols, bool subtract) noexcept {
  if (inner >= KERNEL_VECTOR_FROM || rows * cols >= KERNEL_VECTOR_FROM / inner)
    return multiply_adding_giving_up(this_paths().kernels, a, b, c, rows, inner, cols, subtract);
  multiply_plain(a, b, c, rows, inner, cols, true, subtract);
  return 0;
}

inline void add_arrays(uint32_t* acc, const uint32_t* term, std::size_t n, bool subtract) noexcept {
  if (n >= KERNEL_VECTOR_FROM) {
    add_on(this_paths().kernels, acc, term, n, subtract);
  } else if (subtract) {
    for (std::size_t i = 0; i < n; ++i) acc[i] -= term[i];
  } else {
    for (std::size_t i = 0; i < n; ++i) acc[i] += term[i];
  }
}

}  // namespace matcalc
