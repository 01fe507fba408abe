#include "matrix/parse_int.h"

#include <cstddef>
#include <cstdint>

#include "base/isa.h"
#include "base/result.h"
#include "matrix/read/block_reader.h"

namespace matcalc {

namespace {

using parse_detail::is_digit;
using parse_detail::MAX_DIGITS;
using parse_detail::MAX_POSITIVE;
using parse_detail::to_int32;

constexpr uint64_t POW10[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// A digit run of 16 bytes or more: almost always out of range, but leading
// zeros are unlimited. Byte at a time; p is the run's first digit. Returns
// the byte after the run, with value set and ok telling whether it fits.
const unsigned char* long_run(const unsigned char* p, bool negative, int32_t& value, bool& ok) noexcept {
  while (*p == '0') ++p;
  const unsigned char* const significant = p;
  uint64_t magnitude = 0;
  // Wrapping of magnitude on absurdly long runs is harmless: the length
  // test below rejects them.
  while (is_digit(*p)) magnitude = magnitude * 10 + static_cast<uint64_t>(*p++ - '0');
  ok = static_cast<std::size_t>(p - significant) <= MAX_DIGITS && magnitude <= MAX_POSITIVE + negative;
  value = to_int32(magnitude, negative);
  return p;
}

// The block reader of isa, or none for the word path.
read::BlockReader block_reader(Isa isa) noexcept {
  return on_path<&Implementation::reader>(isa, []<Isa I>() { return read::block_reader<I>(); });
}

}  // namespace

namespace parse_detail {

// 8 to 15 digits convert from two words; longer runs go byte by byte.
ParsedInt parse_long_int(const unsigned char* token, const unsigned char* last, bool final) noexcept {
  const unsigned char c = *token;
  const bool negative = c == '-';
  const unsigned char* const p = token + (static_cast<unsigned>(negative) | static_cast<unsigned>(c == '+'));
  const uint64_t w2 = load8(p + 8) ^ ('0' * LANES_01);
  const uint64_t stops2 = non_digit_lanes(w2);
  const unsigned char* next = nullptr;
  int32_t value = 0;
  bool ok = false;
  if (stops2 == 0) {
    next = long_run(p, negative, value, ok);
  } else {
    const unsigned n2 = static_cast<unsigned>(__builtin_ctzll(stops2)) >> 3;
    const uint64_t w = load8(p) ^ ('0' * LANES_01);
    const uint64_t magnitude = uint64_t{eight_digits(w)} * POW10[n2] + leading_digits(w2, n2);
    next = p + 8 + n2;
    ok = magnitude <= MAX_POSITIVE + negative;
    value = to_int32(magnitude, negative);
  }
  if (next == last && !final) return {token, 0, PARSE_OPEN};
  if (!ok) return {next, 0, FAILED};
  return {next, value, 0};
}

}  // namespace parse_detail

ParsedRun parse_ints(Isa isa, const unsigned char* first, const unsigned char* last, bool final, int32_t* dst,
                     std::size_t n) noexcept {
  const read::BlockReader read_blocks = block_reader(isa);
  const unsigned char* p = first;
  std::size_t i = 0;
  while (i < n) {
    if (read_blocks != nullptr && n - i >= READ_VECTOR_FROM && p - first >= read::BLOCK_LEAD) {
      read::BlockRun run{first, last, final, dst, n, p, i};
      const int rc = read_blocks(run);
      p = run.p;
      i = run.i;
      if (rc != 0) return {p, i, FAILED};
      if (i == n) break;
    }
    const ParsedInt r = parse_int(p, last, final);
    if (r.status != 0) return {r.status == PARSE_OPEN ? r.next : p, i, r.status};
    dst[i++] = r.value;
    p = r.next;
  }
  return {p, i, 0};
}

}  // namespace matcalc
