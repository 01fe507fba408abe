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
// own, which grows without a copy:
//
// - On Linux it is a mapping of its own whose caller's bytes start on a
//   2 MiB boundary (HUGE_PAGE), with its record in the page before them,
//   and the whole mapping is advised to use huge pages. A fresh page costs
//   a fault on first touch; one fault per 2 MiB instead of per 4 KiB makes
//   filling a large matrix faster, and the kernel can give a huge page only
//   to a 2 MiB stretch that lies wholly inside the mapping and starts on a
//   2 MiB boundary. The C library's own mapping for a large block starts a
//   few bytes past a page boundary and ends wherever its size ends, so most
//   of its 2 MiB stretches straddle one. A block grows with mremap, which
//   moves page tables, never bytes, into a fresh stretch of address space
//   that starts on a 2 MiB boundary, where the huge pages move whole. Where
//   no such stretch can be had (a tight address-space limit) it grows
//   wherever the kernel finds room, in place when it can, as the C
//   library's realloc would, and is held once all the same.
// - On Windows the C runtime's realloc is HeapReAlloc, which has no pages to
//   move: a large block is a mapping the heap made at the block's size, with
//   nothing reserved behind it, so to grow it the heap allocates a new one
//   and copies, holding both for a while (Wine's heap does the same). So a
//   large block is address space reserved with VirtualAlloc and committed
//   page by page as it grows, in place, with no copy. A block made by
//   resize_array reserves as much as the system can commit (its RAM and
//   page file, when the block is made), which no block can outgrow unless
//   the page file grows (then it moves, once); 64-bit address space holds
//   thousands of such reservations. One made by allocate_array reserves its
//   size, and a first growth moves it once into such a reservation.
//   Reserved address space costs no memory; fresh pages are zero. The
//   record takes the first 64 bytes of the reservation, so the caller's
//   bytes are 64-byte aligned.
// - Elsewhere (other POSIX systems, and under AddressSanitizer, which checks
//   only the C library's blocks) every block is the C library's; its
//   realloc moves large blocks by pages where the system can.
//
// A heap block that grows past LARGE_BLOCK moves once, with a copy, into a
// large block. base/buffer.cpp holds this code. No function here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace matcalc {

// The stretch of address space that one huge page covers on Linux.
inline constexpr std::size_t HUGE_PAGE = std::size_t{1} << 21;

#if defined(_WIN32)
inline constexpr std::size_t LARGE_BLOCK = std::size_t{1} << 20;
// Where the caller's bytes of a large block start.
inline constexpr std::size_t LARGE_BLOCK_ALIGNMENT = 64;
#elif defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_HWADDRESS__)
#define MATCALC_MAPPED_BLOCKS 1
inline constexpr std::size_t LARGE_BLOCK = HUGE_PAGE;
inline constexpr std::size_t LARGE_BLOCK_ALIGNMENT = HUGE_PAGE;
#else
// No block is large: every one is the C library's.
inline constexpr std::size_t LARGE_BLOCK = SIZE_MAX;
inline constexpr std::size_t LARGE_BLOCK_ALIGNMENT = 16;
#endif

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
