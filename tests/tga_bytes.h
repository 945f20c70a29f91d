// TGA files built byte by byte for the tests, and a way to read them through
// the memory entry point.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "tga/tga.h"

using Bytes = std::vector<uint8_t>;

// The fields of a TGA header, with the values of a plain 24-bit image.
struct TgaHeader {
    uint8_t id_length = 0, map_type = 0, image_type = 2;
    uint16_t first_entry = 0, map_length = 0;
    uint8_t entry_size = 0;
    uint16_t width = 1, height = 1;
    uint8_t depth = 24, descriptor = 0;
};

// v as two bytes, little-endian.
inline void push16(Bytes &b, unsigned v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// The 18 header bytes + image ID + colour map bytes + pixel data.
inline Bytes tga_file(const TgaHeader &h, const Bytes &map = {}, const Bytes &data = {},
                      const Bytes &id = {}) {
    Bytes b{h.id_length, h.map_type, h.image_type};
    push16(b, h.first_entry);
    push16(b, h.map_length);
    b.push_back(h.entry_size);
    push16(b, 0);
    push16(b, 0);
    push16(b, h.width);
    push16(b, h.height);
    b.push_back(h.depth);
    b.push_back(h.descriptor);
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), map.begin(), map.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// An uncompressed 32-bit file (type 2, 8 alpha bits, bottom-left origin) of
// a top-first RGBA image of w x h pixels.
inline Bytes tga32_file(const Bytes &rgba, uint32_t w, uint32_t h) {
    TgaHeader hd;
    hd.width = uint16_t(w);
    hd.height = uint16_t(h);
    hd.depth = 32;
    hd.descriptor = 8;
    Bytes data;
    data.reserve(size_t(w) * h * 4);
    for (uint32_t y = h; y-- > 0;)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t *p = &rgba[(size_t(y) * w + x) * 4];
            data.insert(data.end(), {p[2], p[1], p[0], p[3]});
        }
    return tga_file(hd, {}, data);
}

// What a test sets of a TGA 2.0 extension area; every other field is 0.
struct TgaExtensionFields {
    std::string author, software;
    unsigned software_version = 0;
    char software_letter = ' ';
    unsigned attributes_type = 0;
    unsigned size = 495;  // the size field as written
    uint32_t key_color = 0;
    unsigned aspect_num = 0, aspect_den = 0, gamma_num = 0, gamma_den = 0;
    Bytes stamp;  // a postage stamp (its two size bytes, then its pixels); empty: none
};

// file, then (when ext is given) a postage stamp and an extension area, then
// the TGA 2.0 footer pointing at them.
inline Bytes with_tga2_footer(Bytes file, const TgaExtensionFields *ext = nullptr,
                              uint32_t developer_offset = 0) {
    auto push32 = [](Bytes &b, uint32_t v) {
        push16(b, v & 0xFFFF);
        push16(b, v >> 16);
    };
    auto field = [](Bytes &b, const std::string &text, size_t n) {
        for (size_t i = 0; i < n; ++i) b.push_back(i < text.size() && i + 1 < n ? uint8_t(text[i]) : 0);
    };
    uint32_t ext_at = 0;
    if (ext) {
        uint32_t stamp_at = 0;
        if (!ext->stamp.empty()) {
            stamp_at = uint32_t(file.size());
            file.insert(file.end(), ext->stamp.begin(), ext->stamp.end());
        }
        ext_at = uint32_t(file.size());
        push16(file, ext->size);
        field(file, ext->author, 41);
        field(file, "", 324);             // comments
        for (int i = 0; i < 6; ++i) push16(file, 0);  // date and time
        field(file, "", 41);              // job name
        for (int i = 0; i < 3; ++i) push16(file, 0);  // job time
        field(file, ext->software, 41);
        push16(file, ext->software_version);
        file.push_back(uint8_t(ext->software_letter));
        push32(file, ext->key_color);
        push16(file, ext->aspect_num);
        push16(file, ext->aspect_den);
        push16(file, ext->gamma_num);
        push16(file, ext->gamma_den);
        push32(file, 0);  // colour correction table
        push32(file, stamp_at);
        push32(file, 0);  // scan line table
        file.push_back(uint8_t(ext->attributes_type));
    }
    push32(file, ext_at);
    push32(file, developer_offset);
    const char signature[] = "TRUEVISION-XFILE.";
    file.insert(file.end(), signature, signature + sizeof signature);  // with its NUL
    return file;
}

namespace tga_bytes {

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
        buffer_free(img);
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
