#include "eval/arith.h"

#include <cstring>

namespace matcalc {

int multiply(const Matrix& a, const Matrix& b, Matrix& out) noexcept {
  Matrix r;
  r.rows = a.rows;
  r.cols = b.cols;
  const std::size_t n = stored_count(r);
  if (n > 0) {
    r.data = allocate_array<int32_t>(n, true);
    if (!r.data) return FAILED;
    if (a.cols > 0) {
      // Row i of the product is the sum over k of a[i][k] times row k of b:
      // every loop walks contiguous memory.
      const auto rows = static_cast<std::size_t>(a.rows);
      const auto inner = static_cast<std::size_t>(a.cols);
      const auto cols = static_cast<std::size_t>(b.cols);
      const int32_t* pa = a.data.get();
      const int32_t* pb = b.data.get();
      int32_t* pr = r.data.get();
      for (std::size_t i = 0; i < rows; ++i) {
        auto* row = reinterpret_cast<uint32_t*>(pr + i * cols);
        for (std::size_t k = 0; k < inner; ++k) {
          const auto x = static_cast<uint32_t>(pa[i * inner + k]);
          const auto* brow = reinterpret_cast<const uint32_t*>(pb + k * cols);
          for (std::size_t j = 0; j < cols; ++j) row[j] += x * brow[j];
        }
      }
    }
  }
  out = std::move(r);
  return 0;
}

void add_into(Matrix& acc, const Matrix& term, bool subtract) noexcept {
  const std::size_t n = stored_count(acc);
  auto* x = reinterpret_cast<uint32_t*>(acc.data.get());
  const auto* y = reinterpret_cast<const uint32_t*>(term.data.get());
  if (subtract) {
    for (std::size_t i = 0; i < n; ++i) x[i] -= y[i];
  } else {
    for (std::size_t i = 0; i < n; ++i) x[i] += y[i];
  }
}

int copy_matrix(const Matrix& m, Matrix& out) noexcept {
  Matrix r;
  r.rows = m.rows;
  r.cols = m.cols;
  const std::size_t n = stored_count(m);
  if (n > 0) {
    r.data = allocate_array<int32_t>(n, false);
    if (!r.data) return FAILED;
    std::memcpy(r.data.get(), m.data.get(), n * sizeof(int32_t));
  }
  out = std::move(r);
  return 0;
}

}  // namespace matcalc
