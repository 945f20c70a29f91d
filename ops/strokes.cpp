// Stroke painting: bands of parallel lines in one of four directions, laid
// in passes of ever shorter lines and half as many strokes over the
// twice-smoothed image.
#include "ops/strokes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ops/image_model.h"
#include "ops/parallel.h"
#include "ops/sweep.h"

StrokePlan stroke_plan_start(uint32_t w, uint32_t h, int brush_size, int stroke_length) {
    uint64_t per_stroke = uint64_t(stroke_length) * uint64_t(brush_size);
    return StrokePlan{uint64_t(w) * h / per_stroke, stroke_length};
}

StrokeSpan stroke_line_span(uint32_t w, uint32_t h, int64_t x, int64_t y, int64_t t, int64_t half,
                            int direction) {
    const int64_t o = stroke_line_offset(t), right = int64_t(w) - 1, bottom = int64_t(h) - 1;
    StrokeSpan s{0, 0, 0, 0, 0};
    switch (direction) {
    case BRUSH_HORIZONTAL: {
        int64_t row = y + o, lo = std::max<int64_t>(x - half, 0), hi = std::min(x + half, right);
        if (row < 0 || row > bottom || hi < lo) return s;
        return StrokeSpan{lo, row, 1, 0, hi - lo + 1};
    }
    case BRUSH_VERTICAL: {
        int64_t col = x + o, lo = std::max<int64_t>(y + 1 - half, 0), hi = std::min(y + half, bottom);
        if (col < 0 || col > right || hi < lo) return s;
        return StrokeSpan{col, lo, 0, 1, hi - lo + 1};
    }
    case BRUSH_SLOPE_MINUS_ONE: {
        // (x + o + k, y + k) for k = 1 - half .. half
        int64_t base = x + o;
        int64_t lo = std::max({1 - half, -base, -y}), hi = std::min({half, right - base, bottom - y});
        if (hi < lo) return s;
        return StrokeSpan{base + lo, y + lo, 1, 1, hi - lo + 1};
    }
    case BRUSH_SLOPE_ONE: {
        // (x + o + k, y - k) for k = 1 - half .. half
        int64_t base = x + o;
        int64_t lo = std::max({1 - half, -base, y - bottom}), hi = std::min({half, right - base, y});
        if (hi < lo) return s;
        return StrokeSpan{base + lo, y - lo, 1, -1, hi - lo + 1};
    }
    default:
        return s;
    }
}

namespace {

// Rows of canvas a worker paints at a time: a band that stays in the core's
// own cache while the strokes crossing it are laid.
constexpr uint64_t kBandBytes = 256 * 1024;
// Strokes drawn and sorted into bands at a time, and the most band entries
// such a chunk may hold.
constexpr uint64_t kChunkStrokes = 1 << 16;
constexpr uint64_t kChunkEntries = 1 << 18;

std::atomic<uint32_t> forced_band_rows{0};
std::atomic<uint32_t> forced_chunk{0};

// One drawn stroke: its centre, its colour and the half-length of its pass.
struct DrawnStroke {
    uint32_t x, y, colour, half;
};

// First and last row a stroke covers, before clipping to the image.
inline void stroke_rows(const DrawnStroke &s, int64_t brush, int direction, int64_t &top,
                        int64_t &bottom) {
    const int64_t y = s.y, half = s.half;
    switch (direction) {
    case BRUSH_HORIZONTAL:
        top = y - brush / 2;
        bottom = y + (brush - 1) / 2;
        break;
    case BRUSH_SLOPE_ONE:
        top = y - half;
        bottom = y + half - 1;
        break;
    default:  // vertical and slope -1: rows y + k, k = 1 - half .. half
        top = y + 1 - half;
        bottom = y + half;
        break;
    }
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

inline void prefetch_for_write(const unsigned char *p) {
#if defined(__GNUC__)
    __builtin_prefetch(p, 1, 3);
#else
    (void)p;
#endif
}

// Lays one stroke onto rows [r0, r1] of the canvas. All lines of a stroke
// have one colour, so on each row the stroke is one run of pixels: the band
// of sideways offsets [-brush / 2, (brush - 1) / 2] around the row's point
// of the centre line.
void paint_stroke_rows(unsigned char *canvas, uint64_t stride, uint32_t w, const DrawnStroke &s,
                       int64_t brush, int direction, int64_t r0, int64_t r1) {
    const int64_t x = s.x, y = s.y, half = s.half, right = int64_t(w) - 1;
    const int64_t left_off = -(brush / 2), right_off = (brush - 1) / 2;
    for (int64_t r = r0; r <= r1; ++r) {
        int64_t lo, hi;
        switch (direction) {
        case BRUSH_HORIZONTAL: lo = x - half; hi = x + half; break;
        case BRUSH_VERTICAL: lo = x + left_off; hi = x + right_off; break;
        case BRUSH_SLOPE_MINUS_ONE: lo = x + (r - y) + left_off; hi = x + (r - y) + right_off; break;
        default: lo = x + (y - r) + left_off; hi = x + (y - r) + right_off; break;
        }
        lo = std::max<int64_t>(lo, 0);
        hi = std::min(hi, right);
        if (lo <= hi) fill_run(canvas + uint64_t(r) * stride, lo, hi, s.colour);
    }
}

}  // namespace

void set_stroke_tiling(uint32_t band_rows, uint32_t chunk_strokes) {
    forced_band_rows.store(band_rows, std::memory_order_relaxed);
    forced_chunk.store(chunk_strokes, std::memory_order_relaxed);
}

bool paint_strokes_rgba(const unsigned char *source, unsigned char *canvas, uint32_t w,
                        uint32_t h, int brush_size, int stroke_length, int direction,
                        uint32_t seed) {
    if (w == 0 || h == 0) return true;
    // the draws of an unknown direction would paint nothing
    if (direction < BRUSH_HORIZONTAL || direction > BRUSH_SLOPE_ONE) return true;
    StrokePlan plan = stroke_plan_start(w, h, brush_size, stroke_length);
    if (plan.strokes == 0) return true;

    const uint64_t stride = uint64_t(w) * 4;
    uint64_t band_rows = forced_band_rows.load(std::memory_order_relaxed);
    if (band_rows == 0) band_rows = std::max<uint64_t>(1, kBandBytes / stride);
    const uint64_t bands = (uint64_t(h) + band_rows - 1) / band_rows;
    uint64_t chunk = forced_chunk.load(std::memory_order_relaxed);
    if (chunk == 0) chunk = kChunkStrokes;
    // a single stroke may cross every band
    const uint64_t max_entries = std::max<uint64_t>(kChunkEntries, bands);

    // A chunk of strokes in drawing order, and for each band the indices of
    // the chunk's strokes that cross it, in drawing order too (band b owns
    // entries[first[b] .. first[b + 1])).
    Pixels strokes_mem(static_cast<unsigned char *>(tga_malloc(size_t(chunk * sizeof(DrawnStroke)))));
    Pixels entries_mem(static_cast<unsigned char *>(tga_malloc(size_t(max_entries * 4))));
    Pixels first_mem(static_cast<unsigned char *>(tga_malloc(size_t((bands + 1) * 8))));
    if (!strokes_mem || !entries_mem || !first_mem) return false;
    DrawnStroke *strokes = reinterpret_cast<DrawnStroke *>(strokes_mem.get());
    uint32_t *entries = reinterpret_cast<uint32_t *>(entries_mem.get());
    uint64_t *first = reinterpret_cast<uint64_t *>(first_mem.get());

    StrokeRandom random(seed);
    const int64_t brush = brush_size, bottom_row = int64_t(h) - 1;
    const unsigned workers = thread_count();
    int pass = 0;
    uint64_t left = plan.strokes;  // strokes of the current pass still to draw
    while (pass < brush_size && left != 0) {
        // Draw strokes, across passes, until the chunk or its entries are full.
        uint64_t n = 0, used = 0;
        std::fill(first, first + bands + 1, uint64_t(0));
        while (n < chunk && pass < brush_size && left != 0) {
            const uint32_t state_before = random.state;
            DrawnStroke s;
            s.x = uint32_t(uint64_t(random.next()) * w / 32768);
            s.y = uint32_t(uint64_t(random.next()) * h / 32768);
            std::memcpy(&s.colour, source + s.y * stride + uint64_t(s.x) * 4, 4);
            s.half = uint32_t(plan.half);
            int64_t top, bottom;
            stroke_rows(s, brush, direction, top, bottom);
            top = std::max<int64_t>(top, 0);
            bottom = std::min(bottom, bottom_row);
            const uint64_t b0 = uint64_t(top) / band_rows, b1 = uint64_t(bottom) / band_rows;
            if (used + (b1 - b0 + 1) > max_entries) {
                // the stroke goes into the next chunk: take its draws back
                random.state = state_before;
                break;
            }
            used += b1 - b0 + 1;
            for (uint64_t b = b0; b <= b1; ++b) ++first[b + 1];
            strokes[n++] = s;
            if (--left == 0) {
                ++pass;
                plan.advance();
                left = pass < brush_size ? plan.strokes : 0;
            }
        }
        for (uint64_t b = 0; b < bands; ++b) first[b + 1] += first[b];
        // cursors: the next free entry of each band, kept in first[b] while
        // filling, so that afterwards first[b] is the end of band b
        for (uint64_t k = 0; k < n; ++k) {
            int64_t top, bottom;
            stroke_rows(strokes[k], brush, direction, top, bottom);
            top = std::max<int64_t>(top, 0);
            bottom = std::min(bottom, bottom_row);
            for (uint64_t b = uint64_t(top) / band_rows; b <= uint64_t(bottom) / band_rows; ++b)
                entries[first[b]++] = uint32_t(k);
        }
        // first[b] now ends band b, so band b starts at first[b - 1] (0 for b 0)
        parallel_for(size_t(bands), workers, [&](size_t b, unsigned) {
            const uint64_t begin = b == 0 ? 0 : first[b - 1], end = first[b];
            const int64_t r0 = int64_t(b * band_rows);
            const int64_t r1 = std::min<int64_t>(int64_t((b + 1) * band_rows) - 1, bottom_row);
            if (begin == end) return;
            // Pull the band into the cache in order first: the strokes would
            // otherwise miss on each of its cache lines at random.
            const unsigned char *band = canvas + uint64_t(r0) * stride;
            const uint64_t band_bytes = uint64_t(r1 - r0 + 1) * stride;
            for (uint64_t at = 0; at < band_bytes; at += 64) prefetch_for_write(band + at);
            for (uint64_t e = begin; e < end; ++e) {
                const DrawnStroke &s = strokes[entries[e]];
                int64_t top, bottom;
                stroke_rows(s, brush, direction, top, bottom);
                paint_stroke_rows(canvas, stride, w, s, brush, direction, std::max(top, r0),
                                  std::min(bottom, r1));
            }
        });
    }
    return true;
}

bool ImageModel::paint_strokes(int brush_size, int stroke_length, int direction) {
    if (brush_size < 1 || stroke_length < 1) {
        fail("Brush size and stroke length must be at least 1!\n");
        return false;
    }
    const SweepPlan plan = plan_sweep(width, height, 2);
    const uint64_t scratch_bytes = plan.scratch_bytes(false);
    Pixels canvas = alloc_pixels(width, height);
    Pixels scratch;
    if (canvas && scratch_bytes != 0)
        scratch.reset(static_cast<unsigned char *>(tga_malloc(size_t(scratch_bytes))));
    if (!canvas || (scratch_bytes != 0 && !scratch)) {
        fail("Not enough memory to paint the image!\n");
        return false;
    }
    // The image without the selection box is both what is smoothed and the
    // colour source; it stays untouched and becomes the image for Undo.
    const unsigned char *source = has_box ? clean_pixels.get() : pixels.get();
    if (width != 0 && height != 0) {
        // both smoothing passes in one sweep from the image into the canvas
        unsigned char *out = canvas.get();
        const size_t stride = size_t(width) * 4;
        run_sweep(
            plan, scratch.get(),
            [&](uint32_t) {
                return [&](StripRows &rows, uint32_t r) {
                    invert_bytes(source + r * stride + size_t(rows.s0) * 4, rows.source_row,
                                 size_t(rows.s1 - rows.s0) * 4);
                };
            },
            [&](uint32_t) {
                return [&](StripRows &rows, uint32_t r, const unsigned char *row) {
                    invert_bytes(row + size_t(rows.x0 - rows.s0) * 4, out + r * stride + size_t(rows.x0) * 4,
                                 size_t(rows.x1 - rows.x0) * 4);
                };
            });
    }
    scratch.reset();
    uint32_t seed = stroke_seed ? *stroke_seed : uint32_t(std::time(nullptr));
    if (!paint_strokes_rgba(source, canvas.get(), width, height, brush_size, stroke_length, direction,
                            seed)) {
        fail("Not enough memory to paint the image!\n");
        return false;
    }
    drop_selection_box();
    commit(std::move(canvas), width, height, std::move(pixels), width, height);
    return true;
}
