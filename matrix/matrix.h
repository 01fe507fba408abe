// The Matrix record and the element buffers it owns.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "base/buffer.h"
#include "base/result.h"

namespace matcalc {

// A matrix of 32-bit signed elements, row-major: row i, column j is at
// data[i * cols + j]. The record owns its buffer; handing a matrix over is a
// move, after which the giver holds nothing.
//
// Dimensions come from the input unchecked and may be zero or negative. Only
// a matrix with rows > 0 and cols > 0 has visible elements; for every other
// shape nothing that is printed or computed depends on element values, so
// data is null and no element is stored (see stored_count).
struct Matrix {
  HeapArray<int32_t> data;
  int32_t cols = 0;
  int32_t rows = 0;
};

// rows * cols as the input announces it, in 64 bits so it never wraps.
inline int64_t element_count(int32_t rows, int32_t cols) noexcept {
  return static_cast<int64_t>(rows) * static_cast<int64_t>(cols);
}

// rows * cols, for rows > 0 and cols > 0, as the length of an element
// buffer: true with n set when the count and its size in bytes both fit in
// size_t, false when no buffer of that many elements can exist here. On a
// 32-bit machine 65536 x 65536 (2^32 elements) and 32768 x 32768 (2^32
// bytes) do not fit; on a 64-bit one every count of two 32-bit dimensions
// does.
inline bool buffer_length(int32_t rows, int32_t cols, std::size_t& n) noexcept {
  constexpr uint64_t MAX_ELEMENTS = SIZE_MAX / sizeof(int32_t);
  const int64_t count = element_count(rows, cols);
  if (count < 0 || static_cast<uint64_t>(count) > MAX_ELEMENTS) return false;
  n = static_cast<std::size_t>(count);
  return true;
}

// How many elements m.data holds: rows * cols when both are positive, else
// 0. A matrix that holds its buffer has a count buffer_length accepted.
inline std::size_t stored_count(const Matrix& m) noexcept {
  if (m.rows <= 0 || m.cols <= 0) return 0;
  return static_cast<std::size_t>(element_count(m.rows, m.cols));
}

inline bool same_shape(const Matrix& a, const Matrix& b) noexcept { return a.rows == b.rows && a.cols == b.cols; }

// An element buffer that its holder no longer needs, kept to be filled again
// instead of being freed while another of the same size is allocated: a long
// sum of small terms then allocates for its first two terms only. capacity
// is how many elements data has room for; 0 when data is null.
struct SpareBuffer {
  HeapArray<int32_t> data;
  std::size_t capacity = 0;
};

// Whether a spare buffer of room elements should be filled with n <= room
// of them. A small one fills anything it has room for, since for small
// buffers an allocation costs as much as the work. A large one fills only a
// matrix of nearly its size: one much larger would keep pages alive that
// the matrix never uses, for as long as the matrix lives (a column read
// into the buffer of a square term would hold the square's memory across
// the product that follows), so it is freed and the matrix given a buffer
// of its own size.
inline constexpr std::size_t SMALL_SPARE = std::size_t{1} << 14;
inline bool spare_fits(std::size_t room, std::size_t n) noexcept { return room <= SMALL_SPARE || n >= room - room / 8; }

// A buffer for n elements (every one 0 with zeroed): spare's own when it has
// room for n, which leaves spare empty; otherwise spare's is freed first, so
// that the two are never held together, and a new one is allocated. Null
// when the heap refuses.
inline HeapArray<int32_t> take_buffer(SpareBuffer& spare, std::size_t n, bool zeroed) noexcept {
  HeapArray<int32_t> b = std::move(spare.data);
  const std::size_t room = spare.capacity;
  spare.capacity = 0;
  if (room < n) {
    b.reset();
    return allocate_array<int32_t>(n, zeroed);
  }
  if (zeroed) std::memset(b.get(), 0, n * sizeof(int32_t));
  return b;
}

// Moves m's element buffer into spare, freeing the one spare held; a matrix
// that stores no elements leaves spare as it is. m keeps its shape only.
inline void keep_buffer(SpareBuffer& spare, Matrix& m) noexcept {
  const std::size_t n = stored_count(m);
  if (n == 0) return;
  spare.data = std::move(m.data);
  spare.capacity = n;
}

}  // namespace matcalc
