// Each instruction set's lane vocabulary (base/simd/<set>.h) against plain
// loops over the same lanes: the operations every vocabulary has, on values
// that show a swapped operand, a signed operation where the lanes wrap
// around, or a lane out of its place; and the partial loads and stores,
// which give 0 in the lanes from n on and leave those lanes of memory as
// they were. The subsystems' own suites run the same operations inside
// their algorithms; here each one is checked alone, also those no
// subsystem calls yet.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/isa.h"
#include "base/simd/avx2.h"
#include "base/simd/avx512.h"
#include "base/simd/neon.h"
#include "base/simd/portable.h"
#include "base/simd/sse2.h"
#include "base/target.h"
#include "tests/harness.h"

// The largest vocabulary's lanes, and the operations lanes_of writes.
constexpr std::size_t MAX_LANES = 16;
constexpr std::size_t LANE_OPERATIONS = 10;

namespace portable_lanes {
namespace {
#include "tests/simd_lanes.h"
}  // namespace
}  // namespace portable_lanes

#if defined(MATCALC_X86_64)
namespace sse2_lanes {
namespace {
#include "tests/simd_lanes.h"
}  // namespace
}  // namespace sse2_lanes

namespace avx2_lanes {
namespace {
MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX2)
#include "tests/simd_lanes.h"
MATCALC_TARGET_END
}  // namespace
}  // namespace avx2_lanes

// GCC 12 reports the undefined operand of _mm512_andnot_si512's masked
// builtin as used uninitialised, where and_not is inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
namespace avx512_lanes {
namespace {
MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX512)
#include "tests/simd_lanes.h"
MATCALC_TARGET_END
}  // namespace
}  // namespace avx512_lanes
#pragma GCC diagnostic pop
#endif

#if defined(MATCALC_NEON)
namespace neon_lanes {
namespace {
#include "tests/simd_lanes.h"
}  // namespace
}  // namespace neon_lanes
#endif

namespace {

using matcalc::Isa;

struct Vocabulary {
  Isa isa;
  std::size_t lanes;
  bool partial;  // has load_first and store_first
  void (*run)(const uint32_t*, const uint32_t*, const uint32_t*, uint32_t*, uint32_t*) noexcept;
};

const Vocabulary VOCABULARIES[] = {
    {Isa::portable, 4, true, portable_lanes::lanes_of<matcalc::simd::Portable>},
#if defined(MATCALC_X86_64)
    {Isa::sse2, 4, false, sse2_lanes::lanes_of<matcalc::simd::Sse2>},
    {Isa::avx2, 8, true, avx2_lanes::lanes_of<matcalc::simd::Avx2>},
    {Isa::avx512, 16, true, avx512_lanes::lanes_of<matcalc::simd::Avx512>},
#endif
#if defined(MATCALC_NEON)
    {Isa::neon, 4, true, neon_lanes::lanes_of<matcalc::simd::Neon>},
#endif
};

// Lane i of x, y and z: the ends of both ranges, the top bit alone, values
// whose products wrap around, and each lane unlike the others.
constexpr uint32_t X[MAX_LANES] = {0, 1,          0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 123456789,  0xDEADBEEF, 65536,
                                   3, 0x0F0F0F0F, 100000,     0xFFFF0000, 7,          0x12345678, 0xC0000000, 46341};
constexpr uint32_t Y[MAX_LANES] = {5,      0xFFFFFFFF, 0xFFFFFFFF, 2,          0x80000000, 987654321,
                                   0xFFFF, 65536,      0xAAAAAAAA, 0xF0F0F0F0, 100000,     0x0000FFFF,
                                   0,      0x9ABCDEF0, 3,          46341};
constexpr uint32_t Z[MAX_LANES] = {9, 0x80000000, 1, 0xFFFFFFFF, 0, 42, 17, 0x7FFFFFFF, 11, 0, 1, 2, 3, 4, 5, 6};

uint32_t expected(std::size_t op, std::size_t i) {
  const uint32_t x = X[i], y = Y[i], z = Z[i];
  switch (op) {
    case 0: return x + y;
    case 1: return x - y;
    case 2: return x * y;
    case 3: return z + x * y;
    case 4: return x & y;
    case 5: return x | y;
    case 6: return x ^ y;
    case 7: return ~x & y;
    case 8: return X[1];
    default: return 0;
  }
}

const char* const OPERATION_NAMES[LANE_OPERATIONS] = {"add",    "sub",     "mul",     "mul_add",   "bit_and",
                                                      "bit_or", "bit_xor", "and_not", "broadcast", "zero"};

class Lanes : public ::testing::TestWithParam<Vocabulary> {
 protected:
  void SetUp() override {
    const Isa isa = GetParam().isa;
    if (!matcalc::isa_supported(isa)) {
      if (matcalc_test::isa_required(isa)) FAIL() << matcalc::isa_name(isa) << " required but not supported here";
      GTEST_SKIP() << matcalc::isa_name(isa) << " not supported here";
    }
  }
};

TEST_P(Lanes, EachOperationIsThePlainLoops) {
  const Vocabulary& v = GetParam();
  std::vector<uint32_t> out(LANE_OPERATIONS * MAX_LANES, 0xA5A5A5A5);
  std::vector<uint32_t> partial(2 * MAX_LANES * MAX_LANES, 0);
  v.run(X, Y, Z, out.data(), partial.data());
  for (std::size_t op = 0; op < LANE_OPERATIONS; ++op) {
    for (std::size_t i = 0; i < v.lanes; ++i)
      EXPECT_EQ(out[op * v.lanes + i], expected(op, i)) << OPERATION_NAMES[op] << ", lane " << i;
  }
  // Nothing written past the register.
  for (std::size_t k = LANE_OPERATIONS * v.lanes; k < out.size(); ++k) ASSERT_EQ(out[k], 0xA5A5A5A5) << k;
}

// Over the vocabularies with partial loads and stores (SSE2's has none: no
// path of the set needs them).
class PartialLanes : public Lanes {};

TEST_P(PartialLanes, TouchOnlyTheFirstLanes) {
  const Vocabulary& v = GetParam();
  std::vector<uint32_t> partial(2 * MAX_LANES * MAX_LANES, 0xFFFFFFFF);
  std::vector<uint32_t> out(LANE_OPERATIONS * MAX_LANES);
  v.run(X, Y, Z, out.data(), partial.data());
  for (std::size_t n = 0; n < v.lanes; ++n) {
    const uint32_t* loaded = partial.data() + 2 * v.lanes * n;
    const uint32_t* stored = loaded + v.lanes;
    for (std::size_t i = 0; i < v.lanes; ++i) {
      EXPECT_EQ(loaded[i], i < n ? X[i] : 0) << "load_first, n " << n << ", lane " << i;
      EXPECT_EQ(stored[i], i < n ? X[i] : 0xFFFFFFFF) << "store_first, n " << n << ", lane " << i;
    }
  }
}

std::string set_name(const ::testing::TestParamInfo<Vocabulary>& set) { return matcalc::isa_name(set.param.isa); }

std::vector<Vocabulary> with_partial() {
  std::vector<Vocabulary> sets;
  for (const Vocabulary& v : VOCABULARIES) {
    if (v.partial) sets.push_back(v);
  }
  return sets;
}

INSTANTIATE_TEST_SUITE_P(Sets, Lanes, ::testing::ValuesIn(VOCABULARIES), set_name);
INSTANTIATE_TEST_SUITE_P(Sets, PartialLanes, ::testing::ValuesIn(with_partial()), set_name);

}  // namespace
