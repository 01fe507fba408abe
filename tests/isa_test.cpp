// The one choice of instruction set that the kernels, the reader and the
// writer share, the record of the paths it picks (this_paths), and the
// report of which of their paths a test run covers.
#include "base/isa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/print.h"
#include "base/cpu.h"
#include "eval/kernels/kernels.h"
#include "matrix/parse_int.h"
#include "tests/harness.h"

namespace {

using matcalc::Isa;

struct Column {
  const char* name;
  matcalc::Subsystem has;
  std::span<const Isa> paths;
  Isa matcalc::Paths::*chosen;
};

// The subsystems, each with its column of the table, the list it runs and
// its field of the record of paths.
const Column COLUMNS[] = {
    {"kernels", &matcalc::Implementation::kernels, matcalc::KERNEL_ISAS, &matcalc::Paths::kernels},
    {"reader", &matcalc::Implementation::reader, matcalc::READ_ISAS, &matcalc::Paths::reader},
    {"writer", &matcalc::Implementation::writer, matcalc::WRITE_ISAS, &matcalc::Paths::writer},
};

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
  // Every subsystem's best is a supported one, and none after it is.
  for (const Column& column : COLUMNS) {
    const std::vector<Isa> list(column.paths.begin(), column.paths.end());
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), Isa::portable);
    const Isa best = matcalc::best_isa(list);
    EXPECT_TRUE(matcalc::isa_supported(best));
    for (auto at = list.rbegin(); *at != best; ++at) EXPECT_FALSE(matcalc::isa_supported(*at));
  }
}

// Each subsystem's field of the record is the best of its own list (on an
// AVX-512 processor the kernels' set differs from the reader's unless both
// have its paths), and the record is made once: every caller sees the same.
TEST(Isa, ThisPathsAreEachListsBest) {
  const matcalc::Paths& paths = matcalc::this_paths();
  for (const Column& column : COLUMNS) {
    EXPECT_EQ(paths.*column.chosen, matcalc::best_isa(column.paths))
        << column.name << ": " << matcalc::isa_name(paths.*column.chosen);
  }
  EXPECT_EQ(&matcalc::this_paths(), &paths);
}

TEST(Isa, AsksTheProcessorForEveryFeature) {
#if defined(MATCALC_X86_64)
  EXPECT_TRUE(matcalc::isa_supported(Isa::sse2));
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                    __builtin_cpu_supports("popcnt");
  EXPECT_EQ(matcalc::isa_supported(Isa::avx2), avx2);
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  EXPECT_EQ(matcalc::isa_supported(Isa::avx512), avx512);
  EXPECT_EQ(matcalc::isa_supported(Isa::avx512vbmi),
            avx512 && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2"));
  EXPECT_FALSE(matcalc::isa_supported(Isa::neon));
#elif defined(MATCALC_NEON)
  EXPECT_TRUE(matcalc::isa_supported(Isa::neon));
  EXPECT_FALSE(matcalc::isa_supported(Isa::avx2));
#else
  for (const Isa isa : matcalc::ALL_ISAS) EXPECT_EQ(matcalc::isa_supported(isa), isa == Isa::portable);
#endif
}

// The table lists each set once, portable first with every path, and each
// subsystem's list is its column, in the table's order.
TEST(Isa, ListsAreTheTablesColumns) {
  std::set<Isa> seen;
  for (const matcalc::Implementation& row : matcalc::IMPLEMENTATIONS) {
    EXPECT_TRUE(seen.insert(row.isa).second) << matcalc::isa_name(row.isa) << " is listed twice";
    EXPECT_TRUE(row.kernels || row.reader || row.writer) << matcalc::isa_name(row.isa) << " has no path";
  }
  const matcalc::Implementation& first = matcalc::IMPLEMENTATIONS[0];
  EXPECT_EQ(first.isa, Isa::portable);
  for (const Column& column : COLUMNS) {
    EXPECT_TRUE(first.*column.has) << column.name;
    std::vector<Isa> expected;
    for (const matcalc::Implementation& row : matcalc::IMPLEMENTATIONS) {
      if (row.*column.has) expected.push_back(row.isa);
    }
    EXPECT_EQ(std::vector<Isa>(column.paths.begin(), column.paths.end()), expected) << column.name;
  }
}

template <matcalc::Subsystem S>
Isa path_taken(Isa isa) {
  return matcalc::on_path<S>(isa, []<Isa I>() { return I; });
}

// on_path calls a set's entry where its column has one and portable's
// elsewhere, also for sets the table does not list.
TEST(Isa, OnPathFallsBackToPortable) {
  for (const Isa isa : matcalc::ALL_ISAS) {
    const auto expected = [&](const Column& column) {
      return std::find(column.paths.begin(), column.paths.end(), isa) != column.paths.end() ? isa : Isa::portable;
    };
    EXPECT_EQ(path_taken<&matcalc::Implementation::kernels>(isa), expected(COLUMNS[0])) << matcalc::isa_name(isa);
    EXPECT_EQ(path_taken<&matcalc::Implementation::reader>(isa), expected(COLUMNS[1])) << matcalc::isa_name(isa);
    EXPECT_EQ(path_taken<&matcalc::Implementation::writer>(isa), expected(COLUMNS[2])) << matcalc::isa_name(isa);
  }
}

// Prints, for each subsystem, which of its paths the tests of this run take
// (the ones this processor supports) and which they skip, one line each:
//   instruction-set paths: kernels  run portable avx2  skip avx512
// Each CI lane shows these lines, so that none leaves a path out unseen.
// Every set that MATCALC_REQUIRE_ISA names must be one that some subsystem
// has and this processor runs.
TEST(Isa, PathsRunHere) {
  for (const Column& sub : COLUMNS) {
    std::string run;
    std::string skip;
    for (const Isa isa : sub.paths)
      (matcalc::isa_supported(isa) ? run : skip) += std::string(" ") + matcalc::isa_name(isa);
    std::cout << "instruction-set paths: " << sub.name << std::string(9 - std::string(sub.name).size(), ' ') << "run"
              << run << (skip.empty() ? "" : "  skip" + skip) << '\n';
  }
  std::cout << std::flush;
  for (const std::string& name : matcalc_test::required_isa_names()) {
    const auto known = std::find_if(std::begin(matcalc::ALL_ISAS), std::end(matcalc::ALL_ISAS),
                                    [&](Isa isa) { return name == matcalc::isa_name(isa); });
    ASSERT_NE(known, std::end(matcalc::ALL_ISAS)) << "MATCALC_REQUIRE_ISA names no instruction set: " << name;
    EXPECT_TRUE(matcalc::isa_supported(*known)) << name << " is required, and this processor (or this build) lacks it";
    EXPECT_TRUE(std::any_of(
        std::begin(COLUMNS), std::end(COLUMNS),
        [&](const Column& sub) { return std::find(sub.paths.begin(), sub.paths.end(), *known) != sub.paths.end(); }))
        << name << " is required, and no subsystem of this build has paths for it";
  }
}

}  // namespace
