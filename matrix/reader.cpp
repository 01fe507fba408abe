#include "matrix/reader.h"

#include <algorithm>

namespace matcalc {
namespace {

// First capacity of a growing element buffer; it then doubles up to the count.
constexpr std::size_t FIRST_CAPACITY = std::size_t{1} << 12;

}  // namespace

int read_matrix(InputStream& in, Matrix& out) noexcept {
  Matrix m;
  if (read_int(in, m.rows) != 0 || read_int(in, m.cols) != 0) return FAILED;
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
  const auto total = static_cast<std::size_t>(count);
  std::size_t capacity = std::min(total, FIRST_CAPACITY);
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

int scan_operator(InputStream& in) noexcept {
  for (;;) {
    const char* p = in.buf.get() + in.pos;
    while (*p == ' ' || *p == '\n') ++p;  // the NUL sentinel stops this
    in.pos = static_cast<std::size_t>(p - in.buf.get());
    if (in.pos != in.len) {
      ++in.pos;
      if (*p == '+' || *p == '-' || *p == '*') return *p;
      return FAILED;
    }
    if (!refill(in)) return in.failed ? FAILED : OP_END;
  }
}

}  // namespace matcalc
