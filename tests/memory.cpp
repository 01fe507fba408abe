/*
 * Starts from a budget with no limit and lets each source lower it through bound_by, which keeps
 * the smallest figure together with its reason. memory_budget_at gathers the sources from files
 * under a root, which a test can make up; memory_budget gives it the real root and the process's
 * address space, or asks Windows instead. A cgroup file that is missing or holds no number sets no
 * bound, but a missing estimate of free memory brings the budget to 0.
 */
#include "tests/memory.h"

#if defined(_WIN32)
#include <windows.h>
#endif
#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#define MATCALC_HAS_RLIMIT 1
#endif

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

namespace matcalc_test {
namespace {

// A cgroup version 1 limit at or above this is the kernel's "no limit"
// (the largest page-aligned long, 0x7ffffffffffff000 on 4 KiB pages).
constexpr uint64_t V1_NO_LIMIT = uint64_t{1} << 62;

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  // Reads to the end of the stream instead of asking for a size, because files in /proc report a
  // size of 0. The extra parentheses keep this from parsing as a function declaration.
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) return std::nullopt;
  return text;
}

// The decimal number at the start of text, after blanks; nullopt if none.
std::optional<uint64_t> leading_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  uint64_t v = 0;
  // from_chars stops at the first character that is not a digit, so "12582912 kB" gives 12582912.
  // A word such as "max", a minus sign or a value over 64 bits ends in nullopt.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end == text.data()) return std::nullopt;
  return v;
}

std::optional<uint64_t> number_file(const std::string& path) {
  const std::optional<std::string> text = read_file(path);
  if (!text) return std::nullopt;
  return leading_number(*text);
}

// The number after `key` at the start of a line of text ("MemAvailable:",
// "inactive_file "); nullopt if no line has it.
std::optional<uint64_t> keyed_number(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    // Matching only at the start of a line keeps "inactive_file " from matching inside
    // "total_inactive_file ". The first line with the key decides, even if no number follows it.
    if (line.substr(0, key.size()) == key) return leading_number(line.substr(key.size()));
    at = end + 1;
  }
  return std::nullopt;
}

void bound_by(MemoryBudget& budget, uint64_t bytes, std::string why) {
  // On a tie the earlier reason stays, so the order of the calls can change the wording but not
  // the figure.
  if (bytes < budget.bytes) {
    budget.bytes = bytes;
    budget.bound = std::move(why);
  }
}

// Limit less usage, the inactive file cache (which the kernel reclaims
// before it fails an allocation) not counted as used.
uint64_t room(uint64_t limit, uint64_t usage, uint64_t inactive_file) {
  // Both subtractions are guarded because unsigned values would wrap to a huge room. With limit 4
  // GiB, usage 1.5 GiB and 0.5 GiB inactive, 1 GiB counts as used and 3 GiB is left.
  const uint64_t used = usage > inactive_file ? usage - inactive_file : 0;
  return used < limit ? limit - used : 0;
}

// The cgroup's path and each above it, up to "/".
template <typename F>
void for_each_ancestor(std::string path, F&& f) {
  for (;;) {
    f(path);
    if (path.empty() || path == "/") return;
    const std::size_t slash = path.rfind('/');
    // "/ci/job" goes to "/ci" and then "/". The slash at index 0 needs its own case, since cutting
    // there would leave an empty path.
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
}

void bound_by_cgroup_v2(MemoryBudget& budget, const std::string& root, const std::string& path) {
  for_each_ancestor(path, [&](const std::string& p) {
    const std::string dir = root + "/sys/fs/cgroup" + (p == "/" ? "" : p);
    const std::optional<uint64_t> max = number_file(dir + "/memory.max");  // "max": none
    const std::optional<uint64_t> current = number_file(dir + "/memory.current");
    // Skips this level only; the walk goes on, and a cgroup further up may still set a bound.
    if (!max || !current) return;
    const std::optional<std::string> stat = read_file(dir + "/memory.stat");
    // Without the statistic no cache counts as reclaimable, which gives the smaller room.
    const uint64_t inactive = stat ? keyed_number(*stat, "inactive_file ").value_or(0) : 0;
    bound_by(budget, room(*max, *current, inactive), "memory cgroup " + p + ": memory.max less memory.current");
  });
}

void bound_by_cgroup_v1(MemoryBudget& budget, const std::string& root, const std::string& path) {
  for_each_ancestor(path, [&](const std::string& p) {
    const std::string dir = root + "/sys/fs/cgroup/memory" + (p == "/" ? "" : p);
    const std::optional<uint64_t> limit = number_file(dir + "/memory.limit_in_bytes");
    const std::optional<uint64_t> usage = number_file(dir + "/memory.usage_in_bytes");
    if (!limit || !usage || *limit >= V1_NO_LIMIT) return;
    const std::optional<std::string> stat = read_file(dir + "/memory.stat");
    // The total_ line includes the cgroups below this one; plain inactive_file covers this cgroup
    // alone.
    const uint64_t inactive = stat ? keyed_number(*stat, "total_inactive_file ").value_or(0) : 0;
    bound_by(budget, room(*limit, *usage, inactive),
             "memory cgroup " + p + ": memory.limit_in_bytes less memory.usage_in_bytes");
  });
}

// Whether a version 1 line's controller list ("cpu,memory") has memory.
bool lists_memory(std::string_view controllers) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = controllers.find(',', at);
    // Compares whole names. For the last name comma is npos, and substr cuts the oversized count
    // to what is left.
    if (controllers.substr(at, comma - at) == "memory") return true;
    if (comma == std::string_view::npos) return false;
    at = comma + 1;
  }
}

}  // namespace

MemoryBudget memory_budget_at(const std::string& root, AddressSpace space) {
  MemoryBudget budget;
  // Without the kernel's estimate nothing is known to be free.
  const std::optional<std::string> meminfo = read_file(root + "/proc/meminfo");
  const std::optional<uint64_t> kb = meminfo ? keyed_number(*meminfo, "MemAvailable:") : std::nullopt;
  if (kb) {
    bound_by(budget, *kb * 1024, "MemAvailable of /proc/meminfo");
  } else {
    // Nothing is less than 0, so no later source can replace this reason.
    bound_by(budget, 0, "no MemAvailable in /proc/meminfo");
  }
  // Lines "hierarchy-ID:controller-list:path"; version 2's is "0::path".
  if (const std::optional<std::string> cgroups = read_file(root + "/proc/self/cgroup")) {
    std::istringstream lines(*cgroups);
    std::string line;
    while (std::getline(lines, line)) {
      const std::size_t first = line.find(':');
      const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
      if (second == std::string::npos) continue;
      const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
      // Only the first two colons split the line, so the path may hold more. "4:memory:/ci/job"
      // gives the controllers "memory" and the path "/ci/job".
      const std::string path = line.substr(second + 1);
      if (line.substr(0, first) == "0" && controllers.empty()) {
        bound_by_cgroup_v2(budget, root, path);
      } else if (lists_memory(controllers)) {
        bound_by_cgroup_v1(budget, root, path);
      }
    }
  }
  if (space.limit != NO_LIMIT) {
    bound_by(budget, space.limit > space.mapped ? space.limit - space.mapped : 0,
             "RLIMIT_AS less the " + std::to_string(space.mapped >> 20) + " MiB mapped");
  }
  return budget;
}

MemoryBudget memory_budget() {
#if defined(_WIN32)
  // Windows has none of those files; it says what it could still give.
  MemoryBudget budget;
  MEMORYSTATUSEX status{};
  // The call fails unless the structure's size is set first.
  status.dwLength = sizeof status;
  if (::GlobalMemoryStatusEx(&status) != 0) {
    bound_by(budget, status.ullAvailPhys, "the available physical memory Windows reports");
  } else {
    bound_by(budget, 0, "no memory status from Windows");
  }
  return budget;
#else
  AddressSpace space;
#ifdef MATCALC_HAS_RLIMIT
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    space.limit = static_cast<uint64_t>(limit.rlim_cur);
  }
#endif
  if (const std::optional<std::string> status = read_file("/proc/self/status")) {
    // VmSize is in kB. If it can't be read, nothing counts as mapped and the whole address-space
    // limit is taken as room.
    space.mapped = keyed_number(*status, "VmSize:").value_or(0) * 1024;
  }
  return memory_budget_at("", space);
#endif
}

std::string memory_shortfall(uint64_t needed) {
  const MemoryBudget budget = memory_budget();
  // An exact fit is enough. The budget is measured anew on each call, so two calls may differ.
  if (budget.bytes >= needed) return "";
  return "needs " + std::to_string(needed >> 20) + " MiB of memory, may have " + std::to_string(budget.bytes >> 20) +
         " MiB: " + budget.bound;
}

}  // namespace matcalc_test
