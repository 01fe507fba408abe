// The block reader behind parse_ints: runs of integers read 64 bytes of
// text at a time, one reader per instruction set, all compiled from one
// algorithm (matrix/read/read_blocks.h) over a small type per set
// (matrix/read/path_*.cpp). Internal to matrix/: parse_int.cpp picks the
// reader of a path and reads the integers around the runs itself. The
// small-matrix finder, built from the same parts, is declared in
// matrix/read/finder.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/isa.h"
#include "matrix/input_stream.h"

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

// A block reader: reads integers into run.dst[run.i..run.n) from run.p on,
// while the 64-byte blocks there hold integers known to be complete, and
// advances p and i past those it wrote. It stops, leaving the next integer
// to parse_int, at a block with no complete integer (a long run of
// whitespace, a byte that may not stand among the integers, the end of the
// range), before a run of 16 digits or more, and when i reaches n. Returns
// FAILED for an integer out of range (p then after the integer before it,
// as parse_int would leave it), else 0.
using BlockReader = int (*)(BlockRun& run) noexcept;

// The reader of each set whose row (IMPLEMENTATIONS) has one, defined by
// its matrix/read/path_<set>.cpp, to be called only when isa_supported
// says so; portable's is null, for the word path.
template <Isa I>
BlockReader block_reader() noexcept;

}  // namespace matcalc::read
