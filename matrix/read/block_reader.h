// The block reader behind parse_ints: runs of integers read 64 bytes of
// text at a time, one reader per instruction set, all compiled from one
// algorithm (matrix/read/algorithm.h) over a small type per set
// (matrix/read/path_*.cpp). Internal to matrix/: parse_int.cpp picks the
// reader of a path and reads the integers around the runs itself.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "base/isa.h"

namespace matcalc::read {

// The bytes that the block reader may load before the place where it
// starts: an integer's window (the 8 bytes that end at its last digit) and
// the 8 bytes before it begin up to 15 bytes before its first digit. parse_ints reads the first
// integers of a range one at a time until it is this far in, so that no
// load reaches before the range; it tests this itself, not the reader,
// because a call that returns at once costs about as much as an integer.
inline constexpr std::ptrdiff_t BLOCK_LEAD = 16;

// A run in progress, for a reader to go on with: the range (as parse_ints
// has it), the destination of n integers, and how far the run has got: i
// integers written to dst, p the byte after the last of them. p - first is
// at least BLOCK_LEAD and i is below n when a reader is called.
struct BlockRun {
  const unsigned char* first;
  const unsigned char* last;
  bool final;
  int32_t* dst;
  std::size_t n;
  const unsigned char* p;
  std::size_t i;
};

// The classes of 64 bytes of text, bit i for the byte at p + i.
struct TextMasks {
  uint64_t digits;
  uint64_t signs;  // '+' and '-'
  uint64_t other;  // neither a digit, nor a sign, nor one of the six whitespace kinds
};

// Parts of a text type (see algorithm.h) that most processors share.

// What windows() gives for a register of windows, for the text type T. (On
// T, not its register types: those carry attributes a template argument
// drops.)
template <class T>
struct WindowValues {
  typename T::Reg magnitude;
  typename T::Sign negative;
  typename T::Sign full;
};

// The set bits of a mask taken lowest first, as they are; the type gives
// lowest(), from its own count of trailing zeros.
struct LowestFirst {
  using Bits = uint64_t;
  [[gnu::always_inline]] static Bits bits_of(uint64_t x) noexcept { return x; }
  [[gnu::always_inline]] static Bits drop(Bits b) noexcept { return b & (b - 1); }
};

// Windows kept as they lie in memory.
struct WindowsAsRead {
  [[gnu::always_inline]] static uint64_t kept(uint64_t w) noexcept { return w; }
};

// Counting the bits of a mask where the processor has an instruction for it.
struct CountedBits {
  [[gnu::always_inline]] static std::size_t count(uint64_t x) noexcept {
    return static_cast<std::size_t>(std::popcount(x));
  }
};

// Counting them where it has none (x86-64's baseline): the bits of each
// byte in parallel within the word, then one multiplication sums the bytes
// (std::popcount would call the C runtime).
struct CountedInWord {
  [[gnu::always_inline]] static std::size_t count(uint64_t x) noexcept {
    uint64_t c = x - (x >> 1 & 0x5555555555555555u);
    c = (c & 0x3333333333333333u) + (c >> 2 & 0x3333333333333333u);
    c = (c + (c >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<std::size_t>(c * 0x0101010101010101u >> 56);
  }
};

// A block reader: reads integers into run.dst[run.i..run.n) from run.p on,
// while the 64-byte blocks there hold integers known to be complete, and
// advances p and i past those it wrote. It stops, leaving the next integer
// to parse_int, at a block with no complete integer (a long run of
// whitespace, a byte that may not stand among the integers, the end of the
// range), before a run of 16 digits or more, and when i reaches n. Returns
// FAILED for an integer out of range (p then after the integer before it,
// as parse_int would leave it), else 0.
using BlockReader = int (*)(BlockRun& run) noexcept;

// The reader of each set (matrix/read/path_*.cpp), to be called only when
// isa_supported says so.
#if defined(MATCALC_X86_64)
BlockReader sse2_block_reader() noexcept;
BlockReader avx2_block_reader() noexcept;
#elif defined(MATCALC_NEON)
BlockReader neon_block_reader() noexcept;
#endif

}  // namespace matcalc::read
