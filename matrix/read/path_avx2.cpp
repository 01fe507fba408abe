// The AVX2 block reader: 32 bytes classified by two table lookups each, 8
// windows converted per step (the steps of matrix/read/text_avx2.h).
//
// Only the functions between the target markers are compiled for AVX2; they
// have internal linkage and call nothing outside this file, so no AVX2
// instruction can reach code that runs before the processor was asked.
#include "base/isa.h"

#if defined(MATCALC_X86_64)

#include <immintrin.h>

#include "base/target.h"
#include "matrix/read/path.h"
#include "matrix/read/text_avx2.h"

namespace matcalc::read {
namespace {

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX2)

struct Avx2Text : LowestFirst, LowestByTzcnt, CountedBits, WindowsAsRead {
  using Reg = __m256i;
  using Sign = __m256i;  // all ones in a negative lane
  static constexpr bool WITH_VECTORS = true;
  static constexpr std::size_t VECTOR_FROM = 2;  // a 1 x 1 matrix is read faster by parse_int
  static constexpr std::size_t LANES = 8;

  // The first 32 bytes alone, the masks' upper halves 0.
  static TextMasks classify_half(const unsigned char* p) noexcept {
    const text_avx2::Classes low = text_avx2::classify32(p);
    return {low.digits, low.signs, low.other};
  }
  static TextMasks classify(const unsigned char* p) noexcept {
    const text_avx2::Classes low = text_avx2::classify32(p);
    const text_avx2::Classes high = text_avx2::classify32(p + 32);
    const auto join = [](uint32_t l, uint32_t h) { return uint64_t{l} | uint64_t{h} << 32; };
    return {join(low.digits, high.digits), join(low.signs, high.signs), join(low.other, high.other)};
  }

  static uint64_t equal(const unsigned char* p, unsigned char c) noexcept {
    const __m256i x = _mm256_set1_epi8(static_cast<char>(c));
    const auto half = [&](const unsigned char* h) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h));
      return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, x)))};
    };
    return half(p) | half(p + 32) << 32;
  }

  static WindowValues<Avx2Text> windows_in(__m256i a, __m256i c) noexcept {
    const text_avx2::Windows e = text_avx2::eight_windows(a, c);
    return {e.magnitude, e.negative, e.full_lanes};
  }
  static WindowValues<Avx2Text> windows(const uint64_t* w) noexcept {
    return windows_in(_mm256_load_si256(reinterpret_cast<const __m256i*>(w)),
                      _mm256_load_si256(reinterpret_cast<const __m256i*>(w + 4)));
  }
  template <class W>
  static WindowValues<Avx2Text> windows_from(W w) noexcept {
    const auto at = [&](std::size_t j) { return static_cast<long long>(w(j)); };
    return windows_in(_mm256_setr_epi64x(at(0), at(1), at(2), at(3)), _mm256_setr_epi64x(at(4), at(5), at(6), at(7)));
  }

  static void store(int32_t* p, Reg r) noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), r); }
  static Reg broadcast(uint32_t x) noexcept { return _mm256_set1_epi32(static_cast<int>(x)); }
  static Reg mul_add(Reg a, Reg b, Reg c) noexcept { return _mm256_add_epi32(_mm256_mullo_epi32(a, b), c); }
  static Reg with_sign(Reg r, Sign s) noexcept { return _mm256_sub_epi32(_mm256_xor_si256(r, s), s); }
  static Reg plus_sign(Reg r, Sign s) noexcept { return _mm256_sub_epi32(r, s); }
  static Reg only(Reg r, Sign s) noexcept { return _mm256_and_si256(r, s); }
  static Sign either(Sign s, Sign t) noexcept { return _mm256_or_si256(s, t); }
  static bool any(Sign s) noexcept { return _mm256_testz_si256(s, s) == 0; }
  // Unsigned as signed, with both sides moved by 2^31.
  static uint64_t above(Reg a, Reg b) noexcept {
    const __m256i flip = _mm256_set1_epi32(INT32_MIN);
    const __m256i gt = _mm256_cmpgt_epi32(_mm256_xor_si256(a, flip), _mm256_xor_si256(b, flip));
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(gt)));
  }
};

#include "matrix/read/algorithm.h"
#include "matrix/read/find.h"

MATCALC_TARGET_END

}  // namespace

template <>
BlockReader block_reader<Isa::avx2>() noexcept {
  return read_blocks<Avx2Text>;
}

template <>
SmallFinder small_finder<Isa::avx2>() noexcept {
  return finder_of<Avx2Text>();
}

}  // namespace matcalc::read

#endif
