// The small-matrix finder (matrix/small_matrix.h), written once over a text
// type T.
//
// Like read_blocks.h, which it follows, this file is included by each path's
// source inside an anonymous namespace and its target region, so that it is
// compiled once per instruction set. T is the path's text type (see
// read_blocks.h), or, for the portable path, a type without vectors
// (WITH_VECTORS false), which reads every element by parse_int.
//
// With vectors, a matrix of up to FUSED_MOST elements whose dimensions have
// one digit each is first found whole, dimension line, elements and all,
// from the classes of the 64 bytes at its start (fused_matrix). Any other,
// or one that way leaves, is found in three steps:
//   dimensions  the dimension line, one integer at a time; "r c" of one
//               digit each, as nearly every small matrix has, is compared as
//               four bytes
//   elements    with vectors, and from T::VECTOR_FROM elements on, located
//               as the block reader locates them (the ends of the digit
//               runs, block after block) and converted LANES at a time from
//               their windows; where an element has 8 digits or more, or
//               64 bytes hold none, and below VECTOR_FROM elements, one
//               integer at a time by parse_int.
//   operator    spaces and line feeds, then '+', '-' or '*'.

// The element windows of one matrix.
constexpr std::size_t FIND_WINDOWS = SMALL_MATRIX_MAX_ELEMENTS;

// What find_one found: the byte after its operator (null when nothing was
// found), the column count and the operator.
struct FoundOne {
  const unsigned char* end;
  int32_t cols;
  Operator op;
};

// The dimension line "r c" of one-digit r and c a single space apart,
// compared as the first three of four bytes loaded at once. mask is zero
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

inline OneDigitLine one_digit_line(int32_t rows, int32_t cols) noexcept {
  constexpr bool little = std::endian::native == std::endian::little;
  const auto byte = [](uint32_t b, unsigned i) { return b << (little ? 8 * i : 24 - 8 * i); };
  const uint32_t text =
      byte('0' + static_cast<uint32_t>(rows), 0) | byte(' ', 1) | byte('0' + static_cast<uint32_t>(cols), 2);
  const uint32_t mask = rows >= 0 && rows <= 9 && cols >= 0 && cols <= 9 ? (little ? 0x00FFFFFFu : 0xFFFFFF00u) : 0;
  return {text & mask, mask};
}

template <class T>
concept WithVectors = T::WITH_VECTORS;

// n elements from p on, one at a time. Returns the byte after the last, or
// null when one is not an integer that ends within the range.
[[gnu::always_inline]] inline const unsigned char* scalar_elements(const unsigned char* p, const unsigned char* last,
                                                                   bool final, std::size_t n, int32_t* out) noexcept {
  // The whitespace before each element is skipped here, from a byte loaded
  // as soon as the integer before it ends: the byte after a space is then
  // loaded at p + 1 while p steps, not after the step, a cycle less on the
  // chain from one integer to the next.
  unsigned char c = *p;
  for (std::size_t i = 0; i < n; ++i) {
    while (parse_detail::is_space(c)) c = *++p;  // the sentinel stops this
    const ParsedInt r = parse_int(p, last, final);
    if (r.status != 0) [[unlikely]]
      return nullptr;
    out[i] = r.value;
    p = r.next;
    c = *p;
  }
  return p;
}

// n elements (at least 1, at most SMALL_MATRIX_MAX_ELEMENTS) from p on, the
// byte before p not a digit and at least 8 bytes loadable before p, located block by
// block and converted in vectors; out has room for a last step of LANES.
// Returns the byte after the last, or null when they are not all integers
// of at most 7 digits within the range, with no other byte among them than
// whitespace (a sign must precede a digit).
template <class T>
[[gnu::always_inline]] inline const unsigned char* vector_elements(const unsigned char* p, const unsigned char* last,
                                                                   bool final, std::size_t n, int32_t* out) noexcept {
  const unsigned char* w[FIND_WINDOWS];  // where each window starts
  std::size_t k = 0;
  while (k < n) {
    BlockEnds e;
    if (!block_ends<T>(p, last, final, e)) return nullptr;
    uint64_t ends = e.ends;
    const uint64_t eight = e.eight;
    const unsigned char* const window_base = p - 7;
    unsigned next = 0;
    do {
      const unsigned end = lowest_bit(ends);
      w[k++] = window_base + end;
      next = end + 1;
      ends &= ends - 1;
    } while (ends != 0 && k < n);
    // An integer of 8 digits or more among those taken: its window holds
    // only its last 8.
    if ((eight << 7 & below_bit(next)) != 0) return nullptr;
    p += next;
  }
  // Lanes past the last are converted and not used; they are zeros, as
  // tools that track defined bits follow the conversion only as a whole.
  for (std::size_t g = 0; g < n; g += T::LANES) {
    const auto v =
        T::windows_from([&](std::size_t j) -> uint64_t { return g + j < n ? T::kept(bytes_at(w[g + j])) : 0; });
    T::store(out + g, T::with_sign(v.magnitude, v.negative));
  }
  return p;
}

// Matrices of few elements fit, dimension line and all, in one block of 64
// bytes: FUSED_MOST elements at most, so that K = n + 2 integers are located
// at once.
constexpr std::size_t FUSED_MOST = 14;

// The matrix of n elements (at most FUSED_MOST) at q whose dimension line is
// line (one digit each), found from the classes of the 64 bytes at q alone:
// its integers are the first n + 2 runs of digits, with only whitespace and
// signs before digits among them, no sign before the row count, and the
// elements converted from their windows; at least 8 bytes before q may be
// loaded from. Returns the byte after the last element, or null for any
// other text (an element of 8 digits or more, a matrix longer than the
// block), which the steps one at a time then read.
template <class T, std::size_t N>
[[gnu::always_inline]] inline const unsigned char* fused_matrix(const unsigned char* q, std::size_t n,
                                                                OneDigitLine line, int32_t* out) noexcept {
  constexpr std::size_t MOST = N != 0 ? N + 2 : FUSED_MOST + 2;
  const std::size_t k_count = N != 0 ? N + 2 : n + 2;
  // A text type that classifies 32 bytes for less than 64 (AVX2) gives
  // classify_half: most small matrices fit in it. Its ends are taken below
  // its last byte, so that the byte after each is known.
  TextMasks m;
  uint64_t ends = 0;
  if constexpr (requires { T::classify_half(q); }) {
    m = T::classify_half(q);
    ends = m.digits & ~(m.digits >> 1) & below_bit(31);
    if (T::count(ends) < k_count) {
      m = T::classify(q);
      ends = m.digits & ~(m.digits >> 1);
    }
  } else {
    m = T::classify(q);
    ends = m.digits & ~(m.digits >> 1);
  }
  const uint64_t d = m.digits;
  if (T::count(ends) < k_count) return nullptr;
  unsigned at[MOST];
  auto bits = T::bits_of(ends);
  for (std::size_t k = 0; k < k_count; ++k) {
    at[k] = static_cast<unsigned>(T::lowest(bits));
    bits = T::drop(bits);
  }
  const uint64_t through = below_bit(at[k_count - 1]) << 1 | 1;
  const uint64_t bad = m.other | (m.signs & ~(d >> 1));
  if ((bad & through) != 0) return nullptr;
  if ((load4(q + at[0]) & line.mask) != line.text || at[1] != at[0] + 2 ||
      (at[0] != 0 && ((d | m.signs) >> (at[0] - 1) & 1) != 0))
    return nullptr;
  // The windows go into registers straight from the text: stored and
  // loaded again as a whole, they would wait for the stores to retire.
  const std::size_t n_elements = k_count - 2;
  const auto window = [&](std::size_t i) -> uint64_t {
    return i < n_elements ? T::kept(bytes_at(q + at[i + 2] - 7)) : 0;
  };
  for (std::size_t g = 0; g < n_elements; g += T::LANES) {
    const auto v = T::windows_from([&](std::size_t j) { return window(g + j); });
    if (T::any(v.full)) return nullptr;
    T::store(out + g, T::with_sign(v.magnitude, v.negative));
  }
  return q + at[k_count - 1] + 1;
}

// fused_matrix for each count of elements, for a count known only at run
// time: entry K is written for K elements.
using FusedMatrix = const unsigned char* (*)(const unsigned char* q, std::size_t n, OneDigitLine line,
                                             int32_t* out) noexcept;

template <class T, std::size_t K>
const unsigned char* fused_matrix_of(const unsigned char* q, std::size_t n, OneDigitLine line, int32_t* out) noexcept {
  return fused_matrix<T, K>(q, n, line, out);
}

template <class T, std::size_t... K>
constexpr std::array<FusedMatrix, sizeof...(K)> fused_table(std::index_sequence<K...>) noexcept {
  return {fused_matrix_of<T, K>...};
}

template <class T>
inline constexpr auto FUSED_MATRICES = fused_table<T>(std::make_index_sequence<FUSED_MOST + 1>());

// The matrix at q: rows rows, from min_cols to max_cols columns, at most
// limit elements (N of them when N is not 0). behind bytes before q may be
// loaded from. A matrix of F elements, when F is not 0, is found by a
// fused_matrix written for that count.
template <class T, std::size_t N = 0, std::size_t F = N>
[[gnu::always_inline]] inline FoundOne find_one(const unsigned char* q, const unsigned char* last, bool final,
                                                std::size_t behind, int32_t rows, int32_t min_cols, int32_t max_cols,
                                                std::size_t limit, int32_t* out) noexcept {
  constexpr FoundOne none{nullptr, 0, Operator::end};
  // The column count to compare first: the only one of a term, and for a
  // factor the square one where it is allowed, as a chain's factors mostly
  // are.
  const int32_t likely = min_cols == max_cols || rows < min_cols || rows > max_cols ? min_cols : rows;
  const OneDigitLine line = one_digit_line(rows, likely);
  if constexpr (WithVectors<T>) {
    const std::size_t n = N != 0 ? N : static_cast<std::size_t>(rows) * static_cast<std::size_t>(likely);
    if (n >= T::VECTOR_FROM && n <= FUSED_MOST && line.mask != 0 && behind >= 8 && (N != 0 || n <= limit)) {
      const unsigned char* p =
          F != 0 && n == F ? fused_matrix<T, F>(q, n, line, out) : FUSED_MATRICES<T>[n](q, n, line, out);
      if (p != nullptr) {
        while (*p == ' ' || *p == '\n') ++p;  // the sentinel stops this
        const unsigned char c = *p;
        if (((c - unsigned{'+'}) & ~2u) != 0 && c != '*') return none;
        return {p + 1, likely, static_cast<Operator>(c)};
      }
    }
  }
  while (parse_detail::is_space(*q)) ++q;  // the sentinel stops this
  ParsedInt r{q + 4, likely, 0};           // q[3], whitespace, need not be scanned again
  if (line.mask == 0 || (load4(q) & line.mask) != line.text || !parse_detail::is_space(q[3])) [[unlikely]] {
    r = parse_int(q, last, final);
    if (r.status != 0 || r.value != rows) return none;
    r = parse_int(r.next, last, final);
    if (r.status != 0 || r.value < min_cols || r.value > max_cols) return none;
  }
  const int32_t cols = r.value;
  const std::size_t n = N != 0 ? N : static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  if (N == 0 && n > limit) return none;
  const unsigned char* p = r.next;
  if constexpr (WithVectors<T>) {
    // The first window reaches 7 bytes back from the byte after the
    // dimension line, which lies at least 3 bytes past q.
    // Text the vectors leave (long integers, long gaps, bad bytes) is read
    // one integer at a time, which finds what there is to find.
    const unsigned char* const after = n >= T::VECTOR_FROM && behind + static_cast<std::size_t>(p - q) >= 8
                                           ? vector_elements<T>(p, last, final, n, out)
                                           : nullptr;
    p = after != nullptr ? after : scalar_elements(p, last, final, n, out);
  } else {
    static_cast<void>(behind);
    p = scalar_elements(p, last, final, n, out);
  }
  if (p == nullptr) return none;
  while (*p == ' ' || *p == '\n') ++p;  // the sentinel stops this
  // '+' and '-' (two apart) in one test, as a sum's operators come in no
  // order a branch could predict; the sentinel is no operator.
  const unsigned char c = *p;
  if (((c - unsigned{'+'}) & ~2u) != 0 && c != '*') return none;
  return {p + 1, cols, static_cast<Operator>(c)};
}

// Runs of terms of N elements (1 to TERMS_IN_BLOCKS_MOST) with one-digit
// dimensions, a block of 64 bytes at a time, at the block reader's pace:
// nothing waits for the integer before to be parsed. In a block the tokens
// are the last digit of every digit run (an integer, with the sign right
// before it if any) and every sign that no digit follows (an operator); a
// run of terms is then the tokens in periods of N + 3, the two dimensions,
// the N elements and the operator. Whatever find_one would read otherwise
// breaks the period or the tests below at a byte of its own term, and ends
// the terms taken from the block before that term.

// The bytes that may stand right before an operator, bit b for byte b (all
// below 64): a digit, a space or a line feed.
constexpr uint64_t BEFORE_OPERATOR = uint64_t{0x3FF} << '0' | uint64_t{1} << ' ' | uint64_t{1} << '\n';

// Bit x of a mask, none for x of 64 (a lowest() of no bits).
[[gnu::always_inline]] inline uint64_t bit_at(std::size_t x) noexcept {
  return static_cast<uint64_t>(x < 64) << (x & 63);
}

// The terms of N elements from q on whose text, operator included, ends in
// the 63 bytes at q and before last, at most room of them: their elements'
// windows into windows and the operators after them into ops. Returns how
// many, with q after the last one's operator; 0 leaves the next term to
// find_one. The windows of the elements reach 3 bytes before q. Each term
// is tested on its own, so this finds the terms before one at fault.
template <class T, std::size_t N>
[[gnu::noinline]] std::size_t terms_block_exact(const unsigned char*& q_at, const unsigned char* last,
                                                OneDigitLine line, std::size_t room, uint64_t* windows,
                                                Operator* ops) noexcept {
  const unsigned char* const q = q_at;
  const TextMasks m = T::classify(q);
  const uint64_t d = m.digits;
  const uint64_t s = m.signs;
  const uint64_t operators = s & ~(d >> 1);
  const std::ptrdiff_t span = last - q;
  const auto limit = static_cast<unsigned>(span < 63 ? span : 63);
  std::size_t stop = T::count(operators & below_bit(limit));
  if (stop > room) stop = room;
  if (stop == 0) return 0;
  const uint64_t one_digit = d & ~(d << 1) & ~(d >> 1) & ~(s << 1) & ~(s >> 1);
  uint64_t fault = m.other | eight_from(d) << 7;
  uint64_t op_at = 0;
  uint64_t dims_at = 0;
  uint64_t last_at = 0;
  auto bits = T::bits_of((d & ~(d >> 1)) | operators);
  std::size_t k = 0;
  do {
    const std::size_t r = T::lowest(bits);
    bits = T::drop(bits);
    const std::size_t c = T::lowest(bits);
    bits = T::drop(bits);
    dims_at |= bit_at(r) | bit_at(c);
    fault |= static_cast<uint64_t>((load4(q + (r & 63)) & line.mask) != line.text) << (r & 63);
    std::size_t e = 0;
    for (std::size_t i = 0; i < N; ++i) {
      e = T::lowest(bits);
      bits = T::drop(bits);
      windows[k * N + i] = T::kept(bytes_at(q - 7 + (e & 63)));
    }
    last_at |= bit_at(e);
    const std::size_t o = T::lowest(bits);
    bits = T::drop(bits);
    const std::size_t at = o & 63;
    op_at |= static_cast<uint64_t>(o < limit) << at;
    fault |= (~BEFORE_OPERATOR >> (q[static_cast<std::ptrdiff_t>(at) - 1] & 63) & 1) << at;
    ops[k] = static_cast<Operator>(q[at]);
  } while (++k < stop);
  fault |=
      ((operators & below_bit(limit)) ^ op_at) | (dims_at & ~one_digit) | ((op_at - (last_at << 1)) & ~(op_at >> 1));
  const uint64_t good = op_at & below_bit(static_cast<unsigned>(lowest_bit(fault | uint64_t{1} << 63)));
  if (good == 0) return 0;
  q_at = q + (64 - __builtin_clzll(good));
  return T::count(good);
}

// Terms taken a step from a block, so that the loop's end is mispredicted
// seldom.
template <std::size_t N>
constexpr std::size_t TERMS_UNROLL = N == 1   ? 6
                                     : N <= 2 ? 4
                                     : N <= 4 ? 3
                                              : 2;

// The first bit of tokens at or after each bit of from, where no two bits of
// from have the same next token.
[[gnu::always_inline]] inline uint64_t scan_to(uint64_t from, uint64_t tokens) noexcept {
  return (from + ~tokens) & tokens;
}

// The terms of N elements from p on, block after block, as many as
// terms_block_exact would take, at most room: their elements into out,
// their operators into ops (which has room for TERMS_UNROLL<N> more).
// Returns how many, with p after the last one's operator.
//
// A block is tested whole, with bit arithmetic on its classes: from the
// byte after each operator (and the block's first), the next token is the
// first dimension, the one after it the second, then the N elements, then
// the operator, each found for all terms at once by an addition whose carry
// runs from a token to the next (scan_to). Where the next block starts is
// known from the classes alone, so the next block need not wait for the
// tests of this one. Only the elements and operators are then taken one by
// one. A block that fails the tests goes to terms_block_exact.
template <class T, std::size_t N>
[[gnu::always_inline]] inline std::size_t terms_in_blocks(const unsigned char*& p, const unsigned char* last,
                                                          int32_t rows, int32_t cols, std::size_t room, int32_t* out,
                                                          Operator* ops) noexcept {
  constexpr std::size_t UNROLL = TERMS_UNROLL<N>;
  alignas(64) uint64_t windows[SMALL_RUN_ELEMENTS + UNROLL * N + 16];
  const OneDigitLine line = one_digit_line(rows, cols);
  const auto rows_digit = static_cast<unsigned char>('0' + rows);
  const auto cols_digit = static_cast<unsigned char>('0' + cols);
  std::size_t k = 0;
  const unsigned char* q = p;
  TextMasks m = T::classify(q);
  while (k < room) {
    const uint64_t d = m.digits;
    const uint64_t s = m.signs;
    const uint64_t operators = s & ~(d >> 1);
    // An operator's text ends before limit: what follows the block, and the
    // byte after the last buffered one, are not known.
    const std::ptrdiff_t span = last - q;
    const auto limit = static_cast<unsigned>(span < 63 ? span : 63);
    uint64_t taken_ops = operators & below_bit(limit);
    std::size_t count = T::count(taken_ops);
    if (count == 0) break;
    while (count > room - k) [[unlikely]] {
        taken_ops &= ~(uint64_t{1} << (63 - __builtin_clzll(taken_ops)));
        --count;
      }
    const auto next = static_cast<unsigned>(64 - __builtin_clzll(taken_ops));
    // The next block is classified before this one is tested and taken:
    // its place is known, and the classes are the longest way from one
    // block to the next.
    const TextMasks next_masks = T::classify(q + next);
    const uint64_t within = below_bit(next);
    const uint64_t tokens = (d & ~(d >> 1)) | operators;
    const uint64_t first = scan_to((1 | taken_ops << 1) & within, tokens);
    const uint64_t second = scan_to(first << 1, tokens);
    uint64_t element = second;
    uint64_t elements = 0;
    for (std::size_t i = 0; i < N; ++i) {
      element = scan_to(element << 1, tokens);
      elements |= element;
    }
    const uint64_t after = scan_to(element << 1, tokens);
    // A dimension: one digit, the right one, with no sign before or after
    // it. Between the last element and the operator only spaces and line
    // feeds.
    const uint64_t one_digit = d & ~(d << 1) & ~(d >> 1) & ~(s << 1) & ~(s >> 1);
    const uint64_t rows_at = T::equal(q, rows_digit);
    const uint64_t cols_at = rows == cols ? rows_at : T::equal(q, cols_digit);
    // (Mostly a line feed: spaces are looked for only when there is more.)
    uint64_t gap = (after - (element << 1)) & ~T::equal(q, '\n');
    if (gap != 0) gap &= ~T::equal(q, ' ');
    const uint64_t fault = (after ^ taken_ops) | ((first | second | elements) & operators) |
                           (first & ~(one_digit & rows_at)) | (second & ~(one_digit & cols_at)) | gap |
                           ((m.other | eight_from(d) << 7) & within);
    if (fault != 0) [[unlikely]] {
      k += terms_block_exact<T, N>(q, last, line, room - k, windows + k * N, ops + k);
      break;
    }
    // UNROLL terms a step, so that the loop's end is mispredicted seldom:
    // those past the last take bit 63 or 64 (bytes within the padding) into
    // the room after the last.
    auto bits = T::bits_of(elements | taken_ops);
    uint64_t* w = windows + k * N;
    Operator* o = ops + k;
    std::size_t t = 0;
    do {
      for (std::size_t j = 0; j < UNROLL; ++j) {
        for (std::size_t i = 0; i < N; ++i) {
          w[i] = T::kept(bytes_at(q - 7 + T::lowest(bits)));
          bits = T::drop(bits);
        }
        o[0] = static_cast<Operator>(q[T::lowest(bits)]);
        bits = T::drop(bits);
        w += N;
        ++o;
      }
      t += UNROLL;
    } while (t < count);
    k += count;
    q += next;
    m = next_masks;
  }
  p = q;
  const std::size_t n = k * N;
  // Lanes past the last are converted and not used; they are zeros, as
  // tools that track defined bits follow the conversion only as a whole.
  for (std::size_t j = 0; j < T::LANES - 1; ++j) windows[n + j] = 0;
  for (std::size_t g = 0; g < n; g += T::LANES) {
    const auto v = T::windows(windows + g);
    T::store(out + g, T::with_sign(v.magnitude, v.negative));
  }
  return k;
}

// Terms of more elements than this take most of a block each, and find_one
// finds them faster (measured by bench_small_terms).
constexpr std::size_t TERMS_IN_BLOCKS_MOST = 4;

// After a term that terms_in_blocks left, so many are found by find_one
// before the blocks are tried again: text they do not take at all (other
// whitespace before the operators, say) then costs them little.
constexpr std::size_t TERMS_AFTER_LEFT = 4;

// The terms of find_small_terms_in (matrix/small_matrix.h), N elements each
// (0: any count). The request is read once into locals, so that the stores
// of what is found cannot make the compiler load it again.
template <class T, std::size_t N>
const unsigned char* find_terms(const BufferedBytes& bytes, SmallTerms& run) noexcept {
  const unsigned char* p = bytes.first;
  const unsigned char* const last = bytes.last;
  const bool final = bytes.final;
  std::size_t behind = bytes.behind;
  const int32_t rows = run.rows;
  const int32_t cols = run.cols;
  const std::size_t n = N != 0 ? N : static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  const std::size_t most = run.most;
  int32_t* out = run.elements;
  std::size_t found = 0;
  std::size_t one_at_a_time = 0;
  // The operators of the terms the blocks take, with room for those past
  // the last.
  Operator ops[SMALL_RUN_MATRICES + TERMS_UNROLL<N>];
  while (found < most) {
    if constexpr (WithVectors<T> && N != 0 && N <= TERMS_IN_BLOCKS_MOST) {
      if (one_at_a_time == 0 && behind >= 8 && p < last) {
        const unsigned char* const from = p;
        const std::size_t taken = terms_in_blocks<T, N>(p, last, rows, cols, most - found, out, ops);
        std::memcpy(run.op_after + found, ops, taken * sizeof(Operator));
        found += taken;
        out += taken * N;
        behind += static_cast<std::size_t>(p - from);
        if (found == most) break;
        one_at_a_time = TERMS_AFTER_LEFT;
      }
    }
    const FoundOne f = find_one<T, N>(p, last, final, behind, rows, cols, cols, n, out);
    // A term before '*' is the first factor of a product: not a term.
    if (f.end == nullptr || f.op == Operator::times) break;
    run.op_after[found] = f.op;
    ++found;
    out += n;
    behind += static_cast<std::size_t>(f.end - p);
    p = f.end;
    if (one_at_a_time > 0) --one_at_a_time;
  }
  run.found = found;
  return p;
}

// The factors of find_small_factors_in, with square ones of R rows found by
// loops written for them (R = 0: none).
template <class T, std::size_t R>
const unsigned char* find_factors(const BufferedBytes& bytes, SmallFactors& run) noexcept {
  const unsigned char* p = bytes.first;
  const unsigned char* const last = bytes.last;
  const bool final = bytes.final;
  std::size_t behind = bytes.behind;
  int32_t rows = run.rows;
  const std::size_t limit = run.limit;
  const auto max_cols = static_cast<int32_t>(limit / static_cast<std::size_t>(run.product_rows));
  const std::size_t most = run.most;
  int32_t* out = run.elements;
  std::size_t found = 0;
  while (found < most) {
    const FoundOne f = find_one<T, 0, R * R>(p, last, final, behind, rows, 1, max_cols, limit, out);
    if (f.end == nullptr) break;
    run.cols_of[found] = f.cols;
    run.op_after[found] = f.op;
    ++found;
    out += static_cast<std::size_t>(rows) * static_cast<std::size_t>(f.cols);
    behind += static_cast<std::size_t>(f.end - p);
    p = f.end;
    if (f.op != Operator::times) break;
    rows = f.cols;
  }
  run.found = found;
  return p;
}

// The finder of a path.
template <class T, std::size_t... N, std::size_t... R>
constexpr SmallFinder make_finder(std::index_sequence<N...>, std::index_sequence<R...>) noexcept {
  return {{find_terms<T, N>...}, {find_factors<T, R>...}};
}

template <class T>
constexpr SmallFinder finder_of() noexcept {
  return make_finder<T>(std::make_index_sequence<SMALL_TERMS_FIXED + 1>(),
                        std::make_index_sequence<SMALL_FACTORS_FIXED + 1>());
}
