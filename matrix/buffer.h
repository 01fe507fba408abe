// Heap buffers owned through RAII.
//
// Every buffer in matcalc comes from malloc/calloc/realloc and is owned by a
// std::unique_ptr with FreeDeleter, so it is released exactly once and a null
// pointer is never released. malloc rather than new because element buffers
// grow with realloc as elements arrive: for large blocks the C library moves
// pages with mremap instead of copying them, so a growing matrix never needs
// two copies of itself in memory. No function here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <sys/mman.h>

namespace matcalc {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

template <typename T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;

// Asks the kernel to back the 2 MB-aligned interior of a large buffer with
// huge pages. A fresh page costs a fault on first touch, and on some
// machines a fault costs microseconds: one fault per 2 MB instead of per
// 4 KB makes filling a large matrix several milliseconds faster. Only whole
// huge pages inside the buffer are advised, so memory use is unchanged; where
// the kernel has no such pages the advice is ignored.
inline void advise_huge_pages(void* p, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::size_t HUGE_PAGE = std::size_t{1} << 21;
  if (p == nullptr) return;
  // Offsets from p rather than addresses built from integers.
  const auto misalign = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(p) % HUGE_PAGE);
  const std::size_t skip = misalign == 0 ? 0 : HUGE_PAGE - misalign;
  if (bytes <= skip) return;
  const std::size_t whole = (bytes - skip) / HUGE_PAGE * HUGE_PAGE;
  if (whole > 0) static_cast<void>(::madvise(static_cast<char*>(p) + skip, whole, MADV_HUGEPAGE));
#else
  static_cast<void>(p);
  static_cast<void>(bytes);
#endif
}

// Returns a buffer for n elements of T, or null when n * sizeof(T) does not
// fit in size_t or the heap refuses. With zeroed, every byte is 0.
template <typename T>
HeapArray<T> allocate_array(std::size_t n, bool zeroed) noexcept {
  if (n > SIZE_MAX / sizeof(T)) return HeapArray<T>();
  const std::size_t bytes = n * sizeof(T);
  void* p = zeroed ? std::calloc(n, sizeof(T)) : std::malloc(bytes == 0 ? 1 : bytes);
  advise_huge_pages(p, bytes);
  return HeapArray<T>(static_cast<T*>(p));
}

// Changes the capacity of b to n elements, keeping the first min(old, n).
// Returns true on success; on failure b is unchanged and still owns its buffer.
template <typename T>
bool resize_array(HeapArray<T>& b, std::size_t n) noexcept {
  if (n == 0 || n > SIZE_MAX / sizeof(T)) return false;
  void* p = std::realloc(b.get(), n * sizeof(T));
  if (p == nullptr) return false;
  advise_huge_pages(p, n * sizeof(T));
  static_cast<void>(b.release());
  b.reset(static_cast<T*>(p));
  return true;
}

}  // namespace matcalc
