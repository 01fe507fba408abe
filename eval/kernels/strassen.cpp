// Large products by Strassen-Winograd recursion: each level splits the
// operands and the product into quadrants and forms the product from 7
// quadrant products instead of 8, at the price of 15 quadrant additions.
// Modulo 2^32 the integers are a commutative ring, so the result is exactly
// the plain product, bit for bit.
//
// Quadrants are views into the operands (a pointer and the row stride of
// the whole array), never copies: only the sums of quadrants that a product
// needs as an operand are written, into two temporaries per level, X for a
// sum of quadrants of a and Y for one of b. The additions are passes over
// memory, so the schedules below keep them few: the products that feed only
// one quadrant of the result are added to it by the leaf kernel itself
// (multiply_block with accumulate) instead of by a pass of their own. A
// level that writes its product makes 8 passes over operand quadrants and 4
// over product quadrants; one that adds to what the product holds (most
// quadrant products below the top) makes 7 of the latter and needs a third
// temporary for the sums that several quadrants share.
//
// One workspace per product holds the temporaries of every level, allocated
// once before the first quadrant is touched. A square product whose
// operands are given up (multiply_giving_up) needs none: its upper levels
// keep their temporaries in quadrants of the operands and the product that
// are spent or not yet written, and the quadrant products POOL_BELOW
// levels down take theirs from a pool of about 1/16 of a matrix. One that
// is added to what its destination holds (multiply_adding_giving_up) keeps
// none at all above the pool: its operands and its destination are turned
// in place into the sums it needs, and back where a caller needs them.
//
// The levels stop at leaves of at least half the plan's strassen_from,
// where the leaf product with the plan's form and method takes over. Rows
// and inner steps past a multiple of 2^levels, and columns past a multiple
// of 2^levels register tiles, are peeled off once at the top and finished
// with multiply_block.
//
// This file is compiled for the build's baseline like drivers.cpp: the
// vector work is all in the path's kernels.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "base/isa.h"
#include "base/result.h"
#include "eval/kernels/path.h"
#include "eval/kernels/tuning.h"

namespace matcalc {
namespace {

// A block of a row-major array: its first element and the array's row stride.
struct View {
  uint32_t* p;
  std::size_t ld;
};
struct ConstView {
  const uint32_t* p;
  std::size_t ld;
};

ConstView at(ConstView v, std::size_t row, std::size_t col) noexcept { return {v.p + row * v.ld + col, v.ld}; }
View at(View v, std::size_t row, std::size_t col) noexcept { return {v.p + row * v.ld + col, v.ld}; }
ConstView read(View v) noexcept { return {v.p, v.ld}; }

// What every level passes down unchanged.
struct Recursion {
  Isa isa;
  const PathKernels* pk;
  Tuning plan;          // resolved
  LeafScratch scratch;  // the leaves' buffer, taken once for the product
  // A contiguous workspace for the quadrant products of a product that
  // gives its operands up, where one fits: their temporaries are then
  // compact blocks, faster for the leaves than blocks of the operands' row
  // stride. null with pool_size 0: none.
  uint32_t* pool = nullptr;
  std::size_t pool_size = 0;  // elements
};

// Where a level's temporaries go: X, Y and, when the level adds to its
// destination, Z, then the deeper levels' workspace. Either a contiguous
// array (ld 0) laid out as workspace_size counts it, or, for a square
// product of side s, an s x s block of a larger array (row stride ld) whose
// quadrants hold X, Y and Z and, in the last one, the deeper levels' own s/2
// x s/2 block: a quadrant of the operands or the product that the schedule
// no longer needs can then serve a quadrant product as its workspace.
struct Workspace {
  uint32_t* p;
  std::size_t ld;
};

struct Temporaries {
  View x, y, z;  // h x q, q x w, h x w
  Workspace deeper;
};

Temporaries carve(Workspace ws, std::size_t h, std::size_t q, std::size_t w, bool accumulate) noexcept {
  if (ws.ld == 0) {
    uint32_t* const after = ws.p + h * q + q * w;
    return Temporaries{
        .x = {ws.p, q}, .y = {ws.p + h * q, w}, .z = {after, w}, .deeper = {accumulate ? after + h * w : after, 0}};
  }
  return Temporaries{.x = {ws.p, ws.ld},
                     .y = {ws.p + h, ws.ld},
                     .z = {ws.p + h * ws.ld, ws.ld},
                     .deeper = {ws.p + h * ws.ld + h, ws.ld}};
}

// Elements of workspace a product of m x k times k x n with `levels` levels
// takes, written or, with accumulate, added to its destination: X and Y of
// this level, with accumulate a third block Z, and after them the space of
// the quadrant products, which run one after another and (most of them)
// add to their destination.
std::size_t workspace_size(std::size_t m, std::size_t k, std::size_t n, int levels, bool accumulate) noexcept {
  if (levels == 0) return 0;
  const std::size_t h = m / 2, q = k / 2, w = n / 2;
  return h * q + q * w + (accumulate ? h * w : 0) + workspace_size(h, q, w, levels - 1, true);
}

void add_blocks(const Recursion& r, View out, ConstView x, ConstView y, std::size_t rows, std::size_t cols,
                bool subtract) noexcept {
  r.pk->add_block(out.p, out.ld, x.p, x.ld, y.p, y.ld, rows, cols, subtract);
}

// The quadrants of one level: h x q of a, q x w of b, h x w of c.
struct Quadrants {
  std::size_t h, q, w;
  ConstView a11, a12, a21, a22;
  ConstView b11, b12, b21, b22;
  View c11, c12, c21, c22;
};

Quadrants quadrants(ConstView a, ConstView b, View c, std::size_t m, std::size_t k, std::size_t n) noexcept {
  const std::size_t h = m / 2, q = k / 2, w = n / 2;
  return Quadrants{.h = h,
                   .q = q,
                   .w = w,
                   .a11 = a,
                   .a12 = at(a, 0, q),
                   .a21 = at(a, h, 0),
                   .a22 = at(a, h, q),
                   .b11 = b,
                   .b12 = at(b, 0, w),
                   .b21 = at(b, q, 0),
                   .b22 = at(b, q, w),
                   .c11 = c,
                   .c12 = at(c, 0, w),
                   .c21 = at(c, h, 0),
                   .c22 = at(c, h, w)};
}

int product(const Recursion& r, ConstView a, ConstView b, View c, std::size_t m, std::size_t k, std::size_t n,
            int levels, bool accumulate, Workspace ws) noexcept;

// Winograd's form of one level: with S1 = A21 + A22, S2 = S1 - A11,
// S3 = A11 - A21, S4 = A12 - S2, T1 = B12 - B11, T2 = B22 - T1,
// T3 = B22 - B12, T4 = T2 - B21 and the products P1 = A11 B11,
// P2 = A12 B21, P3 = S4 B22, P4 = A22 T4, P5 = S1 T1, P6 = S2 T2,
// P7 = S3 T3, and U2 = P1 + P6, U3 = U2 + P7:
//   C11 = P1 + P2, C12 = U2 + P5 + P3, C21 = U3 - P4, C22 = U3 + P5.
// P4 is added as A22 (-T4), -T4 = B21 - T2. The two schedules below differ
// in where the shared sums are kept.

// c = a * b: the quadrants of c hold the products until they are complete.
// 8 passes over quadrants of the operands, 4 over quadrants of the product.
int level_written(const Recursion& r, const Quadrants& z, int down, Workspace ws) noexcept {
  const std::size_t h = z.h, q = z.q, w = z.w;
  const Temporaries t = carve(ws, h, q, w, false);
  const View x = t.x;  // h x q: sums of quadrants of a
  const View y = t.y;  // q x w: sums of quadrants of b
  const Workspace deeper = t.deeper;
  int status = 0;
  add_blocks(r, x, z.a11, z.a21, h, q, true);                                                            // S3
  add_blocks(r, y, z.b22, z.b12, q, w, true);                                                            // T3
  if ((status = product(r, read(x), read(y), z.c21, h, q, w, down, false, deeper)) != 0) return status;  // P7
  add_blocks(r, x, z.a21, z.a22, h, q, false);                                                           // S1
  add_blocks(r, y, z.b12, z.b11, q, w, true);                                                            // T1
  if ((status = product(r, read(x), read(y), z.c22, h, q, w, down, false, deeper)) != 0) return status;  // P5
  add_blocks(r, x, read(x), z.a11, h, q, true);                                                          // S2
  add_blocks(r, y, z.b22, read(y), q, w, true);                                                          // T2
  if ((status = product(r, read(x), read(y), z.c12, h, q, w, down, false, deeper)) != 0) return status;  // P6
  if ((status = product(r, z.a11, z.b11, z.c11, h, q, w, down, false, deeper)) != 0) return status;      // P1
  add_blocks(r, z.c12, read(z.c12), read(z.c11), h, w, false);                                           // C12 = U2
  if ((status = product(r, z.a12, z.b21, z.c11, h, q, w, down, true, deeper)) != 0) return status;       // C11 done
  add_blocks(r, z.c21, read(z.c21), read(z.c12), h, w, false);                                           // C21 = U3
  add_blocks(r, z.c12, read(z.c12), read(z.c22), h, w, false);                                        // C12 = U2 + P5
  add_blocks(r, z.c22, read(z.c22), read(z.c21), h, w, false);                                        // C22 done
  add_blocks(r, x, z.a12, read(x), h, q, true);                                                       // S4
  if ((status = product(r, read(x), z.b22, z.c12, h, q, w, down, true, deeper)) != 0) return status;  // C12 done
  add_blocks(r, y, z.b21, read(y), q, w, true);                                                       // -T4
  return product(r, z.a22, read(y), z.c21, h, q, w, down, true, deeper);                              // C21 done
}

// c += a * b: c holds what it held before plus the products, so the sums
// shared by several quadrants (P1, U2, P7) are kept in a third block Z,
// and C22 starts as C22 - C12 so that adding C12 = C12 + U2 + P5 to it
// later adds U2 + P5. 8 passes over quadrants of the operands, 7 over
// quadrants of the product.
int level_added(const Recursion& r, const Quadrants& z, int down, Workspace ws) noexcept {
  const std::size_t h = z.h, q = z.q, w = z.w;
  const Temporaries t = carve(ws, h, q, w, true);
  const View x = t.x;  // h x q
  const View y = t.y;  // q x w
  const View s = t.z;  // h x w, the block Z
  const Workspace deeper = t.deeper;
  int status = 0;
  add_blocks(r, z.c22, read(z.c22), read(z.c12), h, w, true);
  if ((status = product(r, z.a11, z.b11, s, h, q, w, down, false, deeper)) != 0) return status;  // Z = P1
  add_blocks(r, z.c11, read(z.c11), read(s), h, w, false);
  if ((status = product(r, z.a12, z.b21, z.c11, h, q, w, down, true, deeper)) != 0) return status;      // C11 done
  add_blocks(r, x, z.a21, z.a22, h, q, false);                                                          // S1
  add_blocks(r, y, z.b12, z.b11, q, w, true);                                                           // T1
  if ((status = product(r, read(x), read(y), z.c12, h, q, w, down, true, deeper)) != 0) return status;  // + P5
  add_blocks(r, x, read(x), z.a11, h, q, true);                                                         // S2
  add_blocks(r, y, z.b22, read(y), q, w, true);                                                         // T2
  if ((status = product(r, read(x), read(y), s, h, q, w, down, true, deeper)) != 0) return status;      // Z = U2
  add_blocks(r, z.c12, read(z.c12), read(s), h, w, false);                                              // C12 + U2 + P5
  add_blocks(r, z.c22, read(z.c22), read(z.c12), h, w, false);
  add_blocks(r, x, z.a12, read(x), h, q, true);                                                       // S4
  if ((status = product(r, read(x), z.b22, z.c12, h, q, w, down, true, deeper)) != 0) return status;  // C12 done
  add_blocks(r, z.c21, read(z.c21), read(s), h, w, false);                                            // C21 + U2
  add_blocks(r, y, z.b21, read(y), q, w, true);                                                       // -T4
  if ((status = product(r, z.a22, read(y), z.c21, h, q, w, down, true, deeper)) != 0) return status;  // - P4
  add_blocks(r, x, z.a11, z.a21, h, q, true);                                                         // S3
  add_blocks(r, y, z.b22, z.b12, q, w, true);                                                         // T3
  if ((status = product(r, read(x), read(y), s, h, q, w, down, false, deeper)) != 0) return status;   // Z = P7
  add_blocks(r, z.c21, read(z.c21), read(s), h, w, false);                                            // C21 done
  add_blocks(r, z.c22, read(z.c22), read(s), h, w, false);                                            // C22 done
  return 0;
}

// c = a * b, or c += a * b with accumulate, for m, k and n multiples of
// 2^levels; ws is contiguous with workspace_size(m, k, n, levels,
// accumulate) elements or, with m == k == n, an m x m block.
int product(const Recursion& r, ConstView a, ConstView b, View c, std::size_t m, std::size_t k, std::size_t n,
            int levels, bool accumulate, Workspace ws) noexcept {
  if (levels == 0) {
    return multiply_leaf(r.isa, r.plan, a.p, a.ld, b.p, b.ld, c.p, c.ld, m, k, n, accumulate, r.scratch);
  }
  if (ws.ld != 0 && workspace_size(m, k, n, levels, accumulate) <= r.pool_size) ws = Workspace{r.pool, 0};
  const Quadrants z = quadrants(a, b, c, m, k, n);
  return accumulate ? level_added(r, z, levels - 1, ws) : level_written(r, z, levels - 1, ws);
}

int product_giving_up(const Recursion& r, View a, View b, View c, std::size_t s, int levels) noexcept;

// c = a * b for s x s blocks (s = 2h) whose operands are given up: the
// schedule of level_written, with the quadrants of a, b and c that are not
// needed any more as its temporaries, so that it takes no workspace. S3 and
// T3 go to C22 and C12 until P7 is made; S1, S2, S4 to A21 and T1, T2, -T4
// to B12 once those have served; P7 and P1, whose operands are then spent,
// give them up in turn; the other five quadrant products read their
// operands, P5 and P6 with C11 as their workspace (it is written last),
// those that add to the product with A11 (spent with P1). The same passes
// as level_written: 8 over quadrants of the operands, 4 over the product's.
int level_giving_up(const Recursion& r, View a, View b, View c, std::size_t h, int down) noexcept {
  const View a11 = a, a12 = at(a, 0, h), a21 = at(a, h, 0), a22 = at(a, h, h);
  const View b11 = b, b12 = at(b, 0, h), b21 = at(b, h, 0), b22 = at(b, h, h);
  const View c11 = c, c12 = at(c, 0, h), c21 = at(c, h, 0), c22 = at(c, h, h);
  const Workspace free_c11{c11.p, c11.ld};
  const Workspace free_a11{a11.p, a11.ld};
  const auto reads = [&](ConstView x, ConstView y, View out, bool accumulate, Workspace ws) {
    return product(r, x, y, out, h, h, h, down, accumulate, ws);
  };
  int status = 0;
  add_blocks(r, c22, read(a11), read(a21), h, h, true);                                  // S3
  add_blocks(r, c12, read(b22), read(b12), h, h, true);                                  // T3
  if ((status = product_giving_up(r, c22, c12, c21, h, down)) != 0) return status;       // P7
  add_blocks(r, a21, read(a21), read(a22), h, h, false);                                 // S1
  add_blocks(r, b12, read(b12), read(b11), h, h, true);                                  // T1
  if ((status = reads(read(a21), read(b12), c22, false, free_c11)) != 0) return status;  // P5
  add_blocks(r, a21, read(a21), read(a11), h, h, true);                                  // S2
  add_blocks(r, b12, read(b22), read(b12), h, h, true);                                  // T2
  if ((status = reads(read(a21), read(b12), c12, false, free_c11)) != 0) return status;  // P6
  if ((status = product_giving_up(r, a11, b11, c11, h, down)) != 0) return status;       // P1
  add_blocks(r, c12, read(c12), read(c11), h, h, false);                                 // C12 = U2
  if ((status = reads(read(a12), read(b21), c11, true, free_a11)) != 0) return status;   // C11 done
  add_blocks(r, c21, read(c21), read(c12), h, h, false);                                 // C21 = U3
  add_blocks(r, c12, read(c12), read(c22), h, h, false);                                 // C12 = U2 + P5
  add_blocks(r, c22, read(c22), read(c21), h, h, false);                                 // C22 done
  add_blocks(r, a21, read(a12), read(a21), h, h, true);                                  // S4
  if ((status = reads(read(a21), read(b22), c12, true, free_a11)) != 0) return status;   // C12 done
  add_blocks(r, b12, read(b21), read(b12), h, h, true);                                  // -T4
  return reads(read(a22), read(b12), c21, true, free_a11);                               // C21 done
}

// c = a * b for s x s blocks, s a multiple of 2^levels, whose operands are
// given up: their elements are left undefined.
int product_giving_up(const Recursion& r, View a, View b, View c, std::size_t s, int levels) noexcept {
  if (levels == 0) {
    return multiply_leaf(r.isa, r.plan, a.p, a.ld, b.p, b.ld, c.p, c.ld, s, s, s, false, r.scratch);
  }
  if (workspace_size(s, s, s, levels, false) <= r.pool_size) {
    return product(r, read(a), read(b), c, s, s, s, levels, false, Workspace{r.pool, 0});
  }
  return level_giving_up(r, a, b, c, s / 2, levels - 1);
}

// Which operands a level of the adding schedule below must leave as it
// found them: those its caller still needs. The rest are given up.
struct Keep {
  bool a, b;
};

int product_adding_in_place(const Recursion& r, View a, View b, View c, std::size_t s, int levels, Keep keep) noexcept;

// c += a * b for s x s blocks (s = 2h) without any temporary: the operands'
// quadrants are turned in place, one pass at a time, into the sums each
// quadrant product needs, and the product's quadrants are turned so that
// each quadrant product is added into one of them and reaches, once they
// are turned back, every quadrant it belongs to. In Winograd's terms (see
// level_written), with Q the product's quadrants on entry:
//   C11 = Q11 + P1 + P2,            C12 = Q12 + P1 + P6 + P5 + P3,
//   C21 = Q21 + P1 + P6 + P7 - P4,  C22 = Q22 + P1 + P6 + P7 + P5.
// A21 becomes S1, S2 and then S3 (S3 = A22 - S2), A12 becomes S4; B12
// becomes T1, T2 and then T3 (T3 = T2 - B11), B21 becomes -T4. 8 passes
// over quadrants of the operands and 7 over the product's: one fewer than
// level_written and the 4 that would add its product to c. 6 more over the
// operands where keep asks for them back. P2, P5 and P6 read operands
// the schedule turns further afterwards, so they keep theirs; the other
// four give theirs up unless this level keeps its own.
int level_adding_in_place(const Recursion& r, View a, View b, View c, std::size_t h, int down, Keep keep) noexcept {
  const View a11 = a, a12 = at(a, 0, h), a21 = at(a, h, 0), a22 = at(a, h, h);
  const View b11 = b, b12 = at(b, 0, h), b21 = at(b, h, 0), b22 = at(b, h, h);
  const View c11 = c, c12 = at(c, 0, h), c21 = at(c, h, 0), c22 = at(c, h, h);
  const auto pass = [&](View out, View x, View y, bool subtract) {
    add_blocks(r, out, read(x), read(y), h, h, subtract);
  };
  const auto add_product = [&](View x, View y, View out, Keep k) {
    return product_adding_in_place(r, x, y, out, h, down, k);
  };
  constexpr Keep both{true, true};
  int status = 0;
  if ((status = add_product(a12, b21, c11, both)) != 0) return status;  // + P2
  pass(a21, a21, a22, false);                                           // S1
  pass(b12, b12, b11, true);                                            // T1
  pass(c22, c22, c12, true);
  if ((status = add_product(a21, b12, c12, both)) != 0) return status;  // + P5
  pass(a21, a21, a11, true);                                            // S2
  pass(b12, b22, b12, true);                                            // T2
  pass(c21, c21, c12, true);
  if ((status = add_product(a21, b12, c12, both)) != 0) return status;  // + P6
  pass(a12, a12, a21, true);                                            // S4
  pass(a21, a22, a21, true);                                            // S3
  pass(b21, b21, b12, true);                                            // -T4
  pass(b12, b12, b11, true);                                            // T3
  pass(c22, c22, c21, true);
  if ((status = add_product(a21, b12, c21, keep)) != 0) return status;  // + P7
  pass(c12, c12, c11, true);
  if ((status = add_product(a11, b11, c11, keep)) != 0) return status;  // + P1
  pass(c12, c12, c11, false);
  pass(c21, c21, c12, false);
  if ((status = add_product(a12, b22, c12, keep)) != 0) return status;  // + P3
  pass(c22, c22, c21, false);
  if ((status = add_product(a22, b21, c21, keep)) != 0) return status;  // - P4
  if (keep.a) {
    pass(a12, a12, a22, false);  // S4 + A22 = S4 + S2 + S3
    pass(a12, a12, a21, true);   // A12
    pass(a21, a11, a21, true);   // A21 = A11 - S3
  }
  if (keep.b) {
    pass(b21, b21, b12, false);  // -T4 + T3
    pass(b21, b21, b11, false);  // B21 = -T4 + T2, T2 = T3 + B11
    pass(b12, b22, b12, true);   // B12 = B22 - T3
  }
  return 0;
}

// c += a * b for s x s blocks, s a multiple of 2^levels, whose operands
// are given up where keep does not ask for them. The leaves and the levels
// that fit the pool read their operands (product with accumulate); above
// them level_adding_in_place takes no temporary at all.
int product_adding_in_place(const Recursion& r, View a, View b, View c, std::size_t s, int levels, Keep keep) noexcept {
  if (levels == 0) return multiply_leaf(r.isa, r.plan, a.p, a.ld, b.p, b.ld, c.p, c.ld, s, s, s, true, r.scratch);
  if (workspace_size(s, s, s, levels, true) <= r.pool_size) {
    return product(r, read(a), read(b), c, s, s, s, levels, true, Workspace{r.pool, 0});
  }
  return level_adding_in_place(r, a, b, c, s / 2, levels - 1, keep);
}

// The quadrant products this many levels below a product that gives its
// operands up, and all below them, take their temporaries from the pool:
// about 1/16 of a matrix, where the levels above keep theirs in the
// operands. With the pool one level further up (1/4 of a matrix) the
// product runs as fast as with a whole workspace; without a pool its
// leaves, whose operands all have the whole array's row stride, go packed
// and it runs about 12 % slower on Zen 5 (bench/README.md, "Memory").
constexpr int POOL_BELOW = 2;

}  // namespace

int multiply_levels(Isa isa, const Tuning& resolved, int levels, const uint32_t* a, const uint32_t* b, uint32_t* c,
                    std::size_t rows, std::size_t inner, std::size_t cols, bool accumulate, uint32_t* a_own,
                    uint32_t* b_own) noexcept {
  Recursion r{.isa = isa, .pk = &kernels_of(isa), .plan = resolved, .scratch = {}};
  // The recursion covers the largest block whose sides are multiples of
  // 2^levels, and whose leaves are whole register tiles wide where the
  // product is that wide: a leaf's columns past its last whole tile would
  // go to the direct kernel, in every leaf, where peeled off here they are
  // one strip of whole tiles.
  const std::size_t step = std::size_t{1} << levels;
  const std::size_t nr = tiles_of(*r.pk, leaf_form(r.plan, rows >> levels, inner >> levels, cols >> levels)).nr;
  const std::size_t col_step = cols >= step * nr ? step * nr : step;
  const std::size_t m = rows / step * step, k = inner / step * step, n = cols / col_step * col_step;
  // The leaves share one buffer, sized for the largest of them (the
  // recursion's and the peeled strips) and taken first: whether a product
  // fits a limit on memory then does not depend on where between this and
  // the workspace the limit falls, so a limit that admits a product admits
  // it under every larger one. (Without the workspace the product is one
  // leaf, which takes a buffer of its own size.)
  std::size_t scratch_size = leaf_scratch_size(isa, r.plan, m >> levels, k >> levels, n >> levels);
  if (k < inner) scratch_size = std::max(scratch_size, leaf_scratch_size(isa, r.plan, m, inner - k, n));
  if (n < cols) scratch_size = std::max(scratch_size, leaf_scratch_size(isa, r.plan, m, inner, cols - n));
  if (m < rows) scratch_size = std::max(scratch_size, leaf_scratch_size(isa, r.plan, rows - m, inner, cols));
  const bool in_place = a_own != nullptr && b_own != nullptr && m == k && k == n;
  const std::size_t pool_size = in_place ? workspace_size(m >> POOL_BELOW, m >> POOL_BELOW, m >> POOL_BELOW,
                                                          std::max(levels - POOL_BELOW, 0), true)
                                         : 0;
  HeapArray<uint32_t> scratch;
  if (scratch_size + pool_size > 0) {
    scratch = allocate_array<uint32_t>(pool_size + scratch_size, false);
    if (!scratch) return FAILED;
    r.pool = scratch.get();
    r.pool_size = pool_size;
    if (scratch_size > 0) r.scratch = LeafScratch{scratch.get() + pool_size, scratch_size};
  }
  const auto leaf = [&](const uint32_t* a0, const uint32_t* b0, uint32_t* c0, std::size_t m0, std::size_t k0,
                        std::size_t n0, bool adding) {
    return multiply_leaf(isa, r.plan, a0, inner, b0, cols, c0, cols, m0, k0, n0, adding, r.scratch);
  };
  int status = 0;
  if (in_place) {
    // A square block of operands given up takes no workspace. The columns
    // past n (all rows of the block) and the rows past m (all columns) read
    // the block's operands, so they come first; the inner steps past k,
    // added to the block, read only what lies outside them.
    if (n < cols) status = leaf(a, b + n, c + n, m, inner, cols - n, accumulate);
    if (status == 0 && m < rows) status = leaf(a + m * inner, b, c + m * cols, rows - m, inner, cols, accumulate);
    if (status == 0) {
      const View block_a{a_own, inner}, block_b{b_own, cols}, block_c{c, cols};
      status = accumulate ? product_adding_in_place(r, block_a, block_b, block_c, m, levels, Keep{false, false})
                          : product_giving_up(r, block_a, block_b, block_c, m, levels);
    }
    if (status == 0 && k < inner) status = leaf(a + k, b + k * cols, c, m, inner - k, n, true);
    return status;
  }
  // Without a workspace the product goes without the levels, with the same
  // result.
  HeapArray<uint32_t> workspace = allocate_array<uint32_t>(workspace_size(m, k, n, levels, accumulate), false);
  if (!workspace) {
    scratch.reset();
    return multiply_leaf(isa, r.plan, a, inner, b, cols, c, cols, rows, inner, cols, accumulate, {});
  }

  status = product(r, ConstView{a, inner}, ConstView{b, cols}, View{c, cols}, m, k, n, levels, accumulate,
                   Workspace{workspace.get(), 0});
  workspace.reset();
  // The inner steps past k added to the block, then the columns past n
  // (all rows of the block) and the rows past m (all columns), written or
  // added as the block was.
  if (status == 0 && k < inner) status = leaf(a + k, b + k * cols, c, m, inner - k, n, true);
  if (status == 0 && n < cols) status = leaf(a, b + n, c + n, m, inner, cols - n, accumulate);
  if (status == 0 && m < rows) status = leaf(a + m * inner, b, c + m * cols, rows - m, inner, cols, accumulate);
  return status;
}

}  // namespace matcalc
