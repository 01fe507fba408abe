#include "base/buffer.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#elif defined(MATCALC_MAPPED_BLOCKS)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "base/size.h"

namespace matcalc {
namespace {

// Every block has this record in the 16 bytes before the caller's bytes.
struct BlockTag {
  uint32_t kind;   // HEAP_KIND, ALIGNED_KIND or LARGE_KIND
  uint32_t head;   // bytes from the start of what was allocated to the caller's bytes
  uint64_t bytes;  // the caller's bytes, as last asked for
};

constexpr std::size_t HEAP_HEAD = sizeof(BlockTag);
constexpr uint32_t HEAP_KIND = 0x6d636870;     // "mchp"
constexpr uint32_t ALIGNED_KIND = 0x6d636170;  // "mcap": a heap block from allocate_aligned_block
constexpr uint32_t LARGE_KIND = 0x6d636c67;    // "mclg"

static_assert(HEAP_HEAD == 16, "the C library's blocks are 16-byte aligned, and so stay the caller's bytes");
static_assert((MAX_BLOCK_ALIGNMENT & (MAX_BLOCK_ALIGNMENT - 1)) == 0);

BlockTag* tag_of(void* p) noexcept {
  return static_cast<BlockTag*>(static_cast<void*>(static_cast<char*>(p) - HEAP_HEAD));
}

// The caller's bytes of the C library's block raw (null when it refused),
// head bytes into it.
void* heap_bytes(void* raw, uint32_t kind, std::size_t head, std::size_t bytes) noexcept {
  if (raw == nullptr) return nullptr;
  void* const p = static_cast<char*>(raw) + head;
  *tag_of(p) = BlockTag{kind, static_cast<uint32_t>(head), bytes};
  return p;
}

void* heap_block(std::size_t bytes, std::size_t slack, bool zeroed) noexcept {
  if (bytes > SIZE_MAX - slack) return nullptr;
  return zeroed ? std::calloc(1, slack + bytes) : std::malloc(slack + bytes);
}

#if defined(_WIN32)

// A large block is a reservation of address space of which the first
// `committed` bytes are committed, its record at its start and the caller's
// bytes from LARGE_HEAD on.
constexpr std::size_t LARGE_HEAD = 64;

struct LargeRecord {
  std::size_t reserved;   // bytes of address space
  std::size_t committed;  // bytes committed from the start, whole pages
};

static_assert(sizeof(LargeRecord) + sizeof(BlockTag) <= LARGE_HEAD);

char* large_base(void* p) noexcept { return static_cast<char*>(p) - LARGE_HEAD; }

LargeRecord* record_of(void* p) noexcept { return static_cast<LargeRecord*>(static_cast<void*>(large_base(p))); }

std::size_t page_size() noexcept {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwPageSize != 0 ? info.dwPageSize : 4096;
}

// The most a growing block may ever need: the system's commit limit (its
// RAM and its page file), which no block can outgrow. 0 when unknown.
std::size_t commit_limit() noexcept {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (::GlobalMemoryStatusEx(&status) == 0) return 0;
  return status.ullTotalPageFile > SIZE_MAX / 2 ? SIZE_MAX / 2 : static_cast<std::size_t>(status.ullTotalPageFile);
}

// A large block for bytes caller's bytes. One made for growth reserves as
// much as the system can commit when that can be had, else only what bytes
// need. Fresh pages are zero.
void* new_large(std::size_t bytes, bool growing) noexcept {
  const std::size_t page = page_size();
  const std::size_t need = bytes <= SIZE_MAX - LARGE_HEAD ? round_up(LARGE_HEAD + bytes, page) : 0;
  if (need == 0) return nullptr;
  std::size_t reserve = growing ? commit_limit() : 0;
  reserve = reserve > need ? round_up(reserve, page) : need;
  void* base = reserve != need ? ::VirtualAlloc(nullptr, reserve, MEM_RESERVE, PAGE_NOACCESS) : nullptr;
  if (base == nullptr) {
    reserve = need;
    base = ::VirtualAlloc(nullptr, reserve, MEM_RESERVE, PAGE_NOACCESS);
    if (base == nullptr) return nullptr;
  }
  if (::VirtualAlloc(base, need, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    ::VirtualFree(base, 0, MEM_RELEASE);
    return nullptr;
  }
  auto* const record = static_cast<LargeRecord*>(base);
  record->reserved = reserve;
  record->committed = need;
  void* const p = static_cast<char*>(base) + LARGE_HEAD;
  *tag_of(p) = BlockTag{LARGE_KIND, static_cast<uint32_t>(LARGE_HEAD), bytes};
  return p;
}

// p resized within its reservation; null when it does not fit there or
// the pages cannot be committed.
void* resize_large_in_place(void* p, std::size_t bytes) noexcept {
  LargeRecord& record = *record_of(p);
  const std::size_t need = bytes <= SIZE_MAX - LARGE_HEAD ? round_up(LARGE_HEAD + bytes, page_size()) : 0;
  if (need == 0 || need > record.reserved) return nullptr;
  char* const base = large_base(p);
  if (need > record.committed) {
    if (::VirtualAlloc(base + record.committed, need - record.committed, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
      return nullptr;
    }
  } else if (need < record.committed) {
    // The pages past the new end go back to the system.
    static_cast<void>(::VirtualFree(base + need, record.committed - need, MEM_DECOMMIT));
  }
  record.committed = need;
  tag_of(p)->bytes = bytes;
  return p;
}

void* move_large(void* p, std::size_t bytes) noexcept;

bool resize_large(void*& p, std::size_t bytes) noexcept {
  LargeRecord& record = *record_of(p);
  const std::size_t need = bytes <= SIZE_MAX - LARGE_HEAD ? round_up(LARGE_HEAD + bytes, page_size()) : 0;
  if (need == 0) return false;
  void* const q = need > record.reserved ? move_large(p, bytes) : resize_large_in_place(p, bytes);
  if (q == nullptr) return false;
  p = q;
  return true;
}

void release_large(void* p) noexcept { ::VirtualFree(large_base(p), 0, MEM_RELEASE); }

#elif defined(MATCALC_MAPPED_BLOCKS)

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
  return static_cast<MappedHead*>(static_cast<void*>(static_cast<char*>(p) - sizeof(MappedHead)));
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

#else

// No block is large here.
void* new_large(std::size_t, bool) noexcept { return nullptr; }
bool resize_large(void*&, std::size_t) noexcept { return false; }
void release_large(void*) noexcept {}

#endif

// p's bytes copied into a new large block of bytes bytes made for growth;
// p is released when that succeeds.
void* move_large(void* p, std::size_t bytes) noexcept {
  void* const q = new_large(bytes, true);
  if (q == nullptr) return nullptr;
  const auto old_bytes = static_cast<std::size_t>(tag_of(p)->bytes);  // stored from a size_t
  std::memcpy(q, p, old_bytes < bytes ? old_bytes : bytes);
  release_block(p);
  return q;
}

}  // namespace

void* allocate_block(std::size_t bytes, bool zeroed) noexcept {
  if (bytes >= LARGE_BLOCK) return new_large(bytes, false);
  return heap_bytes(heap_block(bytes, HEAP_HEAD, zeroed), HEAP_KIND, HEAP_HEAD, bytes);
}

void* allocate_aligned_block(std::size_t bytes, std::size_t alignment, bool zeroed) noexcept {
  if (alignment == 0 || alignment > MAX_BLOCK_ALIGNMENT || (alignment & (alignment - 1)) != 0) return nullptr;
  void* const raw = heap_block(bytes, HEAP_HEAD + alignment, zeroed);
  if (raw == nullptr) return nullptr;
  // The first boundary with room for the record before it.
  const auto past = static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(raw) + HEAP_HEAD) % alignment);
  return heap_bytes(raw, ALIGNED_KIND, HEAP_HEAD + (past == 0 ? 0 : alignment - past), bytes);
}

bool resize_block(void*& p, std::size_t bytes) noexcept {
  const BlockTag tag = *tag_of(p);
  if (tag.kind == LARGE_KIND) return resize_large(p, bytes);
  if (tag.kind == ALIGNED_KIND) return false;  // an aligned block keeps its size
  void* q = nullptr;
  if (bytes >= LARGE_BLOCK) {
    q = move_large(p, bytes);
  } else if (bytes <= SIZE_MAX - HEAP_HEAD) {
    q = heap_bytes(std::realloc(tag_of(p), HEAP_HEAD + bytes), HEAP_KIND, HEAP_HEAD, bytes);
  }
  if (q == nullptr) return false;
  p = q;
  return true;
}

void release_block(void* p) noexcept {
  if (p == nullptr) return;
  const BlockTag tag = *tag_of(p);
  if (tag.kind == LARGE_KIND) {
    release_large(p);
  } else {
    std::free(static_cast<char*>(p) - tag.head);
  }
}

}  // namespace matcalc
