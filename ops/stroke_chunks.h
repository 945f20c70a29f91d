// The strokes of a painting drawn a chunk at a time and sorted into the
// tiles of a grid, and the driver that lays them chunk by chunk over a
// finished canvas. Used by the stroke painter only (ops/strokes.cpp).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "ops/image_model.h"
#include "ops/kernel_options.h"
#include "ops/parallel.h"
#include "ops/progress.h"
#include "ops/stroke_tiles.h"
#include "ops/strokes.h"
#include "base/alloc.h"

// Internal linkage: these parts are for ops/strokes.cpp alone, and the
// compiler may inline them there.
namespace stroke_engine {
namespace {

// Strokes drawn and sorted into tiles at a time, and the most tile entries
// such a chunk may hold.
constexpr uint64_t kChunkStrokes = 1 << 16;
constexpr uint64_t kChunkEntries = 1 << 18;
// The strokes of a painting, drawn a chunk at a time in drawing order and
// sorted into the tiles of a grid: tile t owns entries[first[t] ..
// first[t + 1]), indices into the chunk in drawing order. Painting every
// tile of a chunk, chunk after chunk, lays every pixel's strokes in the
// order they were drawn.
class StrokeChunks {
public:
    StrokeChunks(const unsigned char *source, const TileGrid &grid, int brush_size, int stroke_length,
                 BrushDirection direction, uint32_t seed)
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
        strokes_mem_.reset(static_cast<unsigned char *>(buffer_alloc(size_t(chunk_ * sizeof(DrawnStroke)))));
        entries_mem_.reset(static_cast<unsigned char *>(buffer_alloc(size_t(max_entries_ * 4))));
        first_mem_.reset(static_cast<unsigned char *>(buffer_alloc(size_t((grid_.tiles() + 1) * 8))));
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
    BrushDirection direction_;
    StrokeRandom random_;
    StrokePlan plan_;
    int pass_ = 0;
    uint64_t left_;  // strokes of the current pass still to draw
    uint64_t chunk_ = 1, max_entries_ = 1;
    Pixels strokes_mem_, entries_mem_, first_mem_;
};

// Draws and lays every remaining chunk onto canvas, the bands of each chunk
// on `workers` threads (a grid of one strip).
// Reports the share of the chunks laid, out of about chunk_count.
void lay_chunks(StrokeChunks &chunks, const TileGrid &grid, unsigned char *canvas, unsigned workers,
                uint64_t chunk_count = 0) {
    uint64_t laid = 0;
    while (!chunks.done() && !progress_cancelled()) {
        // a chunk's share: its drawing, then its laying, a half each
        auto report = [&](double share) {
            if (chunk_count > 0) report_progress(std::min(1.0, (double(laid) + share) / double(chunk_count)));
        };
        chunks.draw_next();
        report(0.5);
        std::atomic<size_t> bands_done{0};
        parallel_for(size_t(grid.bands), workers, [&](size_t b, unsigned worker) {
            chunks.paint_tile(canvas, b, 0);
            const size_t n = bands_done.fetch_add(1, std::memory_order_relaxed) + 1;
            // worker 0 is the calling thread
            if (worker == 0) report(0.5 + 0.5 * double(n) / double(grid.bands));
        });
        ++laid;
    }
}

inline uint64_t chunk_strokes(const KernelOptions &options) {
    return options.stroke_chunk == 0 ? kChunkStrokes : options.stroke_chunk;
}

}  // namespace
}  // namespace stroke_engine
