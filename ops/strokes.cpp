// Stroke painting: bands of parallel lines in one of four directions, laid
// in passes of ever shorter lines and half as many strokes over the
// twice-smoothed image.
#include "ops/strokes.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include "ops/image_model.h"
#include "ops/progress.h"
#include "ops/stroke_chunks.h"
#include "ops/stroke_tiles.h"
#include "ops/sweep.h"
#include "base/alloc.h"

StrokePlan stroke_plan_start(uint32_t w, uint32_t h, int brush_size, int stroke_length) {
    uint64_t per_stroke = uint64_t(stroke_length) * uint64_t(brush_size);
    return StrokePlan{uint64_t(w) * h / per_stroke, stroke_length};
}

namespace {

using namespace stroke_engine;

// A painting of at most this many strokes and tile entries is drawn whole
// before the smoothing sweep and laid inside it, tile by tile, while the
// tile's rows are still in the cache.
constexpr uint64_t kFusedStrokes = 1 << 18;
constexpr uint64_t kFusedEntries = 1 << 20;

inline bool known_direction(BrushDirection direction) {
    return direction >= BRUSH_HORIZONTAL && direction <= BRUSH_SLOPE_ONE;
}

}  // namespace

bool ImageModel::paint_strokes(int brush_size, int stroke_length, BrushDirection direction, uint32_t seed) {
    if (brush_size < 1 || stroke_length < 1) {
        fail("Brush size and stroke length must be at least 1!\n");
        return false;
    }
    // Everything is allocated before anything is written, so that a failure
    // changes nothing.
    const SweepPlan plan = plan_sweep(width_, height_, 2, kernels);
    OpPlan op;
    op.line = "Not enough memory to paint the image!\n";
    op.result_w = width_;
    op.result_h = height_;
    op.scratch_bytes = plan.scratch_bytes(false);
    // The Undo image is released by this operation anyway: when it has the
    // image's size its buffer, already in memory, becomes the canvas; not
    // where the caller may cancel, as a cancelled painting keeps the Undo
    // image.
    if (!cancel_allowed() && prev_pixels_ && rgba_bytes(prev_width_, prev_height_) == rgba_bytes(width_, height_))
        op.result = OpPlan::Result::ReusePrevious;
    // A painting small enough is drawn whole first and laid inside the
    // sweep, each tile while its rows are still in the cache; a bigger one
    // is laid over the finished canvas chunk by chunk.
    const unsigned char *source = clean_pixels();
    const bool paints = width_ != 0 && height_ != 0 && known_direction(direction);
    TileGrid grid;
    StrokeChunks chunks(source, grid, 1, 1, direction, seed);
    bool inside = false;
    auto prepare = [&](OpBuffers &) {
        if (!paints) return true;
        const TileGrid fused_grid = make_grid(width_, height_, plan.strip, plan.strips, kernels.stroke_band_rows);
        chunks = StrokeChunks(source, fused_grid, brush_size, stroke_length, direction, seed);
        const uint64_t total = chunks.total();
        uint64_t limit = kernels.stroke_chunk;
        if (limit == 0) limit = kFusedStrokes;
        bool ok = true;
        if (total <= limit) {
            grid = fused_grid;
            ok = chunks.allocate(total, std::min(kFusedEntries, 4 * total + grid.tiles()));
            if (ok) chunks.draw_next();
            inside = chunks.done();
        }
        if (ok && !inside) {
            grid = make_grid(width_, height_, width_, 1, kernels.stroke_band_rows);
            chunks = StrokeChunks(source, grid, brush_size, stroke_length, direction, seed);
            ok = chunks.allocate(std::min(chunk_strokes(kernels), total), kChunkEntries);
        }
        return ok;
    };
    return run_operation(op, prepare, [&](OpBuffers &b) {
        if (width_ == 0 || height_ == 0) return;
        unsigned char *out = b.result.get();
        const size_t stride = size_t(width_) * 4;
        const uint32_t h = height_;
        // the tiles painted inside the sweep, reported from the calling thread
        std::atomic<uint64_t> tiles_painted{0};
        const std::thread::id caller = std::this_thread::get_id();
        run_sweep(
            plan, b.scratch.get(),
            [&](uint32_t) {
                return [&](StripRows &rows, uint32_t r) {
                    plan.bytes.invert(source + r * stride + size_t(rows.s0) * 4, rows.source_row,
                                 size_t(rows.s1 - rows.s0) * 4);
                };
            },
            [&](uint32_t k) {
                return [&, k](StripRows &rows, uint32_t r, const unsigned char *row) {
                    plan.bytes.invert(row + size_t(rows.x0 - rows.s0) * 4, out + r * stride + size_t(rows.x0) * 4,
                                 size_t(rows.x1 - rows.x0) * 4);
                    // a band of the strip is finished: its strokes go on while it is in the cache
                    if (inside && ((uint64_t(r) + 1) % grid.band_rows == 0 || r + 1 == h)) {
                        chunks.paint_tile(out, uint64_t(r) / grid.band_rows, k);
                        const uint64_t n = tiles_painted.fetch_add(1, std::memory_order_relaxed) + 1;
                        if (std::this_thread::get_id() == caller) report_progress(double(n) / double(grid.tiles()));
                    }
                };
            });
        b.scratch.reset();
        if (paints && !inside) {
            // the strokes (about two passes' worth) in chunks of chunk_strokes
            const uint64_t per_chunk = std::max<uint64_t>(1, chunk_strokes(kernels));
            lay_chunks(chunks, grid, out, kernels.thread_count(), (chunks.total() + per_chunk - 1) / per_chunk);
        }
    });
}
