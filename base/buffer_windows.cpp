// Large blocks on Windows (built there by base/CMakeLists.txt): from
// LARGE_BLOCK, 1 MiB, on.
//
// On Windows the C runtime's realloc is HeapReAlloc, which has no pages to
// move: a large block is a mapping the heap made at the block's size, with
// nothing reserved behind it, so to grow it the heap allocates a new one
// and copies, holding both for a while (Wine's heap does the same). So a
// large block is address space reserved with VirtualAlloc and committed
// page by page as it grows, in place, with no copy. A block made by
// resize_array reserves as much as the system can commit (its RAM and
// page file, when the block is made), which no block can outgrow unless
// the page file grows (then it moves, once); 64-bit address space holds
// thousands of such reservations. One made by allocate_array reserves its
// size, and a first growth moves it once into such a reservation.
// Reserved address space costs no memory; fresh pages are zero. The
// record takes the first 64 bytes of the reservation, so the caller's
// bytes are 64-byte aligned.
#include <windows.h>

#include <cstdlib>

#include "base/block.h"
#include "base/buffer.h"
#include "base/size.h"

namespace matcalc {

const std::size_t LARGE_BLOCK = std::size_t{1} << 20;
// Where the caller's bytes of a large block start.
const std::size_t LARGE_BLOCK_ALIGNMENT = 64;

namespace block {

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace block
}  // namespace matcalc
