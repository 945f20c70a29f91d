// The reader's pixel converters: from the stored bytes of each pixel kind to
// the bytes of the output format, one pixel or (for the common kinds) a
// whole span into RGBA at once.
#ifndef PIXQUILL_TGA_READ_CONVERT_H
#define PIXQUILL_TGA_READ_CONVERT_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstring>

#include "tga/tga_hidden.h"
#include "tga/tga_internal.h"
#include "tga/tga_kernels.h"

namespace tga_reader {

// Writes the format's bytes of an output value.
template <unsigned F>
inline void put_value(uint8_t *d, uint32_t v) {
    d[0] = uint8_t(v);
    d[1] = uint8_t(v >> 8);
    d[2] = uint8_t(v >> 16);
    if (F == 4) d[3] = uint8_t(v >> 24);
}

// Pixel converters: put<F>(stored bytes, destination) writes one pixel;
// those with row4 also convert n pixels into RGBA at once (row4 may work in
// place: s at d + (4 - bpp) * m for any m >= n).
struct Bgr24 {
    static constexpr unsigned bpp = 3;
    static constexpr bool has_row4 = true;
    template <unsigned F>
    void put(const uint8_t *s, uint8_t *d) const {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        if (F == 4) d[3] = 255;
    }
    void row4(const uint8_t *s, uint8_t *d, size_t n) const { tga_detail::bgr_to_rgba(s, d, n); }
};

// 32 bits whose descriptor declares no alpha bits: opaque, the fourth byte
// skipped.
struct Bgrx32 : Bgr24 {
    static constexpr unsigned bpp = 4;
    void row4(const uint8_t *s, uint8_t *d, size_t n) const { tga_detail::bgrx_to_rgba(s, d, n); }
};

struct Bgra32 {
    static constexpr unsigned bpp = 4;
    static constexpr bool has_row4 = true;
    const uint8_t *premultiply;
    void row4(const uint8_t *s, uint8_t *d, size_t n) const { tga_detail::bgra_to_rgba(s, d, n); }
    template <unsigned F>
    void put(const uint8_t *s, uint8_t *d) const {
        const unsigned a = s[3];
        if (a == 255) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        } else {
            const uint8_t *t = premultiply + a * 256;
            d[0] = t[s[2]];
            d[1] = t[s[1]];
            d[2] = t[s[0]];
        }
        if (F == 4) d[3] = uint8_t(a);
    }
};

// 32 bits whose colours are stored premultiplied already (or are
// premultiplied after the read): taken as they stand, alpha kept.
struct Bgra32Straight {
    static constexpr unsigned bpp = 4;
    static constexpr bool has_row4 = true;
    void row4(const uint8_t *s, uint8_t *d, size_t n) const { tga_detail::bgra_straight_to_rgba(s, d, n); }
    template <unsigned F>
    void put(const uint8_t *s, uint8_t *d) const {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        if (F == 4) d[3] = s[3];
    }
};

// What the decoder gathers of the channel the header leaves unread, from
// the stored pixels it places (none: kind NONE).
struct Scan {
    enum Kind { NONE, BYTES_4, BITS_16, INDEX } kind = NONE;
    // INDEX: the channel's value of each colour map entry; a stored value
    // outside the map (read as black) counts as 255.
    const uint8_t *entry = nullptr;
    uint32_t first_entry = 0, map_length = 0;
    unsigned bpp = 0;

    unsigned index_value(const uint8_t *s) const {
        uint32_t v = 0;
        for (unsigned k = 0; k < bpp && k < 4; ++k) v |= uint32_t(s[k]) << (8 * k);
        return v >= first_entry && v - first_entry < map_length ? entry[v - first_entry] : 255u;
    }
    // n stored pixels at s.
    void pixels(const uint8_t *s, size_t n, tga_detail::HiddenSeen &seen) const {
        switch (kind) {
        case BYTES_4: return tga_detail::hidden_bytes_4(s, n, seen);
        case BITS_16: return tga_detail::hidden_bits_16(s, n, seen);
        case INDEX:
            for (size_t i = 0; i < n; ++i, s += bpp) seen.add(index_value(s), 1);
            return;
        case NONE: return;
        }
    }
    // The one stored pixel at s placed n times (a run).
    void run(const uint8_t *s, size_t n, tga_detail::HiddenSeen &seen) const {
        switch (kind) {
        case BYTES_4: return seen.add(s[3], n);
        case BITS_16: return seen.add(s[1] & 0x80u ? 255u : 0u, n);
        case INDEX: return seen.add(index_value(s), n);
        case NONE: return;
        }
    }
};

// Pixels of one or two bytes: every stored value looked up in a table of
// output values (colour map and conversion folded in).
struct Lut8 {
    static constexpr unsigned bpp = 1;
    static constexpr bool has_row4 = true;
    const uint32_t *lut;
    bool grey;  // lut[v] is v, v, v, 255
    template <unsigned F>
    void put(const uint8_t *s, uint8_t *d) const { put_value<F>(d, lut[s[0]]); }
    void row4(const uint8_t *s, uint8_t *d, size_t n) const {
        grey ? tga_detail::grey_to_rgba(s, d, n) : tga_detail::index_to_rgba(s, d, n, lut);
    }
};

struct Lut16 {
    static constexpr unsigned bpp = 2;
    static constexpr bool has_row4 = false;
    const uint32_t *lut;
    template <unsigned F>
    void put(const uint8_t *s, uint8_t *d) const {
        put_value<F>(d, lut[unsigned(s[0]) | unsigned(s[1]) << 8]);
    }
};

// Everything else: pixels of 3 or more bytes through a colour map, and depths
// above 32 bits (the bytes after the fourth are dropped).
struct Generic {
    static constexpr bool has_row4 = false;
    unsigned bpp;
    const uint32_t *palette;  // converted entries, or null without a map
    uint32_t first_entry, map_length, black;
    unsigned bits, alpha_bits, format;
    int grey;
    template <unsigned F>
    void put(const uint8_t *s, uint8_t *d) const {
        uint32_t v = 0;
        for (unsigned k = 0; k < bpp && k < 4; ++k) v |= uint32_t(s[k]) << (8 * k);
        uint32_t out;
        if (palette) {
            out = v >= first_entry && v - first_entry < map_length ? palette[v - first_entry]
                                                                     : black;
        } else {
            out = tga_decode_color(v, bits, alpha_bits, format, grey);
        }
        put_value<F>(d, out);
    }
};

// Fills count pixels at d with the F bytes at px.
template <unsigned F>
void fill_pixels(uint8_t *d, size_t count, const uint8_t *px) {
    if (count == 0) return;
    bool same = true;
    for (unsigned k = 1; k < F; ++k) same = same && px[k] == px[0];
    if (same) {
        std::memset(d, px[0], count * F);
        return;
    }
    if (count < 16) {
        for (size_t i = 0; i < count; ++i, d += F) std::memcpy(d, px, F);
        return;
    }
    // doubling copies: the filled prefix is copied onto what follows it
    std::memcpy(d, px, F);
    size_t done = 1;
    while (done < count) {
        const size_t k = std::min(done, count - done);
        std::memcpy(d + done * F, d, k * F);
        done += k;
    }
}

}  // namespace tga_reader

#endif
