#include "matrix/parse_int.h"

#include <algorithm>

// The block path: SSE2 on x86-64, NEON on little-endian aarch64 (both part
// of every processor of their kind), AVX2 on the x86-64 processors that have
// it; the word path everywhere.
#if defined(MATCALC_X86_64)
#include <immintrin.h>

#include "base/target.h"
#include "matrix/text_avx2.h"
#define MATCALC_BLOCKS 1
#elif defined(MATCALC_NEON)
#include <arm_neon.h>
#define MATCALC_BLOCKS 1
#endif

namespace matcalc {
namespace {

using parse_detail::to_int32;

bool is_digit(unsigned char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

// Magnitude limit of a read integer, by sign.
constexpr uint64_t MAX_POSITIVE = 2147483647u;
// More significant digits than this are out of range whatever they say.
constexpr std::ptrdiff_t MAX_DIGITS = 10;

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
  ok = p - significant <= MAX_DIGITS && magnitude <= MAX_POSITIVE + negative;
  value = to_int32(magnitude, negative);
  return p;
}

#if defined(MATCALC_BLOCKS)
// Reading a run of integers 64 bytes at a time (SSE2 or NEON).
//
// One pass over the block classifies its bytes into bit masks: digits, signs,
// and bytes that may stand among the integers (digits, the six whitespace
// kinds, signs). The integers are then the digit runs, found with bit
// arithmetic, so where each one lies is known without walking the text, and
// no integer's position waits for the one before to be converted.

// Bytes classified at once. PARSE_PADDING lets a block start at the sentinel.
constexpr std::ptrdiff_t BLOCK = 64;
static_assert(PARSE_PADDING >= BLOCK, "a block may start at the sentinel");

// Fewer integers than this are read byte-wise: classifying a whole block
// costs about as much as reading three small integers that way.
constexpr std::size_t BLOCK_WORTH = 8;

// The block readers look up to this many bytes back from where they start
// (the digits of an integer are loaded as the 16 bytes ending at its last
// one); before that the integers are read one at a time. Tested by the
// caller, not in the readers: a call that returns at once costs about as
// much as reading an integer.
constexpr std::ptrdiff_t BLOCK_LEAD = 16;

// A block's bytes, bit i for the byte at p + i.
struct BlockMasks {
  uint64_t digits;
  uint64_t minus;
  uint64_t plus;
  uint64_t allowed;  // digits, whitespace and signs
};

// KEEP_LAST.mask + n, loaded as 16 bytes, keeps the last n lanes (n = 0...16).
struct KeepLast {
  unsigned char mask[32];
};

constexpr KeepLast make_keep_last() noexcept {
  KeepLast k{};
  for (int i = 16; i < 32; ++i) k.mask[i] = 0xFF;
  return k;
}

constexpr KeepLast KEEP_LAST = make_keep_last();

// The two steps that need vectors, one type per instruction set, for the one
// block reader below:
//   classify(p)               the masks of the 64 bytes at p
//   digits_ending_at(last, n) the value of the n digits (1...16) that end at
//                             last: the 16 bytes ending there are loaded and
//                             all but the last n lanes cleared, which leaves
//                             leading zeros; then digits pair into 0...99,
//                             pairs into 0...9999, those into two halves of
//                             8 digits.
#if defined(MATCALC_X86_64)
struct Sse2Blocks {
  static uint64_t mask_bits(__m128i flags, int k) noexcept {
    return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(flags))) << (16 * k);
  }

  static BlockMasks classify(const unsigned char* p) noexcept {
    BlockMasks m{0, 0, 0, 0};
    for (int k = 0; k < BLOCK / 16; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      // lo <= x <= hi as one signed compare: adding 128 - lo moves lo to -128.
      const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(128 - '0')), _mm_set1_epi8(-128 + 10));
      const __m128i space =
          _mm_or_si128(_mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(128 - '\t')), _mm_set1_epi8(-128 + 5)),
                       _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
      const __m128i minus = _mm_cmpeq_epi8(v, _mm_set1_epi8('-'));
      const __m128i plus = _mm_cmpeq_epi8(v, _mm_set1_epi8('+'));
      m.digits |= mask_bits(digit, k);
      m.minus |= mask_bits(minus, k);
      m.plus |= mask_bits(plus, k);
      m.allowed |= mask_bits(_mm_or_si128(_mm_or_si128(digit, space), _mm_or_si128(minus, plus)), k);
    }
    return m;
  }

  static uint64_t digits_ending_at(const unsigned char* last, unsigned n) noexcept {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last - 15));
    v = _mm_and_si128(_mm_sub_epi8(v, _mm_set1_epi8('0')),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(KEEP_LAST.mask + n)));
    const __m128i tens = _mm_and_si128(v, _mm_set1_epi16(0x00FF));  // the earlier byte of each pair
    const __m128i ones = _mm_srli_epi16(v, 8);
    const __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(tens, _mm_set1_epi16(10)), ones);
    const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(1 << 16 | 100));
    const __m128i halves = _mm_madd_epi16(_mm_packs_epi32(quads, quads), _mm_set1_epi32(1 << 16 | 10000));
    const auto high = static_cast<uint32_t>(_mm_cvtsi128_si32(halves));
    const auto low = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(halves, 4)));
    return uint64_t{high} * 100000000 + low;
  }
};
#else
// NEON has no movemask, and its compares give unsigned ranges directly.
struct NeonBlocks {
  // Four compare results (every lane all ones or zero) as 64 mask bits, bit i
  // for lane i % 16 of m[i / 16]: each lane keeps the bit of its place among
  // 8, and three pairwise additions gather 64 lanes into 8 bytes.
  static uint64_t mask_bits(uint8x16_t m0, uint8x16_t m1, uint8x16_t m2, uint8x16_t m3) noexcept {
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t s0 = vpaddq_u8(vandq_u8(m0, weights), vandq_u8(m1, weights));
    const uint8x16_t s1 = vpaddq_u8(vandq_u8(m2, weights), vandq_u8(m3, weights));
    s0 = vpaddq_u8(s0, s1);
    s0 = vpaddq_u8(s0, s0);
    return vgetq_lane_u64(vreinterpretq_u64_u8(s0), 0);
  }
  static BlockMasks classify(const unsigned char* p) noexcept {
    uint8x16_t digit[4], minus[4], plus[4], allowed[4];
    for (int k = 0; k < 4; ++k) {
      const uint8x16_t v = vld1q_u8(p + 16 * k);
      digit[k] = vcltq_u8(vsubq_u8(v, vdupq_n_u8('0')), vdupq_n_u8(10));
      const uint8x16_t space =
          vorrq_u8(vcltq_u8(vsubq_u8(v, vdupq_n_u8('\t')), vdupq_n_u8(5)), vceqq_u8(v, vdupq_n_u8(' ')));
      minus[k] = vceqq_u8(v, vdupq_n_u8('-'));
      plus[k] = vceqq_u8(v, vdupq_n_u8('+'));
      allowed[k] = vorrq_u8(vorrq_u8(digit[k], space), vorrq_u8(minus[k], plus[k]));
    }
    return {mask_bits(digit[0], digit[1], digit[2], digit[3]), mask_bits(minus[0], minus[1], minus[2], minus[3]),
            mask_bits(plus[0], plus[1], plus[2], plus[3]), mask_bits(allowed[0], allowed[1], allowed[2], allowed[3])};
  }
  // The earlier digit of each pair is the more significant: weights 10, 1;
  // then 100, 1 and 10000, 1, each product summed with its neighbour into a
  // lane of twice the width.
  static uint64_t digits_ending_at(const unsigned char* last, unsigned n) noexcept {
    uint8x16_t v = vld1q_u8(last - 15);
    v = vandq_u8(vsubq_u8(v, vdupq_n_u8('0')), vld1q_u8(KEEP_LAST.mask + n));
    const uint8x16_t tens = {10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1};
    const uint16x8_t hundreds = {100, 1, 100, 1, 100, 1, 100, 1};
    const uint32x4_t ten_thousands = {10000, 1, 10000, 1};
    const uint16x8_t pairs = vpaddlq_u8(vmulq_u8(v, tens));
    const uint32x4_t quads = vpaddlq_u16(vmulq_u16(pairs, hundreds));
    const uint64x2_t halves = vpaddlq_u32(vmulq_u32(quads, ten_thousands));
    return vgetq_lane_u64(halves, 0) * 100000000 + vgetq_lane_u64(halves, 1);
  }
};
#endif

// Reads integers into dst[at_i..n) from the blocks at `at`, while each block
// holds integers known to be complete, and advances at and at_i past them.
// Stops, to let parse_int take the next integer, within 16 bytes of first
// (a value load reaches 15 bytes back), at a block with no complete integer
// (a long run of whitespace or digits, a byte that may not stand there, the
// end of the range) and before a run of more than 16 digits. Returns FAILED
// for an integer out of range (at is then before it), else 0.
template <class Blocks>
int read_blocks(const unsigned char*& at, const unsigned char* first, const unsigned char* last, bool final,
                int32_t* dst, std::size_t& at_i, std::size_t n) noexcept {
  const unsigned char* p = at;
  std::size_t i = at_i;
  int rc = 0;
  while (i < n && p - first >= BLOCK_LEAD) {
    const BlockMasks m = Blocks::classify(p);
    const uint64_t signs = m.minus | m.plus;
    // A sign must be followed by a digit; nothing is known of the byte after
    // the block, so its last byte never counts as seen.
    const uint64_t bad = ~m.allowed | (signs & ~(m.digits >> 1)) | uint64_t{1} << 63;
    // A run is complete if it ends before the first bad byte (which ends it;
    // the NUL sentinel is one), and, while more input may follow, before the
    // last buffered byte.
    auto limit = static_cast<std::ptrdiff_t>(__builtin_ctzll(bad));
    if (!final && last - p <= limit) limit = last - p - 1;
    if (limit <= 0) break;
    uint64_t ends = m.digits & ~(m.digits >> 1) & ((uint64_t{1} << limit) - 1);
    if (ends == 0) break;
    uint64_t starts = m.digits & ~(m.digits << 1);
    unsigned next = 0;  // the byte after the last integer taken from this block
    do {
      const auto start = static_cast<unsigned>(__builtin_ctzll(starts));
      const auto end = static_cast<unsigned>(__builtin_ctzll(ends));  // the run's last digit
      if (end - start >= 16) break;  // 17 digits or more: leading zeros, or out of range
      const auto negative = static_cast<bool>(((m.minus << 1) >> start) & 1);
      const uint64_t magnitude = Blocks::digits_ending_at(p + end, end - start + 1);
      if (magnitude > MAX_POSITIVE + negative) {
        rc = FAILED;
        break;
      }
      dst[i++] = to_int32(magnitude, negative);
      next = end + 1;
      starts &= starts - 1;
      ends &= ends - 1;
    } while (ends != 0 && i < n);
    p += next;
    if (rc != 0 || next == 0 || ends != 0) break;
  }
  at = p;
  at_i = i;
  return rc;
}
#endif

#if defined(MATCALC_X86_64)
// Reading a run of integers with AVX2: the same blocks and masks as above,
// but the integers are not converted one by one as they are found. A batch
// of them, over as many blocks as it takes, is first only located: for each,
// the 8 bytes that end at its last digit (its window) and that digit's place.
// Nothing else is looked at per integer while locating. The windows then
// convert 8 integers per vector instruction: in each the digits that end it
// are found (bytes before them read as leading zeros), and the sign before
// them, all with no work that depends on the integer before. A window of
// 8 digits (an integer of 8 to 16 digits, the only ones that can be out of
// range) gets its value again in a second, scalar pass over just those,
// which adds the digits before the window and the sign and checks the range.

// Integers located before they are converted; a block adds at most 32.
constexpr std::size_t BATCH = 64;
constexpr std::size_t BATCH_ROOM = BATCH + 32;
static_assert(BATCH_ROOM % 8 == 0, "batches are converted 8 integers at a time");

// One batch: for integer k, win[k] its window and place[k] the offset of its
// last digit from the batch's start; values[k] its value once converted, and
// bit k of full set if its window is all digits.
struct Batch {
  alignas(32) uint64_t win[BATCH_ROOM];
  alignas(32) uint32_t place[BATCH_ROOM];
  alignas(32) int32_t values[BATCH_ROOM];
  uint64_t full[(BATCH_ROOM + 63) / 64];
  // For the integers of full windows: the 8 bytes before the window, the
  // low 8 digits' value, the index, then the value.
  alignas(32) uint64_t high[BATCH_ROOM];
  alignas(32) int32_t low[BATCH_ROOM];
  uint8_t longs[BATCH_ROOM];
  alignas(32) int32_t long_values[BATCH_ROOM];
};

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX2)

// A block's masks from two classifications of 32 bytes (matrix/text_avx2.h);
// the signs are given in minus, and plus is empty.
struct Avx2Blocks {
  static BlockMasks classify(const unsigned char* p) noexcept {
    const text_avx2::Classes low = text_avx2::classify32(p);
    const text_avx2::Classes high = text_avx2::classify32(p + 32);
    const auto join = [](uint32_t l, uint32_t h) { return uint64_t{l} | uint64_t{h} << 32; };
    return {join(low.digits, high.digits), join(low.signs, high.signs), 0, ~join(low.other, high.other)};
  }
};

// The eight windows at w (32-byte aligned), as text_avx2::eight_windows.
[[gnu::always_inline]] inline text_avx2::Windows eight_windows(const uint64_t* w) noexcept {
  return text_avx2::eight_windows(_mm256_load_si256(reinterpret_cast<const __m256i*>(w)),
                                  _mm256_load_si256(reinterpret_cast<const __m256i*>(w + 4)));
}

// The values of the count integers of batch b into b.values, 8 at a time,
// and their full bits; the sign is applied as (v ^ s) - s. The slots past
// count up to the next multiple of 8 are computed, stored in the room of
// values and not used; they are zeroed first, since tools that track
// defined bits (valgrind's memcheck) follow the packing instructions only
// as a whole and would take the lanes kept as undefined too.
void convert_windows(Batch& b, std::size_t count) noexcept {
  for (std::size_t k = count; k % 8 != 0; ++k) b.win[k] = 0;
  b.full[0] = 0;
  b.full[1] = 0;
  for (std::size_t k = 0; k < count; k += 8) {
    const text_avx2::Windows e = eight_windows(b.win + k);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b.values + k),
                       _mm256_sub_epi32(_mm256_xor_si256(e.magnitude, e.negative), e.negative));
    b.full[k / 64] |= uint64_t{e.full} << (k % 64);
  }
}

// The digit count less one (0...15) of the run of up to 16 digits that ends at end.
unsigned digits_before(const unsigned char* end) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 15));
  const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(128 - '0')), _mm_set1_epi8(-128 + 10));
  return static_cast<unsigned>(__builtin_clz(~(static_cast<uint32_t>(_mm_movemask_epi8(digit)) << 16)) - 1);
}

// The integers of full windows among the count of batch b (base the
// batch's start): their windows hold only their low 8 digits, unsigned. The
// 8 bytes before each window are a window too, of the digits before (for 9
// to 15 digits it ends within it, after the sign if any), and convert the
// same way, 8 integers at a time; the value is high * 10^8 + low, in range
// when high is at most 21 and the sum at most 2^31 - 1, or 2^31 if negative.
// Returns the index of the first integer out of range, count if none.
std::size_t finish_long(Batch& b, const unsigned char* base, std::size_t count) noexcept {
  std::size_t longs = 0;
  for (std::size_t word = 0; word * 64 < count; ++word) {
    uint64_t full = b.full[word];
    if (count - word * 64 < 64) full = _bzhi_u64(full, static_cast<unsigned>(count - word * 64));
    for (; full != 0; full = _blsr_u64(full)) {
      const std::size_t at_k = word * 64 + static_cast<std::size_t>(__builtin_ctzll(full));
      b.high[longs] = parse_detail::load8(base + b.place[at_k] - 15);
      b.low[longs] = b.values[at_k];
      b.longs[longs] = static_cast<uint8_t>(at_k);
      ++longs;
    }
  }
  if (longs == 0) return count;
  for (std::size_t j = longs; j % 8 != 0; ++j) {  // computed, not used: see convert_windows
    b.high[j] = 0;
    b.low[j] = 0;
  }
  uint64_t bad[2] = {0, 0};
  uint64_t sixteen[2] = {0, 0};  // runs of 16 digits: their sign is before both windows
  for (std::size_t j = 0; j < longs; j += 8) {
    const text_avx2::Windows e = eight_windows(b.high + j);
    const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(b.low + j));
    const __m256i magnitude = _mm256_add_epi32(_mm256_mullo_epi32(e.magnitude, _mm256_set1_epi32(100000000)), low);
    // magnitude > 2^31 - 1 - negative, unsigned, as a signed compare with
    // both sides moved by 2^31.
    const __m256i over = _mm256_or_si256(_mm256_cmpgt_epi32(e.magnitude, _mm256_set1_epi32(21)),
                                         _mm256_cmpgt_epi32(_mm256_xor_si256(magnitude, _mm256_set1_epi32(INT32_MIN)),
                                                            _mm256_xor_si256(e.negative, _mm256_set1_epi32(-1))));
    _mm256_store_si256(reinterpret_cast<__m256i*>(b.long_values + j),
                       _mm256_sub_epi32(_mm256_xor_si256(magnitude, e.negative), e.negative));
    bad[j / 64] |= uint64_t{static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(over)))} << (j % 64);
    sixteen[j / 64] |= uint64_t{e.full} << (j % 64);
  }
  std::size_t ok = longs;  // the longs before the first out of range
  for (std::size_t word = 0; word * 64 < longs; ++word) {
    const auto in = static_cast<unsigned>(std::min<std::size_t>(64, longs - word * 64));
    for (uint64_t s = _bzhi_u64(sixteen[word], in); s != 0; s = _blsr_u64(s)) {
      const std::size_t j = word * 64 + static_cast<std::size_t>(__builtin_ctzll(s));
      const unsigned char* const end = base + b.place[b.longs[j]];
      const bool negative = end[-16] == '-';
      const uint64_t magnitude =
          uint64_t{parse_detail::eight_digits(parse_detail::load8(end - 15) ^ ('0' * parse_detail::LANES_01))} *
              100000000 +
          static_cast<uint32_t>(b.low[j]);
      const uint64_t bit = uint64_t{1} << (j % 64);
      bad[word] = magnitude > MAX_POSITIVE + negative ? bad[word] | bit : bad[word] & ~bit;
      b.long_values[j] = to_int32(magnitude, negative);
    }
    const uint64_t first_bad = _bzhi_u64(bad[word], in);
    if (first_bad != 0) {
      ok = word * 64 + static_cast<std::size_t>(__builtin_ctzll(first_bad));
      break;
    }
  }
  for (std::size_t j = 0; j < ok; ++j) b.values[b.longs[j]] = b.long_values[j];
  return ok == longs ? count : b.longs[ok];
}

// read_blocks, on AVX2 with batched conversion: the same stops and results.
int read_blocks_avx2(const unsigned char*& at, const unsigned char* first, const unsigned char* last, bool final,
                     int32_t* dst, std::size_t& at_i, std::size_t n) noexcept {
  const unsigned char* p = at;
  std::size_t i = at_i;
  Batch b;
  bool more = true;
  while (more && i < n && p - first >= BLOCK_LEAD) {
    const unsigned char* const base = p;
    const std::size_t room = n - i;
    std::size_t k = 0;
    // Locating: as read_blocks, block after block until the batch is full
    // (each block taken whole, so that none is classified twice).
    const unsigned char* q = p;
    while (k < BATCH && k < room) {
      const BlockMasks m = Avx2Blocks::classify(q);
      const uint64_t signs = m.minus | m.plus;
      const uint64_t bad = ~m.allowed | (signs & ~(m.digits >> 1)) | uint64_t{1} << 63;
      auto limit = static_cast<std::ptrdiff_t>(__builtin_ctzll(bad));
      if (!final && last - q <= limit) limit = last - q - 1;
      if (limit <= 0) {
        more = false;
        break;
      }
      uint64_t ends = m.digits & ~(m.digits >> 1) & _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(limit));
      if (ends == 0) {
        more = false;
        break;
      }
      const auto offset = static_cast<uint32_t>(q - base);
      unsigned next = 0;  // the byte after the last integer taken from this block
      auto take = [&](unsigned end) {
        std::memcpy(b.win + k, q + end - 7, sizeof b.win[k]);
        b.place[k] = offset + end;
        ++k;
      };
      // Bits where 17 digits in a row start: none in most blocks, and with
      // room for a whole block (at most 32 integers) the loop tests nothing.
      uint64_t runs = m.digits & (m.digits >> 1);
      runs &= runs >> 2;
      runs &= runs >> 4;
      runs &= runs >> 8;
      runs &= m.digits >> 16;
      if (runs == 0 && room - k >= 32) {
        // Eight at a time, so that the loop's end is mispredicted seldom:
        // the slots past the block's last integer get the window and place
        // of bit 64 (bytes up to q + 64, which is at most last + 63, as q is
        // before last), and the next block takes them over. k stays within
        // BATCH_ROOM: it is below BATCH here and a block adds at most 32.
        next = 64 - static_cast<unsigned>(__builtin_clzll(ends));
        const auto found = static_cast<std::size_t>(__builtin_popcountll(ends));
        const std::size_t stop = k + found;
        do {
          for (int j = 0; j < 8; ++j) {
            take(static_cast<unsigned>(_tzcnt_u64(ends)));
            ends = _blsr_u64(ends);
          }
        } while (k < stop);
        k = stop;
      } else {
        // Stops before a run of 17 digits or more, left to parse_int.
        uint64_t starts = m.digits & ~(m.digits << 1);
        do {
          const auto start = static_cast<unsigned>(__builtin_ctzll(starts));
          const auto end = static_cast<unsigned>(__builtin_ctzll(ends));
          if (end - start >= 16) break;
          take(end);
          next = end + 1;
          starts = _blsr_u64(starts);
          ends = _blsr_u64(ends);
        } while (ends != 0 && k < room);
      }
      q += next;
      // A long run of digits, no integer in the block, or all n taken.
      if (next == 0 || ends != 0) {
        more = false;
        break;
      }
    }
    if (k == 0) break;
    convert_windows(b, k);
    // A value out of range ends the batch (and the run) before it: stop
    // after the digits of the integer before it, back from its first digit
    // over its sign and whitespace, not before base.
    const std::size_t count = finish_long(b, base, k);
    int rc = 0;
    if (count < k) {
      const unsigned char* const end = base + b.place[count];
      const unsigned char* s = end - digits_before(end);
      while (s > base && !is_digit(s[-1])) --s;
      q = s;
      rc = FAILED;
    }
    std::memcpy(dst + i, b.values, count * sizeof b.values[0]);
    i += count;
    p = q;
    if (rc != 0) {
      at = p;
      at_i = i;
      return rc;
    }
  }
  at = p;
  at_i = i;
  return 0;
}

MATCALC_TARGET_END
#endif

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
  const unsigned char* p = first;
  std::size_t i = 0;
  while (i < n) {
#if defined(MATCALC_X86_64)
    if (isa == Isa::avx2 && n - i >= BLOCK_WORTH && p - first >= BLOCK_LEAD) {
      if (read_blocks_avx2(p, first, last, final, dst, i, n) != 0) return {p, i, FAILED};
      if (i == n) break;
    }
    if (isa == Isa::sse2 && n - i >= BLOCK_WORTH && p - first >= BLOCK_LEAD) {
      if (read_blocks<Sse2Blocks>(p, first, last, final, dst, i, n) != 0) return {p, i, FAILED};
      if (i == n) break;
    }
#elif defined(MATCALC_BLOCKS)
    if (isa == Isa::neon && n - i >= BLOCK_WORTH && p - first >= BLOCK_LEAD) {
      if (read_blocks<NeonBlocks>(p, first, last, final, dst, i, n) != 0) return {p, i, FAILED};
      if (i == n) break;
    }
#else
    static_cast<void>(isa);
#endif
    const ParsedInt r = parse_int(p, last, final);
    if (r.status != 0) return {r.status == PARSE_OPEN ? r.next : p, i, r.status};
    dst[i++] = r.value;
    p = r.next;
  }
  return {p, i, 0};
}

}  // namespace matcalc
