// The owned buffers of base/buffer.h across the sizes where the system's
// way of holding them changes (the C runtime's heap for small blocks, a
// reservation of address space for large ones on Windows; a mapping of its
// own for large blocks with the GNU C library): contents kept through every
// growth and shrink, zeroed blocks zero, and on Windows growth in place.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/buffer.h"

namespace {

using matcalc::allocate_array;
using matcalc::HeapArray;
using matcalc::resize_array;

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
  GTEST_SKIP() << "the GNU C library moves a large block's pages with mremap, to any address";
#endif
}

}  // namespace
