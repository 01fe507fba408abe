// What base/buffer.cpp, shared by every system, and the system's file of
// large blocks (base/buffer_linux.cpp, base/buffer_windows.cpp or
// base/buffer_heap.cpp, chosen by base/CMakeLists.txt) ask of each other.
// For those files alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace matcalc::block {

// Every block has this record in the 16 bytes before the caller's bytes.
struct BlockTag {
  uint32_t kind;   // HEAP_KIND, ALIGNED_KIND or LARGE_KIND
  uint32_t head;   // bytes from the start of what was allocated to the caller's bytes
  uint64_t bytes;  // the caller's bytes, as last asked for
};

inline constexpr std::size_t HEAP_HEAD = sizeof(BlockTag);
inline constexpr uint32_t HEAP_KIND = 0x6d636870;     // "mchp"
inline constexpr uint32_t ALIGNED_KIND = 0x6d636170;  // "mcap": a heap block from allocate_aligned_block
inline constexpr uint32_t LARGE_KIND = 0x6d636c67;    // "mclg"

static_assert(HEAP_HEAD == 16, "the C library's blocks are 16-byte aligned, and so stay the caller's bytes");

inline BlockTag* tag_of(void* p) noexcept { return reinterpret_cast<BlockTag*>(static_cast<char*>(p) - HEAP_HEAD); }

// The system's: a large block for bytes caller's bytes (growing: made by a
// growth, which may reserve room to grow further), or null; p resized, false
// when it cannot be (p may still have moved); p released.
void* new_large(std::size_t bytes, bool growing) noexcept;
bool resize_large(void*& p, std::size_t bytes) noexcept;
void release_large(void* p) noexcept;

// Shared: p's bytes copied into a new large block of bytes bytes made for
// growth; p is released when that succeeds.
void* move_large(void* p, std::size_t bytes) noexcept;

}  // namespace matcalc::block
