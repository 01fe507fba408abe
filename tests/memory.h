// How much memory a test may count on before it starts something large: the
// least of what the kernel estimates it could still give (MemAvailable), what
// the process's memory cgroup and each cgroup above it leave (limit less
// usage, the reclaimable file cache not counted as used), and the
// address-space limit (RLIMIT_AS) less what the process already maps. A
// container's /proc/meminfo shows the host's memory, so MemAvailable alone
// would let a test run into its cgroup's limit and be killed.
#pragma once

#include <cstdint>
#include <string>

namespace matcalc_test {

inline constexpr uint64_t NO_LIMIT = UINT64_MAX;

struct MemoryBudget {
  uint64_t bytes = NO_LIMIT;  // the least of the limits found
  std::string bound;          // which one that is, in words
};

// The address-space limit in bytes (NO_LIMIT when unlimited) and the bytes
// the process maps already.
struct AddressSpace {
  uint64_t limit = NO_LIMIT;
  uint64_t mapped = 0;
};

// The budget from the files under root ("" for this machine's own):
// root/proc/meminfo, root/proc/self/cgroup and the cgroup files under
// root/sys/fs/cgroup (version 2, or version 1's memory hierarchy), with the
// address space given. A missing or unreadable cgroup file sets no bound;
// without MemAvailable the budget is 0.
MemoryBudget memory_budget_at(const std::string& root, AddressSpace space);

// This process's budget, its address space from getrlimit and
// /proc/self/status.
MemoryBudget memory_budget();

// Empty when `needed` bytes fit this process's budget; else why not, for a
// test's skip message: "needs 9216 MiB of memory, may have 3970 MiB: ...".
std::string memory_shortfall(uint64_t needed);

}  // namespace matcalc_test
