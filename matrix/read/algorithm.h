// The block reader, written once over a text type T.
//
// This file is not an ordinary header: each path's source (path_*.cpp)
// includes it inside an anonymous namespace and, where the path needs one,
// inside its target region, after the standard headers,
// matrix/parse_int.h, matrix/read/block_reader.h and its text type. So the
// reader is compiled once per instruction set, under that set's target
// attributes, and no instantiation can be shared with (or replace, at link
// time) code compiled for another set.
//
// A run is read a batch at a time, in three steps:
//   locate    block after block, T classifies the 64 bytes into bit masks,
//             and bit arithmetic on them finds where the digits of every
//             integer end, which integers are complete and which have 8
//             digits or more (the long ones). Nothing is looked at per
//             integer but that place: its window, the 8 bytes that end at
//             its last digit, is copied into the batch.
//   convert   T turns LANES windows at a time into values: in each, the
//             digits that end it (the bytes before them count as leading
//             zeros) and the sign right before them, with no work that
//             depends on the integer before.
//   validate  only long integers can be out of range, and their windows
//             hold just their last 8 digits: the 8 bytes before each such
//             window convert the same way, LANES at a time, and the two
//             parts join and are checked against the range.
// Runs of 16 digits or more, which are all leading zeros or out of range,
// stop the reader before them and are left to parse_int.
//
// T provides, for Reg, a register of T::LANES uint32_t lanes, and Sign,
// which of those lanes hold negative values:
//   classify(p)             the TextMasks of the 64 bytes at p
//   windows(w)              for the windows w[0 .. LANES) (w aligned to 64
//                           bytes): .magnitude, the value of the digits
//                           that end each (0 for none), and .negative, the
//                           lanes whose digits follow a '-'
//   load(p), store(p, r)    LANES lanes at p
//   broadcast(x)            x in every lane
//   mul_add(a, b, c)        a * b + c, lane by lane
//   with_sign(r, s)         r, negated in the lanes of s
//   plus_sign(r, s)         r, plus 1 in the lanes of s
//   above(a, b)             bit l set when lane l of a exceeds lane l of b,
//                           unsigned
//   Bits, bits_of(x)        the set bits of x, to be taken lowest first
//   lowest(b), drop(b)      the place of the lowest of b (64 when none), and
//                           b without it
//   Ranks, ranks_of(x)      what counting the set bits of x needs
//   count(r)                how many bits x has
//   rank(r, bit)            how many bits x has below bit
// All lane arithmetic is modulo 2^32, so every path gives the values of the
// word path bit for bit.

// Bytes classified at once. PARSE_PADDING lets a block start at the sentinel.
constexpr std::ptrdiff_t BLOCK = 64;
static_assert(PARSE_PADDING >= BLOCK, "a block may start at the sentinel");

// Integers located before they are converted. A block adds at most 32 (each
// takes a digit and the byte after it), and the fast take below may write
// up to a multiple of 8 past what it found.
constexpr std::size_t BATCH = 128;
constexpr std::size_t BATCH_ROOM = BATCH + 32;

// A long integer is its window's value plus 10^8 times the digits before
// the window, which are at most MAX_HIGH for a value in range.
constexpr uint32_t WINDOW_SCALE = 100000000;
constexpr uint32_t MAX_HIGH = static_cast<uint32_t>(parse_detail::MAX_POSITIVE / WINDOW_SCALE);

// One batch: for integer k, windows[k] its window and values[k] its value
// once converted. For the j-th long integer: long_at[j] its k, long_end[j]
// the offset of its last digit from the batch's start, high[j] the 8 bytes
// before its window, low[j] the value of its window, long_values[j] its
// value.
struct Batch {
  alignas(64) uint64_t windows[BATCH_ROOM];
  alignas(64) int32_t values[BATCH_ROOM];
  alignas(64) uint64_t high[BATCH_ROOM];
  alignas(64) int32_t low[BATCH_ROOM];
  alignas(64) int32_t long_values[BATCH_ROOM];
  uint32_t long_end[BATCH_ROOM];
  uint8_t long_at[BATCH_ROOM];
};

// How far locating has got: k integers in the batch, longs of them long,
// q the byte after the last.
struct Located {
  const unsigned char* q;
  std::size_t k;
  std::size_t longs;
};

inline uint64_t below_bit(unsigned bit) noexcept { return (uint64_t{1} << bit) - 1; }

inline unsigned lowest_bit(uint64_t x) noexcept { return static_cast<unsigned>(std::countr_zero(x)); }

// Locates integers from l.q on, block after block, until the batch is full
// or room integers are in it. Returns false where the run stops: a block
// with no complete integer, a run of 16 digits or more, or room reached
// before the block's end.
template <class T>
[[gnu::always_inline]] inline bool locate(Batch& b, Located& l, const unsigned char* base, std::size_t room,
                                          const unsigned char* last, bool final) noexcept {
  while (l.k < BATCH && l.k < room) {
    const unsigned char* const q = l.q;
    const TextMasks m = T::classify(q);
    const uint64_t d = m.digits;
    // A sign must be followed by a digit; nothing is known of the byte after
    // the block, so its last byte never counts as seen.
    const uint64_t bad = m.other | (m.signs & ~(d >> 1)) | uint64_t{1} << 63;
    // An integer is complete if its digits end before the first bad byte
    // (which ends them; the NUL sentinel is one), and, while more input may
    // follow, before the last buffered byte.
    auto limit = static_cast<std::ptrdiff_t>(std::countr_zero(bad));
    if (!final && last - q <= limit) limit = last - q - 1;
    if (limit <= 0) return false;
    uint64_t ends = d & ~(d >> 1) & below_bit(static_cast<unsigned>(limit));
    if (ends == 0) return false;
    // Bit i of eight: 8 digits from byte i on; of sixteen: 16. The byte
    // before the block is the last digit of the integer before, and the
    // block's first byte is not a digit, so every digit run lies inside it.
    uint64_t eight = d & d >> 1;
    eight &= eight >> 2;
    eight &= eight >> 4;
    const uint64_t sixteen = eight & eight >> 8;
    const auto offset = static_cast<uint32_t>(q - base);
    const unsigned char* const window_base = q - 7;  // an integer's window starts at window_base + its end
    const auto take = [&](unsigned end) {
      std::memcpy(b.windows + l.k, window_base + end, sizeof b.windows[0]);
      ++l.k;
    };
    const auto take_long = [&](std::size_t at, unsigned end) {
      b.long_at[l.longs] = static_cast<uint8_t>(at);
      b.long_end[l.longs] = offset + end;
      ++l.longs;
    };
    unsigned next = 0;  // the byte after the last integer taken from this block
    if (sixteen == 0 && room - l.k >= 32) {
      // The whole block fits. Eight at a time, so that the loop's end is
      // mispredicted seldom: the slots past the block's last integer get
      // the window of bit 64 (bytes up to q + 64, within the padding, as q
      // is before last), and the next block takes them over. k stays within
      // BATCH_ROOM: it is below BATCH here and a block adds at most 32.
      next = 64 - static_cast<unsigned>(std::countl_zero(ends));
      const auto ranks = T::ranks_of(ends);
      for (uint64_t x = ends & eight << 7; x != 0; x &= x - 1) {
        const unsigned end = lowest_bit(x);
        take_long(l.k + T::rank(ranks, end), end);
      }
      const std::size_t stop = l.k + T::count(ranks);
      auto bits = T::bits_of(ends);
      do {
        for (int j = 0; j < 8; ++j) {
          take(T::lowest(bits));
          bits = T::drop(bits);
        }
      } while (l.k < stop);
      l.k = stop;
      ends = 0;
    } else {
      // One at a time, pairing each end with its run's start: stops before
      // a run of 16 digits or more and at room.
      uint64_t starts = d & ~(d << 1);
      do {
        const unsigned start = lowest_bit(starts);
        const unsigned end = lowest_bit(ends);
        if (end - start >= 15) break;
        if (end - start >= 7) take_long(l.k, end);
        take(end);
        next = end + 1;
        starts &= starts - 1;
        ends &= ends - 1;
      } while (ends != 0 && l.k < room);
    }
    l.q = q + next;
    if (next == 0 || ends != 0) return false;
  }
  return true;
}

// The values of the windows w[0 .. count) into out, LANES at a time: count
// rounded up to a multiple of LANES are written.
template <class T>
[[gnu::always_inline]] inline void convert(const uint64_t* w, std::size_t count, int32_t* out) noexcept {
  for (std::size_t k = 0; k < count; k += T::LANES) {
    const auto v = T::windows(w + k);
    T::store(out + k, T::with_sign(v.magnitude, v.negative));
  }
}

// The values of the longs long integers of batch b (base the batch's
// start) into values. The 8 bytes before the window of one of 8 to 15
// digits end within its digits or right after its sign (so that the sign is
// seen), and convert as a window; the value is high * 10^8 + low, in range
// when high is at most MAX_HIGH and the sum at most MAX_POSITIVE, or one
// more if negative. Returns the index among the longs of the first one out
// of range, longs if none.
template <class T>
std::size_t validate(Batch& b, const unsigned char* base, std::size_t longs) noexcept {
  for (std::size_t j = 0; j < longs; ++j) {
    b.high[j] = parse_detail::load8(base + b.long_end[j] - 15);
    b.low[j] = b.values[b.long_at[j]];
  }
  for (std::size_t j = longs; j % T::LANES != 0; ++j) {  // computed, not used: see read_blocks
    b.high[j] = 0;
    b.low[j] = 0;
  }
  uint64_t over[BATCH_ROOM / 64 + 1] = {};
  for (std::size_t j = 0; j < longs; j += T::LANES) {
    const auto h = T::windows(b.high + j);
    const auto magnitude = T::mul_add(h.magnitude, T::broadcast(WINDOW_SCALE), T::load(b.low + j));
    const uint64_t bits = T::above(h.magnitude, T::broadcast(MAX_HIGH)) |
                          T::above(magnitude, T::plus_sign(T::broadcast(parse_detail::MAX_POSITIVE), h.negative));
    T::store(b.long_values + j, T::with_sign(magnitude, h.negative));
    over[j / 64] |= bits << (j % 64);
  }
  std::size_t ok = longs;
  for (std::size_t word = 0; word * 64 < longs; ++word) {
    const uint64_t bad =
        over[word] & (longs - word * 64 >= 64 ? ~uint64_t{0} : below_bit(static_cast<unsigned>(longs % 64)));
    if (bad != 0) {
      ok = word * 64 + lowest_bit(bad);
      break;
    }
  }
  for (std::size_t j = 0; j < ok; ++j) b.values[b.long_at[j]] = b.long_values[j];
  return ok;
}

// The byte after the digits of the integer before the one whose last digit
// is at end, not before base: back over its digits, then its sign and
// whitespace.
inline const unsigned char* after_previous(const unsigned char* base, const unsigned char* end) noexcept {
  const unsigned char* s = end;
  while (parse_detail::is_digit(s[-1])) --s;
  while (s > base && !parse_detail::is_digit(s[-1])) --s;
  return s;
}

// The reader of block_reader.h.
template <class T>
int read_blocks(BlockRun& run) noexcept {
  static_assert(BATCH_ROOM % T::LANES == 0 && 64 % T::LANES == 0, "batches are converted LANES at a time");
  Batch b;
  for (;;) {
    const unsigned char* const base = run.p;
    Located l{base, 0, 0};
    const bool more = locate<T>(b, l, base, run.n - run.i, run.last, run.final);
    if (l.k == 0) return 0;
    // The windows past the last up to the next multiple of LANES are
    // converted and not used; they are zeroed first, since tools that track
    // defined bits (valgrind's memcheck) follow the packing instructions
    // only as a whole and would take the lanes kept as undefined too.
    for (std::size_t k = l.k; k % T::LANES != 0; ++k) b.windows[k] = 0;
    int32_t* const out = run.dst + run.i;
    const std::size_t whole = l.k - l.k % T::LANES;
    if (l.longs == 0) {
      // Nothing can be out of range: the values go straight to dst, but for
      // the last few, whose step would write past them.
      convert<T>(b.windows, whole, out);
      convert<T>(b.windows + whole, l.k - whole, b.values);
      for (std::size_t k = whole; k < l.k; ++k) out[k] = b.values[k - whole];
    } else {
      convert<T>(b.windows, l.k, b.values);
      const std::size_t ok = validate<T>(b, base, l.longs);
      const std::size_t count = ok < l.longs ? b.long_at[ok] : l.k;
      std::memcpy(out, b.values, count * sizeof b.values[0]);
      if (count < l.k) {
        run.i += count;
        run.p = after_previous(base, base + b.long_end[ok]);
        return FAILED;
      }
    }
    run.i += l.k;
    run.p = l.q;
    if (!more || run.i == run.n) return 0;
  }
}
