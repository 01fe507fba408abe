// The AVX-512 block reader (F, BW, DQ, VL): a block classified in one
// register by two table lookups, its classes read straight into mask
// registers, and 16 windows converted per step, the signs and full windows
// kept as lane masks.
//
// GCC 12 takes the intrinsics whose lanes start undefined for uses of
// uninitialised values: their zero-masking forms with every lane kept
// (ALL) compile to the same instructions without the warning.
//
// Only the functions between the target markers are compiled for AVX-512;
// they have internal linkage and call nothing outside this file, so no
// AVX-512 instruction can reach code that runs before the processor was
// asked.
#include "base/isa.h"

#if defined(MATCALC_X86_64)

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/result.h"
#include "base/target.h"
#include "matrix/parse_int.h"
#include "matrix/read/block_reader.h"

namespace matcalc::read {
namespace {

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX512)

constexpr __mmask16 ALL = 0xFFFF;

struct Avx512Text : LowestFirst, CountedBits, WindowsAsRead {
  using Reg = __m512i;
  using Sign = __mmask16;  // a bit per lane
  static constexpr std::size_t LANES = 16;

  // The tables of matrix/text_avx2.h, in every 128-bit lane.
  static TextMasks classify(const unsigned char* p) noexcept {
    const __m512i by_low = _mm512_maskz_broadcast_i32x4(
        ALL, _mm_setr_epi8(char(0x81), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80),
                           char(0x80), char(0x80), char(0x82), 0x06, 0x42, 0x02, 0x42, 0, 0));
    const __m512i by_high =
        _mm512_maskz_broadcast_i32x4(ALL, _mm_setr_epi8(0x06, 0, 0x41, char(0x80), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    const __m512i v = _mm512_loadu_si512(p);
    const __m512i high = _mm512_and_si512(_mm512_srli_epi16(v, 4), _mm512_set1_epi8(0x0F));
    const __m512i type = _mm512_and_si512(_mm512_shuffle_epi8(by_low, v), _mm512_shuffle_epi8(by_high, high));
    return {_mm512_movepi8_mask(type), _mm512_movepi8_mask(_mm512_add_epi8(type, type)),
            _mm512_testn_epi8_mask(type, type)};
  }

  // Eight windows of w as in matrix/text_avx2.h's four_windows: values as
  // two 0 ... 9999 halves in 32-bit lanes, and a bit per window for a '-'
  // before its digits and for 8 digits.
  static __m512i eight(__m512i w, __mmask8& negative, __mmask8& full) noexcept {
    const __m512i reverse =
        _mm512_maskz_broadcast_i32x4(ALL, _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
    const __m512i raw = _mm512_shuffle_epi8(w, reverse);
    const __m512i t = _mm512_sub_epi8(raw, _mm512_set1_epi8('0'));
    const __mmask64 digit = _mm512_cmple_epu8_mask(t, _mm512_set1_epi8(9));
    const __m512i after = _mm512_add_epi64(_mm512_movm_epi8(digit), _mm512_set1_epi64(1));
    const __mmask64 minus = _mm512_cmpeq_epi8_mask(raw, _mm512_set1_epi8('-'));
    negative = _mm512_test_epi64_mask(after, _mm512_movm_epi8(minus));
    full = _mm512_testn_epi64_mask(after, after);
    const __m512i run = _mm512_maskz_andnot_epi32(ALL, after, _mm512_maskz_mov_epi8(digit, t));
    const __m512i pairs = _mm512_maddubs_epi16(run, _mm512_set1_epi16(10 << 8 | 1));
    return _mm512_madd_epi16(pairs, _mm512_set1_epi32(100 << 16 | 1));
  }

  struct Values {
    Reg magnitude;
    Sign negative;
    Sign full;
  };
  // Per 128-bit lane the pack puts two windows of the first eight before
  // two of the second: the permutation orders them.
  static Values windows(const uint64_t* w) noexcept {
    __mmask8 na, nc, fa, fc;
    const __m512i qa = eight(_mm512_load_si512(w), na, fa);
    const __m512i qc = eight(_mm512_load_si512(w + 8), nc, fc);
    const __m512i v = _mm512_madd_epi16(_mm512_packus_epi32(qa, qc), _mm512_set1_epi32(10000 << 16 | 1));
    const __m512i order = _mm512_setr_epi32(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    return {_mm512_maskz_permutexvar_epi32(ALL, order, v), static_cast<Sign>(na | nc << 8),
            static_cast<Sign>(fa | fc << 8)};
  }

  static Reg load(const int32_t* p) noexcept { return _mm512_loadu_si512(p); }
  static void store(int32_t* p, Reg r) noexcept { _mm512_storeu_si512(p, r); }
  static Reg broadcast(uint32_t x) noexcept { return _mm512_set1_epi32(static_cast<int>(x)); }
  static Reg mul_add(Reg a, Reg b, Reg c) noexcept { return _mm512_add_epi32(_mm512_mullo_epi32(a, b), c); }
  static Reg with_sign(Reg r, Sign s) noexcept { return _mm512_mask_sub_epi32(r, s, _mm512_setzero_si512(), r); }
  static Reg plus_sign(Reg r, Sign s) noexcept { return _mm512_mask_add_epi32(r, s, r, _mm512_set1_epi32(1)); }
  static Reg only(Reg r, Sign s) noexcept { return _mm512_maskz_mov_epi32(s, r); }
  static Sign only(Sign t, Sign s) noexcept { return static_cast<Sign>(t & s); }
  static Sign either(Sign s, Sign t) noexcept { return static_cast<Sign>(s | t); }
  static uint64_t above(Reg a, Reg b) noexcept { return _mm512_cmpgt_epu32_mask(a, b); }
  // tzcnt is 64 for 0. An asm statement, as the compiler would otherwise
  // branch on 0 at every step.
  static std::size_t lowest(Bits b) noexcept {
    std::size_t n;
    __asm__("tzcnt %1, %0" : "=r"(n) : "r"(b));
    return n;
  }
};

#include "matrix/read/algorithm.h"

MATCALC_TARGET_END

}  // namespace

BlockReader avx512_block_reader() noexcept { return read_blocks<Avx512Text>; }

}  // namespace matcalc::read

#endif
