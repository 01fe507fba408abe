#include "matrix/reader.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/buffer.h"
#include "base/result.h"
#include "matrix/input_stream.h"
#include "matrix/matrix.h"

namespace matcalc {
namespace {

// First capacity of a growing element buffer; it then doubles up to the count.
constexpr std::size_t FIRST_CAPACITY = std::size_t{1} << 12;

// The capacity to start a buffer for total elements with. When the input is
// a file of known size, the elements it can still hold bound the count:
// every integer takes a digit, and all but the first also a byte before it
// (whitespace or a sign) to keep it apart from the one before. A matrix that
// fits is then read into one buffer of its exact size: no growth, no copy
// and no second block alive while the heap moves the first. Otherwise the
// buffer starts small and doubles, so the memory taken follows the elements
// that actually arrive.
std::size_t first_capacity(const InputStream& in, std::size_t total) noexcept {
  if (total <= FIRST_CAPACITY) return total;
  uint64_t left = 0;
  if (!known_input_left(in, left)) return FIRST_CAPACITY;
  const uint64_t fit = left / 2 + 1;
  if (fit <= FIRST_CAPACITY) return FIRST_CAPACITY;
  return fit < total ? static_cast<std::size_t>(fit) : total;
}

}  // namespace

int read_matrix(InputStream& in, Matrix& out, SpareBuffer& spare) noexcept {
  // Read into separate variables: the compiler would otherwise load the
  // two 4-byte fields as one 8-byte word straight after the two stores,
  // which the processor cannot forward and waits for.
  int32_t rows = 0;
  int32_t cols = 0;
  if (read_int(in, rows) != 0 || read_int(in, cols) != 0) return FAILED;
  Matrix m;
  m.rows = rows;
  m.cols = cols;
  const int64_t count = element_count(m.rows, m.cols);
  if (count <= 0) {
    out = std::move(m);
    return 0;
  }
  if (m.rows < 0) {  // both negative: elements must be there, but nothing shows them
    if (skip_ints(in, static_cast<uint64_t>(count)) != 0) return FAILED;
    out = std::move(m);
    return 0;
  }
  // More elements than this machine can address is bad input at once: the
  // count, or its size in bytes, would wrap around in size_t.
  std::size_t total = 0;
  if (!buffer_length(m.rows, m.cols, total)) return FAILED;
  if (spare.capacity >= total && spare_fits(spare.capacity, total)) {
    m.data = take_buffer(spare, total, false);
    if (read_ints(in, m.data.get(), total) != 0) return FAILED;
    out = std::move(m);
    return 0;
  }
  spare.data.reset();
  spare.capacity = 0;
  std::size_t capacity = first_capacity(in, total);
  m.data = allocate_array<int32_t>(capacity, false);
  if (!m.data) return FAILED;
  std::size_t done = 0;
  for (;;) {
    if (read_ints(in, m.data.get() + done, capacity - done) != 0) return FAILED;
    done = capacity;
    if (done == total) break;
    capacity = total - done > done ? done * 2 : total;
    if (!resize_array(m.data, capacity)) return FAILED;
  }
  out = std::move(m);
  return 0;
}

int read_matrix(InputStream& in, Matrix& out) noexcept {
  SpareBuffer none;
  return read_matrix(in, out, none);
}

OperatorScan scan_operator(InputStream& in) noexcept {
  const int c = skip_blanks(in);
  if (c == BYTE_END) return {Operator::end, read_failed(in) ? FAILED : 0};
  consume_byte(in);
  if (c == '+' || c == '-' || c == '*') return {static_cast<Operator>(c), 0};
  return {Operator::end, FAILED};
}

}  // namespace matcalc
