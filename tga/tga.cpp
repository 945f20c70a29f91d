// The codec's warning words, tga_new_image, and the pixel
// conversions that the reader and the writers share.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tga/tga_internal.h"
#include "base/alloc.h"

using tga_detail::fail;

extern "C" {
PIXQUILL_THREAD_LOCAL int tga_last_warning = TGA_WARN_NONE;

int tga_warning_code(void) { return tga_last_warning; }

const char *tga_warning_message(int code) {
    if (code == TGA_WARN_NONE) return "no warning";
    if (code == TGA_WARN_TRUNCATED) return "the file ends early; the missing pixels were filled";
    if (code == TGA_WARN_HIDDEN_ALPHA) return "the header leaves a channel unread that varies; read as opaque";
    if (code == TGA_WARN_NOT_PREMULTIPLIED)
        return "the file says its colours are premultiplied, but some are above their alpha; read as straight alpha";
    return "unknown warning";
}

unsigned char *tga_new_image(unsigned width, unsigned height, unsigned format) {
    if (format != TGA_RGB24 && format != TGA_RGBA32) return fail(TGA_ERR_FORMAT_ARG);
    // width x height alone may reach 2^64 (2^32 x 2^32), so check before multiplying
    if (height != 0 && uint64_t(width) > SIZE_MAX / format / height) return fail(TGA_ERR_NO_MEMORY);
    const uint64_t bytes = uint64_t(width) * height * format;
    auto *image = static_cast<unsigned char *>(buffer_alloc(size_t(bytes)));
    if (!image) return fail(TGA_ERR_NO_MEMORY);
    return image;
}

static bool host_is_little_endian() {
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

uint16_t tga_le16(uint16_t v) {
    return host_is_little_endian() ? v : uint16_t((v >> 8) | (v << 8));
}

uint32_t tga_le32(uint32_t v) {
    if (host_is_little_endian()) return v;
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Swapping bytes is its own inverse, so one function serves both directions.
uint32_t tga_to_le32(uint32_t v) { return tga_le32(v); }

// A 5-bit field widened to 8 bits: trunc(v * 8.2258f).
static unsigned widen5(uint32_t v) {
    // The product is cut, not rounded: 16 gives 131 (131.61) and 31 gives 254 (254.9998), so the
    // widest field stays just below 255.
    const float k5 = 8.2258f;
    return unsigned(double(v & 31u) * double(k5));
}

// Unpacks one stored pixel, multiplies its colours by its alpha through the table and packs the
// result with red in the low byte. For example, 0x80C80000 at 32 bits with alpha bits has red 200
// and alpha 128; 200 * 128 / 255 is cut to 100, giving 0x80000064 as RGBA.
uint32_t tga_decode_color(uint32_t value, unsigned bits, unsigned alpha_bits, unsigned format,
                          int grey) {
    unsigned r, g, b, a = 255;
    // Depths round up to whole bytes, so 15 bits take the two-byte path.
    const unsigned bytes = bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 24 ? 3 : 4;
    if (bytes == 1) {
        r = g = b = value & 0xFFu;
    } else if (bytes == 2 && grey) {
        // grey level in the low byte, alpha in the high one
        r = g = b = value & 0xFFu;
        if (alpha_bits != 0) a = (value >> 8) & 0xFFu;
    } else if (bytes == 2) {
        // 15 and 16 bits alike: 5-5-5, the top bit ignored
        r = widen5(value >> 10);
        g = widen5(value >> 5);
        b = widen5(value);
    } else {
        r = (value >> 16) & 0xFFu;
        g = (value >> 8) & 0xFFu;
        b = value & 0xFFu;
        // With no alpha bits declared the fourth byte is ignored and the pixel stays opaque.
        if (bytes == 4 && alpha_bits != 0) a = value >> 24;
    }
    const uint8_t *pm = tga_detail::premultiply_table() + a * 256;
    r = pm[r];
    g = pm[g];
    b = pm[b];
    // Cleared only after the multiplication, so a 24-bit result still has its colours darkened by
    // the alpha.
    if (format == TGA_RGB24) a = 0;
    return r | (g << 8) | (b << 16) | (uint32_t(a) << 24);
}

// Works in place and leaves alpha as it is, so a second call darkens again: 200 at alpha 128
// becomes 100, then 50.
void tga_premultiply(unsigned char *rgba, size_t count) {
    const uint8_t *pm = tga_detail::premultiply_table();
    for (size_t i = 0; i < count; ++i, rgba += 4) {
        const unsigned a = rgba[3];
        if (a == 255) continue;  // as the reader: opaque colours stay
        const uint8_t *t = pm + a * 256;
        rgba[0] = t[rgba[0]];
        rgba[1] = t[rgba[1]];
        rgba[2] = t[rgba[2]];
    }
}

void tga_unpremultiply(unsigned char *rgba, size_t count) {
    const uint8_t *un = tga_detail::unpremultiply_table();
    const bool opaque_stays = tga_detail::opaque_is_identity();
    for (size_t i = 0; i < count; ++i, rgba += 4) {
        const unsigned a = rgba[3];
        // Skipped only if the table would leave every opaque pixel unchanged; the result is then
        // the same either way.
        if (a == 255 && opaque_stays) continue;
        const uint8_t *t = un + a * 256;
        rgba[0] = t[rgba[0]];
        rgba[1] = t[rgba[1]];
        rgba[2] = t[rgba[2]];
        // The alpha map follows the 256 colour rows, hence the offset 65536.
        rgba[3] = un[65536 + a];
    }
}
}  // extern "C"

namespace tga_detail {

namespace {
struct Tables {
    uint8_t premultiply[256 * 256];
    uint8_t unpremultiply[256 * 256 + 256];
    bool opaque_identity = true;
    Tables() {
        for (int a = 0; a < 256; ++a) {
            for (int c = 0; c < 256; ++c) {
                const double p = (double(c) / 255) * (double(a) / 255) * 255;
                premultiply[a * 256 + c] = uint8_t(p);
            }
        }
        // The writers' rule: of the straight colours that premultiply to c
        // under alpha a, the middle one (rounding down), so that the file
        // reads back as c and the first save is off by at most half of that
        // run. Alpha 0 and 255 leave c as it is; a colour above every value
        // that a premultiplies to (above its alpha) becomes 255. The
        // premultiplication rises with the colour, so the colours of one
        // value are one run.
        for (int a = 0; a < 256; ++a) {
            uint8_t *un = unpremultiply + a * 256;
            const uint8_t *pm = premultiply + a * 256;
            for (int c = 0; c < 256; ++c) un[c] = a == 0 || a == 255 ? uint8_t(c) : 255;
            if (a != 0 && a != 255) {
                for (int s = 0; s < 256;) {
                    int e = s;
                    while (e + 1 < 256 && pm[e + 1] == pm[s]) ++e;
                    un[pm[s]] = uint8_t((s + e) / 2);
                    s = e + 1;
                }
            }
            unpremultiply[65536 + a] = uint8_t(a);
        }
        for (int c = 0; c < 256; ++c) opaque_identity = opaque_identity && unpremultiply[255 * 256 + c] == c;
        opaque_identity = opaque_identity && unpremultiply[65536 + 255] == 255;
    }
};

const Tables &tables() {
    // Built on first use, once even when threads race for it, and it lives until the program ends,
    // so the pointers handed out below stay valid.
    static const Tables t;
    return t;
}
}  // namespace

const uint8_t *premultiply_table() { return tables().premultiply; }
const uint8_t *unpremultiply_table() { return tables().unpremultiply; }
bool opaque_is_identity() { return tables().opaque_identity; }

}  // namespace tga_detail
