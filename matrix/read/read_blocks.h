// The block reader, written once over a text type T.
//
// This file is not an ordinary header: each path's source (path_*.cpp)
// includes it inside an anonymous namespace and, where the path needs one,
// inside its target region, after matrix/read/path.h and its text type
// (which may take parts of itself from path.h). So the reader is compiled
// once per instruction set, under that set's target attributes, and no
// instantiation can be shared with (or replace, at link time) code
// compiled for another set.
//
// A run is read a batch at a time, in three steps:
//   locate    block after block, T classifies the 64 bytes into bit masks,
//             and bit arithmetic on them finds where the digits of every
//             integer end, which integers are complete, and whether the
//             block holds a long one (8 digits or more). Nothing is looked
//             at per integer but that place: its window, the 8 bytes that
//             end at its last digit, is copied into the batch, and in a
//             block with a long integer the 8 bytes before it too.
//   convert   T turns LANES windows at a time into values: in each, the
//             digits that end it (the bytes before them count as leading
//             zeros) and the sign right before them, with no work that
//             depends on the integer before.
//   validate  only long integers can be out of range, and their windows,
//             which T reports as all digits, hold just their last 8: in a
//             batch with long integers the 8 bytes before each window
//             convert the same way, and for the long ones the two parts
//             join and are checked against the range. (Done for every
//             window of such a batch: in text with long integers a test per
//             register would be a branch mispredicted too often.)
// The values go straight into the caller's array, but for those of a last
// step that would write past the last integer (or past one out of range).
// Runs of 16 digits or more, which are all leading zeros or out of range,
// stop the reader before them and are left to parse_int.
//
// T provides, for Reg, a register of T::LANES uint32_t lanes, and Sign,
// which of those lanes hold negative values (the lane operations mostly
// from its set's base/simd/<set>.h):
//   classify(p)             the TextMasks of the 64 bytes at p
//   equal(p, c)             bit i set when the byte at p + i is c, for the
//                           64 bytes at p (used by the small-matrix finder)
//   windows(w)              for the windows w[0 .. LANES) (w aligned to
//                           LANES windows), a WindowValues of path.h:
//                           .magnitude, the value of the digits that end
//                           each (0 for none); .negative, the lanes whose
//                           digits follow a '-'; .full, the lanes whose
//                           window is all digits
//   store(p, r)             LANES lanes at p
//   broadcast(x)            x in every lane
//   add(x, y), mul(x, y)    x + y and x * y, lane by lane
//   with_sign(r, s)         r, negated in the lanes of s
//   plus_sign(r, s)         r, plus 1 in the lanes of s
//   above(a, b)             bit l set when lane l of a exceeds lane l of b,
//                           unsigned
//   any(s)                  whether s has a lane (used by the small-matrix
//                           finder, find.h)
//   only(r, s), either(s, t)  r in the lanes of s and 0 elsewhere; the lanes
//                           of s and of t
//   count(x)                how many bits of x are set
//   kept(w)                 the form in which windows() takes the window w
//                           (8 bytes as they lie in memory)
//   Bits, bits_of(x)        the set bits of x, to be taken lowest first
//   lowest(b), drop(b)      the place of the lowest of b (63 or 64 when
//                           none), and b without it
// and may provide
//   take_block<Before>(w, before, window_base, ends, count)
//                           the windows of the count ends of a block (and
//                           with Before the 8 bytes before each) into w
//                           (and before), as take_all below takes them
// All lane arithmetic is modulo 2^32, so every path gives the values of the
// word path bit for bit.

// Bytes classified at once. PARSE_PADDING lets a block start at the sentinel.
constexpr std::ptrdiff_t BLOCK = 64;
static_assert(PARSE_PADDING >= BLOCK, "a block may start at the sentinel");

// Integers located before they are converted. A block adds at most 32 (each
// takes a digit and the byte after it), the fast take below may write up to
// a multiple of 8 past what it found, and a step of LANES (at most 16) may
// reach past the last.
constexpr std::size_t BATCH = 128;
constexpr std::size_t BATCH_ROOM = BATCH + 32 + 16;

// A long integer is its window's value plus 10^8 times the digits before
// the window, which are at most MAX_HIGH for a value in range.
constexpr uint32_t WINDOW_SCALE = 100000000;
constexpr uint32_t MAX_HIGH = static_cast<uint32_t>(parse_detail::MAX_POSITIVE / WINDOW_SCALE);

// One batch: for integer k, windows[k] its window and before[k] the 8 bytes
// before it (copied only in blocks with a long integer). before is zeroed
// at the first such block of a run (see defined_before).
struct Batch {
  alignas(64) uint64_t windows[BATCH_ROOM];
  alignas(64) uint64_t before[BATCH_ROOM];
  bool before_defined = false;
};

// How far locating has got: k integers in the batch, q the byte after the
// last, longs true once a block with a long integer was among them.
struct Located {
  const unsigned char* q;
  std::size_t k;
  bool longs;
};

inline uint64_t below_bit(unsigned bit) noexcept { return (uint64_t{1} << bit) - 1; }

// The lowest set bit of x, which has one.
inline unsigned lowest_bit(uint64_t x) noexcept { return static_cast<unsigned>(__builtin_ctzll(x)); }

// The 8 bytes at p as they lie in memory.
[[gnu::always_inline]] inline uint64_t bytes_at(const unsigned char* p) noexcept {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Copies the window of the integer whose last digit is at window_base + 7 +
// end into slot k, and with Before the 8 bytes before it.
template <class T, bool Before>
[[gnu::always_inline]] inline void take(Batch& b, std::size_t k, const unsigned char* window_base,
                                        std::size_t end) noexcept {
  b.windows[k] = T::kept(bytes_at(window_base + end));
  if constexpr (Before) b.before[k] = T::kept(bytes_at(window_base + end - 8));
}

// Takes every end of the block from slot k on, up to stop. Eight at a time,
// so that the loop's end is mispredicted seldom: the slots past the block's
// last integer get the window of bit 63 or 64 (bytes up to the block's
// start + 64, within the padding, as the block starts before last), and the
// next block takes them over.
template <class T, bool Before>
[[gnu::always_inline]] inline void take_all(Batch& b, std::size_t& k, const unsigned char* window_base, uint64_t ends,
                                            std::size_t stop) noexcept {
  if constexpr (requires { T::template take_block<Before>(b.windows, b.before, window_base, ends, stop); }) {
    // A text type that gathers a block's windows in registers takes them
    // all at once, in the same slots.
    T::template take_block<Before>(b.windows + k, b.before + k, window_base, ends, stop - k);
    k = stop;
    return;
  }
  auto bits = T::bits_of(ends);
  do {
    for (int j = 0; j < 8; ++j) {
      take<T, Before>(b, k++, window_base, T::lowest(bits));
      bits = T::drop(bits);
    }
  } while (k < stop);
  k = stop;
}

// Called before a long integer is taken: a batch with one converts the
// bytes before every window, also those of slots whose blocks did not copy
// them. Their windows are not full, so the bytes are not used, but they are
// converted with the others, and tools that track defined bits (valgrind's
// memcheck) follow the packing instructions only as a whole: so at the
// first long integer of a run every slot gets zeros there.
[[gnu::noinline]] inline void zero_before(Batch& b) noexcept {
  std::memset(b.before, 0, sizeof b.before);
  b.before_defined = true;
}

[[gnu::always_inline]] inline void defined_before(Batch& b, Located& l) noexcept {
  l.longs = true;
  if (!b.before_defined) [[unlikely]]
    zero_before(b);
}

// Bit i set when the 8 bits of d from bit i on are.
[[gnu::always_inline]] inline uint64_t eight_from(uint64_t d) noexcept {
  uint64_t eight = d & d >> 1;
  eight &= eight >> 2;
  return eight & eight >> 4;
}

// What one block of a run of integers holds, as the block reader and the
// small-matrix finder (find.h) both step through it: the digits of the 64
// bytes at q, the last digit of every integer known to be complete there
// (ends, never empty), and for each byte whether 8 digits start there
// (eight).
struct BlockEnds {
  uint64_t digits;
  uint64_t ends;
  uint64_t eight;
};

// The block at q of a run within [.., last). Returns false when it holds no
// complete integer before the first byte that may not stand among integers.
template <class T>
[[gnu::always_inline]] inline bool block_ends(const unsigned char* q, const unsigned char* last, bool final,
                                              BlockEnds& e) noexcept {
  const TextMasks m = T::classify(q);
  const uint64_t d = m.digits;
  // A sign must be followed by a digit; nothing is known of the byte after
  // the block, so its last byte never counts as seen.
  const uint64_t bad = m.other | (m.signs & ~(d >> 1));
  // An integer is complete if its digits end before the first bad byte
  // (which ends them; the NUL sentinel is one), and, while more input may
  // follow, before the last buffered byte. In a run of integers the block
  // has neither, and its ends do not wait for the place of the first.
  uint64_t ends = d & ~(d >> 1) & below_bit(63);
  if (bad != 0 || (!final && last - q <= 63)) [[unlikely]] {
    auto limit = static_cast<std::ptrdiff_t>(lowest_bit(bad | uint64_t{1} << 63));
    if (!final && last - q <= limit) limit = last - q - 1;
    if (limit <= 0) return false;
    ends &= below_bit(static_cast<unsigned>(limit));
  }
  e.digits = d;
  e.ends = ends;
  e.eight = eight_from(d);
  return ends != 0;
}

// Locates integers from l.q on, block after block, until the batch is full
// or room integers are in it. Returns false where the run stops: a block
// with no complete integer, a run of 16 digits or more, or room reached
// before the block's end.
//
// A block whose ends below its last byte were all taken is followed by the
// block 63 bytes on, whatever its ends: its last byte, whose end waits for
// the byte after it, is the next block's first. So the place of a block
// does not wait for the masks of the block before, which is what bounds
// this loop in text of short integers, and the byte after the last integer
// taken (l.q) is worked out aside. An integer may then begin in the block
// before: its digits there (the 16 bytes before the block, from that
// block's digits) join the block's for the runs of 8 and 16 digits. Any
// block that is not plain (a bad byte, the end of the buffered text, a run
// of 16 digits, little room, no end) is looked at again from l.q, block
// after block from there as when it started, where a run's digits lie
// inside the block.
template <class T>
[[gnu::always_inline]] inline bool locate(Batch& b, Located& l, std::size_t room, const unsigned char* last,
                                          bool final) noexcept {
  const unsigned char* q = l.q;
  uint64_t digits_before = 0;  // of the block 63 bytes before q, if q follows it; else 0
  while (l.k < BATCH && l.k < room) {
    const TextMasks m = T::classify(q);
    const uint64_t d = m.digits;
    // Bit i of eight: 8 digits from byte i on; of eight_joined, from byte
    // i - 16 on, of the 16 bytes before the block and its first 48.
    const uint64_t eight = eight_from(d);
    const uint64_t eight_joined = eight_from(d << 16 | (digits_before >> 47 & 0xFFFF));
    const uint64_t bad = (m.other | (m.signs & ~(d >> 1))) & below_bit(63);
    const uint64_t ends = d & ~(d >> 1) & below_bit(63);
    const uint64_t sixteen = (eight & eight >> 8) | (eight_joined & eight_joined >> 8);
    if (bad == 0 && (final || last - q > 63) && sixteen == 0 && room - l.k >= 32 && ends != 0) [[likely]] {
      // The whole block fits; k stays within BATCH_ROOM, as it is below
      // BATCH here and a block adds at most 32.
      const unsigned char* const window_base = q - 7;  // an integer's window starts at window_base + its end
      const std::size_t stop = l.k + T::count(ends);
      if ((ends & (eight << 7 | eight_joined >> 9)) == 0) {
        take_all<T, false>(b, l.k, window_base, ends, stop);
      } else {
        defined_before(b, l);
        take_all<T, true>(b, l.k, window_base, ends, stop);
      }
      l.q = q + (64 - static_cast<unsigned>(__builtin_clzll(ends)));
      digits_before = d;
      q += 63;
      continue;
    }
    if (q != l.q) {
      // Looked at again from the byte after the last integer taken.
      q = l.q;
      digits_before = 0;
      continue;
    }
    // The block starts right after the last integer taken: the block step
    // that the small-matrix finder shares, then one end at a time, pairing
    // each with its run's start, which stops before a run of 16 digits or
    // more and at room. The byte before the block is the last digit of the
    // integer before, and the block's first byte is not a digit, so every
    // digit run lies inside it.
    BlockEnds e;
    if (!block_ends<T>(q, last, final, e)) return false;
    const unsigned char* const window_base = q - 7;
    uint64_t ends_left = e.ends;
    uint64_t starts = e.digits & ~(e.digits << 1);
    unsigned next = 0;  // the byte after the last integer taken from this block
    if ((e.eight & e.eight >> 8) == 0 && room - l.k >= 32) {
      // Only a bad byte or the end of the text made the block not plain.
      next = 64 - static_cast<unsigned>(__builtin_clzll(ends_left));
      const std::size_t stop = l.k + T::count(ends_left);
      if ((ends_left & e.eight << 7) == 0) {
        take_all<T, false>(b, l.k, window_base, ends_left, stop);
      } else {
        defined_before(b, l);
        take_all<T, true>(b, l.k, window_base, ends_left, stop);
      }
      ends_left = 0;
    } else {
      do {
        const unsigned start = lowest_bit(starts);
        const unsigned end = lowest_bit(ends_left);
        if (end - start >= 15) break;
        if (end - start >= 7) defined_before(b, l);
        take<T, true>(b, l.k++, window_base, end);
        next = end + 1;
        starts &= starts - 1;
        ends_left &= ends_left - 1;
      } while (ends_left != 0 && l.k < room);
    }
    l.q = q + next;
    if (next == 0 || ends_left != 0) return false;
    q = l.q;
  }
  return true;
}

// The values of the count integers of batch b into out, LANES at a time;
// with Longs (a block of the batch held a long integer) those of the long
// ones from both their parts. For a long integer of 8 to 15 digits the 8
// bytes before its window end within its digits or right after its sign
// (so that the sign is seen) and convert as a window; its value is high *
// 10^8 + low, in range when high is at most MAX_HIGH and the sum at most
// MAX_POSITIVE, or one more if negative. Returns count, or the index of the
// first integer out of range, before which alone values are written.
template <class T, bool Longs>
[[gnu::always_inline]] inline std::size_t convert(const Batch& b, std::size_t count, int32_t* out) noexcept {
  alignas(64) int32_t last[T::LANES];
  for (std::size_t k = 0; k < count; k += T::LANES) {
    const auto v = T::windows(b.windows + k);
    auto magnitude = v.magnitude;
    auto negative = v.negative;
    std::size_t good = count - k;  // the lanes to write, if fewer than LANES
    if constexpr (Longs) {
      // In the lanes that are not full high is 0, and a full window has no
      // sign.
      const auto h = T::windows(b.before + k);
      const auto high = T::only(h.magnitude, v.full);
      negative = T::either(negative, T::only(h.negative, v.full));
      magnitude = T::add(magnitude, T::mul(high, T::broadcast(WINDOW_SCALE)));
      const auto limit = T::plus_sign(T::broadcast(parse_detail::MAX_POSITIVE), negative);
      const uint64_t over = T::above(high, T::broadcast(MAX_HIGH)) | T::above(magnitude, limit);
      if (over != 0) good = lowest_bit(over);
    }
    const auto value = T::with_sign(magnitude, negative);
    if (good >= T::LANES) {
      T::store(out + k, value);
      continue;
    }
    T::store(last, value);
    for (std::size_t j = 0; j < good; ++j) out[k + j] = last[j];
    return k + good;
  }
  return count;
}

// The byte after the first count integers from p on, which are known to be
// good, as parse_int reads them.
inline const unsigned char* after_integers(const unsigned char* p, std::size_t count, const unsigned char* last,
                                           bool final) noexcept {
  for (; count > 0; --count) p = parse_int(p, last, final).next;
  return p;
}

// The reader of block_reader.h.
template <class T>
int read_blocks(BlockRun& run) noexcept {
  static_assert(BATCH_ROOM % T::LANES == 0 && 64 % T::LANES == 0, "batches are converted LANES at a time");
  Batch b;
  for (;;) {
    Located l{run.p, 0, false};
    const bool more = locate<T>(b, l, run.n - run.i, run.last, run.final);
    if (l.k == 0) return 0;
    // The windows past the last up to the next multiple of LANES are
    // converted and not used; they are zeroed first, since tools that track
    // defined bits (valgrind's memcheck) follow the packing instructions
    // only as a whole and would take the lanes kept as undefined too.
    for (std::size_t k = 0; k < T::LANES - 1; ++k) b.windows[l.k + k] = 0;
    int32_t* const out = run.dst + run.i;
    if (!l.longs) {
      convert<T, false>(b, l.k, out);
    } else {
      for (std::size_t k = 0; k < T::LANES - 1; ++k) b.before[l.k + k] = 0;
      const std::size_t count = convert<T, true>(b, l.k, out);
      if (count < l.k) {
        // Stop after the integer before the one out of range.
        run.p = after_integers(run.p, count, run.last, run.final);
        run.i += count;
        return FAILED;
      }
    }
    run.i += l.k;
    run.p = l.q;
    if (!more || run.i == run.n) return 0;
  }
}
