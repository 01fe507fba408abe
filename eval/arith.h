// Matrix arithmetic in 32-bit wrap-around: every sum and product is taken
// modulo 2^32 (computed in uint32_t) and read back as a signed value.
#pragma once

#include "base/result.h"
#include "matrix/matrix.h"

namespace matcalc {

// out = a * b, where the caller has checked a.cols == b.rows. The product
// has a.rows rows and b.cols columns; when the inner dimension is zero or
// negative its visible elements are all 0. Returns 0 with out holding the
// product, or FAILED (out untouched) when the heap refuses its buffer.
// a and b are only read; out must not be either of them.
int multiply(const Matrix& a, const Matrix& b, Matrix& out) noexcept;

// multiply, with the product's buffer taken from spare as take_buffer takes
// it: spare's own when it has room, else spare's is freed and a new one
// allocated. spare must hold neither a's nor b's buffer.
int multiply(const Matrix& a, const Matrix& b, Matrix& out, SpareBuffer& spare) noexcept;

// multiply with spare, for a caller that needs the elements of a and b no
// more: they are left undefined (the buffers stay with a and b), which lets
// a large square product keep its temporaries in them instead of a
// workspace (multiply_giving_up, eval/kernels/kernels.h).
int multiply_giving_up(Matrix& a, Matrix& b, Matrix& out, SpareBuffer& spare) noexcept;

// acc += a * b, or acc -= a * b with subtract, where the caller has checked
// that a.cols == b.rows and that acc has a.rows rows and b.cols columns,
// for a caller that needs a and b no more: their elements are left
// undefined, and the product is never held apart from acc
// (multiply_adding_giving_up, eval/kernels/kernels.h). Returns 0, or FAILED
// with acc's elements undefined when the heap refuses the leaves' buffer.
int multiply_adding(Matrix& a, Matrix& b, Matrix& acc, bool subtract) noexcept;

// acc += term, or acc -= term with subtract, element by element, for two
// matrices of the same shape. Never fails.
void add_into(Matrix& acc, const Matrix& term, bool subtract) noexcept;

}  // namespace matcalc
