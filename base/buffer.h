// Heap buffers owned through RAII.
//
// Every buffer in matcalc comes from allocate_array or resize_array below and
// is owned by a std::unique_ptr with FreeDeleter, so it is released exactly
// once and a null pointer is never released. Element buffers grow as
// elements arrive, and a growing matrix must never need two copies of
// itself in memory:
//
// - With the GNU C library the blocks are malloc/calloc/realloc ones: for a
//   large block the C library moves pages with mremap instead of copying
//   them (and advise_huge_pages keeps the block one mapping, which mremap
//   needs).
// - On Windows the C runtime's realloc is HeapReAlloc, which has no pages to
//   move: a large block is a mapping the heap made at the block's size, with
//   nothing reserved behind it, so to grow it the heap allocates a new one
//   and copies, holding both for a while (Wine's heap does the same). So a
//   block of LARGE_BLOCK bytes or more is not the heap's: it is address
//   space reserved with VirtualAlloc and committed page by page as it
//   grows, in place, with no copy. A block made by resize_array reserves as
//   much as the system can commit (its RAM and page file, when the block is
//   made), which no block can outgrow unless the page file grows (then it
//   moves, once); 64-bit address space holds thousands of such reservations.
//   One made by allocate_array reserves its size, and a first growth moves
//   it once into such a reservation. Reserved address space costs no
//   memory; fresh pages are zero. Smaller blocks stay the C runtime's.
//   Under Wine 8 (AMD EPYC, Zen 1 class), a 10^8-element matrix read
//   through a pipe peaks at 411 MB resident this way and at 539 MB through
//   realloc, and takes 0.63 s instead of 1.3 s (medians of 3). Each block starts
//   with a small record of its kind (16 bytes before a heap block, 64 bytes
//   of the reservation before a large one, which stays 64-byte aligned).
//   base/platform.cpp holds this code.
//
// No function here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#if defined(_WIN32)

namespace matcalc {

// Block size from which a Windows block is reserved address space.
inline constexpr std::size_t LARGE_BLOCK = std::size_t{1} << 20;

// A block of bytes bytes (at least 1), zeroed when asked, or null.
void* allocate_block(std::size_t bytes, bool zeroed) noexcept;
// p (not null) resized to bytes (at least 1), its first bytes kept; null,
// with p untouched, when that cannot be had.
void* resize_block(void* p, std::size_t bytes) noexcept;
// Releases p, which may be null.
void release_block(void* p) noexcept;

struct FreeDeleter {
  void operator()(void* p) const noexcept { release_block(p); }
};

template <typename T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;

// allocate_array and resize_array as on other systems (below).
template <typename T>
HeapArray<T> allocate_array(std::size_t n, bool zeroed) noexcept {
  if (n > SIZE_MAX / sizeof(T)) return HeapArray<T>();
  const std::size_t bytes = n * sizeof(T);
  return HeapArray<T>(static_cast<T*>(allocate_block(bytes == 0 ? 1 : bytes, zeroed)));
}

template <typename T>
bool resize_array(HeapArray<T>& b, std::size_t n) noexcept {
  if (n == 0 || n > SIZE_MAX / sizeof(T)) return false;
  void* p = b ? resize_block(b.get(), n * sizeof(T)) : allocate_block(n * sizeof(T), false);
  if (p == nullptr) return false;
  static_cast<void>(b.release());
  b.reset(static_cast<T*>(p));
  return true;
}

}  // namespace matcalc

#else

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

namespace matcalc {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

template <typename T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;

// Asks the kernel to back a large buffer with huge pages. A fresh page
// costs a fault on first touch, and on some machines a fault costs
// microseconds: one fault per 2 MB instead of per 4 KB makes filling a large
// matrix several milliseconds faster. Where the kernel has no such pages the
// advice is ignored.
//
// Only a block that the C library gave a mapping of its own is advised, and
// then the whole mapping: from the page that holds p to the end of the
// block's usable bytes, which ends that mapping exactly. Advice over part of
// a mapping would split it in pieces, and realloc can move a mapping with
// mremap only while it is one piece; split, it copies, holding the old and
// the new block at once. A block inside the heap (its usable end is not a
// page boundary) is left alone, so its neighbours are never touched. Under
// tools that keep blocks their own way (AddressSanitizer, valgrind) the
// usable end is the size asked for and nothing is advised either.
inline void advise_huge_pages(void* p) noexcept {
#if defined(MADV_HUGEPAGE) && defined(__GLIBC__)
  constexpr std::size_t HUGE_PAGE = std::size_t{1} << 21;
  if (p == nullptr) return;
  const std::size_t usable = ::malloc_usable_size(p);
  if (usable < HUGE_PAGE) return;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (page == 0 || page > HUGE_PAGE) return;
  // Offsets from p rather than addresses built from integers.
  const auto head = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(p) % page);
  const auto tail = static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(p) + usable) % page);
  if (tail != 0 || head > 64) return;
  static_cast<void>(::madvise(static_cast<char*>(p) - head, head + usable, MADV_HUGEPAGE));
#else
  static_cast<void>(p);
#endif
}

// Returns a buffer for n elements of T, or null when n * sizeof(T) does not
// fit in size_t or the heap refuses. With zeroed, every byte is 0.
template <typename T>
HeapArray<T> allocate_array(std::size_t n, bool zeroed) noexcept {
  if (n > SIZE_MAX / sizeof(T)) return HeapArray<T>();
  const std::size_t bytes = n * sizeof(T);
  void* p = zeroed ? std::calloc(n, sizeof(T)) : std::malloc(bytes == 0 ? 1 : bytes);
  advise_huge_pages(p);
  return HeapArray<T>(static_cast<T*>(p));
}

// Changes the capacity of b to n elements, keeping the first min(old, n).
// Returns true on success; on failure b is unchanged and still owns its buffer.
template <typename T>
bool resize_array(HeapArray<T>& b, std::size_t n) noexcept {
  if (n == 0 || n > SIZE_MAX / sizeof(T)) return false;
  void* p = std::realloc(b.get(), n * sizeof(T));
  if (p == nullptr) return false;
  advise_huge_pages(p);
  static_cast<void>(b.release());
  b.reset(static_cast<T*>(p));
  return true;
}

}  // namespace matcalc

#endif
