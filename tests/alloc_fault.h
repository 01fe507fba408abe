// Allocation failure injection for in-process tests.
//
// A test executable linked with the --wrap options that alloc_fault_test has
// in tests/CMakeLists.txt has every malloc, calloc, realloc, aligned_alloc,
// posix_memalign and free call made from its own statically linked objects
// (the test and the matcalc libraries, not the shared C++ runtime) routed
// through the counters here, by the linker's --wrap; on Linux its mmap,
// mremap and munmap calls too, with which the large blocks of
// base/buffer.h are made. That works alike in a plain build, under
// AddressSanitizer (whose allocator the calls still reach) and under
// valgrind.
//
// While armed, the calls are counted, the fail_at-th allocation (1-based; a
// malloc, calloc, realloc, aligned_alloc, posix_memalign, mmap or mremap)
// fails as the system's own would, and the blocks allocated minus the blocks
// freed, and the bytes mapped minus the bytes unmapped, are tracked.
// Single-threaded use only.
#pragma once

#include <cstddef>

namespace matcalc_test {

struct AllocCounts {
  std::size_t calls = 0;      // allocation calls made while armed
  std::ptrdiff_t live = 0;    // blocks allocated minus blocks freed while armed
  std::ptrdiff_t mapped = 0;  // bytes mapped minus bytes unmapped while armed
  bool injected = false;      // the fail_at-th call came and was refused
};

// Starts counting afresh; the fail_at-th allocation from now fails (0: none).
void arm_alloc_fault(std::size_t fail_at) noexcept;

// Stops counting and injecting and returns what happened while armed.
AllocCounts disarm_alloc_fault() noexcept;

}  // namespace matcalc_test
