// The stroke painter's rules shared by its parts: its random source and its
// pass plan.
#pragma once

#include <cstdint>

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
