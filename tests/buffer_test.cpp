// The owned buffers of base/buffer.h across the sizes where the system's
// way of holding them changes (the C runtime's heap for small blocks, a
// reservation of address space for large ones on Windows, a mapping of the
// program's own on Linux): contents kept through every growth and shrink,
// zeroed blocks zero, large blocks aligned and advised to use huge pages
// through every growth, and on Windows growth in place.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/buffer.h"
#include "tests/harness.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

using matcalc::allocate_aligned_array;
using matcalc::allocate_array;
using matcalc::HeapArray;
using matcalc::LARGE_BLOCK;
using matcalc::LARGE_BLOCK_ALIGNMENT;
using matcalc::resize_array;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Whether a block that grew keeps its aligned start. qemu-user does not grow
// a 32-bit guest's mapping in place, so there every growth takes the
// fallback, the kernel's own move, and starts wherever the emulator found
// room; the elements are kept all the same.
constexpr bool growth_keeps_alignment() { return !(matcalc_test::emulated_build() && sizeof(void*) == 4); }

// Where a block of n elements of 4 bytes must start.
std::size_t alignment_of_block(std::size_t n) {
  return n * 4 >= LARGE_BLOCK ? LARGE_BLOCK_ALIGNMENT : alignof(std::max_align_t);
}

uint32_t pattern(std::size_t i) { return static_cast<uint32_t>(i * 2654435761u + 17); }

// The first element that differs from the pattern, or n.
std::size_t first_wrong(const uint32_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != pattern(i)) return i;
  }
  return n;
}

TEST(Buffer, ResizesKeepTheElements) {
  // Small, past 1 MiB, far past, back down into the heap's sizes and up again.
  const std::vector<std::size_t> sizes = {1, 1000, 300000, 5000000, 20000000, 100, 3000000, 1};
  HeapArray<uint32_t> b = allocate_array<uint32_t>(sizes[0], false);
  ASSERT_TRUE(b);
  b[0] = pattern(0);
  std::size_t held = sizes[0];
  for (std::size_t k = 1; k < sizes.size(); ++k) {
    const std::size_t n = sizes[k];
    SCOPED_TRACE(testing::Message() << held << " to " << n << " elements");
    ASSERT_TRUE(resize_array(b, n));
    // A large block stays large when it shrinks: its start stays aligned.
    if (growth_keeps_alignment()) {
      EXPECT_EQ(address(b.get()) % alignment_of_block(n > held ? n : held), 0u);
    }
    const std::size_t kept = held < n ? held : n;
    EXPECT_EQ(first_wrong(b.get(), kept), kept);
    for (std::size_t i = kept; i < n; ++i) b[i] = pattern(i);
    held = n;
  }
}

TEST(Buffer, ZeroedBlocksAreZero) {
  for (const std::size_t n : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 18, (std::size_t{3} << 20) + 7}) {
    SCOPED_TRACE(testing::Message() << n << " elements");
    // A block of the same size dirtied and released first, so that a
    // reused one would show.
    {
      HeapArray<uint32_t> dirty = allocate_array<uint32_t>(n, false);
      ASSERT_TRUE(dirty);
      for (std::size_t i = 0; i < n; ++i) dirty[i] = 0xdeadbeef;
    }
    const HeapArray<uint32_t> b = allocate_array<uint32_t>(n, true);
    ASSERT_TRUE(b);
    EXPECT_EQ(address(b.get()) % alignment_of_block(n), 0u);
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (b[i] != 0) ++nonzero;
    }
    EXPECT_EQ(nonzero, 0u);
  }
}

TEST(Buffer, RefusesSizesPastTheAddressSpace) {
  EXPECT_FALSE(allocate_array<uint32_t>(SIZE_MAX / 2, false));
  HeapArray<uint32_t> b = allocate_array<uint32_t>(10, false);
  ASSERT_TRUE(b);
  b[9] = 7;
  EXPECT_FALSE(resize_array(b, SIZE_MAX / 2));
  EXPECT_FALSE(resize_array(b, 0));
  ASSERT_TRUE(b);
  EXPECT_EQ(b[9], 7u);
}

// An aligned block starts on its boundary, zeroed when asked, at every size
// (the heap's own blocks, the ones it maps for itself), and keeps its size.
TEST(Buffer, AlignedBlocksStartOnTheirBoundary) {
  for (const std::size_t alignment : {std::size_t{16}, std::size_t{64}, matcalc::MAX_BLOCK_ALIGNMENT}) {
    for (const std::size_t n : {std::size_t{1}, std::size_t{1000}, std::size_t{300000}, std::size_t{3} << 20}) {
      SCOPED_TRACE(testing::Message() << n << " bytes from a " << alignment << "-byte boundary");
      HeapArray<char> b = allocate_aligned_array<char>(n, alignment, true);
      ASSERT_TRUE(b);
      EXPECT_EQ(address(b.get()) % alignment, 0u);
      std::size_t nonzero = 0;
      for (std::size_t i = 0; i < n; ++i) nonzero += b[i] != 0 ? 1u : 0u;
      EXPECT_EQ(nonzero, 0u);
      std::memset(b.get(), 0x5a, n);
      EXPECT_FALSE(resize_array(b, n + 1));
      ASSERT_TRUE(b);
      EXPECT_EQ(b[n - 1], 0x5a);
    }
  }
  EXPECT_FALSE(allocate_aligned_array<char>(10, 48, false)) << "not a power of two";
  EXPECT_FALSE(allocate_aligned_array<char>(10, 2 * matcalc::MAX_BLOCK_ALIGNMENT, false));
}

#if defined(__linux__)
// The kernel's flags ("rd wr mr ... hg") of the mapping that holds p, and in
// end where that mapping ends; "" when /proc/self/smaps has no such mapping.
std::string vm_flags_of(const void* p, std::uintptr_t& end) {
  std::FILE* const f = std::fopen("/proc/self/smaps", "r");
  if (f == nullptr) return "";
  std::string flags;
  bool inside = false;
  char line[512];
  while (flags.empty() && std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long from = 0;
    unsigned long to = 0;
    if (std::sscanf(line, "%lx-%lx ", &from, &to) == 2) {
      inside = from <= address(p) && address(p) < to;
      if (inside) end = to;
    } else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
      flags = line + 8;
    }
  }
  std::fclose(f);
  return flags;
}
#endif

// A large block starts on a 2 MiB boundary and is one mapping advised to
// use huge pages, from its making through growth (in place or moved),
// zeroed or not, with its elements kept.
TEST(Buffer, LargeBlocksStartOnAHugePageAndKeepTheAdvice) {
#if defined(__linux__)
  if (LARGE_BLOCK_ALIGNMENT != matcalc::HUGE_PAGE) GTEST_SKIP() << "every block is the C library's in this build";
  // Whether advice shows at all: a kernel without transparent huge pages
  // refuses it, and an emulator (qemu-user) drops it.
  bool huge_pages = false;
  {
    constexpr std::size_t PROBE = std::size_t{4} << 20;
    void* const m = ::mmap(nullptr, PROBE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    std::uintptr_t end = 0;
    huge_pages = ::madvise(m, PROBE, MADV_HUGEPAGE) == 0 && vm_flags_of(m, end).find(" hg") != std::string::npos;
    ::munmap(m, PROBE);
  }
  const auto expect_large = [huge_pages](const uint32_t* p, std::size_t n, bool grown = false) {
    if (!grown || growth_keeps_alignment()) {
      EXPECT_EQ(address(p) % matcalc::HUGE_PAGE, 0u);
    }
    std::uintptr_t end = 0;
    const std::string flags = vm_flags_of(p, end);
    ASSERT_FALSE(flags.empty()) << "no mapping holds the block";
    EXPECT_GE(end, address(p + n)) << "the block is not one mapping";
    if (huge_pages) {
      EXPECT_NE(flags.find(" hg"), std::string::npos) << "not advised: " << flags;
    }
  };
  for (const bool zeroed : {false, true}) {
    for (const std::size_t n : {LARGE_BLOCK / 4, LARGE_BLOCK / 4 * 3 + 5}) {
      SCOPED_TRACE(testing::Message() << n << " elements" << (zeroed ? ", zeroed" : ""));
      const HeapArray<uint32_t> b = allocate_array<uint32_t>(n, zeroed);
      ASSERT_TRUE(b);
      expect_large(b.get(), n);
    }
  }
  // From the heap into a large block, then doubling to 64 MiB, while a block
  // made after each growth may take the address space behind it.
  std::size_t held = 1000;
  HeapArray<uint32_t> b = allocate_array<uint32_t>(held, false);
  ASSERT_TRUE(b);
  for (std::size_t i = 0; i < held; ++i) b[i] = pattern(i);
  std::vector<HeapArray<uint32_t>> neighbours;
  for (std::size_t n = LARGE_BLOCK / 4; n <= std::size_t{1} << 24; n *= 2) {
    SCOPED_TRACE(testing::Message() << held << " to " << n << " elements");
    ASSERT_TRUE(resize_array(b, n));
    expect_large(b.get(), n, true);
    EXPECT_EQ(first_wrong(b.get(), held), held);
    for (std::size_t i = held; i < n; ++i) b[i] = pattern(i);
    held = n;
    neighbours.push_back(allocate_array<uint32_t>(LARGE_BLOCK / 4, false));
  }
  // Shrunk, it stays where it is; grown again, it keeps what it held.
  const uint32_t* const at = b.get();
  ASSERT_TRUE(resize_array(b, held / 2));
  EXPECT_EQ(b.get(), at);
  expect_large(b.get(), held / 2, true);
  ASSERT_TRUE(resize_array(b, held));
  expect_large(b.get(), held, true);
  EXPECT_EQ(first_wrong(b.get(), held / 2), held / 2);
#else
  GTEST_SKIP() << "huge pages are advised on Linux only";
#endif
}

// A matrix read through a pipe doubles its buffer up to its size. On Windows
// a large buffer grows in its reservation: after its one move out of the
// heap it keeps its address, so it is never copied and never held twice.
TEST(Buffer, LargeBlockGrowsInPlaceOnWindows) {
#if defined(_WIN32)
  HeapArray<uint32_t> b = allocate_array<uint32_t>(1 << 12, false);
  ASSERT_TRUE(b);
  ASSERT_TRUE(resize_array(b, std::size_t{1} << 19));  // out of the heap: 2 MiB
  const uint32_t* const at = b.get();
  for (std::size_t n = std::size_t{1} << 20; n <= std::size_t{1} << 25; n *= 2) {
    ASSERT_TRUE(resize_array(b, n));
    EXPECT_EQ(b.get(), at) << n << " elements";
  }
#else
  GTEST_SKIP() << "elsewhere a large block moves its pages with mremap when it must";
#endif
}

}  // namespace
