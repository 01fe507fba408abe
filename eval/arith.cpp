#include "eval/arith.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/result.h"
#include "eval/kernels/kernels.h"
#include "matrix/matrix.h"

namespace matcalc {

namespace {

// multiply, with a_own and b_own the elements of a and b when the caller
// gives them up, else null.
int multiply_with(const Matrix& a, const Matrix& b, Matrix& out, SpareBuffer& spare, uint32_t* a_own,
                  uint32_t* b_own) noexcept {
  Matrix r;
  r.rows = a.rows;
  r.cols = b.cols;
  // A product larger than this machine can address (each factor fits, the
  // result need not) fails before its size wraps around in size_t.
  std::size_t n = 0;
  if (r.rows > 0 && r.cols > 0 && !buffer_length(r.rows, r.cols, n)) return FAILED;
  if (n > 0) {
    // With a positive inner dimension the kernel writes every element, so
    // the buffer need not be zeroed; without one the product is all 0.
    const bool has_inner = a.cols > 0;
    r.data = take_buffer(spare, n, !has_inner);
    if (!r.data) return FAILED;
    if (has_inner) {
      const auto rows = static_cast<std::size_t>(a.rows);
      const auto inner = static_cast<std::size_t>(a.cols);
      const auto cols = static_cast<std::size_t>(b.cols);
      auto* const c = reinterpret_cast<uint32_t*>(r.data.get());
      const int status = a_own != nullptr
                             ? multiply_arrays_giving_up(a_own, b_own, c, rows, inner, cols)
                             : multiply_arrays(reinterpret_cast<const uint32_t*>(a.data.get()),
                                               reinterpret_cast<const uint32_t*>(b.data.get()), c, rows, inner, cols);
      if (status != 0) return FAILED;
    }
  }
  out = std::move(r);
  return 0;
}

}  // namespace

int multiply(const Matrix& a, const Matrix& b, Matrix& out, SpareBuffer& spare) noexcept {
  return multiply_with(a, b, out, spare, nullptr, nullptr);
}

int multiply_giving_up(Matrix& a, Matrix& b, Matrix& out, SpareBuffer& spare) noexcept {
  return multiply_with(a, b, out, spare, reinterpret_cast<uint32_t*>(a.data.get()),
                       reinterpret_cast<uint32_t*>(b.data.get()));
}

int multiply_adding(Matrix& a, Matrix& b, Matrix& acc, bool subtract) noexcept {
  // Without a positive inner dimension the product is all 0.
  if (a.cols <= 0 || stored_count(acc) == 0) return 0;
  return multiply_arrays_adding(reinterpret_cast<uint32_t*>(a.data.get()), reinterpret_cast<uint32_t*>(b.data.get()),
                                reinterpret_cast<uint32_t*>(acc.data.get()), static_cast<std::size_t>(a.rows),
                                static_cast<std::size_t>(a.cols), static_cast<std::size_t>(b.cols), subtract);
}

int multiply(const Matrix& a, const Matrix& b, Matrix& out) noexcept {
  // An empty spare has no room, so the product gets a newly allocated buffer.
  SpareBuffer none;
  return multiply(a, b, out, none);
}

void add_into(Matrix& acc, const Matrix& term, bool subtract) noexcept {
  // Only acc's count bounds the loop, so a smaller term would be read past its end.
  add_arrays(reinterpret_cast<uint32_t*>(acc.data.get()), reinterpret_cast<const uint32_t*>(term.data.get()),
             stored_count(acc), subtract);
}

}  // namespace matcalc
