// Every kernel path this CPU supports, by every method, against plain
// reference loops, on shapes that reach each edge of the register tiles and
// cache blocks of that path, with values that wrap (INT32_MIN, INT32_MAX, -1
// and random words).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/cpu.h"
#include "eval/arith.h"
#include "eval/kernels/kernels.h"
#include "eval/kernels/path.h"
#include "tests/harness.h"

namespace matcalc {

void PrintTo(Isa path, std::ostream* out) { *out << isa_name(path); }

namespace {

constexpr uint32_t GUARD = 0xDEADBEEFU;
constexpr std::size_t GUARD_LEN = 64;

std::vector<uint32_t> random_words(std::size_t n, std::mt19937& gen) {
  static constexpr uint32_t SPECIAL[] = {0U, 1U, 0xFFFFFFFFU, 0x80000000U, 0x7FFFFFFFU, 0x80000001U};
  std::vector<uint32_t> v(n);
  for (auto& x : v) {
    const uint32_t r = static_cast<uint32_t>(gen());
    x = (r & 3U) == 0 ? SPECIAL[(r >> 2) % 6] : static_cast<uint32_t>(gen());
  }
  return v;
}

std::vector<uint32_t> reference_product(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, std::size_t m,
                                        std::size_t k, std::size_t n) {
  std::vector<uint32_t> c(m * n);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      uint32_t sum = 0;
      for (std::size_t p = 0; p < k; ++p) sum += a[i * k + p] * b[p * n + j];
      c[i * n + j] = sum;
    }
  }
  return c;
}

struct Shape {
  std::size_t m, k, n;
};

// The rows of the table for path, one of each distinct plan: every row's
// plan is checked, whatever core the tests run on.
std::vector<Tuning> rows_of(Isa path) {
  std::vector<Tuning> rows;
  for (const CoreClass core : ALL_CORE_CLASSES) {
    const Tuning& row = tuning_row(core, path);
    const bool seen = std::find(rows.begin(), rows.end(), row) != rows.end();
    if (!seen) rows.push_back(row);
  }
  return rows;
}

// The plans every product is checked with: the automatic one, the direct
// method (which has no tiles), each tiled method in each tile form, and
// the plan of every row of the path's table, as it is and with its
// Winograd tile from the first multiply-add on (a row's winograd_from is
// mostly past the sizes tested here, and its choice of tile must run too).
std::vector<Tuning> plans_to_check(Isa path) {
  std::vector<Tuning> plans = {Tuning{}, Tuning{.method = MultiplyMethod::direct}};
  for (const MultiplyMethod method : {MultiplyMethod::tiled, MultiplyMethod::packed}) {
    for (const TileForm form : ALL_TILE_FORMS) plans.push_back(Tuning{.method = method, .form = form});
  }
  for (const Tuning& row : rows_of(path)) {
    plans.push_back(row);
    Tuning winograd = row;
    winograd.winograd_from = 1;
    if (std::find(plans.begin(), plans.end(), winograd) == plans.end()) plans.push_back(winograd);
  }
  return plans;
}

std::string describe(Isa path, const Tuning& plan, const Shape& s) {
  std::ostringstream out;
  out << isa_name(path) << ", " << multiply_method_name(plan.method) << ", " << tile_form_name(plan.form) << ": ("
      << s.m << " x " << s.k << ") * (" << s.k << " x " << s.n << ")";
  if (plan.kc != AUTOMATIC) {
    out << ", row kc " << plan.kc << " mc " << plan.mc << " nc " << plan.nc << " winograd_from " << plan.winograd_from
        << " (" << tile_form_name(plan.winograd_tile) << ") packed_from " << plan.packed_from;
  }
  if (plan.strassen_levels != AUTOMATIC) out << ", Strassen levels asked " << plan.strassen_levels;
  if (plan.strassen_from != AUTOMATIC) out << ", Strassen from " << plan.strassen_from;
  return out.str();
}

// Multiplies on path by plan into a product buffer filled with GUARD (so a
// kernel that reads the product before writing it goes wrong), framed by
// guard words that must survive, and compares with want.
void check_plan(Isa path, const Shape& s, const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                const std::vector<uint32_t>& want, const Tuning& plan) {
  std::vector<uint32_t> c(s.m * s.n + 2 * GUARD_LEN, GUARD);
  uint32_t* out = c.data() + GUARD_LEN;
  ASSERT_EQ(multiply_planned(path, a.data(), b.data(), out, s.m, s.k, s.n, plan), 0) << describe(path, plan, s);
  std::size_t wrong = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (out[i] != want[i] && wrong++ == 0) first = i;
  }
  EXPECT_EQ(wrong, 0U) << describe(path, plan, s) << ", first wrong element at row " << first / s.n << " column "
                       << first % s.n;
  for (std::size_t i = 0; i < GUARD_LEN; ++i) {
    ASSERT_EQ(c[i], GUARD) << describe(path, plan, s) << ": wrote before the product";
    ASSERT_EQ(c[GUARD_LEN + want.size() + i], GUARD) << describe(path, plan, s) << ": wrote past the product";
  }
}

// check_plan by each plan of plans_to_check.
void check_product_of(Isa path, const Shape& s, const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  const std::vector<uint32_t> want = reference_product(a, b, s.m, s.k, s.n);
  for (const Tuning& plan : plans_to_check(path)) check_plan(path, s, a, b, want, plan);
}

void check_product(Isa path, const Shape& s, std::mt19937& gen) {
  check_product_of(path, s, random_words(s.m * s.k, gen), random_words(s.k * s.n, gen));
}

class KernelIsaTest : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    if (isa_supported(GetParam())) return;
    if (matcalc_test::isa_required(GetParam())) FAIL() << isa_name(GetParam()) << " required but not supported here";
    GTEST_SKIP() << isa_name(GetParam()) << " not supported here";
  }
  std::mt19937 gen_{12345};
};

// Small shapes: every size 1..70 in each dimension, the other two held at
// sizes that are not multiples of any vector width.
TEST_P(KernelIsaTest, ProductSweepsSmallSizes) {
  for (std::size_t s = 1; s <= 70; ++s) {
    for (const Shape& shape : {Shape{s, s, s}, Shape{s, 37, 50}, Shape{50, s, 37}, Shape{37, 50, s}}) {
      check_product(GetParam(), shape, gen_);
    }
  }
}

// Shapes around the path's own tiles (mr x nr, of each form) and the cache
// blocks (mc, kc, nc) of each row of its table: full and partial tiles, one
// and several blocks of each kind, a partial last block, and odd and even
// kc blocks, by each tiled method in each form under the row's blocks.
TEST_P(KernelIsaTest, ProductReachesEveryBlockEdge) {
  const PathKernels& pk = kernels_of(GetParam());
  std::vector<Tuning> blocks;
  for (const Tuning& row : rows_of(GetParam())) {
    if (std::none_of(blocks.begin(), blocks.end(),
                     [&](const Tuning& t) { return t.kc == row.kc && t.mc == row.mc && t.nc == row.nc; })) {
      blocks.push_back(row);
    }
  }
  for (const Tuning& row : blocks) {
    const Tuning resolved = resolve_tuning(GetParam(), row);
    const std::size_t kc = resolved.kc, mc = resolved.mc, nc = resolved.nc;
    for (const TileForm form : ALL_TILE_FORMS) {
      const std::size_t mr = tiles_of(pk, form).mr, nr = tiles_of(pk, form).nr;
      const std::vector<Shape> shapes = {
          {mr, 1, nr},
          {mr, 2, nr},
          {mr - 1, 300, nr},
          {mr + 1, 300, nr - 1},
          {mr, 301, nr + 1},
          {2 * mr + 1, 129, 3 * nr + 5},
          {mc - 1, 40, 2 * nr},
          {mc, 41, 2 * nr + 1},
          {mc + 1, 40, 2 * nr - 1},
          {2 * mc + mr - 1, 33, nr + 3},
          {mr + 3, kc - 1, nr},
          {mr + 3, kc, nr + 2},
          {mr + 3, kc + 1, nr - 3},
          {mr, 2 * kc + 7, 2 * nr},
          {mr, 3, nc - 1},
          {mr + 1, 3, nc},
          {mr, 4, nc + 1},
          {mr + 1, kc + 1, nc + nr + 1},
          {mc + 1, kc + 1, 2 * nr + 3},
      };
      for (const Shape& shape : shapes) {
        const std::vector<uint32_t> a = random_words(shape.m * shape.k, gen_);
        const std::vector<uint32_t> b = random_words(shape.k * shape.n, gen_);
        const std::vector<uint32_t> want = reference_product(a, b, shape.m, shape.k, shape.n);
        for (const MultiplyMethod method : {MultiplyMethod::tiled, MultiplyMethod::packed}) {
          Tuning plan = row;
          plan.method = method;
          plan.form = form;
          check_plan(GetParam(), shape, a, b, want, plan);
        }
      }
    }
  }
}

// Odd shapes: primes, k = 1, tall and skinny, wide and short, vectors.
TEST_P(KernelIsaTest, ProductOddShapes) {
  const std::vector<Shape> shapes = {
      {97, 101, 103}, {131, 257, 127}, {211, 1, 199}, {1, 1, 1},      {1, 5000, 1}, {5000, 1, 1},  {1, 1, 5000},
      {2000, 3, 70},  {3000, 64, 17},  {5, 64, 3000}, {2, 700, 1001}, {300, 7, 2},  {1, 300, 500},
  };
  for (const Shape& shape : shapes) check_product(GetParam(), shape, gen_);
}

// Operands of extreme words only, where every sum of Winograd's pairs
// wraps: each form's whole and partial tiles, odd and even k.
TEST_P(KernelIsaTest, ProductOfExtremeValues) {
  const PathKernels& pk = kernels_of(GetParam());
  const std::size_t kc = resolve_tuning(GetParam(), Tuning{}).kc;
  constexpr uint32_t MIN = 0x80000000U, MAX = 0x7FFFFFFFU, MINUS_ONE = 0xFFFFFFFFU;
  struct Fill {
    uint32_t a_even, a_odd, b_even, b_odd;  // by the parity of the inner index
  };
  const Fill fills[] = {{MIN, MIN, MIN, MIN},
                        {MAX, MAX, MAX, MAX},
                        {MIN, MAX, MAX, MIN},
                        {MAX, MINUS_ONE, MIN, MAX},
                        {MINUS_ONE, MIN, 1U, MAX}};
  for (const TileForm form : ALL_TILE_FORMS) {
    const std::size_t mr = tiles_of(pk, form).mr, nr = tiles_of(pk, form).nr;
    for (const Shape& shape :
         {Shape{mr, 1, nr}, Shape{2 * mr + 1, 7, nr + 1}, Shape{mr, kc + 1, 2 * nr}, Shape{mr + 2, 2 * kc, nr - 1}}) {
      for (const Fill& fill : fills) {
        std::vector<uint32_t> a(shape.m * shape.k), b(shape.k * shape.n);
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = (i % shape.k) % 2 == 0 ? fill.a_even : fill.a_odd;
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = (i / shape.n) % 2 == 0 ? fill.b_even : fill.b_odd;
        check_product_of(GetParam(), shape, a, b);
      }
    }
  }
}

// Blocks inside larger arrays: a, b and c each a window of a wider array
// (row strides past the block's width), the product written or, with
// accumulate, added to what c holds; the array around c's window is never
// touched.
TEST_P(KernelIsaTest, BlockProductWithStridesWritesOrAddsOnlyItsWindow) {
  const PathKernels& pk = kernels_of(GetParam());
  const Tuning resolved = resolve_tuning(GetParam(), Tuning{});
  const std::size_t mr = pk.plain_tiles.mr, nr = pk.plain_tiles.nr;
  const std::vector<Shape> shapes = {{1, 1, 1},
                                     {mr, 1, nr},
                                     {mr + 1, 3, 2 * nr - 1},
                                     {mr, 4, nr},
                                     {37, 50, 29},
                                     {resolved.mc + 1, resolved.kc + 1, nr + 3},
                                     {2, 700, 1001},
                                     {70, 2 * resolved.kc + 5, 3 * nr + 1}};
  constexpr std::size_t PAD = 7;
  for (const Shape& s : shapes) {
    const std::size_t lda = s.k + PAD, ldb = s.n + 2 * PAD, ldc = s.n + 3 * PAD;
    const std::vector<uint32_t> a = random_words(s.m * lda, gen_);
    const std::vector<uint32_t> b = random_words(s.k * ldb, gen_);
    std::vector<uint32_t> a_block(s.m * s.k), b_block(s.k * s.n);
    for (std::size_t i = 0; i < s.m; ++i) {
      for (std::size_t p = 0; p < s.k; ++p) a_block[i * s.k + p] = a[i * lda + p];
    }
    for (std::size_t p = 0; p < s.k; ++p) {
      for (std::size_t j = 0; j < s.n; ++j) b_block[p * s.n + j] = b[p * ldb + j];
    }
    const std::vector<uint32_t> product = reference_product(a_block, b_block, s.m, s.k, s.n);
    for (const bool accumulate : {false, true}) {
      for (const Tuning& plan : plans_to_check(GetParam())) {
        const std::vector<uint32_t> before = random_words(s.m * ldc, gen_);
        std::vector<uint32_t> want = before;
        for (std::size_t i = 0; i < s.m; ++i) {
          for (std::size_t j = 0; j < s.n; ++j) {
            want[i * ldc + j] = (accumulate ? before[i * ldc + j] : 0U) + product[i * s.n + j];
          }
        }
        std::vector<uint32_t> c = before;
        ASSERT_EQ(
            multiply_block(GetParam(), a.data(), lda, b.data(), ldb, c.data(), ldc, s.m, s.k, s.n, accumulate, plan),
            0);
        EXPECT_EQ(c, want) << describe(GetParam(), plan, s) << (accumulate ? ", accumulating" : ", writing");
      }
    }
  }
}

// acc (+/-)= term on lengths around every vector width, at every start
// alignment of a 64-byte line, with the words after the end untouched.
TEST_P(KernelIsaTest, AddAndSubtractEveryRemainder) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (const std::size_t n : {255U, 256U, 257U, 1000U, 1023U, 1024U, 1025U, 4099U}) lengths.push_back(n);
  for (const bool subtract : {false, true}) {
    for (const std::size_t n : lengths) {
      const std::size_t offset = n % 16;
      std::vector<uint32_t> acc = random_words(offset + n + GUARD_LEN, gen_);
      const std::vector<uint32_t> term = random_words(offset + n, gen_);
      std::vector<uint32_t> want = acc;
      for (std::size_t i = offset; i < offset + n; ++i) want[i] = subtract ? acc[i] - term[i] : acc[i] + term[i];
      add_on(GetParam(), acc.data() + offset, term.data() + offset, n, subtract);
      EXPECT_EQ(acc, want) << isa_name(GetParam()) << (subtract ? " subtract" : " add") << " n=" << n
                           << " offset=" << offset;
    }
  }
}

// x + x and x - x with the term being the result itself.
TEST_P(KernelIsaTest, AddAndSubtractInPlaceOnItself) {
  for (const std::size_t n : {1U, 15U, 16U, 17U, 100U}) {
    std::vector<uint32_t> x = random_words(n, gen_);
    std::vector<uint32_t> doubled = x;
    for (auto& v : doubled) v += v;
    add_on(GetParam(), x.data(), x.data(), n, false);
    EXPECT_EQ(x, doubled) << isa_name(GetParam()) << " n=" << n;
    add_on(GetParam(), x.data(), x.data(), n, true);
    EXPECT_EQ(x, std::vector<uint32_t>(n, 0U)) << isa_name(GetParam()) << " n=" << n;
  }
}

// pack_a against the layout the packed tiles read: panel i0 / mr holds
// a(i0 + i, p) at [p * mr + i], the rows past mc zero, and with r each
// row's Winograd correction (0 past mc). Every panel height any path packs,
// whatever its own tiles (on big-endian machines too, which pair the
// elements of 6-row panels in 64-bit words).
TEST_P(KernelIsaTest, PackAMatchesPanelLayout) {
  const PathKernels& pk = kernels_of(GetParam());
  for (const std::size_t mr : {1U, 2U, 3U, 4U, 5U, 6U, 7U, 8U, 12U, 16U}) {
    for (const std::size_t mc : {mr, 2 * mr + 1, 3 * mr - 1}) {
      for (const std::size_t kc : {1U, 2U, 7U, 33U}) {
        const std::size_t lda = kc + 5;
        const std::vector<uint32_t> a = random_words(mc * lda, gen_);
        const std::size_t panels = (mc + mr - 1) / mr;
        std::vector<uint32_t> out(panels * mr * kc, GUARD), r(panels * mr, GUARD);
        pk.pack_a(a.data(), lda, mc, kc, mr, out.data(), r.data());
        std::vector<uint32_t> want_out(out.size()), want_r(r.size(), 0);
        for (std::size_t i = 0; i < panels * mr; ++i) {
          for (std::size_t p = 0; p < kc; ++p) {
            want_out[(i / mr) * mr * kc + p * mr + i % mr] = i < mc ? a[i * lda + p] : 0;
          }
          for (std::size_t p = 0; i < mc && p + 1 < kc; p += 2) want_r[i] += a[i * lda + p] * a[i * lda + p + 1];
        }
        EXPECT_EQ(out, want_out) << isa_name(GetParam()) << " mr=" << mr << " mc=" << mc << " kc=" << kc;
        EXPECT_EQ(r, want_r) << isa_name(GetParam()) << " mr=" << mr << " mc=" << mc << " kc=" << kc;
      }
    }
  }
}

// out = x (+/-) y on blocks with three row strides: widths around every
// vector width, out apart from both terms or the same array as one of
// them; the words around out's block are never touched.
TEST_P(KernelIsaTest, AddBlockOfThreeStridesAgainstPlainLoop) {
  const PathKernels& pk = kernels_of(GetParam());
  enum class Out { apart, is_x, is_y };
  for (const Out where : {Out::apart, Out::is_x, Out::is_y}) {
    for (const bool subtract : {false, true}) {
      for (std::size_t cols = 1; cols <= 70; cols += (cols < 40 ? 1 : 7)) {
        const std::size_t rows = 1 + cols % 5;
        const std::size_t ldx = cols + 3, ldy = cols + 11;
        const std::size_t ldo = where == Out::is_x ? ldx : where == Out::is_y ? ldy : cols + 5;
        std::vector<uint32_t> x = random_words(rows * ldx, gen_);
        std::vector<uint32_t> y = random_words(rows * ldy, gen_);
        std::vector<uint32_t> apart = random_words(rows * ldo, gen_);
        std::vector<uint32_t>& out = where == Out::is_x ? x : where == Out::is_y ? y : apart;
        std::vector<uint32_t> want = out;
        for (std::size_t i = 0; i < rows; ++i) {
          for (std::size_t j = 0; j < cols; ++j) {
            const uint32_t xv = x[i * ldx + j], yv = y[i * ldy + j];
            want[i * ldo + j] = subtract ? xv - yv : xv + yv;
          }
        }
        pk.add_block(out.data(), ldo, x.data(), ldx, y.data(), ldy, rows, cols, subtract);
        EXPECT_EQ(out, want) << isa_name(GetParam()) << (subtract ? " subtract" : " add") << " rows=" << rows
                             << " cols=" << cols << " out=" << static_cast<int>(where);
      }
    }
  }
}

// Products by 1 to 4 levels of Strassen-Winograd, the leaves by each plan
// of plans_to_check, against the plain loop: even and odd sides (whose
// last rows, columns and inner steps are peeled off the recursion), sides
// just at 2^levels, k = 1 and sides too short for the levels asked, which
// then get as many as they allow; and one shape whose leaves at every
// level hold whole tiles of each form with ragged edges beside them.
TEST_P(KernelIsaTest, StrassenLevelsMatchPlainLoop) {
  const std::vector<Shape> shapes = {
      {8, 8, 8},    {16, 16, 16}, {24, 40, 32}, {17, 23, 19}, {45, 38, 51}, {64, 9, 33},      {31, 64, 8},
      {80, 80, 80}, {79, 77, 73}, {33, 1, 40},  {2, 50, 3},   {9, 13, 80},  {149, 115, 1243},
  };
  for (const Shape& s : shapes) {
    const std::vector<uint32_t> a = random_words(s.m * s.k, gen_);
    const std::vector<uint32_t> b = random_words(s.k * s.n, gen_);
    const std::vector<uint32_t> want = reference_product(a, b, s.m, s.k, s.n);
    for (const int levels : {1, 2, 3, 4}) {
      for (Tuning plan : plans_to_check(GetParam())) {
        plan.strassen_levels = static_cast<std::size_t>(levels);
        check_plan(GetParam(), s, a, b, want, plan);
      }
    }
  }
}

// v with GUARD_LEN guard words before and after it.
std::vector<uint32_t> framed(const std::vector<uint32_t>& v) {
  std::vector<uint32_t> f(v.size() + 2 * GUARD_LEN, GUARD);
  std::copy(v.begin(), v.end(), f.begin() + GUARD_LEN);
  return f;
}

// The guard words around each framed array are as framed left them.
void expect_frames_intact(std::initializer_list<const std::vector<uint32_t>*> arrays, const std::string& what) {
  for (const std::vector<uint32_t>* f : arrays) {
    for (std::size_t i = 0; i < GUARD_LEN; ++i) {
      ASSERT_EQ((*f)[i], GUARD) << what << ": wrote before an array";
      ASSERT_EQ((*f)[f->size() - 1 - i], GUARD) << what << ": wrote past one";
    }
  }
}

// The first element of got that differs from want (row and column of an
// n-column matrix), or nothing.
void expect_elements(const uint32_t* got, const std::vector<uint32_t>& want, std::size_t n, const std::string& what) {
  std::size_t wrong = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (got[i] != want[i] && wrong++ == 0) first = i;
  }
  EXPECT_EQ(wrong, 0U) << what << ", first wrong element at row " << first / n << " column " << first % n;
}

// multiply_giving_up on copies of a and b, each framed by guard words as
// the product is: the product must be right and nothing outside the three
// arrays touched, whatever happens to the operands' elements.
void check_giving_up(Isa path, const Shape& s, const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                     const std::vector<uint32_t>& want, const Tuning& plan) {
  std::vector<uint32_t> fa = framed(a), fb = framed(b), fc = framed(std::vector<uint32_t>(s.m * s.n, GUARD));
  uint32_t* out = fc.data() + GUARD_LEN;
  const std::string what = describe(path, plan, s) + ", operands given up";
  ASSERT_EQ(multiply_giving_up(path, fa.data() + GUARD_LEN, fb.data() + GUARD_LEN, out, s.m, s.k, s.n, plan), 0)
      << what;
  expect_elements(out, want, s.n, what);
  expect_frames_intact({&fa, &fb, &fc}, what);
}

// Operands given up: 1 to 4 levels, the leaves by each plan of
// plans_to_check. Square sides at a multiple of 2^levels and past one
// (whose last rows, columns and inner steps are peeled off, before and
// after the block that uses the operands as its temporaries), and shapes
// that are not square, which take the workspace as multiply_planned does.
TEST_P(KernelIsaTest, StrassenGivingUpOperandsMatchesPlainLoop) {
  const std::vector<Shape> shapes = {{16, 16, 16}, {48, 48, 48}, {64, 64, 64}, {67, 67, 67},
                                     {83, 83, 83}, {45, 38, 51}, {64, 32, 64}};
  for (const Shape& s : shapes) {
    const std::vector<uint32_t> a = random_words(s.m * s.k, gen_);
    const std::vector<uint32_t> b = random_words(s.k * s.n, gen_);
    const std::vector<uint32_t> want = reference_product(a, b, s.m, s.k, s.n);
    for (const int levels : {1, 2, 3, 4}) {
      for (Tuning plan : plans_to_check(GetParam())) {
        plan.strassen_levels = static_cast<std::size_t>(levels);
        check_giving_up(GetParam(), s, a, b, want, plan);
      }
    }
  }
}

// multiply_adding_giving_up on framed copies as check_giving_up, added to
// or subtracted from a c of random words: c must end as c0 +/- a b, and
// nothing outside the three arrays be touched.
void check_adding(Isa path, const Shape& s, const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                  const std::vector<uint32_t>& c0, const std::vector<uint32_t>& ab, bool subtract, const Tuning& plan) {
  std::vector<uint32_t> fa = framed(a), fb = framed(b), fc = framed(c0);
  uint32_t* out = fc.data() + GUARD_LEN;
  const std::string what = describe(path, plan, s) + (subtract ? ", c - a b" : ", c + a b");
  ASSERT_EQ(
      multiply_adding_giving_up(path, fa.data() + GUARD_LEN, fb.data() + GUARD_LEN, out, s.m, s.k, s.n, subtract, plan),
      0)
      << what;
  std::vector<uint32_t> want(c0.size());
  for (std::size_t i = 0; i < c0.size(); ++i) want[i] = subtract ? c0[i] - ab[i] : c0[i] + ab[i];
  expect_elements(out, want, s.n, what);
  expect_frames_intact({&fa, &fb, &fc}, what);
}

// A product added to its destination, operands given up: with no levels
// and with 1 to 4 (square blocks turn operands and destination in place;
// with 4, the levels under the top one also give back the operands that
// the top still needs), added and subtracted, the leaves by each plan of
// plans_to_check. Square sides at a multiple of 2^levels and past one,
// and shapes that are not square, which take a workspace.
TEST_P(KernelIsaTest, ProductAddedToDestinationMatchesPlainLoop) {
  const std::vector<Shape> shapes = {{16, 16, 16}, {48, 48, 48}, {64, 64, 64}, {67, 67, 67},
                                     {83, 83, 83}, {45, 38, 51}, {64, 32, 64}, {3, 5, 2}};
  for (const Shape& s : shapes) {
    const std::vector<uint32_t> a = random_words(s.m * s.k, gen_);
    const std::vector<uint32_t> b = random_words(s.k * s.n, gen_);
    const std::vector<uint32_t> c0 = random_words(s.m * s.n, gen_);
    const std::vector<uint32_t> ab = reference_product(a, b, s.m, s.k, s.n);
    for (const int levels : {0, 1, 2, 3, 4}) {
      for (Tuning plan : plans_to_check(GetParam())) {
        if (levels == 0) {
          plan.strassen_from = NEVER;
        } else {
          plan.strassen_levels = static_cast<std::size_t>(levels);
        }
        for (const bool subtract : {false, true}) check_adding(GetParam(), s, a, b, c0, ab, subtract, plan);
      }
    }
  }
}

// The automatic choice: no levels below the cut-off or with one dimension
// below it, one per halving of the smallest dimension that stays at or
// above it; a plan's cut-off or count replaces the row's.
TEST_P(KernelIsaTest, StrassenLevelsByCutOff) {
  for (const Tuning& row : rows_of(GetParam())) {
    const std::size_t from = row.strassen_from;
    ASSERT_GE(from, 64U) << "leaves this small cannot repay the additions";
    EXPECT_EQ(strassen_levels(row, from - 1, from - 1, from - 1), 0);
    EXPECT_EQ(strassen_levels(row, from, from, from), 1);
    EXPECT_EQ(strassen_levels(row, 2 * from - 1, 2 * from, 3 * from), 1);
    EXPECT_EQ(strassen_levels(row, 2 * from, 4 * from, 2 * from), 2);
    EXPECT_EQ(strassen_levels(row, 4 * from, 4 * from, from / 2), 0);
  }
  const Tuning resolved = resolve_tuning(GetParam(), Tuning{});
  Tuning never = resolved;
  never.strassen_from = NEVER;
  EXPECT_EQ(strassen_levels(never, 1U << 20, 1U << 20, 1U << 20), 0);
  EXPECT_EQ(strassen_levels(resolve_tuning(GetParam(), Tuning{.strassen_from = 50}), 100, 150, 200), 2);
  EXPECT_EQ(strassen_levels(resolve_tuning(GetParam(), Tuning{.strassen_levels = 3}), 5, 150, 200), 2);
}

// The automatic choice carried out: with the cut-off at 64, two levels on
// one mid-size shape of odd sides, the leaves by each plan of
// plans_to_check.
TEST_P(KernelIsaTest, StrassenAutomaticAboveCutOffMatchesPlainLoop) {
  const Shape s{150, 131, 263};
  const std::vector<uint32_t> a = random_words(s.m * s.k, gen_);
  const std::vector<uint32_t> b = random_words(s.k * s.n, gen_);
  const std::vector<uint32_t> want = reference_product(a, b, s.m, s.k, s.n);
  for (Tuning plan : plans_to_check(GetParam())) {
    plan.strassen_from = 64;
    ASSERT_EQ(strassen_levels(resolve_tuning(GetParam(), plan), s.m, s.k, s.n), 2);
    check_plan(GetParam(), s, a, b, want, plan);
  }
}

// A product narrower than a tile with a long inner dimension, in a wide
// b, as the column strip that the levels peel off: it goes packed, its
// panel padded; written and added, by each row.
TEST_P(KernelIsaTest, NarrowStripOfALargeProductMatchesPlainLoop) {
  const PathKernels& pk = kernels_of(GetParam());
  for (const std::size_t cols : {std::size_t{1}, pk.plain_tiles.nr / 2, pk.plain_tiles.nr - 1}) {
    const Shape s{40, 3001, cols};
    constexpr std::size_t WIDE = 301;
    const std::vector<uint32_t> a = random_words(s.m * s.k, gen_);
    const std::vector<uint32_t> b = random_words(s.k * WIDE, gen_);
    std::vector<uint32_t> b_block(s.k * s.n);
    for (std::size_t p = 0; p < s.k; ++p) {
      for (std::size_t j = 0; j < s.n; ++j) b_block[p * s.n + j] = b[p * WIDE + j];
    }
    const std::vector<uint32_t> product = reference_product(a, b_block, s.m, s.k, s.n);
    for (const Tuning& plan : rows_of(GetParam())) {
      for (const bool accumulate : {false, true}) {
        std::vector<uint32_t> c = random_words(s.m * WIDE, gen_);
        std::vector<uint32_t> want = c;
        for (std::size_t i = 0; i < s.m; ++i) {
          for (std::size_t j = 0; j < s.n; ++j) {
            want[i * WIDE + j] = (accumulate ? c[i * WIDE + j] : 0U) + product[i * s.n + j];
          }
        }
        ASSERT_EQ(leaf_method(resolve_tuning(GetParam(), plan), tiles_of(pk, leaf_form(plan, s.m, s.k, s.n)), s.m, s.k,
                              s.n, WIDE),
                  MultiplyMethod::packed);
        ASSERT_EQ(
            multiply_block(GetParam(), a.data(), s.k, b.data(), WIDE, c.data(), WIDE, s.m, s.k, s.n, accumulate, plan),
            0);
        EXPECT_EQ(c, want) << describe(GetParam(), plan, s) << (accumulate ? ", accumulating" : ", writing");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, KernelIsaTest, ::testing::ValuesIn(KERNEL_ISAS),
                         [](const ::testing::TestParamInfo<Isa>& param_info) {
                           return std::string(isa_name(param_info.param));
                         });

// multiply() hands the kernel an unzeroed product when there is an inner
// dimension, and returns zeros without one.
TEST(ArithMultiply, WritesEveryElementAndZerosWithoutInnerDimension) {
  std::mt19937 gen(7);
  const std::vector<uint32_t> av = random_words(70 * 90, gen);
  const std::vector<uint32_t> bv = random_words(90 * 130, gen);
  Matrix a{.data = allocate_array<int32_t>(av.size(), false), .cols = 90, .rows = 70};
  Matrix b{.data = allocate_array<int32_t>(bv.size(), false), .cols = 130, .rows = 90};
  for (std::size_t i = 0; i < av.size(); ++i) a.data[i] = static_cast<int32_t>(av[i]);
  for (std::size_t i = 0; i < bv.size(); ++i) b.data[i] = static_cast<int32_t>(bv[i]);
  Matrix c;
  ASSERT_EQ(multiply(a, b, c), 0);
  ASSERT_EQ(c.rows, 70);
  ASSERT_EQ(c.cols, 130);
  const std::vector<uint32_t> want = reference_product(av, bv, 70, 90, 130);
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(static_cast<uint32_t>(c.data[i]), want[i]) << i;

  const Matrix empty_left{.data = HeapArray<int32_t>(), .cols = 0, .rows = 3};
  const Matrix empty_right{.data = HeapArray<int32_t>(), .cols = 4, .rows = 0};
  Matrix zeros;
  ASSERT_EQ(multiply(empty_left, empty_right, zeros), 0);
  ASSERT_EQ(zeros.rows, 3);
  ASSERT_EQ(zeros.cols, 4);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(zeros.data[i], 0) << i;
}

}  // namespace
}  // namespace matcalc
