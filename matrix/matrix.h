// The Matrix record and the result codes shared by the reader and evaluator.
#pragma once

#include <cstdint>

#include "matrix/buffer.h"

namespace matcalc {

// Result codes. Every routine returns one of these (or an operator's
// character code) and its caller tests it at once.
inline constexpr int FAILED = -1;  // bad input; the routine owns nothing
inline constexpr int OP_END = -2;  // end of input where an operator could stand
inline constexpr int OP_NONE = 0;  // no operator before the first term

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

// How many elements m.data holds: rows * cols when both are positive, else 0.
inline std::size_t stored_count(const Matrix& m) noexcept {
  if (m.rows <= 0 || m.cols <= 0) return 0;
  return static_cast<std::size_t>(element_count(m.rows, m.cols));
}

inline bool same_shape(const Matrix& a, const Matrix& b) noexcept { return a.rows == b.rows && a.cols == b.cols; }

}  // namespace matcalc
