// Stroke painting: bands of parallel lines in one of four directions, laid
// in passes of ever shorter lines and half as many strokes over the
// twice-smoothed image.
#include "ops/strokes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ops/image_model.h"
#include "ops/parallel.h"
#include "ops/sweep.h"
#include "tga/alloc.h"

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

// A tile of canvas a worker paints at a time stays in the core's own cache
// while the strokes crossing it are laid.
constexpr uint64_t kTileBytes = 256 * 1024;
// Strokes drawn and sorted into tiles at a time, and the most tile entries
// such a chunk may hold.
constexpr uint64_t kChunkStrokes = 1 << 16;
constexpr uint64_t kChunkEntries = 1 << 18;
// A painting of at most this many strokes and tile entries is drawn whole
// before the smoothing sweep and laid inside it, tile by tile, while the
// tile's rows are still in the cache.
constexpr uint64_t kFusedStrokes = 1 << 18;
constexpr uint64_t kFusedEntries = 1 << 20;

std::atomic<uint32_t> forced_band_rows{0};
std::atomic<uint32_t> forced_chunk{0};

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

// A w x h canvas (both >= 1) in `strips` strips of strip_cols columns.
TileGrid make_grid(uint32_t w, uint32_t h, uint32_t strip_cols, uint32_t strips) {
    TileGrid g;
    g.w = w;
    g.h = h;
    g.strips = std::max<uint32_t>(strips, 1);
    g.strip_cols = g.strips == 1 ? w : strip_cols;
    g.band_rows = forced_band_rows.load(std::memory_order_relaxed);
    if (g.band_rows == 0) g.band_rows = std::max<uint64_t>(1, kTileBytes / (uint64_t(g.strip_cols) * 4));
    g.bands = (uint64_t(h) + g.band_rows - 1) / g.band_rows;
    return g;
}

// The rows and columns a stroke covers, clipped to the image; never empty,
// since the centre is always covered.
struct Extent {
    int64_t top, bottom, left, right;
};
inline Extent stroke_extent(const DrawnStroke &s, int64_t brush, int direction, uint32_t w, uint32_t h) {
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
                       int direction, int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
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

// The strokes of a painting, drawn a chunk at a time in drawing order and
// sorted into the tiles of a grid: tile t owns entries[first[t] ..
// first[t + 1]), indices into the chunk in drawing order. Painting every
// tile of a chunk, chunk after chunk, lays every pixel's strokes in the
// order they were drawn.
class StrokeChunks {
public:
    StrokeChunks(const unsigned char *source, const TileGrid &grid, int brush_size, int stroke_length,
                 int direction, uint32_t seed)
        : source_(source), grid_(grid), brush_(brush_size), direction_(direction), random_(seed),
          plan_(stroke_plan_start(grid.w, grid.h, brush_size, stroke_length)), left_(plan_.strokes) {}

    // Strokes the whole painting draws.
    uint64_t total() const {
        StrokePlan p = plan_;
        uint64_t n = 0;
        for (int pass = 0; pass < brush_ && p.strokes != 0; ++pass, p.advance()) n += p.strokes;
        return n;
    }

    // Makes room for chunks of up to `strokes` strokes and `entries` tile
    // entries (raised to one stroke's worst case). False when out of memory.
    bool allocate(uint64_t strokes, uint64_t entries) {
        chunk_ = std::max<uint64_t>(strokes, 1);
        max_entries_ = std::max(entries, grid_.tiles());
        strokes_mem_.reset(static_cast<unsigned char *>(tga_malloc(size_t(chunk_ * sizeof(DrawnStroke)))));
        entries_mem_.reset(static_cast<unsigned char *>(tga_malloc(size_t(max_entries_ * 4))));
        first_mem_.reset(static_cast<unsigned char *>(tga_malloc(size_t((grid_.tiles() + 1) * 8))));
        return strokes_mem_ && entries_mem_ && first_mem_;
    }

    // True when every stroke has been drawn.
    bool done() const { return pass_ >= brush_ || left_ == 0; }

    // Draws the next chunk and sorts it into the tiles.
    void draw_next() {
        DrawnStroke *strokes = reinterpret_cast<DrawnStroke *>(strokes_mem_.get());
        uint32_t *entries = reinterpret_cast<uint32_t *>(entries_mem_.get());
        uint64_t *first = reinterpret_cast<uint64_t *>(first_mem_.get());
        const uint64_t tiles = grid_.tiles(), stride = uint64_t(grid_.w) * 4;
        std::fill(first, first + tiles + 1, uint64_t(0));
        uint64_t n = 0, used = 0;
        while (n < chunk_ && !done()) {
            const uint32_t state_before = random_.state;
            DrawnStroke s;
            s.x = uint32_t(uint64_t(random_.next()) * grid_.w / 32768);
            s.y = uint32_t(uint64_t(random_.next()) * grid_.h / 32768);
            std::memcpy(&s.colour, source_ + s.y * stride + uint64_t(s.x) * 4, 4);
            s.half = uint32_t(plan_.half);
            const Extent e = stroke_extent(s, brush_, direction_, grid_.w, grid_.h);
            const uint64_t b0 = uint64_t(e.top) / grid_.band_rows, b1 = uint64_t(e.bottom) / grid_.band_rows;
            const uint32_t k0 = grid_.strip_of(e.left), k1 = grid_.strip_of(e.right);
            const uint64_t cost = (b1 - b0 + 1) * (k1 - k0 + 1);
            if (used + cost > max_entries_) {
                // the stroke goes into the next chunk: take its draws back
                random_.state = state_before;
                break;
            }
            used += cost;
            for (uint64_t b = b0; b <= b1; ++b)
                for (uint32_t k = k0; k <= k1; ++k) ++first[b * grid_.strips + k + 1];
            strokes[n++] = s;
            if (--left_ == 0) {
                ++pass_;
                plan_.advance();
                left_ = pass_ < brush_ ? plan_.strokes : 0;
            }
        }
        for (uint64_t t = 0; t < tiles; ++t) first[t + 1] += first[t];
        // first[t] serves as tile t's cursor; afterwards it ends tile t and
        // first[tiles] keeps the total, so tile t starts at first[t - 1]
        for (uint64_t i = 0; i < n; ++i) {
            const Extent e = stroke_extent(strokes[i], brush_, direction_, grid_.w, grid_.h);
            const uint64_t b0 = uint64_t(e.top) / grid_.band_rows, b1 = uint64_t(e.bottom) / grid_.band_rows;
            const uint32_t k0 = grid_.strip_of(e.left), k1 = grid_.strip_of(e.right);
            for (uint64_t b = b0; b <= b1; ++b)
                for (uint32_t k = k0; k <= k1; ++k) entries[first[b * grid_.strips + k]++] = uint32_t(i);
        }
    }

    // Lays the current chunk's strokes of tile (band, strip) onto canvas.
    void paint_tile(unsigned char *canvas, uint64_t band, uint32_t strip) const {
        const DrawnStroke *strokes = reinterpret_cast<const DrawnStroke *>(strokes_mem_.get());
        const uint32_t *entries = reinterpret_cast<const uint32_t *>(entries_mem_.get());
        const uint64_t *first = reinterpret_cast<const uint64_t *>(first_mem_.get());
        const uint64_t t = band * grid_.strips + strip;
        const uint64_t begin = t == 0 ? 0 : first[t - 1], end = first[t];
        const int64_t r0 = int64_t(band * grid_.band_rows);
        const int64_t r1 = std::min<int64_t>(int64_t((band + 1) * grid_.band_rows), grid_.h) - 1;
        const int64_t c0 = grid_.strip_begin(strip), c1 = grid_.strip_end(strip) - 1;
        const uint64_t stride = uint64_t(grid_.w) * 4;
        for (uint64_t i = begin; i < end; ++i) {
            const DrawnStroke &s = strokes[entries[i]];
            const Extent e = stroke_extent(s, brush_, direction_, grid_.w, grid_.h);
            paint_stroke_tile(canvas, stride, s, brush_, direction_, std::max(e.top, r0), std::min(e.bottom, r1),
                              std::max(e.left, c0), std::min(e.right, c1));
        }
    }

private:
    const unsigned char *source_;
    TileGrid grid_;
    int64_t brush_;
    int direction_;
    StrokeRandom random_;
    StrokePlan plan_;
    int pass_ = 0;
    uint64_t left_;  // strokes of the current pass still to draw
    uint64_t chunk_ = 1, max_entries_ = 1;
    Pixels strokes_mem_, entries_mem_, first_mem_;
};

// Draws and lays every remaining chunk onto canvas, the bands of each chunk
// on every core (a grid of one strip).
void lay_chunks(StrokeChunks &chunks, const TileGrid &grid, unsigned char *canvas) {
    const unsigned workers = thread_count();
    while (!chunks.done()) {
        chunks.draw_next();
        parallel_for(size_t(grid.bands), workers, [&](size_t b, unsigned) { chunks.paint_tile(canvas, b, 0); });
    }
}

inline uint64_t chunk_strokes() {
    uint64_t chunk = forced_chunk.load(std::memory_order_relaxed);
    return chunk == 0 ? kChunkStrokes : chunk;
}

inline bool known_direction(int direction) {
    return direction >= BRUSH_HORIZONTAL && direction <= BRUSH_SLOPE_ONE;
}

}  // namespace

void set_stroke_tiling(uint32_t band_rows, uint32_t chunk_strokes) {
    forced_band_rows.store(band_rows, std::memory_order_relaxed);
    forced_chunk.store(chunk_strokes, std::memory_order_relaxed);
}

bool paint_strokes_rgba(const unsigned char *source, unsigned char *canvas, uint32_t w,
                        uint32_t h, int brush_size, int stroke_length, int direction,
                        uint32_t seed) {
    // the draws of an unknown direction would paint nothing
    if (w == 0 || h == 0 || !known_direction(direction)) return true;
    const TileGrid grid = make_grid(w, h, w, 1);
    StrokeChunks chunks(source, grid, brush_size, stroke_length, direction, seed);
    if (chunks.done()) return true;
    if (!chunks.allocate(std::min(chunk_strokes(), chunks.total()), kChunkEntries)) return false;
    lay_chunks(chunks, grid, canvas);
    return true;
}

bool ImageModel::paint_strokes(int brush_size, int stroke_length, int direction, uint32_t seed) {
    if (brush_size < 1 || stroke_length < 1) {
        fail("Brush size and stroke length must be at least 1!\n");
        return false;
    }
    // Everything is allocated before anything is written, so that a failure
    // changes nothing.
    const SweepPlan plan = plan_sweep(width, height, 2);
    OpPlan op{"Not enough memory to paint the image!\n", width, height, plan.scratch_bytes(false)};
    // The Undo image is released by this operation anyway: when it has the
    // image's size its buffer, already in memory, becomes the canvas.
    op.reuse_previous = prev_pixels && rgba_bytes(prev_width, prev_height) == rgba_bytes(width, height);
    // A painting small enough is drawn whole first and laid inside the
    // sweep, each tile while its rows are still in the cache; a bigger one
    // is laid over the finished canvas chunk by chunk.
    const unsigned char *source = has_box ? clean_pixels.get() : pixels.get();
    const bool paints = width != 0 && height != 0 && known_direction(direction);
    TileGrid grid;
    StrokeChunks chunks(source, grid, 1, 1, direction, seed);
    bool inside = false;
    auto prepare = [&](OpBuffers &) {
        if (!paints) return true;
        const TileGrid fused_grid = make_grid(width, height, plan.strip, plan.strips);
        chunks = StrokeChunks(source, fused_grid, brush_size, stroke_length, direction, seed);
        const uint64_t total = chunks.total();
        uint64_t limit = forced_chunk.load(std::memory_order_relaxed);
        if (limit == 0) limit = kFusedStrokes;
        bool ok = true;
        if (total <= limit) {
            grid = fused_grid;
            ok = chunks.allocate(total, std::min(kFusedEntries, 4 * total + grid.tiles()));
            if (ok) chunks.draw_next();
            inside = chunks.done();
        }
        if (ok && !inside) {
            grid = make_grid(width, height, width, 1);
            chunks = StrokeChunks(source, grid, brush_size, stroke_length, direction, seed);
            ok = chunks.allocate(std::min(chunk_strokes(), total), kChunkEntries);
        }
        return ok;
    };
    return run_operation(op, prepare, [&](OpBuffers &b) {
        if (width == 0 || height == 0) return;
        unsigned char *out = b.result.get();
        const size_t stride = size_t(width) * 4;
        const uint32_t h = height;
        run_sweep(
            plan, b.scratch.get(),
            [&](uint32_t) {
                return [&](StripRows &rows, uint32_t r) {
                    invert_bytes(source + r * stride + size_t(rows.s0) * 4, rows.source_row,
                                 size_t(rows.s1 - rows.s0) * 4);
                };
            },
            [&](uint32_t k) {
                return [&, k](StripRows &rows, uint32_t r, const unsigned char *row) {
                    invert_bytes(row + size_t(rows.x0 - rows.s0) * 4, out + r * stride + size_t(rows.x0) * 4,
                                 size_t(rows.x1 - rows.x0) * 4);
                    // a band of the strip is finished: its strokes go on while it is in the cache
                    if (inside && ((uint64_t(r) + 1) % grid.band_rows == 0 || r + 1 == h))
                        chunks.paint_tile(out, uint64_t(r) / grid.band_rows, k);
                };
            });
        b.scratch.reset();
        if (paints && !inside) lay_chunks(chunks, grid, out);
    });
}
