// The vector writer, written once over a text vector type V.
//
// This file is not an ordinary header: each path's source (path_*.cpp)
// includes it inside an anonymous namespace and, where the path needs one,
// inside its target region, after app/write/path.h and its vector type.
// So every function here is compiled once per instruction set, under that
// set's target attributes, and no instantiation can be shared with (or
// replace, at link time) code compiled for another set.
//
// A register (V::Reg) is V::BLOCKS blocks of 16 bytes, seen as bytes, as
// 16-bit or as 32-bit lanes; lanes are numbered across the blocks, block 0
// first. Lane-wise operations wrap around; the zips and shuffles act within
// each block, as x86's unpack and byte shuffle do. Groups of 8 * BLOCKS
// elements whose magnitudes are all below 10^4 are written in 16-bit lanes;
// the others, with V::WIDE_IN_VECTORS, in 32-bit lanes, else one by one with
// put_int. V provides:
//   load(p)                          4 * BLOCKS int32_t from p (unaligned)
//   Const, splat16(x), pattern(b)    a constant, which converts to a Reg: x
//                                    in every lane, or the 16 bytes b in
//                                    every block. Made once a call and kept
//                                    from the optimiser, which would rebuild
//                                    it at every use
//   reciprocal16(k), mulhi16(x, r)   (x * k) >> 16 for x < 2^15 and an even
//                                    k, with r = reciprocal16(k)
//   add8/16, sub16, mul_add16(a, x, y) = a + x * y
//   shr16(x, n), shl_add16(x, n, a) = (x << n) + a (n a constant once inlined)
//   sign16, abs16, eq0_16            -1 in negative lanes; magnitudes; -1
//                                    where x == 0
//   select(m, x, y)                  x where m is -1, y where it is 0
//   narrow16(a, b)                   the 32-bit lanes of a, then of b,
//                                    saturated to 16 bits, in order
//   zip_low/high16/32(x, y)          interleave the low or high halves of
//                                    each block of x and y
//   shuffle(t, i)                    byte j of each block takes byte i[j]
//                                    of t's block, for i[j] < 16 (any byte
//                                    for a larger i[j] < 128)
//   all_at_most16(u, k)              every unsigned 16-bit lane u <= k
//   lanes16(m, lane_bits16())        -1 in each 16-bit lane j where bit j of
//                                    m is set; the bits made once a call
//   store(a, x)                      all lanes into an aligned array
//   Block, block(x, b)               block b of x
//   store_half<h>(p, x, n)           bytes 8h to 8h + 7 of a block at p
//                                    (unaligned); returns p + n. Not needed
//                                    with select_greater8 and pair_sums16
// and with WIDE_IN_VECTORS also:
//   splat32, shl32, shl_add32, sign32, abs32, zip_low/high64,
//   store_block(p, x, n) (all 16 bytes)
//   add(x, y), sub(x, y), mul_add(a, x, y)  in 32-bit lanes, a + x * y
//   greater32(x, y)                  -1 where x > y, signed
//   quotient32(x, k, s)              (x * k) >> s, 32 <= s < 64
//   shuffle_wrapped(t, i)            shuffle with i[j] < 128 taken modulo 16
//   lanes32(m, lane_bits32(f))       lane j of 32 bits takes bit f + j
// and optionally:
//   store_block_of(p, x, b, n)       store_block(p, block(x, b), n), where
//                                    the set stores a block in one
//                                    instruction
//   select_greater8(x, y, a, b)      a where the signed byte x > y, else b;
//   pair_sums16(x, one16)            32-bit lane j: the sum of 16-bit lanes
//                                    2j and 2j + 1 (one16 is splat16(1)).
//                                    With both, put_small joins the two texts
//                                    of each block and stores them at once:
//                                    half the stores, for a byte select and
//                                    two shuffles a register
//   pack_small(p, t, len16)          where the set compresses bytes: the
//                                    texts of put_small unjoined (block b
//                                    of t[i]: elements 8b + 2i and 8b + 2i
//                                    + 1, 8 bytes each) stored in order,
//                                    element j's len16 lane j long; returns
//                                    the end. Then put_small joins nothing
// and, where the set has masked loads (with WIDE_IN_VECTORS):
//   load_first(p, n)                 the first n (at most 4 * BLOCKS)
//                                    int32_t from p, zeros after them, and
//                                    nothing read past them: the last
//                                    elements come from it in place of a
//                                    padded copy, whose byte-wise stores a
//                                    whole-register load would wait for
//
// Every path writes the same bytes as the portable writer.

// Forces the array a, just stored from a vector, to be read back from
// memory element by element: extracting the lanes instead would take the
// shuffle unit, which the conversion needs.
template <class T, std::size_t N>
[[gnu::always_inline]] inline void read_back(T (&a)[N]) noexcept {
  __asm__("" : "+m"(a));
}

// Which elements of a group of G (at most 32) from column col on end a row
// of cols: bit i for the element in column (col + i) mod cols. A row of at
// most G columns has its ends at every cols-th bit of a pattern made once by
// row_ends; a longer one has at most one end in the group.
struct RowEnds {
  uint32_t cols;
  uint32_t step;     // G mod cols: how far the column moves in a group
  uint64_t pattern;  // cols <= G: bit j set when j + 1 is a multiple of cols
};

template <uint32_t G>
RowEnds row_ends(uint32_t cols) noexcept {
  uint64_t pattern = 0;
  if (cols <= G) {
    for (uint32_t j = cols - 1; j < 64; j += cols) pattern |= uint64_t{1} << j;
  }
  return {cols, G % cols, pattern};
}

template <uint32_t G>
uint32_t ends_of(const RowEnds& r, uint32_t col) noexcept {
  constexpr uint64_t all = (uint64_t{1} << G) - 1;
  if (r.cols <= G) return static_cast<uint32_t>((r.pattern >> col) & all);  // col + G - 1 < 64
  const uint32_t to_end = r.cols - 1 - col;
  return to_end < G ? 1u << to_end : 0;
}

// The constants of one run, made once a call: those of the digit pairs and
// the test for small values here, those of small and of wide elements in the
// two below. Every reciprocal is ceil(2^s / d) = (2^s + f) / d, exact for
// x < 2^s / f:
//   10^8: 1441151881 / 2^57, f = 24144128, exact below 5.9e9
//   10^4: 3518437209 / 2^45, f = 1168,     exact below 3.0e10
//   100:  10486 / 2^20,      f = 24,       exact below 43690
//   10:   6554 / 2^16,       f = 40,       exact below 1638
template <class V>
struct DigitConstants {
  using Const = typename V::Const;
  static constexpr uint32_t WIDE = 4 * V::BLOCKS;  // elements in 32-bit lanes
  static constexpr uint32_t GROUP = 2 * WIDE;      // elements in 16-bit lanes

  Const small_max = V::splat16(9999);
  Const hundred_reciprocal = V::reciprocal16(10486);
  Const minus_hundred = V::splat16(static_cast<uint16_t>(-100));
  Const ten_reciprocal = V::reciprocal16(6554);
  Const ten_pair = V::splat16(static_cast<uint16_t>(1 - 2560));
  Const zeros = V::splat16(0x3030);

  // Written out, so that each constructor is defined here, under the path's
  // target attributes: an implicit one would be compiled without them.
  DigitConstants() noexcept {}  // NOLINT(modernize-use-equals-default)
};

// Whether put_small joins the two texts of each block (V's select_greater8
// and pair_sums16) and stores them at once.
template <class V>
inline constexpr bool JOINS_PAIRS = requires(typename V::Reg r) {
  V::select_greater8(r, r, r, r);
  V::pair_sums16(r, r);
};

// Whether small texts are packed by V's pack_small instead of stored one
// block (or pair) at a time.
template <class V>
inline constexpr bool PACKS_SMALL = requires(char* p, const typename V::Reg (&t)[4], typename V::Reg r) {
  V::pack_small(p, t, r);
};

// The constants for joining the texts of a block, where put_small does.
template <class V, bool = JOINS_PAIRS<V>>
struct JoinConstants {};

template <class V>
struct JoinConstants<V, true> {
  using Const = typename V::Const;
  Const start_bytes = V::pattern({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  Const iota = V::pattern({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  Const three8 = V::splat16(0x0303);
  Const four8 = V::splat16(0x0404);
  Const one16 = V::splat16(1);

  JoinConstants() noexcept {}  // NOLINT(modernize-use-equals-default)
};

// For GROUP small elements (put_small).
template <class V>
struct SmallConstants : DigitConstants<V> {
  using Const = typename V::Const;
  Const five = V::splat16(5);
  Const space_minus16 = V::splat16('-' << 8 | ' ');
  Const line_feed_minus16 = V::splat16('-' << 8 | '\n');
  Const shuffle_from8 = V::pattern({0, 1, 1, 1, 1, 1, 1, 1, 8, 9, 9, 9, 9, 9, 9, 9});
  Const iota_two = V::pattern({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
  typename V::Reg bits16 = V::lane_bits16();
  [[no_unique_address]] JoinConstants<V> join;

  SmallConstants() noexcept {}  // NOLINT(modernize-use-equals-default)
};

// For wide elements (make_wide).
template <class V>
struct WideConstants : DigitConstants<V> {
  using Const = typename V::Const;
  using K = DigitConstants<V>;
  Const ten_to_8_reciprocal = V::splat32(1441151881);
  Const ten_to_4_reciprocal = V::splat32(3518437209);
  Const minus_ten_to_8 = V::splat32(0u - 100000000u);
  Const split_four = V::splat32(1u - 10000u * 65536u);
  Const one = V::splat32(1);
  Const three = V::splat32(3);
  Const sixteen = V::splat32(16);
  Const shuffle_from = V::pattern({2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  Const iota = V::pattern({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  Const space_minus = V::splat32('-' << 24 | ' ');
  Const line_feed_minus = V::splat32('-' << 24 | '\n');
  Const two_below_ten_to[9];  // 10^j - 2 for j = 1 ... 9 (digits32)
  typename V::Reg bits32[K::GROUP / K::WIDE];

  WideConstants() noexcept {
    for (uint32_t j = 0, p = 10; j < 9; ++j, p *= 10) two_below_ten_to[j] = V::splat32(p - 2);
    for (uint32_t h = 0; h < K::GROUP / K::WIDE; ++h) bits32[h] = V::lane_bits32(h * K::WIDE);
  }
};

// The decimal digits of each unsigned 32-bit lane u (1 for 0): 1 + (u >=
// 10^j) for j = 1 ... 9, compared as u - 1 > 10^j - 2 in signed lanes (u - 1
// lies in -1 ... 2^31 - 1).
template <class V>
[[gnu::always_inline]] inline typename V::Reg digits32(typename V::Reg u, const WideConstants<V>& k) noexcept {
  const typename V::Reg less = V::sub(u, k.one);
  typename V::Reg digits = k.one;
  for (const typename V::Reg& b : k.two_below_ten_to) digits = V::sub(digits, V::greater32(less, b));
  return digits;
}

// y (< 100) in each 16-bit lane as two digits, the tens first:
// '0' + tens + (('0' + y - 10 tens) << 8), modulo 2^16.
template <class V>
[[gnu::always_inline]] inline typename V::Reg digit_pairs(typename V::Reg y, typename V::Reg tens,
                                                          const DigitConstants<V>& k) noexcept {
  return V::mul_add16(V::shl_add16(y, 8, k.zeros), tens, k.ten_pair);
}
template <class V>
[[gnu::always_inline]] inline typename V::Reg digit_pairs(typename V::Reg y, const DigitConstants<V>& k) noexcept {
  return digit_pairs(y, V::mulhi16(y, k.ten_reciprocal), k);
}

// The texts of 4 * BLOCKS elements of 32 bits, BLOCKS per register: block b
// of text[i] holds element 4b + i, "-" (if negative), digits and separator
// from its first byte on; len[j] is the length of element j's text.
template <class V>
struct WideTexts {
  typename V::Reg text[4];
  alignas(64) uint32_t len[4 * V::BLOCKS];
};

// Each element gets 16 bytes: its separator, two shuffle indices, '-', two
// unused bytes, and its ten digits with leading zeros. One byte shuffle a
// block then moves the text to the front: '-' (if negative), the digits,
// the separator. The magnitudes are split with multiplications by
// reciprocals into a head (u / 10^8, 0 to 21) and two groups of four digits,
// those into digit pairs and digits, all in vector lanes.
//
// v: the elements; ends: -1 in the lanes of elements that end a row.
template <class V>
[[gnu::always_inline]] inline WideTexts<V> make_wide(typename V::Reg v, typename V::Reg ends,
                                                     const WideConstants<V>& k) noexcept {
  using Reg = typename V::Reg;
  WideTexts<V> t;
  const Reg neg = V::sign32(v);
  const Reg u = V::abs32(v);  // INT32_MIN gives 2^31, right as unsigned
  const Reg digits = digits32(u, k);
  const Reg top = V::quotient32(u, k.ten_to_8_reciprocal, 57);
  const Reg rest = V::mul_add(u, top, k.minus_ten_to_8);
  const Reg high = V::quotient32(rest, k.ten_to_4_reciprocal, 45);
  // Both groups of four digits in one lane, the high one in the low half:
  // high + ((rest - 10^4 high) << 16), modulo 2^32.
  const Reg groups = V::mul_add(V::shl32(rest, 16), high, k.split_four);
  const Reg head = V::shl32(digit_pairs(top, k), 16);
  const Reg hundreds = V::shr16(V::mulhi16(groups, k.hundred_reciprocal), 4);
  const Reg rests = V::mul_add16(groups, hundreds, k.minus_hundred);
  // Eight digits of each element: elements 0, 1 of each block, and 2, 3.
  const Reg back01 = digit_pairs(V::zip_low16(hundreds, rests), k);
  const Reg back23 = digit_pairs(V::zip_high16(hundreds, rests), k);
  // Bytes 0 to 7 of an element: separator, start (16 - digits, one less if
  // negative), where byte 0 comes from (start, or 3 if negative), '-', two
  // unused bytes, the two digits of the head.
  const Reg start = V::add(V::sub(k.sixteen, digits), neg);
  const Reg from = V::shl_add32(V::select(neg, k.three, start), 8, start);
  const Reg lead = V::shl_add32(from, 8, V::select(ends, k.line_feed_minus, k.space_minus));
  const Reg front01 = V::zip_low32(lead, head);
  const Reg front23 = V::zip_high32(lead, head);
  const Reg raw[4] = {V::zip_low64(front01, back01), V::zip_high64(front01, back01), V::zip_low64(front23, back23),
                      V::zip_high64(front23, back23)};
  for (int i = 0; i < 4; ++i) {
    // Byte 0 takes byte 3 ('-') or byte start, byte i > 0 byte start + i:
    // the digits, then byte 16 wraps to the separator.
    const Reg index = V::add8(V::shuffle(raw[i], k.shuffle_from), k.iota);
    t.text[i] = V::shuffle_wrapped(raw[i], index);
  }
  V::store(t.len, V::sub(V::add(digits, k.one), neg));
  return t;
}

// Block b of x stored at p (16 bytes); returns p + n.
template <class V>
[[gnu::always_inline]] inline char* store_block_of(char* p, typename V::Reg x, int b, std::size_t n) noexcept {
  if constexpr (requires { V::store_block_of(p, x, b, n); }) {
    return V::store_block_of(p, x, b, n);
  } else {
    return V::store_block(p, V::block(x, b), n);
  }
}

// Stores the first count of the texts from p on; returns the end.
template <class V>
[[gnu::always_inline]] inline char* store_wide_texts(char* p, const WideTexts<V>& t, int count) noexcept {
  for (int j = 0; j < count; ++j) p = store_block_of<V>(p, t.text[j & 3], j >> 2, t.len[j]);
  return p;
}

// 8 * BLOCKS elements whose magnitudes are below 10^4, in 16-bit lanes: x
// the elements, u their magnitudes, ends -1 in the lanes of elements that
// end a row. Each element gets 8 bytes: where its byte 0 comes from, where
// its byte i > 0 comes from less i, its four digits with leading zeros, its
// separator and '-'. One byte shuffle a block moves both texts of the block
// to the front of their halves. Returns the end.
template <class V>
[[gnu::always_inline]] inline char* put_small(char* p, typename V::Reg x, typename V::Reg u, typename V::Reg ends,
                                              const SmallConstants<V>& k) noexcept {
  using Reg = typename V::Reg;
  const Reg neg = V::sign16(x);
  const Reg hundreds = V::shr16(V::mulhi16(u, k.hundred_reciprocal), 4);
  const Reg rests = V::mul_add16(u, hundreds, k.minus_hundred);
  const Reg high_tens = V::mulhi16(hundreds, k.ten_reciprocal);
  const Reg low_tens = V::mulhi16(rests, k.ten_reciprocal);
  // u >= 1000, 100 and 10 when high_tens, hundreds, and hundreds or
  // low_tens are not 0: short, -1 for each of them that is, is digits - 4.
  const Reg short_by =
      V::add16(V::add16(V::eq0_16(high_tens), V::eq0_16(hundreds)), V::eq0_16(V::add16(hundreds, low_tens)));
  // Where the text starts (6 - digits, one less if negative), where its
  // byte 0 comes from (there, or '-' at byte 7), both less 2, which the
  // shuffle indices add back, and its length (digits + 1, one more if
  // negative).
  const Reg start = V::sub16(neg, short_by);
  const Reg from = V::shl_add16(start, 8, V::select(neg, k.five, start));
  const Reg seps = V::select(ends, k.line_feed_minus16, k.space_minus16);
  // The four 16-bit parts of each element's 8 bytes, interleaved: elements
  // 0 to 3 of each block in the low, 4 to 7 in the high ones.
  const Reg high_digits = digit_pairs(hundreds, high_tens, k);
  const Reg low_digits = digit_pairs(rests, low_tens, k);
  const Reg front_low = V::zip_low16(from, high_digits);
  const Reg front_high = V::zip_high16(from, high_digits);
  const Reg back_low = V::zip_low16(low_digits, seps);
  const Reg back_high = V::zip_high16(low_digits, seps);
  const Reg raw[4] = {V::zip_low32(front_low, back_low), V::zip_high32(front_low, back_low),
                      V::zip_low32(front_high, back_high), V::zip_high32(front_high, back_high)};
  if constexpr (PACKS_SMALL<V>) {
    Reg text[4];
    for (int i = 0; i < 4; ++i) text[i] = V::shuffle(raw[i], V::add8(V::shuffle(raw[i], k.shuffle_from8), k.iota_two));
    p = V::pack_small(p, text, V::sub16(k.five, start));
  } else if constexpr (JOINS_PAIRS<V>) {
    // Both texts of a block joined: byte j takes byte j of the first while
    // j < its length 5 - start, else byte j - 5 + start of the second (at
    // 8 in the indices: j + start + 3). One store for the two then, of
    // their joint length.
    const JoinConstants<V>& c = k.join;
    alignas(64) uint32_t pair_len[4 * V::BLOCKS];
    V::store(pair_len, V::pair_sums16(V::sub16(k.five, start), c.one16));
    Reg text[4];
    for (int i = 0; i < 4; ++i) {
      const Reg index = V::add8(V::shuffle(raw[i], k.shuffle_from8), k.iota_two);
      const Reg at = V::add8(V::shuffle(raw[i], c.start_bytes), c.iota);
      text[i] = V::shuffle(raw[i], V::shuffle(index, V::select_greater8(at, c.four8, V::add8(at, c.three8), c.iota)));
    }
    read_back(pair_len);
    // Block b of text[i]: elements 8b + 2i and 8b + 2i + 1.
    for (int b = 0; b < V::BLOCKS; ++b) {
      for (int i = 0; i < 4; ++i) p = store_block_of<V>(p, text[i], b, pair_len[4 * b + i]);
    }
  } else {
    alignas(64) uint16_t len[8 * V::BLOCKS];
    V::store(len, V::sub16(k.five, start));
    // Block b of text[i]: elements 8b + 2i and 8b + 2i + 1; block 0 of
    // each is stored as soon as it is made.
    Reg text[4];
    read_back(len);
    for (int b = 0; b < V::BLOCKS; ++b) {
      for (int i = 0; i < 4; ++i) {
        if (b == 0) text[i] = V::shuffle(raw[i], V::add8(V::shuffle(raw[i], k.shuffle_from8), k.iota_two));
        const typename V::Block two = V::block(text[i], b);
        p = V::template store_half<0>(p, two, len[8 * b + 2 * i]);
        p = V::template store_half<1>(p, two, len[8 * b + 2 * i + 1]);
      }
    }
  }
  return p;
}

// Writes e[0 .. n) (n <= 32) with put_int, element j followed by '\n' when
// bit j of ends is set and by ' ' else; returns the end.
[[gnu::always_inline]] inline char* put_ints_one_by_one(char* p, const int32_t* e, std::size_t n,
                                                        uint32_t ends) noexcept {
  if (ends == 0) {  // the usual case of rows longer than a group
    for (std::size_t j = 0; j < n; ++j) {
      p = put_int(p, e[j]);
      *p++ = ' ';
    }
    return p;
  }
  for (std::size_t j = 0; j < n; ++j) {
    p = put_int(p, e[j]);
    *p++ = (ends >> j & 1) != 0 ? '\n' : ' ';
  }
  return p;
}

// Where a run of groups has got to: the text's end, the next element and
// its column.
struct Cursor {
  char* p;
  std::size_t i;
  uint32_t col;
};

// Writes the groups of e from c.i on while they are small (every magnitude
// below 10^4) or, without SMALL, while they are not, and at most up to n.
// Each kind of run is a function of its own, which keeps its own constants
// in registers; a run of the other kind costs a call. Without
// V::WIDE_IN_VECTORS the groups that are not small are written element by
// element with put_int.
template <class V, bool SMALL>
[[gnu::noinline]] Cursor put_run(Cursor c, const int32_t* e, std::size_t n, const RowEnds rows) noexcept {
  using Reg = typename V::Reg;
  using K = std::conditional_t<SMALL, SmallConstants<V>,
                               std::conditional_t<V::WIDE_IN_VECTORS, WideConstants<V>, DigitConstants<V>>>;
  constexpr uint32_t G = K::GROUP;
  const K k;
  for (; n - c.i >= G; c.i += G) {
    const Reg a = V::load(e + c.i);
    const Reg b = V::load(e + c.i + K::WIDE);
    // Saturated to 16 bits, which leaves every magnitude of 10^4 or more at
    // 10^4 or more.
    const Reg x = V::narrow16(a, b);
    const Reg u = V::abs16(x);
    if (V::all_at_most16(u, k.small_max) != SMALL) break;
    const uint32_t ends = ends_of<G>(rows, c.col);
    c.col += rows.step;
    c.col -= c.col >= rows.cols ? rows.cols : 0;
    if constexpr (SMALL) {
      c.p = put_small(c.p, x, u, V::lanes16(ends, k.bits16), k);
    } else if constexpr (V::WIDE_IN_VECTORS) {
      // Rarely are half of them small when all are not.
      c.p = store_wide_texts(c.p, make_wide(a, V::lanes32(ends, k.bits32[0]), k), K::WIDE);
      c.p = store_wide_texts(c.p, make_wide(b, V::lanes32(ends, k.bits32[1]), k), K::WIDE);
    } else {
      c.p = put_ints_one_by_one(c.p, e + c.i, G, ends);
    }
  }
  return c;
}

// Writes e[0 .. n) at p, each followed by '\n' if it ends a row of cols
// elements and by ' ' else, e[0] being in column col. Returns the end.
// Touches at most n * VECTOR_ELEMENT_ROOM bytes.
template <class V>
char* put_ints(char* p, const int32_t* e, std::size_t n, uint32_t cols, uint32_t col) noexcept {
  using K = DigitConstants<V>;
  constexpr uint32_t G = K::GROUP;
  const RowEnds rows = row_ends<G>(cols);
  Cursor c{p, 0, col};
  while (n - c.i >= G) {
    c = put_run<V, true>(c, e, n, rows);
    c = put_run<V, false>(c, e, n, rows);
  }
  // The last few.
  const uint32_t ends = ends_of<G>(rows, c.col);
  if constexpr (V::WIDE_IN_VECTORS && requires { V::load_first(e, std::size_t{}); }) {
    // With masked loads, which read nothing past the last.
    const WideConstants<V> k;
    for (uint32_t h = 0; h < G / K::WIDE && c.i < n; ++h, c.i += K::WIDE) {
      const std::size_t count = n - c.i >= K::WIDE ? K::WIDE : n - c.i;
      c.p = store_wide_texts(c.p, make_wide(V::load_first(e + c.i, count), V::lanes32(ends, k.bits32[h]), k),
                             static_cast<int>(count));
    }
  } else if constexpr (V::WIDE_IN_VECTORS) {
    // From a copy with zeros after them.
    const WideConstants<V> k;
    alignas(64) int32_t tail[G] = {};
    std::memcpy(tail, e + c.i, (n - c.i) * sizeof(int32_t));
    for (uint32_t h = 0; h < G / K::WIDE && c.i < n; ++h, c.i += K::WIDE) {
      const int count = n - c.i >= K::WIDE ? static_cast<int>(K::WIDE) : static_cast<int>(n - c.i);
      c.p = store_wide_texts(c.p, make_wide(V::load(tail + K::WIDE * h), V::lanes32(ends, k.bits32[h]), k), count);
    }
  } else {
    c.p = put_ints_one_by_one(c.p, e + c.i, n - c.i, ends);
  }
  return c.p;
}
