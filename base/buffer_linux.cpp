// Large blocks on Linux (built there by base/CMakeLists.txt, except under
// AddressSanitizer, which checks only the C library's blocks): from
// LARGE_BLOCK, one huge page, on.
//
// A large block is a mapping of its own whose caller's bytes start on a
// 2 MiB boundary (HUGE_PAGE), with its record in the page before them,
// and the whole mapping is advised to use huge pages. A fresh page costs
// a fault on first touch; one fault per 2 MiB instead of per 4 KiB makes
// filling a large matrix faster, and the kernel can give a huge page only
// to a 2 MiB stretch that lies wholly inside the mapping and starts on a
// 2 MiB boundary. The C library's own mapping for a large block starts a
// few bytes past a page boundary and ends wherever its size ends, so most
// of its 2 MiB stretches straddle one. A block grows with mremap, which
// moves page tables, never bytes, into a fresh stretch of address space
// that starts on a 2 MiB boundary, where the huge pages move whole. Where
// no such stretch can be had (a tight address-space limit) it grows
// wherever the kernel finds room, in place when it can, as the C
// library's realloc would, and is held once all the same.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "base/block.h"
#include "base/buffer.h"
#include "base/size.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_HWADDRESS__)
#error "under AddressSanitizer every block is the C library's: base/CMakeLists.txt builds base/buffer_heap.cpp"
#endif

namespace matcalc {

const std::size_t LARGE_BLOCK = HUGE_PAGE;
const std::size_t LARGE_BLOCK_ALIGNMENT = HUGE_PAGE;

namespace block {
namespace {

// A large block is a mapping of its own: one page of head, whose last bytes
// hold the record, then the caller's bytes, which start on a HUGE_PAGE
// boundary where that could be had. The mapping ends at the page that holds
// the caller's last byte.
struct MappedHead {
  std::size_t length;  // bytes of the mapping, from its start, whole pages
  BlockTag tag;        // tag.head: bytes of the head, one page
};

static_assert(offsetof(MappedHead, tag) + sizeof(BlockTag) == sizeof(MappedHead), "the tag ends the record");

MappedHead* head_of(void* p) noexcept {
  return reinterpret_cast<MappedHead*>(static_cast<char*>(p) - sizeof(MappedHead));
}

std::size_t page_size() noexcept {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 && static_cast<unsigned long>(page) <= HUGE_PAGE ? static_cast<std::size_t>(page) : 4096;
}

// The mapping for bytes caller's bytes after a head page: its length, or 0
// when that does not fit (with room to align it).
std::size_t mapping_length(std::size_t bytes, std::size_t page) noexcept {
  if (bytes > SIZE_MAX - page - 2 * HUGE_PAGE) return 0;
  return round_up(page + bytes, page);
}

void unmap(char* from, std::size_t n) noexcept {
  if (n != 0) static_cast<void>(::munmap(from, n));
}

// A mapping of length bytes whose byte at page (the caller's first) is on a
// HUGE_PAGE boundary: a stretch longer by the most that aligning can take is
// mapped, and what lies before and after the aligned part goes back. Only
// for that moment is the address space held longer than the block. With
// PROT_NONE it is address space only, which costs no memory. Null when the
// stretch cannot be had.
char* map_aligned(std::size_t length, std::size_t page, int prot) noexcept {
  const std::size_t span = length + (HUGE_PAGE - page);
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (prot == PROT_NONE ? MAP_NORESERVE : 0);
  void* const m = ::mmap(nullptr, span, prot, flags, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  char* const start = static_cast<char*>(m);
  // Offsets from start rather than addresses built from integers.
  const std::size_t past = static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(start) + page) % HUGE_PAGE);
  const std::size_t lead = past == 0 ? 0 : HUGE_PAGE - past;
  unmap(start, lead);
  unmap(start + lead + length, span - lead - length);
  return start + lead;
}

// Huge pages for the whole mapping: advice over part of it would split it
// in two, and mremap then could neither grow nor move the block whole.
void advise_huge_pages(char* base, std::size_t length) noexcept {
#if defined(MADV_HUGEPAGE)
  static_cast<void>(::madvise(base, length, MADV_HUGEPAGE));
#else
  static_cast<void>(base);
  static_cast<void>(length);
#endif
}

}  // namespace

void* new_large(std::size_t bytes, bool /*growing: every mapping grows alike*/) noexcept {
  const std::size_t page = page_size();
  const std::size_t length = mapping_length(bytes, page);
  if (length == 0) return nullptr;
  char* base = map_aligned(length, page, PROT_READ | PROT_WRITE);
  if (base == nullptr) {
    // No room to align (a tight address-space limit): any place that holds it.
    void* const m = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    base = static_cast<char*>(m);
  }
  advise_huge_pages(base, length);
  void* const p = base + page;
  *head_of(p) = MappedHead{length, BlockTag{LARGE_KIND, static_cast<uint32_t>(page), bytes}};
  return p;
}

// p grown or shrunk. A growth moves the block into a fresh aligned stretch:
// at its size onto the stretch's start, and then over the rest, which is
// unmapped for it (one call that moved and grew at once would do the same,
// but valgrind loses track of the grown part). Growing in place where the
// address space after the block happens to be free would save little (a
// move takes the page tables along, a huge page at a time) and would make
// the calls a growth makes depend on where the kernel put other mappings.
// Where no such stretch can be had (a tight address-space limit) it grows
// wherever the kernel finds room, in place when it can. When it cannot
// grow, p may still have moved.
bool resize_large(void*& p, std::size_t bytes) noexcept {
  const std::size_t page = tag_of(p)->head;
  const std::size_t old_length = head_of(p)->length;
  const std::size_t length = mapping_length(bytes, page);
  if (length == 0) return false;
  char* base = static_cast<char*>(p) - page;
  if (length <= old_length) {
    // The pages past the new end go back to the system.
    unmap(base + length, old_length - length);
    head_of(p)->length = length;
    tag_of(p)->bytes = bytes;
    return true;
  }
  void* grown = MAP_FAILED;
  char* const room = map_aligned(length, page, PROT_NONE);
  if (room != nullptr) {
    if (::mremap(base, old_length, old_length, MREMAP_MAYMOVE | MREMAP_FIXED, room) != MAP_FAILED) {
      base = room;
      p = room + page;
      unmap(room + old_length, length - old_length);
      grown = ::mremap(room, old_length, length, 0);
    } else {
      unmap(room, length);
    }
  }
  if (grown == MAP_FAILED) grown = ::mremap(base, old_length, length, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) return false;
  p = static_cast<char*>(grown) + page;
  head_of(p)->length = length;
  tag_of(p)->bytes = bytes;
  return true;
}

void release_large(void* p) noexcept { unmap(static_cast<char*>(p) - tag_of(p)->head, head_of(p)->length); }

}  // namespace block
}  // namespace matcalc
