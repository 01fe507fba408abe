#include "app/print.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "app/output_stream.h"
#include "app/write/put_int.h"
#include "app/write/vector_writer.h"
#include "base/cpu.h"
#include "base/isa.h"
#include "base/result.h"
#include "matrix/matrix.h"

namespace matcalc {

template <>
PutInts vector_writer<Isa::portable>() noexcept {
  return nullptr;
}

namespace {

// Bytes an element may touch in the buffer: a sign, two leading digits
// (stored as a 4-byte word), eight more (stored as an 8-byte word) and the
// separator. Elements are written in batches of as many as fit with this
// much room each, so no test of the room is made inside a batch.
constexpr std::size_t ELEMENT_ROOM = 16;
static_assert(PUT_INT_ROOM < ELEMENT_ROOM && VECTOR_ELEMENT_ROOM <= ELEMENT_ROOM);

// Writes "rows cols\n".
int put_dimensions(OutputStream& out, const Matrix& m) noexcept {
  if (reserve_output(out, 2 * ELEMENT_ROOM) != 0) return FAILED;
  char* p = out.buf.get() + out.len;
  p = put_int(p, m.rows);
  *p++ = ' ';
  p = put_int(p, m.cols);
  *p++ = '\n';
  out.len = static_cast<std::size_t>(p - out.buf.get());
  return 0;
}

// The elements of a matrix with rows > 0 and cols > 0, row by row.
int put_rows_scalar(OutputStream& out, const Matrix& m) noexcept {
  const auto rows = static_cast<std::size_t>(m.rows);
  const auto cols = static_cast<std::size_t>(m.cols);
  const int32_t* e = m.data.get();
  for (std::size_t i = 0; i < rows; ++i) {
    // Every element is followed by a space; the row's last one is then
    // turned into the line feed, which is still in the buffer.
    std::size_t left = cols;
    while (left > 0) {
      if (reserve_output(out, ELEMENT_ROOM) != 0) return FAILED;
      const std::size_t room = (out.capacity - out.len) / ELEMENT_ROOM;
      const std::size_t batch = left < room ? left : room;
      char* p = out.buf.get() + out.len;
      for (const int32_t* const stop = e + batch; e != stop; ++e) {
        p = put_int(p, *e);
        *p++ = ' ';
      }
      out.len = static_cast<std::size_t>(p - out.buf.get());
      left -= batch;
    }
    out.buf[out.len - 1] = '\n';
  }
  return 0;
}

// The vector path of isa, or null for the portable writer.
PutInts vector_path(Isa isa) noexcept {
  return on_path<&Implementation::writer>(isa, []<Isa I>() { return vector_writer<I>(); });
}

// No vector batch is shorter than this many elements (or the rest): short
// texts leave room for ever more of them, and filling the buffer up would
// take dozens of ever shorter batches, each paying a call, its constants and
// a tail. Where fewer fit, the batch is written aside and copied in, so the
// buffer is still handed on full (whole 128 KiB writes, which a pipe takes
// faster than shorter ones).
constexpr std::size_t BATCH_FROM = 2048;
static_assert(BATCH_FROM * ELEMENT_ROOM <= OUTPUT_BLOCK);

// The elements of a matrix with rows > 0 and cols > 0 as one run, each
// followed by its separator, in batches of at least BATCH_FROM elements (or
// the rest) that fill the buffer.
int put_batches(OutputStream& out, const Matrix& m, PutInts put_ints) noexcept {
  const auto cols = static_cast<uint32_t>(m.cols);
  std::size_t left = stored_count(m);
  const int32_t* e = m.data.get();
  uint32_t col = 0;  // the column of *e
  while (left > 0) {
    if (reserve_output(out, ELEMENT_ROOM) != 0) return FAILED;
    const std::size_t room = (out.capacity - out.len) / ELEMENT_ROOM;
    std::size_t batch = left < room ? left : room;
    if (batch < left && batch < BATCH_FROM) {
      batch = std::min(left, BATCH_FROM);
      char aside[BATCH_FROM * ELEMENT_ROOM];
      const char* end = put_ints(aside, e, batch, cols, col);
      if (write_bytes(out, std::string_view(aside, static_cast<std::size_t>(end - aside))) != 0) return FAILED;
    } else {
      char* p = put_ints(out.buf.get() + out.len, e, batch, cols, col);
      out.len = static_cast<std::size_t>(p - out.buf.get());
    }
    e += batch;
    left -= batch;
    col = static_cast<uint32_t>((col + batch % cols) % cols);
  }
  return 0;
}

}  // namespace

int print_matrix(OutputStream& out, const Matrix& m) noexcept {
  // A few elements cost less than the vector path's setup: its constants,
  // the padded copy of the last ones.
  constexpr std::size_t WRITE_VECTOR_FROM = 16;
  return print_matrix_on(out, m, stored_count(m) < WRITE_VECTOR_FROM ? Isa::portable : this_paths().writer);
}

int print_matrix_on(OutputStream& out, const Matrix& m, Isa isa) noexcept {
  if (put_dimensions(out, m) != 0) return FAILED;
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
    const PutInts put_ints = vector_path(isa);
    if ((put_ints != nullptr ? put_batches(out, m, put_ints) : put_rows_scalar(out, m)) != 0) return FAILED;
  }
  return flush_output(out);
}

}  // namespace matcalc
