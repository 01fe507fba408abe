// The core classes from CPUID's values, the tuning table they choose a row
// of, and a product under each class's choice against the plain loop.
#include "eval/kernels/tuning.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/cpu.h"
#include "eval/kernels/kernels.h"
#include "eval/kernels/path.h"
#include "tests/harness.h"

namespace {

using matcalc::CoreClass;
using matcalc::CpuVendor;
using matcalc::Isa;
using matcalc::Tuning;

// Leaf 0's ebx, edx and ecx for a 12-byte vendor string.
struct VendorRegisters {
  uint32_t ebx, edx, ecx;
};
VendorRegisters registers_of(const char (&vendor)[13]) {
  VendorRegisters r{};
  std::memcpy(&r.ebx, vendor, 4);
  std::memcpy(&r.edx, vendor + 4, 4);
  std::memcpy(&r.ecx, vendor + 8, 4);
  return r;
}

struct Processor {
  const char* name;
  const char (*vendor)[13];
  uint32_t leaf1_eax;  // stepping, model, family, extended model and family
  unsigned family, model;
  CoreClass core;
};

constexpr char AMD[13] = "AuthenticAMD";
constexpr char INTEL[13] = "GenuineIntel";
constexpr char HYGON[13] = "HygonGenuine";
constexpr char VIA[13] = "CentaurHauls";

// Signatures as the processors report them.
const Processor PROCESSORS[] = {
    {"EPYC 7601 (Naples)", &AMD, 0x00800F12, 0x17, 0x01, CoreClass::zen1},
    {"Ryzen 7 2700X (Pinnacle Ridge)", &AMD, 0x00800F82, 0x17, 0x08, CoreClass::zen1},
    {"Athlon 3000G (Dali)", &AMD, 0x00820F01, 0x17, 0x20, CoreClass::zen1},
    {"EPYC 7742 (Rome)", &AMD, 0x00830F10, 0x17, 0x31, CoreClass::zen2},
    {"Ryzen 7 4800U (Renoir)", &AMD, 0x00860F01, 0x17, 0x60, CoreClass::zen2},
    {"EPYC 7763 (Milan)", &AMD, 0x00A00F11, 0x19, 0x01, CoreClass::zen3},
    {"Ryzen 9 5950X (Vermeer)", &AMD, 0x00A20F10, 0x19, 0x21, CoreClass::zen3},
    {"Ryzen 7 5800U (Cezanne)", &AMD, 0x00A50F00, 0x19, 0x50, CoreClass::zen3},
    {"EPYC 9654 (Genoa)", &AMD, 0x00A10F11, 0x19, 0x11, CoreClass::zen4},
    {"Ryzen 9 7950X (Raphael)", &AMD, 0x00A60F12, 0x19, 0x61, CoreClass::zen4},
    {"EPYC 9754 (Bergamo)", &AMD, 0x00AA0F01, 0x19, 0xA0, CoreClass::zen4},
    {"EPYC 9005 (Turin)", &AMD, 0x00B00F21, 0x1A, 0x02, CoreClass::zen5},
    {"Ryzen 9 9950X (Granite Ridge)", &AMD, 0x00B40F40, 0x1A, 0x44, CoreClass::zen5},
    {"AMD family 1Ah model 50h", &AMD, 0x00B50F00, 0x1A, 0x50, CoreClass::unknown},
    {"AMD Opteron (family 15h)", &AMD, 0x00600F20, 0x15, 0x02, CoreClass::unknown},
    {"Hygon Dhyana", &HYGON, 0x00900F01, 0x18, 0x00, CoreClass::zen1},
    {"Core i7-4770 (Haswell)", &INTEL, 0x000306C3, 6, 0x3C, CoreClass::intel_avx2},
    {"Core i7-6700 (Skylake)", &INTEL, 0x000506E3, 6, 0x5E, CoreClass::intel_avx2},
    {"Core i9-12900K (Alder Lake)", &INTEL, 0x00090672, 6, 0x97, CoreClass::intel_avx2},
    {"Xeon Platinum 8180 (Skylake-SP)", &INTEL, 0x00050654, 6, 0x55, CoreClass::intel_avx512_server},
    {"Xeon Platinum 8380 (Ice Lake-SP)", &INTEL, 0x000606A6, 6, 0x6A, CoreClass::intel_avx512_server},
    {"Xeon Platinum 8480+ (Sapphire Rapids)", &INTEL, 0x000806F8, 6, 0x8F, CoreClass::intel_avx512_server},
    {"Core i7-1185G7 (Tiger Lake)", &INTEL, 0x000806C1, 6, 0x8C, CoreClass::unknown},
    {"Pentium 4 (family 15)", &INTEL, 0x00000F29, 0xF, 0x02, CoreClass::unknown},
    {"VIA Nano", &VIA, 0x000006F2, 6, 0x0F, CoreClass::unknown},
};

TEST(CoreClass, DecodedFromCpuidValues) {
  for (const Processor& p : PROCESSORS) {
    const VendorRegisters v = registers_of(*p.vendor);
    const matcalc::CpuSignature cpu = matcalc::cpu_signature_of(v.ebx, v.edx, v.ecx, p.leaf1_eax);
    EXPECT_EQ(cpu.family, p.family) << p.name;
    EXPECT_EQ(cpu.model, p.model) << p.name;
    EXPECT_EQ(matcalc::core_class_of(cpu), p.core)
        << p.name << ": " << matcalc::core_class_name(matcalc::core_class_of(cpu)) << " instead of "
        << matcalc::core_class_name(p.core);
  }
  EXPECT_EQ(matcalc::cpu_signature_of(0, 0, 0, 0x00A00F11).vendor, CpuVendor::other);
}

TEST(CoreClass, NamesAreDistinctAndThisCoreIsItsSignaturesClass) {
  std::set<std::string> names;
  for (const CoreClass core : matcalc::ALL_CORE_CLASSES) names.insert(matcalc::core_class_name(core));
  EXPECT_EQ(names.size(), std::size(matcalc::ALL_CORE_CLASSES));
  EXPECT_EQ(matcalc::this_core_class(), matcalc::core_class_of(matcalc::this_cpu()));
  std::cout << "this core: " << matcalc::core_class_name(matcalc::this_core_class()) << " (family "
            << matcalc::this_cpu().family << " model " << matcalc::this_cpu().model << ")\n";
}

// Every row is whole: only method and form left automatic, blocks of at
// least one step, thresholds ordered as the methods are; and each path
// with kernels has a default row.
TEST(TuningTable, RowsAreConcreteAndEveryPathHasADefault) {
  for (const matcalc::TuningRow& row : matcalc::tuning_rows()) {
    const Tuning& t = row.tuning;
    const std::string what = std::string(matcalc::core_class_name(row.core)) + " on " + matcalc::isa_name(row.isa);
    EXPECT_EQ(t.method, matcalc::MultiplyMethod::automatic) << what;
    EXPECT_EQ(t.form, matcalc::TileForm::automatic) << what;
    EXPECT_EQ(t.strassen_levels, matcalc::AUTOMATIC) << what;
    EXPECT_EQ(t.direct_below, matcalc::AUTOMATIC) << what;
    EXPECT_TRUE(matcalc::is_winograd(t.winograd_tile)) << what;
    for (const std::size_t field : {t.winograd_from, t.packed_from, t.strassen_from, t.kc, t.mc, t.nc}) {
      EXPECT_NE(field, matcalc::AUTOMATIC) << what;
    }
    EXPECT_LE(matcalc::DIRECT_BELOW, t.packed_from) << what;
    EXPECT_GE(t.strassen_from, 64U) << what;
    int same = 0;
    for (const matcalc::TuningRow& other : matcalc::tuning_rows())
      same += other.core == row.core && other.isa == row.isa;
    EXPECT_EQ(same, 1) << what << " has more than one row";
  }
  for (const Isa isa : matcalc::KERNEL_ISAS) {
    bool found = false;
    for (const matcalc::TuningRow& row : matcalc::tuning_rows())
      found |= row.core == CoreClass::unknown && row.isa == isa;
    EXPECT_TRUE(found) << "no default row for " << matcalc::isa_name(isa);
  }
}

// A class without a row of its own on a path takes the path's default row;
// a caller's fixed fields stay, the rest come from the row, and the blocks
// come out as whole tiles of both forms.
TEST(TuningTable, ResolvingFillsWhatTheCallerLeftOpen) {
  for (const Isa isa : matcalc::KERNEL_ISAS) {
    const Tuning& fallback = matcalc::tuning_row(CoreClass::unknown, isa);
    const matcalc::PathKernels& pk = matcalc::kernels_of(isa);
    for (const CoreClass core : matcalc::ALL_CORE_CLASSES) {
      bool own = false;
      for (const matcalc::TuningRow& row : matcalc::tuning_rows()) own |= row.core == core && row.isa == isa;
      const Tuning& row = matcalc::tuning_row(core, isa);
      if (!own) {
        EXPECT_EQ(&row, &fallback) << matcalc::core_class_name(core) << " on " << matcalc::isa_name(isa);
      }
      const Tuning t = matcalc::resolve_tuning(isa, core, Tuning{.packed_from = 12345, .mc = 7, .nc = 1});
      EXPECT_EQ(t.packed_from, 12345U);
      EXPECT_EQ(t.kc, row.kc);
      EXPECT_EQ(t.strassen_from, row.strassen_from);
      EXPECT_EQ(t.winograd_tile, row.winograd_tile);
      for (const matcalc::TileKernels* tk : {&pk.plain_tiles, &pk.winograd_tiles, &pk.winograd_held_tiles}) {
        EXPECT_EQ(t.mc % tk->mr, 0U);
        EXPECT_EQ(t.nc % tk->nr, 0U);
        EXPECT_GE(t.mc, 7U);
      }
    }
  }
}

// The tile form and method by a leaf's size: plain form below
// winograd_from, and the methods in the order of their thresholds.
TEST(TuningTable, LeavesChooseFormAndMethodByTheirSize) {
  const Tuning t{.winograd_from = 1000,
                 .direct_below = 100,
                 .packed_from = 100000,
                 .strassen_from = 512,
                 .kc = 256,
                 .mc = 96,
                 .nc = 1024};
  EXPECT_EQ(matcalc::leaf_form(t, 9, 10, 11), matcalc::TileForm::plain);
  EXPECT_EQ(matcalc::leaf_form(t, 10, 10, 10), matcalc::TileForm::winograd);
  Tuning never = t;
  never.winograd_from = matcalc::NEVER;
  EXPECT_EQ(matcalc::leaf_form(never, 5000, 5000, 5000), matcalc::TileForm::plain);
  // Above winograd_from, the Winograd tile the record names; a form asked
  // for outright wins at any size.
  Tuning held = t;
  held.winograd_tile = matcalc::TileForm::winograd_held;
  EXPECT_EQ(matcalc::leaf_form(held, 9, 10, 11), matcalc::TileForm::plain);
  EXPECT_EQ(matcalc::leaf_form(held, 10, 10, 10), matcalc::TileForm::winograd_held);
  held.form = matcalc::TileForm::winograd;
  EXPECT_EQ(matcalc::leaf_form(held, 10, 10, 10), matcalc::TileForm::winograd);
  held.form = matcalc::TileForm::plain;
  EXPECT_EQ(matcalc::leaf_form(held, 5000, 5000, 5000), matcalc::TileForm::plain);
  EXPECT_EQ(matcalc::resolve_tuning(Isa::portable, CoreClass::unknown, Tuning{.winograd_tile = held.winograd_tile})
                .winograd_tile,
            matcalc::TileForm::winograd_held);
  const matcalc::TileKernels tile{.mr = 4, .nr = 8, .tile = nullptr, .tile_packed = nullptr, .short_tiles = {}};
  using matcalc::MultiplyMethod;
  EXPECT_EQ(matcalc::leaf_method(t, tile, 4, 6, 4, 4), MultiplyMethod::direct);          // 96 < 100
  EXPECT_EQ(matcalc::leaf_method(t, tile, 4, 10, 8, 8), MultiplyMethod::tiled);          // 320
  EXPECT_EQ(matcalc::leaf_method(t, tile, 40, 100, 40, 40), MultiplyMethod::packed);     // 160000
  EXPECT_EQ(matcalc::leaf_method(t, tile, 3, 10000, 100, 100), MultiplyMethod::direct);  // fewer rows than a tile
  // Fewer columns than a tile: direct, but for a long strip of a wide b.
  EXPECT_EQ(matcalc::leaf_method(t, tile, 100, 500, 7, 1000), MultiplyMethod::direct);
  EXPECT_EQ(matcalc::leaf_method(t, tile, 100, 1000, 7, 7), MultiplyMethod::direct);
  EXPECT_EQ(matcalc::leaf_method(t, tile, 100, 1000, 7, 1000), MultiplyMethod::packed);
  // The tiled method's range, but b's rows 4 KiB apart: packed.
  EXPECT_EQ(matcalc::leaf_method(t, tile, 40, 40, 40, 1024), MultiplyMethod::packed);
  EXPECT_EQ(matcalc::leaf_method(t, tile, 40, 40, 40, 1000), MultiplyMethod::tiled);
  // Products too large for size_t's rows * inner * cols compare right.
  const std::size_t huge = std::size_t{1} << (sizeof(std::size_t) * 4 - 1);
  EXPECT_EQ(matcalc::leaf_method(t, tile, huge, huge, huge, huge), MultiplyMethod::packed);
  EXPECT_EQ(matcalc::leaf_form(t, huge, huge, huge), matcalc::TileForm::winograd);
}

// What each class's row makes of a product, on each path this processor
// has: the class chosen from injected CPUID values, its row resolved, then
// the product (with the Strassen cut-off lowered, so that levels, peeled
// strips and leaves of both sizes all run) against the plain loop.
class TuningPathTest : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    if (matcalc::isa_supported(GetParam())) return;
    if (matcalc_test::isa_required(GetParam())) FAIL() << matcalc::isa_name(GetParam()) << " required but not here";
    GTEST_SKIP() << matcalc::isa_name(GetParam()) << " not supported here";
  }
};

TEST_P(TuningPathTest, EveryClassesChoiceGivesThePlainProduct) {
  const Isa isa = GetParam();
  const std::size_t m = 150, k = 131, n = 263;
  std::mt19937 gen(5);
  std::vector<uint32_t> a(m * k), b(k * n), want(m * n);
  for (auto& x : a) x = static_cast<uint32_t>(gen());
  for (auto& x : b) x = static_cast<uint32_t>(gen());
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      uint32_t sum = 0;
      for (std::size_t p = 0; p < k; ++p) sum += a[i * k + p] * b[p * n + j];
      want[i * n + j] = sum;
    }
  }
  for (const Processor& p : PROCESSORS) {
    const VendorRegisters v = registers_of(*p.vendor);
    const CoreClass core = matcalc::core_class_of(matcalc::cpu_signature_of(v.ebx, v.edx, v.ecx, p.leaf1_eax));
    for (const std::size_t from : {std::size_t{0}, std::size_t{64}}) {
      Tuning plan = matcalc::resolve_tuning(isa, core, Tuning{});
      if (from != 0) plan.strassen_from = from;
      std::vector<uint32_t> c(m * n, 0xDEADBEEFU);
      ASSERT_EQ(matcalc::multiply_planned(isa, a.data(), b.data(), c.data(), m, k, n, plan), 0);
      EXPECT_EQ(c, want) << p.name << " on " << matcalc::isa_name(isa) << ", Strassen from " << plan.strassen_from;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, TuningPathTest, ::testing::ValuesIn(matcalc::KERNEL_ISAS),
                         [](const ::testing::TestParamInfo<Isa>& param_info) {
                           return std::string(matcalc::isa_name(param_info.param));
                         });

}  // namespace
