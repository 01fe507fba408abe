#include "matrix/small_matrix.h"

#include <cstddef>

#include "base/isa.h"
#include "matrix/input_stream.h"
#include "matrix/read/finder.h"

namespace matcalc {
namespace {

read::SmallFinder path_finder(Isa isa) noexcept {
  return on_path<&Implementation::reader>(isa, []<Isa I>() { return read::small_finder<I>(); });
}

}  // namespace

std::size_t small_matrix_limit(Isa) noexcept { return read::SMALL_LIMIT; }

const unsigned char* find_small_terms_in(Isa isa, const BufferedBytes& bytes, SmallTerms& run) noexcept {
  const auto n = static_cast<std::size_t>(run.rows) * static_cast<std::size_t>(run.cols);
  return path_finder(isa).terms[n <= SMALL_TERMS_FIXED ? n : 0](bytes, run);
}

const unsigned char* find_small_factors_in(Isa isa, const BufferedBytes& bytes, SmallFactors& run) noexcept {
  const auto rows = static_cast<std::size_t>(run.rows);
  return path_finder(isa).factors[rows <= SMALL_FACTORS_FIXED ? rows : 0](bytes, run);
}

void find_small_terms(InputStream& in, Isa isa, SmallTerms& run) noexcept {
  consume_to(in, find_small_terms_in(isa, buffered_bytes(in), run));
}

void find_small_factors(InputStream& in, Isa isa, SmallFactors& run) noexcept {
  consume_to(in, find_small_factors_in(isa, buffered_bytes(in), run));
}

}  // namespace matcalc
