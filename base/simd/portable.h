// The lane operations of plain C++, for every machine and either byte
// order: a "register" of four uint32_t lanes whose lane loops the compiler
// maps onto whatever the build targets (SSE2 on baseline x86-64, the vector
// unit of any other machine, or scalar code). The kernels' portable vector
// type (eval/kernels/path_portable.cpp) builds on simd::Portable and adds
// only what is its own; the portable reader and writer work an integer at a
// time and need no lanes.
//
// Nothing here keeps state or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace matcalc::simd {

// In an unnamed namespace, so each file that includes it has its own copy of
// internal linkage, as each path's own types have: GCC then keeps the
// packed Winograd tile's accumulators whole in vector registers, where
// with functions of external linkage (or forced inlining) it splits them
// into lanes and runs the tile some 30% slower.
namespace {

struct Portable {
  struct Reg {
    uint32_t lane[4];
  };
  static constexpr std::size_t LANES = 4;  // of 32 bits
  static constexpr std::size_t BYTES = 16;

  static Reg zero() noexcept { return Reg{}; }
  static Reg load(const void* p) noexcept {
    Reg r;
    std::memcpy(r.lane, p, sizeof r.lane);
    return r;
  }
  static void store(void* p, const Reg& r) noexcept { std::memcpy(p, r.lane, sizeof r.lane); }
  static Reg broadcast(uint32_t x) noexcept { return Reg{{x, x, x, x}}; }
  static Reg add(Reg x, const Reg& y) noexcept {
    for (std::size_t l = 0; l < LANES; ++l) x.lane[l] += y.lane[l];
    return x;
  }
  static Reg sub(Reg x, const Reg& y) noexcept {
    for (std::size_t l = 0; l < LANES; ++l) x.lane[l] -= y.lane[l];
    return x;
  }
  static Reg mul(Reg x, const Reg& y) noexcept {
    for (std::size_t l = 0; l < LANES; ++l) x.lane[l] *= y.lane[l];
    return x;
  }
  static Reg mul_add(Reg acc, const Reg& x, const Reg& y) noexcept {
    for (std::size_t l = 0; l < LANES; ++l) acc.lane[l] += x.lane[l] * y.lane[l];
    return acc;
  }
  static Reg bit_and(Reg x, const Reg& y) noexcept {
    for (std::size_t l = 0; l < LANES; ++l) x.lane[l] &= y.lane[l];
    return x;
  }
  static Reg bit_or(Reg x, const Reg& y) noexcept {
    for (std::size_t l = 0; l < LANES; ++l) x.lane[l] |= y.lane[l];
    return x;
  }
  static Reg bit_xor(Reg x, const Reg& y) noexcept {
    for (std::size_t l = 0; l < LANES; ++l) x.lane[l] ^= y.lane[l];
    return x;
  }
  static Reg and_not(Reg x, const Reg& y) noexcept {  // ~x & y
    for (std::size_t l = 0; l < LANES; ++l) x.lane[l] = ~x.lane[l] & y.lane[l];
    return x;
  }

  // Only lanes 0 .. n-1 (n less than 4): the others load as 0 and are not
  // stored.
  static Reg load_first(const void* p, std::size_t n) noexcept {
    Reg r{};
    std::memcpy(r.lane, p, n * sizeof(uint32_t));
    return r;
  }
  static void store_first(void* p, std::size_t n, const Reg& r) noexcept {
    std::memcpy(p, r.lane, n * sizeof(uint32_t));
  }
};

}  // namespace
}  // namespace matcalc::simd
