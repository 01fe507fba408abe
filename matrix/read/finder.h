// The small-matrix finder of each read path (matrix/small_matrix.h), written
// once over the block reader's text type (matrix/read/find.h) and compiled
// by each matrix/read/path_<set>.cpp. Internal to matrix/: small_matrix.cpp
// picks the finder of a path.
#pragma once

#include <cstddef>

#include "base/isa.h"
#include "matrix/input_stream.h"
#include "matrix/small_matrix.h"

namespace matcalc::read {

// The most elements of a matrix that every path finds. Each path's finder is
// faster than the general reader for every size up to the largest the run's
// buffers take, measured by bench_small_terms (bench/README.md).
inline constexpr std::size_t SMALL_LIMIT = SMALL_MATRIX_MAX_ELEMENTS;

// A finder of terms or of factors, as find_small_terms_in and
// find_small_factors_in.
using FindTerms = const unsigned char* (*)(const BufferedBytes& bytes, SmallTerms& run) noexcept;
using FindFactors = const unsigned char* (*)(const BufferedBytes& bytes, SmallFactors& run) noexcept;

// The finders of a path: terms[N] for terms of N elements, terms[0] for any
// count; factors[R] for a chain's whose first factor has R rows, factors[0]
// for any. Each finds matrices of at most SMALL_LIMIT elements.
struct SmallFinder {
  FindTerms terms[SMALL_TERMS_FIXED + 1];
  FindFactors factors[SMALL_FACTORS_FIXED + 1];
};

// The finder of each set whose row (IMPLEMENTATIONS) has a reader, defined
// by its matrix/read/path_<set>.cpp.
template <Isa I>
SmallFinder small_finder() noexcept;

}  // namespace matcalc::read
