// The tiles of a stroke painting: the canvas split into bands of rows across
// column strips, and one stroke laid on the part of it inside a tile, a run
// of pixels a row. Used by the stroke painter only (ops/strokes.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ops/image_model.h"

// Internal linkage: these parts are for ops/strokes.cpp alone, and the
// compiler may inline them there.
namespace stroke_engine {
namespace {

// A tile of canvas a worker paints at a time stays in the core's own cache
// while the strokes crossing it are laid.
constexpr uint64_t kTileBytes = 256 * 1024;
// One drawn stroke: its centre, its colour and the half-length of its pass.
struct DrawnStroke {
    uint32_t x, y, colour, half;
};

// The canvas split into bands of band_rows rows across column strips: every
// strip strip_cols wide but the last, which takes the rest.
struct TileGrid {
    uint32_t w = 0, h = 0;
    uint64_t band_rows = 1, bands = 0;
    uint32_t strip_cols = 0, strips = 1;
    uint64_t tiles() const { return bands * strips; }
    uint32_t strip_of(int64_t col) const {
        return strips == 1 ? 0 : std::min<uint32_t>(uint32_t(uint64_t(col) / strip_cols), strips - 1);
    }
    int64_t strip_begin(uint32_t k) const { return int64_t(k) * strip_cols; }
    int64_t strip_end(uint32_t k) const { return k + 1 == strips ? int64_t(w) : int64_t(k + 1) * strip_cols; }
};

// A w x h canvas (both >= 1) in `strips` strips of strip_cols columns, in
// bands of band_rows rows (0: cache-sized).
TileGrid make_grid(uint32_t w, uint32_t h, uint32_t strip_cols, uint32_t strips, uint32_t band_rows) {
    TileGrid g;
    g.w = w;
    g.h = h;
    g.strips = std::max<uint32_t>(strips, 1);
    g.strip_cols = g.strips == 1 ? w : strip_cols;
    g.band_rows = band_rows;
    if (g.band_rows == 0) g.band_rows = std::max<uint64_t>(1, kTileBytes / (uint64_t(g.strip_cols) * 4));
    g.bands = (uint64_t(h) + g.band_rows - 1) / g.band_rows;
    return g;
}

// The rows and columns a stroke covers, clipped to the image; never empty,
// since the centre is always covered.
struct Extent {
    int64_t top, bottom, left, right;
};
inline Extent stroke_extent(const DrawnStroke &s, int64_t brush, BrushDirection direction, uint32_t w, uint32_t h) {
    const int64_t x = s.x, y = s.y, half = s.half, lo = -(brush / 2), hi = (brush - 1) / 2;
    Extent e;
    switch (direction) {
    case BRUSH_HORIZONTAL:
        e = Extent{y + lo, y + hi, x - half, x + half};
        break;
    case BRUSH_VERTICAL:
        e = Extent{y + 1 - half, y + half, x + lo, x + hi};
        break;
    case BRUSH_SLOPE_MINUS_ONE:  // rows y + k, k = 1 - half .. half
        e = Extent{y + 1 - half, y + half, x + 1 - half + lo, x + half + hi};
        break;
    default:  // rows y - k
        e = Extent{y - half, y + half - 1, x + 1 - half + lo, x + half + hi};
        break;
    }
    e.top = std::max<int64_t>(e.top, 0);
    e.bottom = std::min<int64_t>(e.bottom, int64_t(h) - 1);
    e.left = std::max<int64_t>(e.left, 0);
    e.right = std::min<int64_t>(e.right, int64_t(w) - 1);
    return e;
}

// Pixels lo .. hi of a row (lo <= hi) set to colour: 16 bytes a store, the
// last store overlapping the one before when the run is not a multiple of 4.
inline void fill_run(unsigned char *row, int64_t lo, int64_t hi, uint32_t colour) {
    unsigned char *p = row + lo * 4;
    const int64_t n = hi - lo + 1;
#if defined(__SSE2__)
    if (n >= 4) {
        const __m128i v = _mm_set1_epi32(int(colour));
        unsigned char *last = p + (n - 4) * 4;
        for (; p < last; p += 16) _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(last), v);
        return;
    }
#endif
    for (int64_t k = 0; k < n; ++k) std::memcpy(p + k * 4, &colour, 4);
}

// Lays one stroke onto rows [r0, r1] and columns [c0, c1] of the canvas. All
// lines of a stroke have one colour, so on each row the stroke is one run of
// pixels: the band of sideways offsets [-brush / 2, (brush - 1) / 2] around
// the row's point of the centre line.
void paint_stroke_tile(unsigned char *canvas, uint64_t stride, const DrawnStroke &s, int64_t brush,
                       BrushDirection direction, int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
    const int64_t x = s.x, y = s.y, half = s.half;
    const int64_t left_off = -(brush / 2), right_off = (brush - 1) / 2;
    for (int64_t r = r0; r <= r1; ++r) {
        int64_t lo, hi;
        switch (direction) {
        case BRUSH_HORIZONTAL: lo = x - half; hi = x + half; break;
        case BRUSH_VERTICAL: lo = x + left_off; hi = x + right_off; break;
        case BRUSH_SLOPE_MINUS_ONE: lo = x + (r - y) + left_off; hi = x + (r - y) + right_off; break;
        default: lo = x + (y - r) + left_off; hi = x + (y - r) + right_off; break;
        }
        lo = std::max(lo, c0);
        hi = std::min(hi, c1);
        if (lo <= hi) fill_run(canvas + uint64_t(r) * stride, lo, hi, s.colour);
    }
}

}  // namespace
}  // namespace stroke_engine
