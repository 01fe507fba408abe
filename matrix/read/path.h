// What the source of every block reader (matrix/read/path_*.cpp) includes
// before its text type and matrix/read/read_blocks.h, which is included inside
// a namespace and so includes nothing itself; and the parts of a text type
// (see read_blocks.h) that are the same on more than one processor.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/isa.h"
#include "base/result.h"
#include "matrix/parse_int.h"
#include "matrix/read/block_reader.h"
#include "matrix/read/finder.h"
#include "matrix/small_matrix.h"

namespace matcalc::read {

// The classes of 64 bytes of text, bit i for the byte at p + i.
struct TextMasks {
  uint64_t digits;
  uint64_t signs;  // '+' and '-'
  uint64_t other;  // neither a digit, nor a sign, nor one of the six whitespace kinds
};

// What windows() of the text type T gives for T::LANES windows: the values,
// the lanes that hold negative ones and those whose window is all digits.
// (Over T, not its registers: a template argument would lose their
// attributes.)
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

#if defined(MATCALC_X86_64)
// The place of the lowest set bit on x86-64, as lowest() (see read_blocks.h)
// with the bits as they are. Asm statements, as the compiler would test for
// 0 at every step (and widen the count).

// With BMI1: tzcnt is 64 for 0.
struct LowestByTzcnt {
  [[gnu::always_inline]] static std::size_t lowest(uint64_t b) noexcept {
    std::size_t n;
    __asm__("tzcnt %1, %0" : "=r"(n) : "r"(b));
    return n;
  }
};

// On the baseline, which has no tzcnt: bsf leaves its result undefined for
// 0, and bit 63 is never an end, so it is set. rep bsf is tzcnt where the
// processor has it, which is faster.
struct LowestByBsf {
  [[gnu::always_inline]] static std::size_t lowest(uint64_t b) noexcept {
    std::size_t n;
    __asm__("rep bsf %1, %0" : "=r"(n) : "r"(b | uint64_t{1} << 63));
    return n;
  }
};
#endif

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

// Counting them where it has none: the bits of each byte are counted in
// parallel within the word, and one multiplication sums the bytes.
struct CountedInWord {
  [[gnu::always_inline]] static std::size_t count(uint64_t x) noexcept {
    uint64_t c = x - (x >> 1 & 0x5555555555555555u);
    c = (c & 0x3333333333333333u) + (c >> 2 & 0x3333333333333333u);
    c = (c + (c >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<std::size_t>(c * 0x0101010101010101u >> 56);
  }
};

}  // namespace matcalc::read
