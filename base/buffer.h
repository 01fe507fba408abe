// Heap buffers owned through RAII.
//
// Every buffer in matcalc comes from allocate_array, allocate_aligned_array
// or resize_array below and is owned by a std::unique_ptr with FreeDeleter,
// so it is released exactly once and a null pointer is never released.
// Element buffers grow as elements arrive, and a growing matrix must never
// need two copies of itself in memory.
//
// A block smaller than LARGE_BLOCK is the C library's (malloc, calloc,
// realloc), with a small record of 16 bytes before the caller's bytes. A
// larger one, where the system allows, is address space of the program's
// own, which grows without a copy; a heap block that grows past LARGE_BLOCK
// moves once, with a copy, into a large block. base/buffer.cpp holds what
// every system shares; how a system makes and grows a large block, and why,
// is in the one file of it that CMake builds (base/CMakeLists.txt):
// base/buffer_linux.cpp, base/buffer_windows.cpp, or base/buffer_heap.cpp,
// where every block is the C library's. No function here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace matcalc {

// The stretch of address space that one huge page covers on Linux.
inline constexpr std::size_t HUGE_PAGE = std::size_t{1} << 21;

// Set by the system's file: the size from which a block is large (SIZE_MAX
// where none is), and the boundary its caller's bytes start on.
extern const std::size_t LARGE_BLOCK;
extern const std::size_t LARGE_BLOCK_ALIGNMENT;

// The most that allocate_aligned_array aligns to.
inline constexpr std::size_t MAX_BLOCK_ALIGNMENT = 4096;

// A block of bytes bytes (at least 1), zeroed when asked, or null.
void* allocate_block(std::size_t bytes, bool zeroed) noexcept;
// A block as allocate_block gives, from the C library's heap whatever its
// size, whose first byte is on an alignment boundary (a power of two, at
// most MAX_BLOCK_ALIGNMENT). A zeroed one leaves the pages the heap got
// fresh from the system untouched: they are zero already. resize_block
// refuses such a block.
void* allocate_aligned_block(std::size_t bytes, std::size_t alignment, bool zeroed) noexcept;
// Resizes the block p (not null) to bytes (at least 1), its first bytes
// kept, and sets p to it. False when that cannot be had: p is then still
// the block at its old size, though it may have moved, its bytes with it.
bool resize_block(void*& p, std::size_t bytes) noexcept;
// Releases p, which may be null.
void release_block(void* p) noexcept;

struct FreeDeleter {
  void operator()(void* p) const noexcept { release_block(p); }
};

template <typename T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;

// Returns a buffer for n elements of T, or null when n * sizeof(T) does not
// fit in size_t or the memory cannot be had. With zeroed, every byte is 0.
template <typename T>
HeapArray<T> allocate_array(std::size_t n, bool zeroed) noexcept {
  if (n > SIZE_MAX / sizeof(T)) return HeapArray<T>();
  const std::size_t bytes = n * sizeof(T);
  return HeapArray<T>(static_cast<T*>(allocate_block(bytes == 0 ? 1 : bytes, zeroed)));
}

// allocate_array for a buffer whose first element is on an alignment
// boundary (a power of two, at least alignof(T), at most
// MAX_BLOCK_ALIGNMENT). Such a buffer keeps its size: resize_array refuses it.
template <typename T>
HeapArray<T> allocate_aligned_array(std::size_t n, std::size_t alignment, bool zeroed) noexcept {
  if (n > SIZE_MAX / sizeof(T)) return HeapArray<T>();
  const std::size_t bytes = n * sizeof(T);
  return HeapArray<T>(static_cast<T*>(allocate_aligned_block(bytes == 0 ? 1 : bytes, alignment, zeroed)));
}

// Changes the capacity of b to n elements, keeping the first min(old, n).
// Returns true on success; on failure b still owns its buffer with its
// elements, at its old capacity (though perhaps at another address).
template <typename T>
bool resize_array(HeapArray<T>& b, std::size_t n) noexcept {
  if (n == 0 || n > SIZE_MAX / sizeof(T)) return false;
  if (!b) {
    b.reset(static_cast<T*>(allocate_block(n * sizeof(T), false)));
    return static_cast<bool>(b);
  }
  void* p = b.get();
  const bool resized = resize_block(p, n * sizeof(T));
  if (p != b.get()) {
    static_cast<void>(b.release());
    b.reset(static_cast<T*>(p));
  }
  return resized;
}

}  // namespace matcalc
