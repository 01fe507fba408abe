// The memory budget of tests/memory.h over made-up /proc and /sys files: each
// limit it knows, alone and against the others.
#include "tests/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using matcalc_test::AddressSpace;
using matcalc_test::memory_budget_at;
using matcalc_test::MemoryBudget;
using matcalc_test::NO_LIMIT;

// 64-bit constants keep products such as 12 * GiB from overflowing an int.
constexpr uint64_t MiB = uint64_t{1} << 20;
constexpr uint64_t GiB = uint64_t{1} << 30;

struct File {
  // Starts with a slash, because fake_root appends it to the directory as plain text.
  const char* path;  // under the root
  const char* text;
};

struct Case {
  const char* name;
  std::vector<File> files;
  // Left as {}, it means no address-space limit and nothing mapped.
  AddressSpace space;
  uint64_t bytes;     // the budget
  // Searched for as a substring. The colon in "memory cgroup /ci:" tells that cgroup from
  // "/ci/job".
  const char* bound;  // a part of its reason
};

// /proc/meminfo with 20 GiB available.
constexpr const char* FREE_20G =
    "MemTotal: 24680700 kB\nMemFree: 1000000 kB\nMemAvailable: 20971520 kB\nBuffers: 100 kB\n";

// The 20 GiB of FREE_20G is more than any finite cgroup or address-space room below, so a tighter
// limit shows in both the figure and the reason. In the case of the tighter cgroup above, /ci/job
// has no limit and /ci leaves 2 GiB less 1.5 GiB, which is 512 MiB. Where memory shares its line
// with cpu, /docker/abc and /docker have no files, so the walk reaches the root and finds 3 GiB
// less 1 GiB.
const Case CASES[] = {
    {"free memory alone",
     {{"/proc/meminfo", "MemTotal: 24680700 kB\nMemAvailable: 12582912 kB\n"}},
     {},
     12 * GiB,
     "MemAvailable"},
    {"no meminfo: nothing known to be free", {}, {}, 0, "no MemAvailable"},
    {"v2: the process's cgroup, file cache not counted as used",
     {{"/proc/meminfo", FREE_20G},
      {"/proc/self/cgroup", "0::/ci/job\n"},
      {"/sys/fs/cgroup/ci/job/memory.max", "4294967296\n"},
      {"/sys/fs/cgroup/ci/job/memory.current", "1610612736\n"},
      {"/sys/fs/cgroup/ci/job/memory.stat", "anon 1000\nfile 600000000\ninactive_file 536870912\nactive_file 1\n"}},
     {},
     3 * GiB,
     "memory cgroup /ci/job: memory.max"},
    {"v2: a tighter cgroup above the process's",
     {{"/proc/meminfo", FREE_20G},
      {"/proc/self/cgroup", "0::/ci/job\n"},
      {"/sys/fs/cgroup/ci/memory.max", "2147483648\n"},
      {"/sys/fs/cgroup/ci/memory.current", "1610612736\n"},
      {"/sys/fs/cgroup/ci/job/memory.max", "max\n"},
      {"/sys/fs/cgroup/ci/job/memory.current", "1073741824\n"}},
     {},
     512 * MiB,
     "memory cgroup /ci:"},
    {"v2: a container's own cgroup at the root of its mount",
     {{"/proc/meminfo", FREE_20G},
      {"/proc/self/cgroup", "0::/\n"},
      {"/sys/fs/cgroup/memory.max", "4294967296\n"},
      {"/sys/fs/cgroup/memory.current", "0\n"}},
     {},
     4 * GiB,
     "memory cgroup /:"},
    {"v2: no limit anywhere",
     {{"/proc/meminfo", FREE_20G},
      {"/proc/self/cgroup", "0::/user.slice\n"},
      {"/sys/fs/cgroup/user.slice/memory.max", "max\n"},
      {"/sys/fs/cgroup/user.slice/memory.current", "123456789\n"}},
     {},
     20 * GiB,
     "MemAvailable"},
    {"v2: usage over the limit leaves nothing",
     {{"/proc/meminfo", FREE_20G},
      {"/proc/self/cgroup", "0::/a\n"},
      {"/sys/fs/cgroup/a/memory.max", "1073741824\n"},
      {"/sys/fs/cgroup/a/memory.current", "1073745920\n"}},
     {},
     0,
     "memory cgroup /a:"},
    {"v1: the memory line among others, with its hierarchy's file cache",
     {{"/proc/meminfo", FREE_20G},
      {"/proc/self/cgroup", "5:devices:/\n4:memory:/ci/job\n3:cpu,cpuacct:/\n0::/\n"},
      {"/sys/fs/cgroup/memory/ci/job/memory.limit_in_bytes", "4294967296\n"},
      {"/sys/fs/cgroup/memory/ci/job/memory.usage_in_bytes", "1610612736\n"},
      {"/sys/fs/cgroup/memory/ci/job/memory.stat", "cache 1\ninactive_file 1\ntotal_inactive_file 536870912\n"}},
     {},
     3 * GiB,
     "memory cgroup /ci/job: memory.limit_in_bytes"},
    {"v1: memory shares a line with another controller; the root's own limit binds",
     {{"/proc/meminfo", FREE_20G},
      {"/proc/self/cgroup", "2:cpu,memory:/docker/abc\n"},
      {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "3221225472\n"},
      {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "1073741824\n"}},
     {},
     2 * GiB,
     "memory cgroup /:"},
    {"v1: the kernel's no-limit value",
     {{"/proc/meminfo", FREE_20G},
      {"/proc/self/cgroup", "4:memory:/x\n"},
      {"/sys/fs/cgroup/memory/x/memory.limit_in_bytes", "9223372036854771712\n"},
      {"/sys/fs/cgroup/memory/x/memory.usage_in_bytes", "116555776\n"}},
     {},
     20 * GiB,
     "MemAvailable"},
    {"a cgroup file that is not a number sets no bound",
     {{"/proc/meminfo", FREE_20G},
      {"/proc/self/cgroup", "0::/a\n"},
      {"/sys/fs/cgroup/a/memory.max", "lots\n"},
      {"/sys/fs/cgroup/a/memory.current", "1\n"}},
     {},
     20 * GiB,
     "MemAvailable"},
    {"the address-space limit less what is mapped",
     {{"/proc/meminfo", FREE_20G}},
     {4 * GiB, 100 * MiB},
     4 * GiB - 100 * MiB,
     "RLIMIT_AS less the 100 MiB mapped"},
    {"an address-space limit larger than the cgroup's room",
     {{"/proc/meminfo", FREE_20G},
      {"/proc/self/cgroup", "0::/a\n"},
      {"/sys/fs/cgroup/a/memory.max", "2147483648\n"},
      {"/sys/fs/cgroup/a/memory.current", "0\n"}},
     {4 * GiB, 100 * MiB},
     2 * GiB,
     "memory cgroup /a:"},
};

// Each test gets one temporary directory, with a numbered subdirectory for every fake root made in
// it.
class MemoryBudgetTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("matcalc-memory-" + std::to_string(std::random_device{}()));
    // create_directory returns false if the directory already exists, so a name clash fails the
    // test instead of mixing in old files. The assertion leaves SetUp before root_ is set.
    ASSERT_TRUE(std::filesystem::create_directory(dir)) << dir;
    root_ = dir.string();
  }
  void TearDown() override {
    // TearDown runs even after SetUp has failed; root_ is then empty and there is nothing of this
    // test's to remove.
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  // A fresh root holding just these files.
  std::string fake_root(const Case& c) {
    // A new number for each case keeps one case's files from being seen by the next.
    const std::filesystem::path dir = root_ + "/" + std::to_string(next_++);
    // Needed even though the loop makes parent directories, since a case may have no files at all.
    std::filesystem::create_directories(dir);
    for (const File& f : c.files) {
      // Joined as strings because the / operator of std::filesystem::path would drop dir when the
      // right side is an absolute path.
      const std::filesystem::path file = dir.string() + f.path;
      std::filesystem::create_directories(file.parent_path());
      // The temporary stream closes at the end of this statement, so the text is on file before
      // the budget is read. Binary mode keeps the line ends as written.
      std::ofstream(file, std::ios::binary) << f.text;
    }
    return dir.string();
  }

  std::string root_;
  int next_ = 0;
};

TEST_F(MemoryBudgetTest, LeastOfEveryLimit) {
  for (const Case& c : CASES) {
    const MemoryBudget b = memory_budget_at(fake_root(c), c.space);
    // EXPECT lets the remaining cases run after a mismatch, and the message names the case and the
    // reason that won.
    EXPECT_EQ(b.bytes, c.bytes) << c.name << ": " << b.bound;
    EXPECT_NE(b.bound.find(c.bound), std::string::npos) << c.name << ": " << b.bound;
  }
}

// This process's own budget is read at all: on Linux /proc/meminfo is there.
TEST(MemoryBudget, OfThisProcessIsKnown) {
  const MemoryBudget b = matcalc_test::memory_budget();
  // A budget of 0 is what a failed reading of free memory gives, so this catches that as well as a
  // machine with nothing left.
  EXPECT_GT(b.bytes, 0u) << b.bound;
  // Still being at NO_LIMIT would mean that no source had set a bound.
  EXPECT_LT(b.bytes, NO_LIMIT);
  EXPECT_EQ(matcalc_test::memory_shortfall(0), "");
  // NO_LIMIT is the largest 64-bit value, so a budget below it can't satisfy the request and the
  // message must come back. Each call here measures again instead of using b.
  EXPECT_NE(matcalc_test::memory_shortfall(NO_LIMIT).find("may have"), std::string::npos);
}

}  // namespace
