// The portable path of matrix/read/: no block reader (parse_ints reads
// integer by integer with the word parser) and the small-matrix finder
// reading every element by parse_int, on any machine and either byte order.
#include "base/isa.h"
#include "matrix/read/block_reader.h"
#include "matrix/read/finder.h"
#include "matrix/read/path.h"

namespace matcalc::read {
namespace {

// A text type without vectors.
struct WordText {
  static constexpr bool WITH_VECTORS = false;
};

#include "matrix/read/read_blocks.h"

#include "matrix/read/find.h"

}  // namespace

template <>
BlockReader block_reader<Isa::portable>() noexcept {
  return nullptr;
}

template <>
SmallFinder small_finder<Isa::portable>() noexcept {
  return finder_of<WordText>();
}

}  // namespace matcalc::read
