// The stroke painter on raw RGBA buffers: its random source, its pass plan
// and the pixels of one line of a stroke.
#pragma once

#include <cstdint>

#include "ops/kernel_options.h"

// The painter's random source: a 32-bit linear congruential generator whose
// draws are 15-bit numbers, 0 to 32767.
struct StrokeRandom {
    uint32_t state;
    explicit StrokeRandom(uint32_t seed) : state(seed) {}
    int next() {
        state = state * 214013u + 2531011u;
        return int((state >> 16) & 0x7FFF);
    }
};

// Where the passes stand: the number of strokes of the current pass and the
// half-length of their lines. A painting starts from stroke_plan_start and
// calls advance after each pass.
struct StrokePlan {
    uint64_t strokes;
    int64_t half;
    void advance() {
        if (half > 1) --half;
        strokes /= 2;
    }
};

// The first pass of a painting of a w x h image: (w x h) / (stroke_length x
// brush_size) strokes of half-length stroke_length. Both parameters >= 1.
StrokePlan stroke_plan_start(uint32_t w, uint32_t h, int brush_size, int stroke_length);

// Sideways offset of line t of a stroke: 0, -1, +1, -2, +2, ...
inline int64_t stroke_line_offset(int64_t t) { return t == 0 ? 0 : (t % 2 ? -(t + 1) / 2 : t / 2); }

// The covered positions of line t of a stroke centred at (x, y) with
// half-length half, in direction code direction (0..3), clipped to a w x h
// image: pixel (x0 + k * dx, y0 + k * dy) for k = 0 .. count - 1. count is 0
// when the line misses the image or the code is outside 0..3.
struct StrokeSpan {
    int64_t x0, y0, dx, dy, count;
};
StrokeSpan stroke_line_span(uint32_t w, uint32_t h, int64_t x, int64_t y, int64_t t, int64_t half,
                            int direction);

// Paints the strokes of a whole painting onto canvas (w x h RGBA, rows top
// first), taking every stroke's colour, alpha included, from the pixel at
// its centre in source (same size; never written). The random source is
// seeded with seed. A direction outside 0..3 paints nothing. The caller owns
// both buffers; brush_size and stroke_length are >= 1. The canvas is painted
// in row bands on the options' threads, each band laying the strokes that cross it in
// drawing order, so the bytes are the same for any thread count. Returns
// false, with the canvas untouched, when its few working buffers cannot be
// allocated. Touches no memory when w or h is 0.
bool paint_strokes_rgba(const unsigned char *source, unsigned char *canvas, uint32_t w,
                        uint32_t h, int brush_size, int stroke_length, int direction,
                        uint32_t seed, const KernelOptions &options);
