#include "base/buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/block.h"

namespace matcalc {

using block::ALIGNED_KIND;
using block::BlockTag;
using block::HEAP_HEAD;
using block::HEAP_KIND;
using block::LARGE_KIND;
using block::tag_of;

static_assert((MAX_BLOCK_ALIGNMENT & (MAX_BLOCK_ALIGNMENT - 1)) == 0);

namespace {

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

}  // namespace

namespace block {

void* move_large(void* p, std::size_t bytes) noexcept {
  void* const q = new_large(bytes, true);
  if (q == nullptr) return nullptr;
  const auto old_bytes = static_cast<std::size_t>(tag_of(p)->bytes);  // stored from a size_t
  std::memcpy(q, p, old_bytes < bytes ? old_bytes : bytes);
  release_block(p);
  return q;
}

}  // namespace block

void* allocate_block(std::size_t bytes, bool zeroed) noexcept {
  if (bytes >= LARGE_BLOCK) return block::new_large(bytes, false);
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
  if (tag.kind == LARGE_KIND) return block::resize_large(p, bytes);
  if (tag.kind == ALIGNED_KIND) return false;  // an aligned block keeps its size
  void* q = nullptr;
  if (bytes >= LARGE_BLOCK) {
    q = block::move_large(p, bytes);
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
    block::release_large(p);
  } else {
    std::free(static_cast<char*>(p) - tag.head);
  }
}

}  // namespace matcalc
