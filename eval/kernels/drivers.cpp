// The drivers that run a path's kernels over a product, and the lookup of
// a path's kernels from the table of implementations (base/isa.h).
//
// Both tiled drivers block the product for the caches the usual way: nc
// columns of b at a time, kc steps of the inner dimension, mc rows of a, and
// within that one mr x nr tile of the product at a time, held in registers
// while the tile kernel runs over the kc steps. The first kc block writes the
// product, the later ones add to it, so the product is never read before
// being written.
//
// The tiled driver reads the operands where they are and needs no memory; the
// rows and columns left over beside the whole tiles go to the direct kernel.
// The packed driver copies each kc x nc block of b into panels of nr columns
// (each a contiguous kc x nr array) and each mc x kc block of a into panels of
// mr rows, zero-padded, so that every tile reads two sequential streams: for
// large operands this avoids the cache-set and TLB conflicts of long row
// strides, at the price of a buffer whose first touch costs page faults, so
// it is kept for products large enough to repay that. Its tiles that stick
// out past the product's edge are computed into a scratch tile and their
// visible part copied out.
//
// This file is compiled for the build's baseline like the rest of the
// program; packing and Winograd's corrections, O(size of the operands) per
// block, are the path's own (PathKernels), compiled for its set.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/buffer.h"
#include "base/isa.h"
#include "base/result.h"
#include "base/size.h"
#include "eval/kernels/kernels.h"
#include "eval/kernels/path.h"
#include "eval/kernels/tuning.h"

namespace matcalc {
namespace {

constexpr std::size_t ALIGN_ELEMENTS = 64 / sizeof(uint32_t);

// p advanced to the next 64-byte boundary (p comes from malloc, so it is at
// least 4-byte aligned and the step is whole elements).
uint32_t* align64(uint32_t* p) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  const std::size_t misalign = static_cast<std::size_t>(address % 64);
  return misalign == 0 ? p : p + (64 - misalign) / sizeof(uint32_t);
}

// The visible h x w corner of a scratch tile (row stride nr) into c.
void merge_tile(uint32_t* c, std::size_t ldc, const uint32_t* tile, std::size_t nr, std::size_t h, std::size_t w,
                bool accumulate) noexcept {
  for (std::size_t i = 0; i < h; ++i) {
    uint32_t* row = c + i * ldc;
    const uint32_t* src = tile + i * nr;
    if (accumulate) {
      for (std::size_t j = 0; j < w; ++j) row[j] += src[j];
    } else {
      std::memcpy(row, src, w * sizeof(uint32_t));
    }
  }
}

// The blocks of t are whole tiles of both forms (resolve_tuning).
// The packed driver's buffer for an m x k times k x n leaf: its panels of a
// and b and, in Winograd's form, their corrections, with room to align it.
struct PackedLayout {
  std::size_t a_size, b_size, r_size, s_size;  // r and s: 0 in the plain form
  std::size_t total() const noexcept { return a_size + b_size + r_size + s_size + ALIGN_ELEMENTS; }
};

PackedLayout packed_layout(const Tuning& t, const TileKernels& tk, bool winograd, std::size_t m, std::size_t k,
                           std::size_t n) noexcept {
  const std::size_t kc_max = std::min(t.kc, k);
  const std::size_t mc_max = std::min(t.mc, round_up(m, tk.mr));
  const std::size_t nc_max = std::min(t.nc, round_up(n, tk.nr));
  return PackedLayout{.a_size = round_up(mc_max * kc_max, ALIGN_ELEMENTS),
                      .b_size = round_up(kc_max * nc_max, ALIGN_ELEMENTS),
                      .r_size = winograd ? round_up(mc_max, ALIGN_ELEMENTS) : 0,
                      .s_size = winograd ? nc_max : 0};
}

// scratch.p: a buffer of scratch.size elements that the caller keeps for
// the whole product, or null to take one from the heap for this call.
int multiply_packed(const PathKernels& pk, const Tuning& t, const TileKernels& tk, bool winograd, const uint32_t* a,
                    std::size_t lda, const uint32_t* b, std::size_t ldb, uint32_t* c, std::size_t ldc, std::size_t m,
                    std::size_t k, std::size_t n, bool accumulate_all, LeafScratch scratch_buffer) noexcept {
  const std::size_t mr = tk.mr;
  const std::size_t nr = tk.nr;
  const PackedLayout layout = packed_layout(t, tk, winograd, m, k, n);
  const std::size_t a_size = layout.a_size;
  const std::size_t b_size = layout.b_size;
  HeapArray<uint32_t> own;
  uint32_t* base = scratch_buffer.p;
  if (base == nullptr || scratch_buffer.size < layout.total()) {
    own = allocate_array<uint32_t>(layout.total(), false);
    if (!own) return FAILED;
    base = own.get();
  }
  uint32_t* const ap = align64(base);
  uint32_t* const bp = ap + a_size;
  uint32_t* const r = winograd ? bp + b_size : nullptr;
  uint32_t* const s = winograd ? r + layout.r_size : nullptr;
  alignas(64) uint32_t scratch[MAX_TILE_ELEMENTS];

  for (std::size_t jc = 0; jc < n; jc += t.nc) {
    const std::size_t nc = std::min(t.nc, n - jc);
    for (std::size_t pc = 0; pc < k; pc += t.kc) {
      const std::size_t kc = std::min(t.kc, k - pc);
      const bool accumulate = accumulate_all || pc > 0;
      pk.pack_b(b + pc * ldb + jc, ldb, kc, nc, nr, bp, s);
      for (std::size_t ic = 0; ic < m; ic += t.mc) {
        const std::size_t mc = std::min(t.mc, m - ic);
        pk.pack_a(a + ic * lda + pc, lda, mc, kc, mr, ap, r);
        for (std::size_t jr = 0; jr < nc; jr += nr) {
          const std::size_t w = std::min(nr, nc - jr);
          const uint32_t* b_panel = bp + jr * kc;
          const uint32_t* s_panel = winograd ? s + jr : nullptr;
          for (std::size_t ir = 0; ir < mc; ir += mr) {
            const std::size_t h = std::min(mr, mc - ir);
            const uint32_t* a_panel = ap + ir * kc;
            const uint32_t* r_panel = winograd ? r + ir : nullptr;
            uint32_t* tile = c + (ic + ir) * ldc + jc + jr;
            if (h == mr && w == nr) {
              tk.tile_packed(kc, a_panel, b_panel, tile, ldc, accumulate, r_panel, s_panel);
            } else {
              tk.tile_packed(kc, a_panel, b_panel, scratch, nr, false, r_panel, s_panel);
              merge_tile(tile, ldc, scratch, nr, h, w, accumulate);
            }
          }
        }
      }
    }
  }
  return 0;
}

// The Winograd form needs its corrections of each kc block, m + n words.
int multiply_tiled(const PathKernels& pk, const Tuning& t, const TileKernels& tk, bool winograd, const uint32_t* a,
                   std::size_t lda, const uint32_t* b, std::size_t ldb, uint32_t* c, std::size_t ldc, std::size_t m,
                   std::size_t k, std::size_t n, bool accumulate_all, LeafScratch scratch) noexcept {
  const std::size_t mr = tk.mr;
  const std::size_t nr = tk.nr;
  const std::size_t m_full = m / mr * mr;
  const std::size_t n_full = n / nr * nr;
  // The rows below the whole tiles, under the whole-tile columns, take the
  // tile of their count where there are whole tiles above them.
  const std::size_t m_short = m_full > 0 ? m - m_full : 0;
  const TileFunction short_tile = m_short > 0 ? tk.short_tiles[m_short] : nullptr;
  const std::size_t m_tiled = m_full + (short_tile != nullptr ? m_short : 0);
  // Without a whole tile there is nothing to correct.
  if (m_full == 0) winograd = false;
  HeapArray<uint32_t> corrections;
  uint32_t* r = nullptr;
  if (winograd && n_full > 0) {
    if (scratch.p != nullptr && scratch.size >= m_tiled + n_full) {
      r = scratch.p;
    } else {
      corrections = allocate_array<uint32_t>(m_tiled + n_full, false);
      if (!corrections) return FAILED;
      r = corrections.get();
    }
  }
  uint32_t* const s = r != nullptr ? r + m_tiled : nullptr;
  for (std::size_t jc = 0; jc < n_full; jc += t.nc) {
    const std::size_t nc = std::min(t.nc, n_full - jc);
    for (std::size_t pc = 0; pc < k; pc += t.kc) {
      const std::size_t kc = std::min(t.kc, k - pc);
      const bool accumulate = accumulate_all || pc > 0;
      if (winograd) {
        pk.winograd_rows(a + pc, lda, m_tiled, kc, r);
        pk.winograd_columns(b + pc * ldb + jc, ldb, kc, nc, s + jc);
      }
      for (std::size_t ic = 0; ic < m_full; ic += t.mc) {
        const std::size_t mc = std::min(t.mc, m_full - ic);
        for (std::size_t jr = jc; jr < jc + nc; jr += nr) {
          for (std::size_t ir = ic; ir < ic + mc; ir += mr) {
            tk.tile(kc, a + ir * lda + pc, lda, b + pc * ldb + jr, ldb, c + ir * ldc + jr, ldc, accumulate,
                    winograd ? r + ir : nullptr, winograd ? s + jr : nullptr);
          }
        }
      }
      if (short_tile != nullptr) {
        for (std::size_t jr = jc; jr < jc + nc; jr += nr) {
          short_tile(kc, a + m_full * lda + pc, lda, b + pc * ldb + jr, ldb, c + m_full * ldc + jr, ldc, accumulate,
                     winograd ? r + m_full : nullptr, winograd ? s + jr : nullptr);
        }
      }
    }
  }
  // The rows below the whole tiles that no short tile took, under the
  // whole-tile columns, and then the columns right of them, all rows.
  if (m_tiled < m && n_full > 0) {
    pk.direct(a + m_tiled * lda, lda, b, ldb, c + m_tiled * ldc, ldc, m - m_tiled, k, n_full, accumulate_all);
  }
  if (n_full < n) pk.direct(a, lda, b + n_full, ldb, c + n_full, ldc, m, k, n - n_full, accumulate_all);
  return 0;
}

}  // namespace

const PathKernels& kernels_of(Isa isa) noexcept {
  return on_path<&Implementation::kernels>(isa, []<Isa I>() -> const PathKernels& { return path_kernels<I>(); });
}

const char* multiply_method_name(MultiplyMethod method) noexcept {
  switch (method) {
    case MultiplyMethod::direct: return "direct";
    case MultiplyMethod::tiled: return "tiled";
    case MultiplyMethod::packed: return "packed";
    case MultiplyMethod::automatic: break;
  }
  return "automatic";
}

const char* tile_form_name(TileForm form) noexcept {
  switch (form) {
    case TileForm::plain: return "plain";
    case TileForm::winograd: return "winograd";
    case TileForm::winograd_held: return "winograd_held";
    case TileForm::automatic: break;
  }
  return "automatic";
}

std::size_t leaf_scratch_size(Isa isa, const Tuning& resolved, std::size_t rows, std::size_t inner,
                              std::size_t cols) noexcept {
  if (resolved.method == MultiplyMethod::direct) return 0;
  const PathKernels& pk = kernels_of(isa);
  std::size_t size = rows + cols;  // the tiled method's corrections
  for (const TileForm form : ALL_TILE_FORMS) {
    const PackedLayout layout = packed_layout(resolved, tiles_of(pk, form), is_winograd(form), rows, inner, cols);
    size = std::max(size, layout.total());
  }
  return size;
}

int multiply_leaf(Isa isa, const Tuning& resolved, const uint32_t* a, std::size_t lda, const uint32_t* b,
                  std::size_t ldb, uint32_t* c, std::size_t ldc, std::size_t rows, std::size_t inner, std::size_t cols,
                  bool accumulate, LeafScratch scratch) noexcept {
  const PathKernels& pk = kernels_of(isa);
  const TileForm form = leaf_form(resolved, rows, inner, cols);
  const TileKernels& tk = tiles_of(pk, form);
  const bool winograd = is_winograd(form);
  switch (leaf_method(resolved, tk, rows, inner, cols, ldb)) {
    case MultiplyMethod::packed:
      return multiply_packed(pk, resolved, tk, winograd, a, lda, b, ldb, c, ldc, rows, inner, cols, accumulate,
                             scratch);
    case MultiplyMethod::tiled:
      // The held tile reads each step's b once for fewer rows, which pays
      // where b is a packed panel; straight from the operand, whose rows
      // L1 keeps only in part, the other Winograd tile is faster
      // (bench/README.md, "Tiles at the cap").
      return multiply_tiled(pk, resolved, form == TileForm::winograd_held ? pk.winograd_tiles : tk, winograd, a, lda, b,
                            ldb, c, ldc, rows, inner, cols, accumulate, scratch);
    case MultiplyMethod::direct:
    case MultiplyMethod::automatic: break;
  }
  pk.direct(a, lda, b, ldb, c, ldc, rows, inner, cols, accumulate);
  return 0;
}

int multiply_block(Isa isa, const uint32_t* a, std::size_t lda, const uint32_t* b, std::size_t ldb, uint32_t* c,
                   std::size_t ldc, std::size_t rows, std::size_t inner, std::size_t cols, bool accumulate,
                   const Tuning& plan) noexcept {
  return multiply_leaf(isa, resolve_tuning(isa, plan), a, lda, b, ldb, c, ldc, rows, inner, cols, accumulate,
                       LeafScratch{});
}

void add_on(Isa isa, uint32_t* acc, const uint32_t* term, std::size_t n, bool subtract) noexcept {
  kernels_of(isa).add(acc, term, n, subtract);
}

}  // namespace matcalc
