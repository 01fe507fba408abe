// The AVX-512 writer with the byte permutes and compression of VBMI and
// VBMI2 (Ice Lake, Zen 4 on): the digits type of app/write/digits_avx512.h
// on simd::Avx512Vbmi, whose small texts leave in order, a register of them
// at a time. The blocks of the four text registers are transposed so that
// each register holds 8 consecutive elements, the bytes past each text's
// length are squeezed out by one compression (vpcompressb), and the rest is
// written by one 64-byte store: four stores for 32 small elements, where
// the AVX-512 writer makes 16. Wide texts are stored a block at a time as
// there, which measured faster than packing them too (0.80 against 0.85 ms
// for a million mixed values on Zen 5).
//
// Only the functions between the target markers are compiled for this set;
// they have internal linkage and call nothing outside this file but the
// inline steps of digits_avx512.h and base/simd/avx512.h, so no such
// instruction can reach code that runs before the CPU was asked.
#include "base/isa.h"

#if defined(MATCALC_X86_64)

#include <array>
#include <cstddef>
#include <cstdint>

#include "app/write/digits_avx512.h"
#include "app/write/path.h"
#include "app/write/vector_writer.h"
#include "base/simd/avx512.h"
#include "base/target.h"

namespace matcalc {
namespace {

// For each register of texts after the transposition, the byte of the
// lengths register that holds the length of byte i's element: texts of
// `size` bytes, lengths of `lane` bytes.
template <std::size_t SIZE, std::size_t LANE>
constexpr std::array<std::array<uint8_t, 64>, 4> length_bytes() noexcept {
  std::array<std::array<uint8_t, 64>, 4> at{};
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t i = 0; i < 64; ++i) at[r][i] = static_cast<uint8_t>(LANE * ((64 / SIZE) * r + i / SIZE));
  }
  return at;
}

// Byte i: its place in its text of `size` bytes.
template <std::size_t SIZE>
constexpr std::array<uint8_t, 64> places() noexcept {
  std::array<uint8_t, 64> at{};
  for (std::size_t i = 0; i < 64; ++i) at[i] = static_cast<uint8_t>(i % SIZE);
  return at;
}

alignas(64) constexpr std::array<std::array<uint8_t, 64>, 4> SMALL_LENGTH_AT = length_bytes<8, 2>();
alignas(64) constexpr std::array<uint8_t, 64> SMALL_PLACES = places<8>();

MATCALC_TARGET_BEGIN(MATCALC_TARGET_AVX512VBMI)

struct Avx512VbmiDigits : write::Avx512DigitsOn<simd::Avx512Vbmi> {
  // The bytes of a register of texts within their lengths: byte i where its place in
  // its text is below the length that the byte permute brings to it.
  static uint64_t within(Reg lengths, const std::array<uint8_t, 64>& at,
                         const std::array<uint8_t, 64>& place) noexcept {
    return bytes_above(permute_bytes(load(at.data()), lengths), load(place.data()));
  }
  static char* pack_small(char* p, const Reg (&t)[4], Reg len16) noexcept {
    Reg o[4];
    transpose_blocks(t, o);  // o[b]: elements 8b to 8b + 7, 8 bytes each
    for (std::size_t b = 0; b < 4; ++b) p = store_compressed(p, within(len16, SMALL_LENGTH_AT[b], SMALL_PLACES), o[b]);
    return p;
  }
};

#include "app/write/digits.h"

MATCALC_TARGET_END

char* put_ints_avx512vbmi(char* p, const int32_t* e, std::size_t n, uint32_t cols, uint32_t col) noexcept {
  return put_ints<Avx512VbmiDigits>(p, e, n, cols, col);
}

}  // namespace

template <>
PutInts vector_writer<Isa::avx512vbmi>() noexcept {
  return put_ints_avx512vbmi;
}

}  // namespace matcalc

#endif
