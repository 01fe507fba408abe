#include "matrix/small_matrix.h"

#include "matrix/read/block_reader.h"

namespace matcalc {
namespace {

read::SmallFinder finder_of(Isa isa) noexcept {
  return on_path<&Implementation::reader>(isa, []<Isa I>() { return read::small_finder<I>(); });
}

}  // namespace

std::size_t small_matrix_limit(Isa isa) noexcept { return finder_of(isa).limit; }

const unsigned char* find_small_run_in(Isa isa, const BufferedBytes& bytes, SmallRun& run) noexcept {
  const read::SmallFinder f = finder_of(isa);
  if (run.factors) {
    const auto rows = static_cast<std::size_t>(run.rows);
    return f.factors[rows <= SMALL_FACTORS_FIXED ? rows : 0](bytes, run);
  }
  const auto n = static_cast<std::size_t>(run.rows) * static_cast<std::size_t>(run.cols);
  return f.terms[n <= SMALL_TERMS_FIXED ? n : 0](bytes, run);
}

void find_small_run(InputStream& in, Isa isa, SmallRun& run) noexcept {
  consume_to(in, find_small_run_in(isa, buffered_bytes(in), run));
}

}  // namespace matcalc
