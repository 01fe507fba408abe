#include "base/platform.h"

#include <cerrno>
#include <climits>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "base/buffer.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace matcalc {

#if defined(_WIN32)

namespace {

// _read and _write take an unsigned count and return an int: half of
// INT_MAX a call keeps every count and every result in range.
constexpr std::size_t MOST_PER_CALL = INT_MAX / 2;

unsigned int call_count(std::size_t n) noexcept {
  return static_cast<unsigned int>(n < MOST_PER_CALL ? n : MOST_PER_CALL);
}

// The blocks of base/buffer.h on Windows. A heap block is the C runtime's,
// its record in the 16 bytes before the caller's bytes; a large block is a
// reservation of address space of which the first `committed` bytes are
// committed, its record at its start and the caller's bytes from
// LARGE_HEAD on.
constexpr std::size_t HEAP_HEAD = 16;
constexpr std::size_t LARGE_HEAD = 64;
constexpr uint64_t HEAP_KIND = 0x6d6368656170;     // "mcheap"
constexpr uint64_t LARGE_KIND = 0x6d636c61726765;  // "mclarge"

// The 16 bytes before the caller's bytes of either kind.
struct BlockTag {
  uint64_t kind;
  uint64_t unused;
};

// The start of a large block's reservation.
struct LargeRecord {
  std::size_t reserved;   // bytes of address space
  std::size_t committed;  // bytes committed from the start, whole pages
};

static_assert(sizeof(LargeRecord) + sizeof(BlockTag) <= LARGE_HEAD);

BlockTag* tag_of(void* p) noexcept {
  return static_cast<BlockTag*>(static_cast<void*>(static_cast<char*>(p) - HEAP_HEAD));
}

char* large_base(void* p) noexcept { return static_cast<char*>(p) - LARGE_HEAD; }

LargeRecord* record_of(void* p) noexcept { return static_cast<LargeRecord*>(static_cast<void*>(large_base(p))); }

std::size_t page_size() noexcept {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwPageSize != 0 ? info.dwPageSize : 4096;
}

// x rounded up to a multiple of step, or 0 when that does not fit.
std::size_t round_up(std::size_t x, std::size_t step) noexcept {
  if (x > SIZE_MAX - (step - 1)) return 0;
  return (x + step - 1) / step * step;
}

// The most a growing block may ever need: the system's commit limit (its
// RAM and its page file), which no block can outgrow. 0 when unknown.
std::size_t commit_limit() noexcept {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (::GlobalMemoryStatusEx(&status) == 0) return 0;
  return status.ullTotalPageFile > SIZE_MAX / 2 ? SIZE_MAX / 2 : static_cast<std::size_t>(status.ullTotalPageFile);
}

// A large block for bytes caller's bytes, of which reserve bytes of address
// space are reserved when that can be had (else only what bytes need).
// Fresh pages are zero.
void* new_large(std::size_t bytes, std::size_t reserve) noexcept {
  const std::size_t page = page_size();
  const std::size_t need = bytes <= SIZE_MAX - LARGE_HEAD ? round_up(LARGE_HEAD + bytes, page) : 0;
  if (need == 0) return nullptr;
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
  *tag_of(p) = BlockTag{LARGE_KIND, 0};
  return p;
}

std::size_t large_bytes(void* p) noexcept { return record_of(p)->committed - LARGE_HEAD; }

void* heap_bytes(void* raw) noexcept {
  if (raw == nullptr) return nullptr;
  void* const p = static_cast<char*>(raw) + HEAP_HEAD;
  *tag_of(p) = BlockTag{HEAP_KIND, 0};
  return p;
}

// p's bytes moved into a new block of bytes bytes made for growth; p is
// released when that succeeds.
void* move_to_growing(void* p, std::size_t old_bytes, std::size_t bytes) noexcept {
  void* const q = new_large(bytes, commit_limit());
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, old_bytes < bytes ? old_bytes : bytes);
  release_block(p);
  return q;
}

}  // namespace

void* allocate_block(std::size_t bytes, bool zeroed) noexcept {
  if (bytes < LARGE_BLOCK - HEAP_HEAD) {
    return heap_bytes(zeroed ? std::calloc(1, HEAP_HEAD + bytes) : std::malloc(HEAP_HEAD + bytes));
  }
  return new_large(bytes, 0);
}

void* resize_block(void* p, std::size_t bytes) noexcept {
  if (tag_of(p)->kind == HEAP_KIND) {
    if (bytes < LARGE_BLOCK - HEAP_HEAD) return heap_bytes(std::realloc(tag_of(p), HEAP_HEAD + bytes));
    return move_to_growing(p, ::_msize(tag_of(p)) - HEAP_HEAD, bytes);
  }
  LargeRecord& record = *record_of(p);
  const std::size_t need = bytes <= SIZE_MAX - LARGE_HEAD ? round_up(LARGE_HEAD + bytes, page_size()) : 0;
  if (need == 0) return nullptr;
  if (need > record.reserved) return move_to_growing(p, large_bytes(p), bytes);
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
  return p;
}

void release_block(void* p) noexcept {
  if (p == nullptr) return;
  if (tag_of(p)->kind == HEAP_KIND) {
    std::free(tag_of(p));
  } else {
    ::VirtualFree(large_base(p), 0, MEM_RELEASE);
  }
}

void set_binary_stdio() noexcept {
  // A stream that is not open (a program started without one) fails here
  // and fails again at its first read or write, which reports it.
  static_cast<void>(::_setmode(STDIN_FD, _O_BINARY));
  static_cast<void>(::_setmode(STDOUT_FD, _O_BINARY));
  static_cast<void>(::_setmode(STDERR_FD, _O_BINARY));
}

std::ptrdiff_t read_some(int fd, void* buf, std::size_t n) noexcept {
  for (;;) {
    const int got = ::_read(fd, buf, call_count(n));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

std::ptrdiff_t write_some(int fd, const void* buf, std::size_t n) noexcept {
  for (;;) {
    const int put = ::_write(fd, buf, call_count(n));
    if (put > 0) return put;
    // Nothing written is no progress: an error, or a device that takes
    // nothing, which would loop for ever.
    if (put == 0 || errno != EINTR) return -1;
  }
}

bool file_bytes_left(int fd, uint64_t& n) noexcept {
  struct _stati64 st {};
  if (::_fstati64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
  const __int64 at = ::_lseeki64(fd, 0, SEEK_CUR);
  if (at < 0 || at > st.st_size) return false;
  n = static_cast<uint64_t>(st.st_size - at);
  return true;
}

#else

void set_binary_stdio() noexcept {}

std::ptrdiff_t read_some(int fd, void* buf, std::size_t n) noexcept {
  for (;;) {
    const ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

std::ptrdiff_t write_some(int fd, const void* buf, std::size_t n) noexcept {
  for (;;) {
    const ssize_t put = ::write(fd, buf, n);
    if (put > 0) return put;
    if (put == 0 || errno != EINTR) return -1;
  }
}

bool file_bytes_left(int fd, uint64_t& n) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || at > st.st_size) return false;
  n = static_cast<uint64_t>(st.st_size - at);
  return true;
}

#endif

}  // namespace matcalc
