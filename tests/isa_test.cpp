// The one choice of instruction set that the kernels, the reader and the
// writer share.
#include "base/isa.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/print.h"
#include "eval/kernels.h"
#include "matrix/parse_int.h"

namespace {

using matcalc::Isa;

TEST(Isa, PortableIsAlwaysThereAndNamesAreDistinct) {
  EXPECT_TRUE(matcalc::isa_supported(Isa::portable));
  std::set<std::string> names;
  for (const Isa isa : matcalc::ALL_ISAS) names.insert(matcalc::isa_name(isa));
  EXPECT_EQ(names.size(), std::size(matcalc::ALL_ISAS));
}

TEST(Isa, BestIsTheLastSupportedOfTheList) {
  const std::vector<Isa> none;
  EXPECT_EQ(matcalc::best_isa(none), Isa::portable);
  for (const Isa isa : matcalc::ALL_ISAS) {
    const std::vector<Isa> one = {Isa::portable, isa};
    EXPECT_EQ(matcalc::best_isa(one), matcalc::isa_supported(isa) ? isa : Isa::portable) << matcalc::isa_name(isa);
  }
  // Every subsystem's list starts with portable, runs slowest first, and its
  // best is a supported one.
  const std::vector<std::vector<Isa>> lists = {
      {std::begin(matcalc::KERNEL_ISAS), std::end(matcalc::KERNEL_ISAS)},
      {std::begin(matcalc::READ_ISAS), std::end(matcalc::READ_ISAS)},
      {std::begin(matcalc::WRITE_ISAS), std::end(matcalc::WRITE_ISAS)},
  };
  for (const std::vector<Isa>& list : lists) {
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), Isa::portable);
    const Isa best = matcalc::best_isa(list);
    EXPECT_TRUE(matcalc::isa_supported(best));
    for (auto at = list.rbegin(); *at != best; ++at) EXPECT_FALSE(matcalc::isa_supported(*at));
  }
}

TEST(Isa, AsksTheProcessorForEveryFeature) {
#if defined(MATCALC_X86_64)
  EXPECT_TRUE(matcalc::isa_supported(Isa::sse2));
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                    __builtin_cpu_supports("popcnt");
  EXPECT_EQ(matcalc::isa_supported(Isa::avx2), avx2);
  EXPECT_EQ(matcalc::isa_supported(Isa::avx512),
            avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"));
  EXPECT_FALSE(matcalc::isa_supported(Isa::neon));
#elif defined(MATCALC_NEON)
  EXPECT_TRUE(matcalc::isa_supported(Isa::neon));
  EXPECT_FALSE(matcalc::isa_supported(Isa::avx2));
#else
  for (const Isa isa : matcalc::ALL_ISAS) EXPECT_EQ(matcalc::isa_supported(isa), isa == Isa::portable);
#endif
}

}  // namespace
