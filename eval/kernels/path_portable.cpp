// The portable path: a "register" of four uint32_t lanes in plain C++, whose
// lane loops the compiler maps onto whatever the build targets (SSE2 on
// baseline x86-64, the vector unit of any other machine, or scalar code).
// It is the path of every machine without a path of its own, and the
// fallback on x86-64 processors without AVX2.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "eval/kernels/path.h"

namespace matcalc {
namespace {

struct PortableVector {
  struct Reg {
    uint32_t lane[4];
  };
  static constexpr std::size_t LANES = 4;
  static constexpr bool BY_LANE = false;
  static constexpr bool ALIGN_LONG_STORES = false;

  static Reg zero() noexcept { return Reg{}; }
  static Reg load(const uint32_t* p) noexcept {
    Reg r;
    std::memcpy(r.lane, p, sizeof r.lane);
    return r;
  }
  static void store(uint32_t* p, const Reg& r) noexcept { std::memcpy(p, r.lane, sizeof r.lane); }
  static Reg broadcast(uint32_t x) noexcept { return Reg{{x, x, x, x}}; }
  static Reg add(Reg x, const Reg& y) noexcept {
    for (std::size_t l = 0; l < LANES; ++l) x.lane[l] += y.lane[l];
    return x;
  }
  static Reg sub(Reg x, const Reg& y) noexcept {
    for (std::size_t l = 0; l < LANES; ++l) x.lane[l] -= y.lane[l];
    return x;
  }
  static Reg mul_add(Reg acc, const Reg& x, const Reg& y) noexcept {
    for (std::size_t l = 0; l < LANES; ++l) acc.lane[l] += x.lane[l] * y.lane[l];
    return acc;
  }
  static Reg load_first(const uint32_t* p, std::size_t n) noexcept {
    Reg r{};
    std::memcpy(r.lane, p, n * sizeof(uint32_t));
    return r;
  }
  static void store_first(uint32_t* p, std::size_t n, const Reg& r) noexcept {
    std::memcpy(p, r.lane, n * sizeof(uint32_t));
  }
};

#include "eval/kernels/algorithm.h"

}  // namespace

// 4 x 8 tiles: 32 accumulators, which SSE2's 16 registers hold as 8.
template <>
const PathKernels& path_kernels<Isa::portable>() noexcept {
  return PATH_TABLE<PortableVector, TileShape{.mr = 4, .nv = 2}, TileShape{.mr = 4, .nv = 2}>;
}

}  // namespace matcalc
