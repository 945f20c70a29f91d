// Small helpers shared by the tests: images made in code and views of the
// model's buffers.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "ops/image_model.h"

// A reproducible random RGBA image of w x h pixels.
inline std::vector<uint8_t> random_rgba(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> img(size_t(w) * h * 4);
    for (auto &b : img) b = uint8_t(gen());
    return img;
}

// Whether a selection box is drawn into the model's current image.
inline bool box_drawn(const ImageModel &m) { return m.selection().kind == Selection::Kind::kBox; }

// The current image of the model as a vector.
inline std::vector<uint8_t> pixels_of(const ImageModel &m) {
    const uint8_t *p = m.pixels();
    return std::vector<uint8_t>(p, p + size_t(m.width()) * m.height() * 4);
}

// The previous (Undo) image of the model as a vector.
inline std::vector<uint8_t> prev_pixels_of(const ImageModel &m) {
    const uint8_t *p = m.previous_pixels();
    return std::vector<uint8_t>(p, p + size_t(m.prev_width()) * m.prev_height() * 4);
}
