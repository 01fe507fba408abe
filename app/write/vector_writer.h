// The vector paths of the writer (app/print.cpp), one per instruction set
// this build has, each compiled from the one algorithm in
// app/write/digits.h by its app/write/path_*.cpp. They keep no state and
// never fail; run one only on a processor that has its set
// (isa_supported).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/isa.h"

namespace matcalc {

// Bytes a vector path may touch for each element it writes.
inline constexpr std::size_t VECTOR_ELEMENT_ROOM = 16;

// A vector path: writes e[0 .. n) at p in decimal, each followed by '\n' if
// it ends a row of cols elements and by ' ' else, e[0] being in column col
// (< cols). Returns the end of the text; touches at most n *
// VECTOR_ELEMENT_ROOM bytes from p.
using PutInts = char* (*)(char* p, const int32_t* e, std::size_t n, uint32_t cols, uint32_t col) noexcept;

// The vector path of each set whose row (IMPLEMENTATIONS) has a writer,
// defined by its app/write/path_<set>.cpp; portable's is null, for the
// element writer of app/print.cpp.
template <Isa I>
PutInts vector_writer() noexcept;

}  // namespace matcalc
