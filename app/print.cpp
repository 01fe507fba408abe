#include "app/print.h"

#include <charconv>
#include <cstring>

namespace matcalc {
namespace {

// The longest element text, "-2147483648", and the byte after it.
constexpr std::size_t MAX_ELEMENT = 12;

char* put_int(char* p, int32_t v) noexcept {
  return std::to_chars(p, p + MAX_ELEMENT, v).ptr;
}

}  // namespace

int print_matrix(OutputStream& out, const Matrix& m) noexcept {
  if (reserve_output(out, 2 * MAX_ELEMENT) != 0) return FAILED;
  char* p = out.buf.get() + out.len;
  p = put_int(p, m.rows);
  *p++ = ' ';
  p = put_int(p, m.cols);
  *p++ = '\n';
  out.len = static_cast<std::size_t>(p - out.buf.get());
  if (m.rows > 0 && m.cols <= 0) {
    // Rows without elements: an empty line each, written a buffer at a time.
    auto lines = static_cast<std::size_t>(m.rows);
    while (lines > 0) {
      if (reserve_output(out, 1) != 0) return FAILED;
      const std::size_t n = std::min(lines, out.capacity - out.len);
      std::memset(out.buf.get() + out.len, '\n', n);
      out.len += n;
      lines -= n;
    }
  } else if (m.rows > 0) {
    const auto rows = static_cast<std::size_t>(m.rows);
    const auto cols = static_cast<std::size_t>(m.cols);
    const int32_t* e = m.data.get();
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t j = 0; j < cols; ++j) {
        if (reserve_output(out, MAX_ELEMENT) != 0) return FAILED;
        p = put_int(out.buf.get() + out.len, *e++);
        *p++ = j + 1 < cols ? ' ' : '\n';
        out.len = static_cast<std::size_t>(p - out.buf.get());
      }
    }
  }
  return flush_output(out);
}

}  // namespace matcalc
