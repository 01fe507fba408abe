// The evaluator's runs of small matrices: the terms of a sum that have the
// running result's shape, and the factors of a chain while the product stays
// small, added or multiplied in place as find_small_terms and
// find_small_factors (matrix/small_matrix.h)
// finds them among the bytes already read, with no element buffer and no
// call into the general reader. The arithmetic is that of the general path,
// in wrap-around, so the results are too.
//
// Both stop at the first matrix the finder does not take and leave it, from
// its first byte on (any whitespace before it included), to the general
// path, which reads it and fails or goes on as it would have without them.
// Neither allocates anything but the one buffer named below, and the result
// is the same on every path of READ_ISAS.
#pragma once

#include <cstdint>

#include "base/isa.h"
#include "matrix/input_stream.h"
#include "matrix/matrix.h"
#include "matrix/reader.h"

namespace matcalc {

// Adds into sum, a running sum of 1 to small_matrix_limit(isa) elements,
// the terms that follow for as long as each is a matrix of sum's shape,
// found in the bytes already buffered and followed by '+' or '-'. op is the
// operator before the next term ('+' or '-'); a term after '-' is
// subtracted. isa is one of READ_ISAS that the processor supports. Returns
// the operator before the first term not taken, with the input at that
// term: one of another shape or with a bad integer, one followed by '*' (it
// starts a product) or by any other byte, or one not all buffered yet. A sum
// of any other size takes no term and returns op. Never fails.
Operator add_buffered_small_terms(InputStream& in, Isa isa, Matrix& sum, Operator op) noexcept;

// Multiplies into product, the product so far of a chain whose '*' after
// it has been consumed, the factors that follow for as long as each has as
// many rows as the product has columns, keeps the product at most
// small_matrix_limit(isa) elements and is found, with the operator after
// it, in the bytes already buffered. isa is as above. Returns the operator
// after the last factor taken (plus, minus or times) with the input past
// it, or times with the input as it was when no factor was taken (a
// product of any other size takes none): the next factor is then the
// general path's. product keeps its buffer while its element count stays
// and gets a new one when the count changes; status FAILED, only when the
// heap refuses that buffer, leaves product as it was and the input past the
// factors taken.
OperatorScan multiply_buffered_small_factors(InputStream& in, Isa isa, Matrix& product) noexcept;

}  // namespace matcalc
