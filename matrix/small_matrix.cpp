#include "matrix/small_matrix.h"

namespace matcalc {
namespace {

#if defined(MATCALC_X86_64)
MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX2)

FoundMatrix find_on_avx2(const BufferedBytes& bytes, const SmallShape& shape, int32_t* elements) noexcept {
  return find_small_matrix_avx2<0>(bytes, shape, elements, text_avx2::text_constants());
}

MATCALC_TARGET_END
#endif

}  // namespace

FoundMatrix find_small_matrix(Isa isa, const BufferedBytes& bytes, const SmallShape& shape,
                              int32_t* elements) noexcept {
  if (shape.rows < 1 || shape.min_cols < 1 || shape.max_cols < shape.min_cols) {
    return {bytes.first, shape.rows, 0, 0, false};
  }
#if defined(MATCALC_X86_64)
  if (isa == Isa::avx2) return find_on_avx2(bytes, shape, elements);
#else
  static_cast<void>(isa);
#endif
  return find_small_matrix_portable<0>(bytes, shape, elements);
}

}  // namespace matcalc
