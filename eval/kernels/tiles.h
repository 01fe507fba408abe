// The multiplication and addition kernels, written once over a vector type V.
//
// This file is not an ordinary header: each path's source (path_*.cpp)
// includes it inside an anonymous namespace and, where the path needs one,
// inside its target region, after the standard headers and its vector type.
// So every function here is compiled once per instruction set, under that
// set's target attributes, and no instantiation can be shared with (or
// replace, at link time) code compiled for another set.
//
// V provides, for Reg, one register of V::LANES uint32_t lanes:
//   zero(), load(p), store(p, r), broadcast(x)       unaligned memory access
//   add(x, y), sub(x, y), mul_add(acc, x, y)         acc + x * y, lane by lane
//   load_first(p, n), store_first(p, n, r)           only lanes 0 .. n-1
//                                                    (n < LANES); the others
//                                                    load as 0 and are not
//                                                    stored, never touched
//   BY_LANE, mul_add_lane<L>(acc, x, y)              when BY_LANE: acc + x *
//                                                    (lane L of y); the packed
//                                                    tile then loads LANES
//                                                    rows of a column of a
//                                                    with one load instead of
//                                                    broadcasting each
//   ALIGN_LONG_STORES                                long additions start
//                                                    with a partial register
//                                                    so the rest is stored in
//                                                    whole aligned registers
//
// All lane arithmetic is modulo 2^32, which makes every path bit-identical
// to a plain loop in any order of summation.

// The body of f, once for each of the indices 0 .. N-1, with the index as a
// compile-time constant: the loops over the registers of a tile are written
// out, so the accumulators are named values the compiler keeps in registers
// (an indexed array of vectors would be kept in memory).
template <class F, std::size_t... I>
[[gnu::always_inline]] inline void unroll_each(F& f, std::index_sequence<I...> /*indices*/) noexcept {
  (f(std::integral_constant<std::size_t, I>{}), ...);
}
template <std::size_t N, class F>
[[gnu::always_inline]] inline void unroll(F&& f) noexcept {
  unroll_each(f, std::make_index_sequence<N>{});
}

// The tile: MR rows by NV registers of columns of c. Its MR * NV
// accumulators, the NV registers of one row of b and the multipliers from a
// must fit the path's vector registers. a(i, p) is a[p * MR + i] when
// Packed, else a[i * lda + p]; b(p, j) is b[p * ldb + j].
//
// The Winograd form takes the steps in pairs, p = 2q and 2q + 1:
//   c(i, j) = sum_q (a(i, p) + b(p + 1, j)) * (a(i, p + 1) + b(p, j)) - r[i] - s[j]
// with r[i] = sum_q a(i, p) * a(i, p + 1) and s[j] = sum_q b(p, j) * b(p + 1, j)
// (winograd_corrections): one multiply and three additions per pair where
// the plain form has two multiply-adds, which pays where the vector
// multiply is slow. The accumulators start at -(r[i] + s[j]), so the
// corrections cost nothing per step; an odd kc ends with one plain step.
// r and s are only read by Winograd's forms. The winograd form names the
// pair's rows of b in every row's additions, where the compiler makes them
// memory operands whenever the tile leaves no registers for them (and a
// core that folds a load into an addition at no cost pays nothing);
// winograd_held loads the pair's 2 * NV registers of b once, before the
// rows, and keeps them in registers for all MR rows: its tile must leave
// room for them besides the accumulators, two broadcasts and the sums.
template <class V, std::size_t MR, std::size_t NV, bool Packed, TileForm Form>
void tile_body(std::size_t kc, const uint32_t* a, std::size_t lda, const uint32_t* b, std::size_t ldb, uint32_t* c,
               std::size_t ldc, bool accumulate, const uint32_t* r, const uint32_t* s) noexcept {
  using Reg = typename V::Reg;
  constexpr std::size_t L = V::LANES;
  constexpr std::size_t T = MR * NV;
  const auto a_at = [&](std::size_t i, std::size_t p) { return Packed ? a[p * MR + i] : a[i * lda + p]; };
  Reg acc[T];
  if (accumulate) {
    unroll<T>([&](auto t) { acc[t] = V::load(c + t / NV * ldc + t % NV * L); });
  } else {
    unroll<T>([&](auto t) { acc[t] = V::zero(); });
  }
  // One step as a multiply-add per element: every step of the plain form,
  // the last of an odd kc in Winograd's (taken first, as the order of the
  // sum is free, so that the pairs' loop ends the tile).
  const auto plain_step = [&](std::size_t p) {
    const uint32_t* brow = b + p * ldb;
    Reg bv[NV];
    unroll<NV>([&](auto v) { bv[v] = V::load(brow + v * L); });
    if constexpr (Packed && V::BY_LANE) {
      static_assert(MR % L == 0, "a column of the packed panel is whole registers");
      Reg column[MR / L];
      unroll<MR / L>([&](auto g) { column[g] = V::load(a + p * MR + g * L); });
      unroll<T>([&](auto t) {
        constexpr std::size_t i = decltype(t)::value / NV;
        acc[t] = V::template mul_add_lane<i % L>(acc[t], bv[t % NV], column[i / L]);
      });
    } else {
      unroll<MR>([&](auto i) {
        const Reg x = V::broadcast(a_at(i, p));
        unroll<NV>([&](auto v) { acc[i * NV + v] = V::mul_add(acc[i * NV + v], x, bv[v]); });
      });
    }
  };
  if constexpr (Form == TileForm::winograd || Form == TileForm::winograd_held) {
    unroll<T>([&](auto t) { acc[t] = V::sub(V::sub(acc[t], V::broadcast(r[t / NV])), V::load(s + t % NV * L)); });
    if (kc % 2 != 0) plain_step(kc - 1);
    for (std::size_t p = 0; p + 1 < kc; p += 2) {
      const uint32_t* b0 = b + p * ldb;
      const uint32_t* b1 = b0 + ldb;
      if constexpr (Form == TileForm::winograd_held) {
        Reg even[NV];
        Reg odd[NV];
        unroll<NV>([&](auto v) {
          even[v] = V::load(b0 + v * L);
          odd[v] = V::load(b1 + v * L);
        });
        unroll<MR>([&](auto i) {
          const Reg x0 = V::broadcast(a_at(i, p));
          const Reg x1 = V::broadcast(a_at(i, p + 1));
          unroll<NV>(
              [&](auto v) { acc[i * NV + v] = V::mul_add(acc[i * NV + v], V::add(x0, odd[v]), V::add(x1, even[v])); });
        });
      } else {
        unroll<MR>([&](auto i) {
          const Reg x0 = V::broadcast(a_at(i, p));
          const Reg x1 = V::broadcast(a_at(i, p + 1));
          unroll<NV>([&](auto v) {
            acc[i * NV + v] =
                V::mul_add(acc[i * NV + v], V::add(x0, V::load(b1 + v * L)), V::add(x1, V::load(b0 + v * L)));
          });
        });
      }
    }
  } else {
    for (std::size_t p = 0; p < kc; ++p) plain_step(p);
  }
  unroll<T>([&](auto t) { V::store(c + t / NV * ldc + t % NV * L, acc[t]); });
}

template <class V, std::size_t MR, std::size_t NV, TileForm Form>
void tile(std::size_t kc, const uint32_t* a, std::size_t lda, const uint32_t* b, std::size_t ldb, uint32_t* c,
          std::size_t ldc, bool accumulate, const uint32_t* r, const uint32_t* s) noexcept {
  tile_body<V, MR, NV, false, Form>(kc, a, lda, b, ldb, c, ldc, accumulate, r, s);
}

template <class V, std::size_t MR, std::size_t NV, TileForm Form>
void tile_packed(std::size_t kc, const uint32_t* ap, const uint32_t* bp, uint32_t* c, std::size_t ldc, bool accumulate,
                 const uint32_t* r, const uint32_t* s) noexcept {
  tile_body<V, MR, NV, true, Form>(kc, ap, MR, bp, NV * V::LANES, c, ldc, accumulate, r, s);
}

// W registers of one row of c, as the sum over p of arow[p] times row p of
// b (row stride ldb), or that sum added to them with accumulate. Every
// element is stored once.
template <class V, std::size_t W>
void direct_strip(const uint32_t* arow, const uint32_t* b, std::size_t ldb, uint32_t* crow, std::size_t inner,
                  bool accumulate) noexcept {
  using Reg = typename V::Reg;
  Reg acc[W];
  if (accumulate) {
    unroll<W>([&](auto v) { acc[v] = V::load(crow + v * V::LANES); });
  } else {
    unroll<W>([&](auto v) { acc[v] = V::zero(); });
  }
  for (std::size_t p = 0; p < inner; ++p) {
    const Reg x = V::broadcast(arow[p]);
    const uint32_t* brow = b + p * ldb;
    unroll<W>([&](auto v) { acc[v] = V::mul_add(acc[v], x, V::load(brow + v * V::LANES)); });
  }
  unroll<W>([&](auto v) { V::store(crow + v * V::LANES, acc[v]); });
}

// c = a * b (c += a * b with accumulate) row by row, straight from the
// operands: four registers of columns at a time, then one, then the last
// few lanes.
template <class V>
void direct(const uint32_t* a, std::size_t lda, const uint32_t* b, std::size_t ldb, uint32_t* c, std::size_t ldc,
            std::size_t rows, std::size_t inner, std::size_t cols, bool accumulate) noexcept {
  constexpr std::size_t L = V::LANES;
  for (std::size_t i = 0; i < rows; ++i) {
    const uint32_t* arow = a + i * lda;
    uint32_t* crow = c + i * ldc;
    std::size_t j = 0;
    for (; j + 4 * L <= cols; j += 4 * L) direct_strip<V, 4>(arow, b + j, ldb, crow + j, inner, accumulate);
    for (; j + L <= cols; j += L) direct_strip<V, 1>(arow, b + j, ldb, crow + j, inner, accumulate);
    if (j < cols) {
      const std::size_t rest = cols - j;
      typename V::Reg acc = accumulate ? V::load_first(crow + j, rest) : V::zero();
      for (std::size_t p = 0; p < inner; ++p) {
        acc = V::mul_add(acc, V::broadcast(arow[p]), V::load_first(b + p * ldb + j, rest));
      }
      V::store_first(crow + j, rest, acc);
    }
  }
}

template <class V, bool Subtract>
typename V::Reg add_or_sub(typename V::Reg x, typename V::Reg y) noexcept {
  if constexpr (Subtract) {
    return V::sub(x, y);
  } else {
    return V::add(x, y);
  }
}

// acc (+/-)= term on the first n < LANES elements.
template <class V, bool Subtract>
void add_first(uint32_t* acc, const uint32_t* term, std::size_t n) noexcept {
  V::store_first(acc, n, add_or_sub<V, Subtract>(V::load_first(acc, n), V::load_first(term, n)));
}

// Stores that straddle two cache lines cost twice, and malloc aligns to 16
// bytes only: where the path asks for it, long arrays start with a partial
// register so that the rest of acc is written in whole aligned registers (on
// short ones the extra step costs more than it saves).
template <class V, bool Subtract>
void add_body(uint32_t* acc, const uint32_t* term, std::size_t n) noexcept {
  constexpr std::size_t L = V::LANES;
  std::size_t i = 0;
  if constexpr (V::ALIGN_LONG_STORES) {
    const auto misaligned =
        static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(acc) % (L * sizeof(uint32_t))) / sizeof(uint32_t);
    if (misaligned != 0 && n >= 1024) {
      i = L - misaligned;
      add_first<V, Subtract>(acc, term, i);
    }
  }
  for (; i + 4 * L <= n; i += 4 * L) {
    unroll<4>([&](auto v) {
      uint32_t* x = acc + i + v * L;
      V::store(x, add_or_sub<V, Subtract>(V::load(x), V::load(term + i + v * L)));
    });
  }
  for (; i + L <= n; i += L) V::store(acc + i, add_or_sub<V, Subtract>(V::load(acc + i), V::load(term + i)));
  if (i < n) add_first<V, Subtract>(acc + i, term + i, n - i);
}

template <class V>
void add(uint32_t* acc, const uint32_t* term, std::size_t n, bool subtract) noexcept {
  if (subtract) {
    add_body<V, true>(acc, term, n);
  } else {
    add_body<V, false>(acc, term, n);
  }
}

// out = x (+/-) y on one row of n elements.
template <class V, bool Subtract>
void add_row(uint32_t* out, const uint32_t* x, const uint32_t* y, std::size_t n) noexcept {
  constexpr std::size_t L = V::LANES;
  std::size_t j = 0;
  for (; j + 4 * L <= n; j += 4 * L) {
    unroll<4>([&](auto v) {
      const std::size_t at = j + v * L;
      V::store(out + at, add_or_sub<V, Subtract>(V::load(x + at), V::load(y + at)));
    });
  }
  for (; j + L <= n; j += L) V::store(out + j, add_or_sub<V, Subtract>(V::load(x + j), V::load(y + j)));
  if (j < n) {
    const std::size_t rest = n - j;
    V::store_first(out + j, rest, add_or_sub<V, Subtract>(V::load_first(x + j, rest), V::load_first(y + j, rest)));
  }
}

// out = x (+/-) y over a rows x cols block, row by row, each of the three
// with its own row stride. Every element of out is stored after both of its
// terms were loaded, so out may be x or y.
template <class V>
void add_block(uint32_t* out, std::size_t ldo, const uint32_t* x, std::size_t ldx, const uint32_t* y, std::size_t ldy,
               std::size_t rows, std::size_t cols, bool subtract) noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    if (subtract) {
      add_row<V, true>(out + i * ldo, x + i * ldx, y + i * ldy, cols);
    } else {
      add_row<V, false>(out + i * ldo, x + i * ldx, y + i * ldy, cols);
    }
  }
}

// The packed driver's copies and Winograd's corrections (drivers.cpp), plain
// loops that the compiler turns into the path's vectors: compiled for the
// baseline, the corrections' 32-bit multiplications had no vector
// instruction at all (SSE2 has none) and packing took 15 % of a 256^3
// packed product.
// Winograd's corrections of a kc block (see tile_body): for each of rows
// rows of a (row stride lda), r[i] = sum over pairs of a(i, 2q) * a(i, 2q + 1),
// and for each of cols columns of b (row stride ldb), s[j] = sum over pairs
// of b(2q, j) * b(2q + 1, j). An odd last step is left out of both.
void winograd_rows(const uint32_t* a, std::size_t lda, std::size_t rows, std::size_t kc, uint32_t* r) noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    const uint32_t* row = a + i * lda;
    uint32_t sum = 0;
    for (std::size_t p = 0; p + 1 < kc; p += 2) sum += row[p] * row[p + 1];
    r[i] = sum;
  }
}

void winograd_columns(const uint32_t* b, std::size_t ldb, std::size_t kc, std::size_t cols, uint32_t* s) noexcept {
  std::memset(s, 0, cols * sizeof(uint32_t));
  for (std::size_t p = 0; p + 1 < kc; p += 2) {
    const uint32_t* b0 = b + p * ldb;
    const uint32_t* b1 = b0 + ldb;
    for (std::size_t j = 0; j < cols; ++j) s[j] += b0[j] * b1[j];
  }
}

// The kc x nc block of b at b (row stride ldb) into panels of nr columns,
// and with s its Winograd corrections, one per column of the panels (0 for
// the padding).
void pack_b(const uint32_t* b, std::size_t ldb, std::size_t kc, std::size_t nc, std::size_t nr, uint32_t* out,
            uint32_t* s) noexcept {
  for (std::size_t j0 = 0; j0 < nc; j0 += nr) {
    const std::size_t w = std::min(nr, nc - j0);
    uint32_t* panel = out + j0 * kc;  // j0 / nr panels of kc * nr before it
    for (std::size_t p = 0; p < kc; ++p) {
      std::memcpy(panel + p * nr, b + p * ldb + j0, w * sizeof(uint32_t));
      if (w < nr) std::memset(panel + p * nr + w, 0, (nr - w) * sizeof(uint32_t));
    }
    if (s != nullptr) winograd_columns(panel, nr, kc, nr, s + j0);
  }
}

// The most rows of a panel of a that pack_a packs column by column.
constexpr std::size_t MAX_PACKED_ROWS = 16;

// The mc x kc block of a at a (row stride lda) into panels of mr rows, and
// with r its Winograd corrections, one per row of the panels (0 for the
// padding).
// A whole panel of MR rows, column by column: the panel is written in
// order, each step from MR rows read side by side, where row by row each
// store would land MR elements from the last. With MR known the compiler
// interleaves the rows in registers.
template <std::size_t MR>
void pack_whole_panel(const uint32_t* a, std::size_t lda, std::size_t kc, uint32_t* panel) noexcept {
  for (std::size_t p = 0; p < kc; ++p) {
    unroll<MR>([&](auto i) { panel[p * MR + i] = a[i * lda + p]; });
  }
}

// Six rows as three pairs: a pair's two elements of a step are one 64-bit
// word, which the compiler interleaves two streams at a time, and the
// three words of a step follow each other (g++ interleaves no six
// streams of 32 bits: 4.5 % of a packed 256^3 leaf on AVX-512).
void pack_six_rows(const uint32_t* a, std::size_t lda, std::size_t kc, uint32_t* panel) noexcept {
  // The word whose first element in memory is first.
  const auto pair = [](uint32_t first, uint32_t second) {
    return std::endian::native == std::endian::little ? first | uint64_t{second} << 32 : second | uint64_t{first} << 32;
  };
  const uint32_t* r0 = a;
  const uint32_t* r1 = a + lda;
  const uint32_t* r2 = a + 2 * lda;
  const uint32_t* r3 = a + 3 * lda;
  const uint32_t* r4 = a + 4 * lda;
  const uint32_t* r5 = a + 5 * lda;
  for (std::size_t p = 0; p < kc; ++p) {
    const uint64_t w0 = pair(r0[p], r1[p]);
    const uint64_t w1 = pair(r2[p], r3[p]);
    const uint64_t w2 = pair(r4[p], r5[p]);
    std::memcpy(panel + p * 6, &w0, sizeof(w0));
    std::memcpy(panel + p * 6 + 2, &w1, sizeof(w1));
    std::memcpy(panel + p * 6 + 4, &w2, sizeof(w2));
  }
}

void pack_a(const uint32_t* a, std::size_t lda, std::size_t mc, std::size_t kc, std::size_t mr, uint32_t* out,
            uint32_t* r) noexcept {
  for (std::size_t i0 = 0; i0 < mc; i0 += mr) {
    const std::size_t h = std::min(mr, mc - i0);
    uint32_t* panel = out + i0 * kc;
    const uint32_t* block = a + i0 * lda;
    if (h == mr && mr == 4) {
      pack_whole_panel<4>(block, lda, kc, panel);
    } else if (h == mr && mr == 6) {
      pack_six_rows(block, lda, kc, panel);
    } else if (h == mr && mr == 8) {
      pack_whole_panel<8>(block, lda, kc, panel);
    } else if (h == mr && mr <= MAX_PACKED_ROWS) {
      const uint32_t* rows[MAX_PACKED_ROWS];
      for (std::size_t i = 0; i < mr; ++i) rows[i] = block + i * lda;
      for (std::size_t p = 0; p < kc; ++p) {
        for (std::size_t i = 0; i < mr; ++i) panel[p * mr + i] = rows[i][p];
      }
    } else {
      for (std::size_t i = 0; i < h; ++i) {
        const uint32_t* row = a + (i0 + i) * lda;
        for (std::size_t p = 0; p < kc; ++p) panel[p * mr + i] = row[p];
      }
      for (std::size_t i = h; i < mr; ++i) {
        for (std::size_t p = 0; p < kc; ++p) panel[p * mr + i] = 0;
      }
    }
    if (r != nullptr) {
      winograd_rows(a + i0 * lda, lda, h, kc, r + i0);
      std::fill(r + i0 + h, r + i0 + mr, 0U);
    }
  }
}

// A register tile's shape: MR rows by NV registers of columns.
struct TileShape {
  std::size_t mr;
  std::size_t nv;
};

// The same tile for each count of rows below MR (index h for h rows; 0 and
// MR on are null).
template <class V, TileShape S, TileForm Form, std::size_t... H>
constexpr std::array<TileFunction, MAX_TILE_ROWS> short_tiles_for(std::index_sequence<H...> /*rows*/) noexcept {
  std::array<TileFunction, MAX_TILE_ROWS> tiles{};
  ((tiles[H] = H == 0 || H >= S.mr ? nullptr : tile<V, (H == 0 || H >= S.mr ? 1 : H), S.nv, Form>), ...);
  return tiles;
}

template <class V, TileShape S, TileForm Form>
constexpr TileKernels tile_kernels_for() noexcept {
  static_assert(S.mr * S.nv * V::LANES <= MAX_TILE_ELEMENTS, "the packed driver's scratch tile holds the tile");
  static_assert(S.mr <= MAX_TILE_ROWS, "the short tiles cover every row count below the tile's");
  return TileKernels{.mr = S.mr,
                     .nr = S.nv * V::LANES,
                     .tile = tile<V, S.mr, S.nv, Form>,
                     .tile_packed = tile_packed<V, S.mr, S.nv, Form>,
                     .short_tiles = short_tiles_for<V, S, Form>(std::make_index_sequence<MAX_TILE_ROWS>{})};
}

// A path's table: the kernels above for V, with the tile shape of each form
// (Winograd's need more registers a step, so they may be smaller; the held
// form's shape is the other Winograd form's unless the path gives its own).
// Data only, so reading it runs no code of the path's instruction set.
template <class V, TileShape Plain, TileShape Winograd, TileShape WinogradHeld>
constexpr PathKernels path_table_for() noexcept {
  return PathKernels{.plain_tiles = tile_kernels_for<V, Plain, TileForm::plain>(),
                     .winograd_tiles = tile_kernels_for<V, Winograd, TileForm::winograd>(),
                     .winograd_held_tiles = tile_kernels_for<V, WinogradHeld, TileForm::winograd_held>(),
                     .direct = direct<V>,
                     .add = add<V>,
                     .add_block = add_block<V>,
                     .pack_a = pack_a,
                     .pack_b = pack_b,
                     .winograd_rows = winograd_rows,
                     .winograd_columns = winograd_columns};
}
template <class V, TileShape Plain, TileShape Winograd, TileShape WinogradHeld = Winograd>
constexpr PathKernels PATH_TABLE = path_table_for<V, Plain, Winograd, WinogradHeld>();
