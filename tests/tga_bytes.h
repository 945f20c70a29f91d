// TGA files built byte by byte for the codec's regression and failure tests,
// and a way to read them through both the memory and the file entry points.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tga/alloc.h"
#include "tga/tga.h"

namespace tga_bytes {

// The 18 header bytes; 16-bit fields little-endian.
struct Header {
    uint8_t id_length = 0, cmap_type = 0, image_type = 2;
    uint16_t cmap_first = 0, cmap_length = 0;
    uint8_t cmap_bits = 0;
    uint16_t width = 1, height = 1;
    uint8_t depth = 24, descriptor = 0;

    std::vector<uint8_t> bytes() const {
        auto le = [](std::vector<uint8_t> &v, uint16_t x) {
            v.push_back(uint8_t(x & 0xFF));
            v.push_back(uint8_t(x >> 8));
        };
        std::vector<uint8_t> v{id_length, cmap_type, image_type};
        le(v, cmap_first);
        le(v, cmap_length);
        v.push_back(cmap_bits);
        le(v, 0);
        le(v, 0);
        le(v, width);
        le(v, height);
        v.push_back(depth);
        v.push_back(descriptor);
        return v;
    }
};

inline std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One read's outcome; pixels as RGBA bytes, bottom row first.
struct Read {
    bool ok = false;
    int width = -1, height = -1, error = TGA_ERR_NONE;
    std::vector<uint8_t> pixels;
};

inline Read read_memory(const std::vector<uint8_t> &file, unsigned format = TGA_RGBA32,
                        unsigned flags = 0) {
    Read r;
    int saved = tga_last_error;
    tga_last_error = TGA_ERR_NONE;
    unsigned char *img = tga_read_memory(file.data(), file.size(), &r.width, &r.height, format, flags);
    r.error = tga_last_error;
    if (img != nullptr) {
        r.ok = true;
        r.pixels.assign(img, img + size_t(r.width) * size_t(r.height) * format);
        tga_free(img);
    }
    if (r.error == TGA_ERR_NONE) tga_last_error = saved;
    return r;
}

// Fills freed heap blocks of about `bytes` with a pattern, so that a buffer
// the reader leaves partly unwritten shows the pattern instead of zeros.
inline void dirty_heap(size_t bytes) {
    std::vector<void *> blocks;
    for (int i = 0; i < 4; ++i) {
        void *p = std::malloc(bytes);
        if (p) std::memset(p, 0xA5, bytes);
        blocks.push_back(p);
    }
    for (void *p : blocks) std::free(p);
}

}  // namespace tga_bytes
