// What a TGA header may declare.
#include "tga/tga_header.h"

#include <cstdint>
#include <cstdio>

#include "tga/tga.h"

namespace {

// Low byte first whatever the host's byte order: the bytes 0x40, 0x01 give 320.
unsigned le16(const unsigned char *p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }

bool known_type(unsigned t) { return t == 1 || t == 2 || t == 3 || t == 9 || t == 10 || t == 11; }

}  // namespace

extern "C" {

const char *tga_type_kind(unsigned image_type) {
    switch (image_type) {
    case 0: return "no image data";
    case 1: case 9: return "colour-mapped";
    case 2: case 10: return "true-colour";
    case 3: case 11: return "grey";
    }
    return "unknown";
}

int tga_depth_allowed(unsigned image_type, unsigned depth) {
    switch (image_type) {
    case 1: case 9: return depth == 8 || depth == 16;
    case 2: case 10: return depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    case 3: case 11: return depth == 1 || depth == 8 || depth == 16;
    }
    return 0;
}

// These texts repeat the sets in tga_depth_allowed by hand and end up in the depth message below,
// so a depth added to one must be added to the other.
const char *tga_type_depths(unsigned image_type) {
    switch (image_type) {
    case 1: case 9: return "8 or 16";
    case 2: case 10: return "8, 15, 16, 24 or 32";
    case 3: case 11: return "1, 8 or 16";
    }
    return "none";
}

int tga_header_problem(const unsigned char *h, char *detail, size_t detail_size) {
    // Emptied before the first return, so the caller can read detail as a string after any result;
    // a null buffer or a size of 0 is left alone.
    if (detail && detail_size) detail[0] = '\0';
    const unsigned map_type = h[1], type = h[2], entry_size = h[7], depth = h[16];
    // The product is 0 exactly when width or height is 0, since 65535 x 65535 cannot overflow 64
    // bits.
    if (uint64_t(le16(h + 12)) * le16(h + 14) == 0) return TGA_ERR_ZERO_SIZE;
    if (type == 0) return TGA_ERR_NO_DATA;
    // Any nonzero map type counts as a map, and its entry size is checked even for true-colour
    // types: type 2 with 8-bit entries is refused here.
    if (map_type != 0) {
        if (type == 3 || type == 11) return TGA_ERR_GRAY_COLORMAP;
        if (entry_size != 15 && entry_size != 16 && entry_size != 24 && entry_size != 32)
            return TGA_ERR_COLORMAP_SIZE;
    }
    if (!known_type(type)) return TGA_ERR_IMAGE_TYPE;
    if (map_type == 0 && (type == 1 || type == 9)) {
        if (detail && detail_size)
            std::snprintf(detail, detail_size, "image type %u is colour-mapped, but the colour map type is 0", type);
        return TGA_ERR_NO_COLORMAP;
    }
    // The type is one of the six known ones by now, so the message never says "none".
    if (!tga_depth_allowed(type, depth)) {
        if (detail && detail_size)
            std::snprintf(detail, detail_size, "pixel depth %u for image type %u (%s): it takes %s bits", depth, type,
                          tga_type_kind(type), tga_type_depths(type));
        return TGA_ERR_DEPTH;
    }
    return TGA_ERR_NONE;
}

}  // extern "C"
