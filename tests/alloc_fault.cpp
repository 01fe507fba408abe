#include "tests/alloc_fault.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t n, std::size_t size);
void* __real_realloc(void* p, std::size_t size);
#if !defined(_WIN32)
void* __real_aligned_alloc(std::size_t alignment, std::size_t size);
int __real_posix_memalign(void** p, std::size_t alignment, std::size_t size);
#endif
#if defined(__linux__)
void* __real_mmap(void* at, std::size_t length, int prot, int flags, int fd, off_t offset);
void* __real_mremap(void* old, std::size_t old_length, std::size_t length, int flags, ...);
int __real_munmap(void* at, std::size_t length);
#endif
void __real_free(void* p);
}

namespace matcalc_test {
namespace {

struct FaultState {
  bool armed = false;
  std::size_t fail_at = 0;
  AllocCounts counts;
};

// The wrappers below are plain C entry points the linker hands every call
// to, so the state they share can only be a file-level object.
FaultState state;

// Counts one allocation call; false when this one is to fail.
bool admit() noexcept {
  if (!state.armed) return true;
  ++state.counts.calls;
  if (state.counts.calls == state.fail_at) {
    state.counts.injected = true;
    return false;
  }
  return true;
}

void note_allocated(const void* p) noexcept {
  if (state.armed && p != nullptr) ++state.counts.live;
}

void note_freed(const void* p) noexcept {
  if (state.armed && p != nullptr) --state.counts.live;
}

#if defined(__linux__)
void note_mapped(std::ptrdiff_t bytes) noexcept {
  if (state.armed) state.counts.mapped += bytes;
}
#endif

}  // namespace

void arm_alloc_fault(std::size_t fail_at) noexcept {
  state.counts = AllocCounts();
  state.fail_at = fail_at;
  state.armed = true;
}

AllocCounts disarm_alloc_fault() noexcept {
  state.armed = false;
  return state.counts;
}

}  // namespace matcalc_test

using matcalc_test::admit;
using matcalc_test::note_allocated;
using matcalc_test::note_freed;
#if defined(__linux__)
using matcalc_test::note_mapped;
#endif

extern "C" {

void* __wrap_malloc(std::size_t size) {
  if (!admit()) return nullptr;
  void* p = __real_malloc(size);
  note_allocated(p);
  return p;
}

void* __wrap_calloc(std::size_t n, std::size_t size) {
  if (!admit()) return nullptr;
  void* p = __real_calloc(n, size);
  note_allocated(p);
  return p;
}

void* __wrap_realloc(void* old, std::size_t size) {
  if (!admit()) return nullptr;  // old stays allocated, as with a real refusal
  void* p = __real_realloc(old, size);
  if (old == nullptr) note_allocated(p);
  if (old != nullptr && size == 0) note_freed(old);  // released, null or a new block back
  if (old != nullptr && size == 0) note_allocated(p);
  return p;
}

// Windows' C runtime has neither of these two.
#if !defined(_WIN32)
void* __wrap_aligned_alloc(std::size_t alignment, std::size_t size) {
  if (!admit()) return nullptr;
  void* p = __real_aligned_alloc(alignment, size);
  note_allocated(p);
  return p;
}

int __wrap_posix_memalign(void** p, std::size_t alignment, std::size_t size) {
  if (!admit()) return ENOMEM;
  const int r = __real_posix_memalign(p, alignment, size);
  if (r == 0) note_allocated(*p);
  return r;
}
#endif

// Lengths are whole pages here: the program maps nothing else.
#if defined(__linux__)
void* __wrap_mmap(void* at, std::size_t length, int prot, int flags, int fd, off_t offset) {
  if (!admit()) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  void* p = __real_mmap(at, length, prot, flags, fd, offset);
  if (p != MAP_FAILED) note_mapped(static_cast<std::ptrdiff_t>(length));
  return p;
}

// A move to a fixed place is taken to replace a mapping of the new length
// there (the program moves a block only into address space it has mapped
// for it), so only the old mapping's bytes go.
void* __wrap_mremap(void* old, std::size_t old_length, std::size_t length, int flags, ...) {
  void* to = nullptr;
  if ((flags & MREMAP_FIXED) != 0) {
    std::va_list rest;
    va_start(rest, flags);
    to = va_arg(rest, void*);
    va_end(rest);
  }
  if (!admit()) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  void* p = __real_mremap(old, old_length, length, flags, to);
  if (p != MAP_FAILED) {
    note_mapped((flags & MREMAP_FIXED) != 0
                    ? -static_cast<std::ptrdiff_t>(old_length)
                    : static_cast<std::ptrdiff_t>(length) - static_cast<std::ptrdiff_t>(old_length));
  }
  return p;
}

int __wrap_munmap(void* at, std::size_t length) {
  const int r = __real_munmap(at, length);
  if (r == 0) note_mapped(-static_cast<std::ptrdiff_t>(length));
  return r;
}
#endif

void __wrap_free(void* p) {
  note_freed(p);
  __real_free(p);
}

}  // extern "C"
