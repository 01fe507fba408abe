// The lane operations of one vocabulary V (base/simd/<set>.h) on the
// arrays of simd_test.cpp. Not an ordinary header: simd_test.cpp includes
// it once per set, inside that set's target region and a namespace of its
// own, and instantiated for the set's type V (lanes_of<V>), so that it is compiled for the set as
// the paths' algorithms are. It includes nothing.
//
// For x, y, z of V::LANES lanes, writes V::LANES lanes per operation into
// out, in the order of LANE_OPERATIONS; and, where V has partial loads and
// stores, for each n < LANES the lanes load_first(x, n) gives, then
// store_first(n, x) over a row of ~0 (2 * LANES per n, into partial).
// (A template, so that the partial operations are asked for only where V has
// them.)
template <class V>
void lanes_of(const uint32_t* x, const uint32_t* y, const uint32_t* z, uint32_t* out, uint32_t* partial) noexcept {
  using Reg = typename V::Reg;
  const Reg a = V::load(x), b = V::load(y), c = V::load(z);
  const Reg results[] = {V::add(a, b),    V::sub(a, b),     V::mul(a, b),     V::mul_add(c, a, b), V::bit_and(a, b),
                         V::bit_or(a, b), V::bit_xor(a, b), V::and_not(a, b), V::broadcast(x[1]),  V::zero()};
  for (const Reg& r : results) {
    V::store(out, r);
    out += V::LANES;
  }
  if constexpr (requires { V::load_first(x, 0); }) {
    for (std::size_t n = 0; n < V::LANES; ++n) {
      V::store(partial, V::load_first(x, n));
      V::store_first(partial + V::LANES, n, a);
      partial += 2 * V::LANES;
    }
  }
}
