// Stroke painting: bands of parallel lines in one of four directions, laid
// in passes of ever shorter lines and half as many strokes over the
// twice-smoothed image.
#include "ops/strokes.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

#include "ops/image_model.h"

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

void paint_strokes_rgba(const unsigned char *source, unsigned char *canvas, uint32_t w,
                        uint32_t h, int brush_size, int stroke_length, int direction,
                        uint32_t seed) {
    if (w == 0 || h == 0) return;
    // the draws of an unknown direction would paint nothing
    if (direction < BRUSH_HORIZONTAL || direction > BRUSH_SLOPE_ONE) return;
    StrokeRandom random(seed);
    StrokePlan plan = stroke_plan_start(w, h, brush_size, stroke_length);
    const int64_t stride = int64_t(w) * 4;
    // passes after the count has fallen to 0 draw and paint nothing
    for (int pass = 0; pass < brush_size && plan.strokes != 0; ++pass, plan.advance()) {
        for (uint64_t n = 0; n < plan.strokes; ++n) {
            int64_t x = int64_t(uint64_t(random.next()) * w / 32768);
            int64_t y = int64_t(uint64_t(random.next()) * h / 32768);
            unsigned char colour[4];
            std::memcpy(colour, source + y * stride + x * 4, 4);
            for (int t = 0; t < brush_size; ++t) {
                StrokeSpan s = stroke_line_span(w, h, x, y, t, plan.half, direction);
                unsigned char *p = canvas + s.y0 * stride + s.x0 * 4;
                const int64_t step = s.dy * stride + s.dx * 4;
                for (int64_t k = 0; k < s.count; ++k, p += step) std::memcpy(p, colour, 4);
            }
        }
    }
}

bool ImageModel::paint_strokes(int brush_size, int stroke_length, int direction) {
    if (brush_size < 1 || stroke_length < 1) {
        fail("Brush size and stroke length must be at least 1!\n");
        return false;
    }
    Pixels source = alloc_pixels(width, height);
    if (!source) {
        fail("Not enough memory to paint the image!\n");
        return false;
    }
    // The box is taken off, but the image with the box drawn in is kept
    // until the smoothing has succeeded, so that a failure changes nothing.
    Pixels boxed;
    if (has_box) {
        boxed = std::move(pixels);
        pixels = std::move(clean_pixels);
        has_box = 0;
    }
    copy_pixels(source.get());
    if (!smooth() || !smooth()) {
        // smooth has said why; undo a first pass that went through
        size_t bytes = size_t(rgba_bytes(width, height));
        if (bytes != 0) std::memcpy(pixels.get(), source.get(), bytes);
        if (boxed) {
            clean_pixels = std::move(pixels);
            pixels = std::move(boxed);
            has_box = 1;
        }
        return false;
    }
    boxed.reset();
    uint32_t seed = stroke_seed ? *stroke_seed : uint32_t(std::time(nullptr));
    paint_strokes_rgba(source.get(), pixels.get(), width, height, brush_size, stroke_length,
                       direction, seed);
    // the twice-smoothed, painted buffer is the result; the unsmoothed copy
    // is the image for Undo
    Pixels canvas = std::move(pixels);
    commit(std::move(canvas), width, height, std::move(source), width, height);
    return true;
}
