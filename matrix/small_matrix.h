// Finding a small matrix among the bytes the input stream has already read:
// a pure function over a byte range, for the evaluator's runs of small terms
// and factors (eval/small_terms.h), which add or multiply what it finds.
//
// A small matrix is what read_matrix and then scan_operator would read from
// the same place: a dimension line of two integers, rows * cols elements (at
// most SMALL_MATRIX_MAX_ELEMENTS), every integer as read_int reads it (any
// whitespace before it, an optional sign, digits, a value in int32 range),
// then only spaces and line feeds, then one of '+', '-' and '*'. It is found
// only when all of it, its operator included, lies in the range. Anything
// else (another shape, a bad integer or one that may go on past the range,
// other bytes after the elements, the end of the range) is not found, which
// says nothing about whether the text is a matrix: the general reader then
// reads it from the same place.
//
// The finder reads only the bytes it is given (with the sentinel and padding
// every range has, see matrix/parse_int.h), writes only the elements, keeps
// no state, allocates nothing and never fails. Its AVX2 way and its portable
// way give the same result for every range.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/isa.h"
#include "matrix/input_stream.h"
#include "matrix/matrix.h"
#include "matrix/parse_int.h"
#include "matrix/text_avx2.h"

namespace matcalc {

// The most elements a small matrix may have: 6 x 6, 4 x 9, 1 x 36 ...
inline constexpr std::size_t SMALL_MATRIX_MAX_ELEMENTS = 36;

// The matrices to find: rows rows and from min_cols to max_cols columns,
// with 1 <= rows and 1 <= min_cols <= max_cols. The next term of a sum has
// one shape (min_cols == max_cols); the next factor of a chain has its rows
// set by the product so far and its columns free within a bound.
struct SmallShape {
  int32_t rows;
  int32_t min_cols;
  int32_t max_cols;
};

// What the finder reports. With found, the matrix has rows x cols elements,
// op is the operator after it ('+', '-' or '*') and end the byte after that
// operator; without, none of the other fields is meaningful.
struct FoundMatrix {
  const unsigned char* end;
  int32_t rows;
  int32_t cols;
  int op;
  bool found;
};

// Finds the small matrix of shape that starts at bytes.first, with the path
// of isa (one of READ_ISAS that the processor supports; the result is the
// same on every one). bytes is a range of the input stream as buffered_bytes
// gives it: bytes.behind bytes before first may be loaded from too. elements
// must have room for SMALL_MATRIX_MAX_ELEMENTS; when the matrix is found its
// elements are the first rows * cols, row by row, and the rest of elements
// is unspecified, as all of it is when nothing is found.
FoundMatrix find_small_matrix(Isa isa, const BufferedBytes& bytes, const SmallShape& shape, int32_t* elements) noexcept;

// The ways of find_small_matrix, inline for a caller that finds matrix after
// matrix in a loop compiled for the way's instruction set (the AVX2 way only
// in code compiled for AVX2), where a call per matrix would cost as much as
// the finding. Both take what find_small_matrix takes, for a shape within
// SmallShape's bounds, and give what it gives. N is 0, or rows * min_cols
// when the shape has one column count (min_cols == max_cols) and the loop is
// written for that many elements.

namespace small_matrix_detail {

// The dimension line "r c" of one-digit r and c a single space apart, the
// form in which nearly every small matrix announces itself: compared as the
// first three of four bytes loaded at once instead of parsed. mask is zero
// when r or c has more digits.
struct OneDigitLine {
  uint32_t text;
  uint32_t mask;
};

inline uint32_t load4(const unsigned char* p) noexcept {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Built from shifts rather than from bytes in memory, so that a loop
// computes it once, before it starts.
inline OneDigitLine one_digit_line(int32_t rows, int32_t cols) noexcept {
  constexpr bool little = std::endian::native == std::endian::little;
  const auto byte = [](uint32_t b, unsigned i) { return b << (little ? 8 * i : 24 - 8 * i); };
  const uint32_t text =
      byte('0' + static_cast<uint32_t>(rows), 0) | byte(' ', 1) | byte('0' + static_cast<uint32_t>(cols), 2);
  const uint32_t mask = rows <= 9 && cols <= 9 ? (little ? 0x00FFFFFFu : 0xFFFFFF00u) : 0;
  return {text & mask, mask};
}

// Whether the text at p is line and whitespace. The sentinel ends every
// scan, and p[3] is within the padding after it.
inline bool starts_with_line(const unsigned char* p, OneDigitLine line) noexcept {
  return line.mask != 0 && (load4(p) & line.mask) == line.text && parse_detail::is_space(p[3]);
}

// The column count to compare the dimension line with first: the only one
// of a sum's term, and for a factor the square one where it is allowed, as
// a chain's factors mostly are.
inline int32_t likely_cols(const SmallShape& shape) noexcept {
  if (shape.min_cols == shape.max_cols) return shape.min_cols;
  return shape.rows >= shape.min_cols && shape.rows <= shape.max_cols ? shape.rows : shape.min_cols;
}

// '+' or '-', two apart.
inline bool is_sign(unsigned char c) noexcept { return ((c - unsigned{'+'}) & ~2u) == 0; }

// '*', '+' or '-'. Which is tested first only changes the code: with '*'
// first, a loop of integers one at a time that takes only '+' and '-' has
// its own test for '*' decided on both branches; the vectors' loops come
// out shorter with the signs first (see find_in_vectors).
inline bool is_operator(unsigned char c) noexcept { return c == '*' || is_sign(c); }

}  // namespace small_matrix_detail

// The portable way: one integer at a time, each by parse_int.
template <std::size_t N>
[[gnu::always_inline]] inline FoundMatrix find_small_matrix_portable(const BufferedBytes& bytes,
                                                                     const SmallShape& shape,
                                                                     int32_t* elements) noexcept {
  using namespace small_matrix_detail;
  const FoundMatrix none{bytes.first, shape.rows, 0, 0, false};
  const unsigned char* q = bytes.first;
  while (parse_detail::is_space(*q)) ++q;  // the sentinel stops this
  const int32_t likely = likely_cols(shape);
  ParsedInt r{q + 4, likely, 0};  // q[3], whitespace, need not be scanned again
  if (!starts_with_line(q, one_digit_line(shape.rows, likely))) [[unlikely]] {
    r = parse_int(q, bytes.last, bytes.final);
    if (r.status != 0 || r.value != shape.rows) return none;
    r = parse_int(r.next, bytes.last, bytes.final);
    if (r.status != 0 || r.value < shape.min_cols || r.value > shape.max_cols) return none;
  }
  const int32_t cols = r.value;
  std::size_t n = N;
  if constexpr (N == 0) {
    const int64_t count = element_count(shape.rows, cols);
    if (count > static_cast<int64_t>(SMALL_MATRIX_MAX_ELEMENTS)) return none;
    n = static_cast<std::size_t>(count);
  }
  // The whitespace before each element is skipped here, from a byte loaded
  // as soon as the integer before it ends: the compiler then reads the byte
  // after a space at p + 1 while it steps p, not after the step, a cycle less
  // on the chain from one integer to the next (3 % of a sum of 6 x 6 terms).
  const unsigned char* p = r.next;
  unsigned char c = *p;
  for (int32_t* e = elements; e != elements + n; ++e) {
    while (parse_detail::is_space(c)) c = *++p;  // the sentinel stops this
    r = parse_int(p, bytes.last, bytes.final);
    if (r.status != 0) [[unlikely]]
      return none;
    *e = r.value;
    p = r.next;
    c = *p;
  }
  q = p;
  while (*q == ' ' || *q == '\n') ++q;  // the sentinel stops this
  if (!is_operator(*q)) return none;    // the sentinel is none of them
  return {q + 1, shape.rows, cols, *q, true};
}

#if defined(MATCALC_X86_64)
MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX2)

namespace small_matrix_detail {

// Where the matrix of K integers lies in the first known bytes from q, from
// their classes (bit i for the byte at q + i; bits from known on are 0):
// the last digits of its K integers, the first K runs of digits, in at;
// returns the place of the byte after the last of them and any spaces and
// line feeds, or -1 when that is not within the known bytes, or when a byte
// up to the last run may not stand among the integers of a matrix here (not
// a digit, a sign, a space or a line feed; or a sign not followed by a
// digit). Other whitespace is thus left to the portable way.
template <unsigned K>
[[gnu::always_inline]] inline int locate_integers(uint64_t digits, uint64_t signs, uint64_t blank, unsigned known,
                                                  unsigned (&at)[K]) noexcept {
  // A run that reaches the last known byte may go on past it, but the
  // operator must come after the last run taken, within the known bytes.
  uint64_t ends = digits & ~(digits >> 1);
  if (_mm_popcnt_u64(ends) < K) return -1;
  for (unsigned k = 0; k < K; ++k) {
    at[k] = static_cast<unsigned>(_tzcnt_u64(ends));
    ends = _blsr_u64(ends);
  }
  const uint64_t through = _bzhi_u64(~uint64_t{0}, at[K - 1] + 1);
  const uint64_t bad = ~(digits | signs | blank) | (signs & ~(digits >> 1));
  if ((bad & through) != 0) return -1;
  const uint64_t rest = ~(blank | through) & _bzhi_u64(~uint64_t{0}, known);
  if (rest == 0) return -1;
  return static_cast<int>(_tzcnt_u64(rest));
}

// A matrix of N = 2 ... 6 elements at q with line as its dimension line,
// and the operator after it, found in vectors, with at least 8 bytes before
// q loadable: the bytes from q are classified 32 at a time (a second 32 only
// when the matrix goes past the first), and its K = N + 2 integers (its
// dimension line and its elements) are the first K runs of digits among
// them (locate_integers). The dimension line must be line, with no sign
// before it, and the operator must lie before last. The elements come from
// the 8-byte windows that end at each run, converted together
// (matrix/text_avx2.h), and count when none has 8 digits or more. Returns
// what the finder returns, with 8 lanes stored from elements on (the
// elements, then zeros); not found for any other text, which is left to the
// portable way (it may still be a matrix).
template <std::size_t N>
[[gnu::always_inline]] inline FoundMatrix find_in_vectors(const unsigned char* q, const unsigned char* last,
                                                          int32_t rows, int32_t cols, OneDigitLine line,
                                                          const text_avx2::TextConstants& k,
                                                          int32_t* elements) noexcept {
  constexpr unsigned K = N + 2;
  const FoundMatrix none{q, rows, 0, 0, false};
  unsigned at[K];
  const text_avx2::Classes low = text_avx2::classify32(q, k);
  // The digits and signs: r must have neither before it.
  uint64_t marks = low.digits | low.signs;
  int after = locate_integers<K>(low.digits, low.signs, low.blank, 32, at);
  if (after < 0) {
    const text_avx2::Classes high = text_avx2::classify32(q + 32, k);
    const auto join = [](uint32_t l, uint32_t h) { return uint64_t{l} | uint64_t{h} << 32; };
    const uint64_t digits = join(low.digits, high.digits);
    const uint64_t signs = join(low.signs, high.signs);
    marks = digits | signs;
    after = locate_integers<K>(digits, signs, join(low.blank, high.blank), 64, at);
    if (after < 0) return none;
  }
  if (q + after >= last || !(is_sign(q[after]) || q[after] == '*')) return none;
  // The dimension line: "r c" as the first two runs, of one digit each
  // (at holds where runs end), with no sign before r. The byte before q is
  // the operator before the matrix, not part of it.
  if ((load4(q + at[0]) & line.mask) != line.text || at[1] != at[0] + 2 ||
      (at[0] != 0 && ((marks >> (at[0] - 1)) & 1) != 0))
    return none;
  const auto window = [&](unsigned i) {
    return i < N ? static_cast<long long>(parse_detail::load8(q + at[i + 2] - 7)) : 0LL;
  };
  const __m256i lower = _mm256_setr_epi64x(window(0), window(1), window(2), window(3));
  const text_avx2::Windows w =
      N <= 4 ? text_avx2::four_windows(lower, k)
             : text_avx2::eight_windows(lower, _mm256_setr_epi64x(window(4), window(5), window(6), window(7)), k);
  if ((w.full & ((1u << N) - 1)) != 0) return none;
  const __m256i values = _mm256_sub_epi32(_mm256_xor_si256(w.magnitude, w.negative), w.negative);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(elements), values);
  return {q + after + 1, rows, cols, q[after], true};
}

}  // namespace small_matrix_detail

// The AVX2 way: matrices of 2 to 6 elements with one-digit dimensions are
// found in vectors, from k (text_avx2::hidden_text_constants() once before
// a loop keeps them in registers); any text the vectors leave, and every
// other shape, is read by the portable way.
template <std::size_t N>
[[gnu::always_inline]] inline FoundMatrix find_small_matrix_avx2(const BufferedBytes& bytes, const SmallShape& shape,
                                                                 int32_t* elements,
                                                                 const text_avx2::TextConstants& k) noexcept {
  using namespace small_matrix_detail;
  if (bytes.behind >= 8) {  // the first window reaches 7 bytes back
    const int32_t cols = likely_cols(shape);
    const OneDigitLine line = one_digit_line(shape.rows, cols);
    const unsigned char* const q = bytes.first;
    FoundMatrix m{};
    if constexpr (N >= 2 && N <= 6) {
      m = find_in_vectors<N>(q, bytes.last, shape.rows, cols, line, k, elements);
    } else if constexpr (N == 0) {
      switch (element_count(shape.rows, cols)) {  // a 1 x 1 matrix is read faster one integer at a time
        case 2: m = find_in_vectors<2>(q, bytes.last, shape.rows, cols, line, k, elements); break;
        case 3: m = find_in_vectors<3>(q, bytes.last, shape.rows, cols, line, k, elements); break;
        case 4: m = find_in_vectors<4>(q, bytes.last, shape.rows, cols, line, k, elements); break;
        case 5: m = find_in_vectors<5>(q, bytes.last, shape.rows, cols, line, k, elements); break;
        case 6: m = find_in_vectors<6>(q, bytes.last, shape.rows, cols, line, k, elements); break;
        default: break;
      }
    }
    if (m.found) return m;
  }
  return find_small_matrix_portable<N>(bytes, shape, elements);
}

MATCALC_TARGET_END
#endif

}  // namespace matcalc
