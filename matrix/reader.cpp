#include "matrix/reader.h"

#include <cstring>

#include "matrix/parse_int.h"
#include "matrix/text_avx2.h"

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
  const auto total = static_cast<std::size_t>(count);
  if (spare.capacity >= total) {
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

namespace {

// The dimension line "r c" of one-digit r and c, a single space apart: the
// form in which nearly every small matrix announces itself, checked as the
// first three of four bytes loaded at once instead of parsed. The byte
// after it must be whitespace.
struct DigitPair {
  uint32_t text = 0;
  uint32_t mask = 0;  // all ones over the three bytes; zero: r or c has more digits
};

uint32_t load4(const void* p) noexcept {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

DigitPair digit_pair(int32_t rows, int32_t cols) noexcept {
  if (rows > 9 || cols > 9) return {};
  const unsigned char line[4] = {static_cast<unsigned char>('0' + rows), ' ', static_cast<unsigned char>('0' + cols),
                                 0};
  const unsigned char ones[4] = {0xFF, 0xFF, 0xFF, 0};
  return {load4(line), load4(ones)};
}

// Whether the text at p is pair's line and whitespace. The sentinel ends
// every scan, and p[3] is within the padding after it.
bool is_digit_pair(const unsigned char* p, DigitPair pair) noexcept {
  return pair.mask != 0 && (load4(p) & pair.mask) == pair.text && parse_detail::is_space(p[3]);
}

// Parses the term at p (rows x cols, count elements) as read_matrix would
// read it, adding each element into sum, xor flip less flip (so negated
// when flip is all ones), and finds the operator after it as scan_operator
// would. Returns the byte of a '+' or '-' with p just past it; OP_NONE for
// any other shape, integer, operator or end, with p and sum unspecified.
template <std::size_t N>
[[gnu::always_inline]] inline int add_small_term(const unsigned char*& p, const BufferedBytes& b, int32_t rows,
                                                 int32_t cols, DigitPair pair, std::size_t count, uint32_t flip,
                                                 uint32_t* sum) noexcept {
  const std::size_t n = N != 0 ? N : count;
  const unsigned char* q = p;
  while (parse_detail::is_space(*q)) ++q;  // the sentinel stops this
  ParsedInt r{q + 3, 0, 0};
  if (!is_digit_pair(q, pair)) [[unlikely]] {
    r = parse_int(q, b.last, b.final);
    if (r.status != 0 || r.value != rows) return OP_NONE;
    r = parse_int(r.next, b.last, b.final);
    if (r.status != 0 || r.value != cols) return OP_NONE;
  }
  for (std::size_t i = 0; i < n; ++i) {
    r = parse_int(r.next, b.last, b.final);
    if (r.status != 0) [[unlikely]]
      return OP_NONE;
    sum[i] += (static_cast<uint32_t>(r.value) ^ flip) - flip;
  }
  q = r.next;
  while (*q == ' ' || *q == '\n') ++q;  // the sentinel stops this
  const unsigned char c = *q;
  if (c != '+' && c != '-') return OP_NONE;  // the sentinel is neither
  p = q + 1;
  return c;
}

// add_small_terms for terms of N elements (N = 0: count elements, at most
// SMALL_TERM). The running sum stays in registers. Each term is added, or
// subtracted, without a branch on which, as it is parsed, and is kept in
// acc only once the operator after it is known: a term that turns out not
// to be taken (a '*' after it, say) leaves acc as it was.
template <std::size_t N>
int add_terms(InputStream& in, int32_t rows, int32_t cols, std::size_t count, uint32_t* acc, int op) noexcept {
  const BufferedBytes b = buffered_bytes(in);
  const unsigned char* p = b.first;
  const std::size_t n = N != 0 ? N : count;
  const DigitPair pair = digit_pair(rows, cols);
  uint32_t sum[N != 0 ? N : SMALL_TERM];
  for (std::size_t i = 0; i < n; ++i) sum[i] = acc[i];
  for (;;) {
    const uint32_t flip = 0u - static_cast<uint32_t>(op == '-');
    const int next = add_small_term<N>(p, b, rows, cols, pair, count, flip, sum);
    if (next == OP_NONE) break;
    for (std::size_t i = 0; i < n; ++i) acc[i] = sum[i];
    op = next;
  }
  consume_to(in, p);
  return op;
}

#if defined(MATCALC_X86_64)
MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX2)

// Where the term of K integers lies in the first known bytes from q, from
// their classes (bit i for the byte at q + i; bits from known on are 0):
// the last digits of its K integers, the first K runs of digits, in at;
// returns the place of the byte after the last of them and any spaces and
// line feeds, or -1 when that is not within the known bytes, or when a byte
// up to the last run may not stand among the integers of a term here (not a
// digit, a sign, a space or a line feed; or a sign not followed by a digit).
// Other whitespace is thus left to add_small_term.
template <unsigned K>
[[gnu::always_inline]] inline int locate_term(uint64_t digits, uint64_t signs, uint64_t blank, unsigned known,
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

// A matrix of N = 2 ... 6 elements at q and the byte after it, on AVX2,
// with at least 8 bytes before q in the buffered range: the bytes from q are
// classified 32 at a time (a second 32 only when the matrix goes past the
// first), and its K = N + 2 integers (its dimension line and its elements)
// are the first K runs of digits among them (locate_term). The dimension
// line must be pair's, with no sign before it, and the byte after the
// elements and any spaces and line feeds must lie before the last buffered
// byte. The elements' values come from the 8-byte windows that end at each
// run, converted together (matrix/text_avx2.h), and count when none has 8
// digits or more. Returns that byte, with the elements in w and its offset
// from q in at_end; 0 for any other text, which is left to the readers of
// one integer at a time (it may still be a matrix).
template <std::size_t N>
[[gnu::always_inline]] inline unsigned char find_matrix_avx2(const unsigned char* q, const unsigned char* last,
                                                             DigitPair pair, const text_avx2::TextConstants& k,
                                                             text_avx2::Windows& w, unsigned& at_end) noexcept {
  constexpr unsigned K = N + 2;
  unsigned at[K];
  const text_avx2::Classes low = text_avx2::classify32(q, k);
  // The digits and signs: r must have neither before it.
  uint64_t marks = low.digits | low.signs;
  int after = locate_term<K>(low.digits, low.signs, low.blank, 32, at);
  if (after < 0) {
    const text_avx2::Classes high = text_avx2::classify32(q + 32, k);
    const auto join = [](uint32_t l, uint32_t h) { return uint64_t{l} | uint64_t{h} << 32; };
    const uint64_t digits = join(low.digits, high.digits);
    const uint64_t signs = join(low.signs, high.signs);
    marks = digits | signs;
    after = locate_term<K>(digits, signs, join(low.blank, high.blank), 64, at);
    if (after < 0) return 0;
  }
  if (q + after >= last) return 0;
  // The dimension line: "r c" as the first two runs, of one digit each
  // (at holds where runs end), with no sign before r. The byte before q is
  // the operator before the matrix, not part of it.
  if ((load4(q + at[0]) & pair.mask) != pair.text || at[1] != at[0] + 2 ||
      (at[0] != 0 && ((marks >> (at[0] - 1)) & 1) != 0))
    return 0;
  const auto window = [&](unsigned i) {
    return i < N ? static_cast<long long>(parse_detail::load8(q + at[i + 2] - 7)) : 0LL;
  };
  const __m256i lower = _mm256_setr_epi64x(window(0), window(1), window(2), window(3));
  w = N <= 4 ? text_avx2::four_windows(lower, k)
             : text_avx2::eight_windows(lower, _mm256_setr_epi64x(window(4), window(5), window(6), window(7)), k);
  if ((w.full & ((1u << N) - 1)) != 0) return 0;
  at_end = static_cast<unsigned>(after);
  return q[after];
}

// add_small_term on AVX2 (find_matrix_avx2), for terms of N = 2 ... 6
// elements: a term followed by '+' or '-' is added into total, negated where
// flip is all ones, q moves past the operator and the operator is returned.
// Any other text returns 0, with q and total as they were, and is left to
// add_small_term, which reads it as read_matrix would.
template <std::size_t N>
[[gnu::always_inline]] inline int add_term_avx2(const unsigned char*& q, const unsigned char* last, DigitPair pair,
                                                const text_avx2::TextConstants& k, __m256i flip,
                                                __m256i& total) noexcept {
  text_avx2::Windows w;
  unsigned at_op = 0;
  const unsigned char op = find_matrix_avx2<N>(q, last, pair, k, w, at_op);
  if (op != '+' && op != '-') return 0;
  const __m256i s = _mm256_xor_si256(w.negative, flip);
  total = _mm256_add_epi32(total, _mm256_sub_epi32(_mm256_xor_si256(w.magnitude, s), s));
  q += at_op + 1;
  return op;
}

// add_terms on AVX2, for terms of N = 2 ... 6 elements (one-digit
// dimensions): each term is taken by add_term_avx2 where it can, else by
// add_small_term. The running sum stays in a vector.
template <std::size_t N>
int add_terms_avx2(InputStream& in, int32_t rows, int32_t cols, uint32_t* acc, int op) noexcept {
  const BufferedBytes b = buffered_bytes(in);
  const unsigned char* p = b.first;
  const DigitPair pair = digit_pair(rows, cols);
  const text_avx2::TextConstants k = text_avx2::hidden_text_constants();
  alignas(32) uint32_t lanes[8] = {};
  std::memcpy(lanes, acc, N * sizeof(uint32_t));
  __m256i total = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
  for (;;) {
    const uint32_t flip = 0u - static_cast<uint32_t>(op == '-');
    if (static_cast<std::size_t>(p - b.first) + b.behind >= 8) {  // the first window reaches 7 bytes back
      const int next = add_term_avx2<N>(p, b.last, pair, k, _mm256_set1_epi32(static_cast<int32_t>(flip)), total);
      if (next != 0) {
        op = next;
        continue;
      }
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
    const int next = add_small_term<N>(p, b, rows, cols, pair, N, flip, lanes);
    if (next == OP_NONE) break;
    total = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
    op = next;
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
  std::memcpy(acc, lanes, N * sizeof(uint32_t));
  consume_to(in, p);
  return op;
}

// read_small_factor on AVX2 for a 2 x 2 factor (find_matrix_avx2) followed
// by '*', '+' or '-': the elements go to dst, the input moves past the
// operator and the operator is returned. Any other text returns OP_NONE and
// consumes nothing.
int read_square2_avx2(InputStream& in, uint32_t* dst) noexcept {
  const BufferedBytes b = buffered_bytes(in);
  if (b.behind < 8) return OP_NONE;  // the first window reaches 7 bytes back
  text_avx2::Windows w;
  unsigned at_op = 0;
  const unsigned char op =
      find_matrix_avx2<4>(b.first, b.last, digit_pair(2, 2), text_avx2::text_constants(), w, at_op);
  if (op != '*' && op != '+' && op != '-') return OP_NONE;
  const __m256i values = _mm256_sub_epi32(_mm256_xor_si256(w.magnitude, w.negative), w.negative);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(values));
  consume_to(in, b.first + at_op + 1);
  return op;
}

MATCALC_TARGET_END
#endif

}  // namespace

int add_small_terms_on(InputStream& in, Isa isa, int32_t rows, int32_t cols, uint32_t* acc, int op) noexcept {
  const int64_t count = element_count(rows, cols);
  if (rows <= 0 || cols <= 0 || count > static_cast<int64_t>(SMALL_TERM)) return op;
#if defined(MATCALC_X86_64)
  if (isa == Isa::avx2) {
    switch (count) {  // a 1 x 1 term is read faster one integer at a time
      case 2: return add_terms_avx2<2>(in, rows, cols, acc, op);
      case 3: return add_terms_avx2<3>(in, rows, cols, acc, op);
      case 4: return add_terms_avx2<4>(in, rows, cols, acc, op);
      case 5: return add_terms_avx2<5>(in, rows, cols, acc, op);
      case 6: return add_terms_avx2<6>(in, rows, cols, acc, op);
      default: break;
    }
  }
#else
  (void)isa;
#endif
  switch (count) {
    case 1: return add_terms<1>(in, rows, cols, 1, acc, op);
    case 2: return add_terms<2>(in, rows, cols, 2, acc, op);
    case 4: return add_terms<4>(in, rows, cols, 4, acc, op);
    default: return add_terms<0>(in, rows, cols, static_cast<std::size_t>(count), acc, op);
  }
}

int add_small_terms(InputStream& in, int32_t rows, int32_t cols, uint32_t* acc, int op) noexcept {
  return add_small_terms_on(in, best_read_isa(), rows, cols, acc, op);
}

int read_small_factor(InputStream& in, Isa isa, int32_t rows, std::size_t max_cols, uint32_t* dst,
                      int32_t& cols) noexcept {
#if defined(MATCALC_X86_64)
  if (isa == Isa::avx2 && rows == 2 && max_cols >= 2) {
    const int op = read_square2_avx2(in, dst);
    if (op != OP_NONE) {
      cols = 2;
      return op;
    }
  }
#else
  (void)isa;
#endif
  const BufferedBytes b = buffered_bytes(in);
  const unsigned char* q = b.first;
  while (parse_detail::is_space(*q)) ++q;  // the sentinel stops this
  // Factors of a chain are mostly square: "r r" is checked as bytes first.
  ParsedInt r{q + 3, rows, 0};
  if (!is_digit_pair(q, digit_pair(rows, rows))) {
    r = parse_int(q, b.last, b.final);
    if (r.status != 0 || r.value != rows) return OP_NONE;
    r = parse_int(r.next, b.last, b.final);
    if (r.status != 0) return OP_NONE;
  }
  if (r.value <= 0 || static_cast<uint64_t>(r.value) > max_cols) return OP_NONE;
  const int32_t c = r.value;
  const auto n = static_cast<std::size_t>(element_count(rows, c));
  if (n > SMALL_TERM) return OP_NONE;
  const unsigned char* p = r.next;
  for (std::size_t i = 0; i < n; ++i) {
    r = parse_int(p, b.last, b.final);
    if (r.status != 0) return OP_NONE;
    dst[i] = static_cast<uint32_t>(r.value);
    p = r.next;
  }
  while (*p == ' ' || *p == '\n') ++p;  // the sentinel stops this
  const unsigned char op = *p;
  if (op != '*' && op != '+' && op != '-') return OP_NONE;  // the sentinel is none of them
  consume_to(in, p + 1);
  cols = c;
  return op;
}

int scan_operator(InputStream& in) noexcept {
  const int c = skip_blanks(in);
  if (c == BYTE_END) return read_failed(in) ? FAILED : OP_END;
  consume_byte(in);
  if (c == '+' || c == '-' || c == '*') return c;
  return FAILED;
}

}  // namespace matcalc
