// The channel that a header leaves unread (the fourth byte of 32-bit pixels
// under 0 alpha bits, the top bit of 16-bit ones): what it holds, gathered
// from the stored bytes while the reader has them in hand. Also the swizzle
// of 32-bit pixels whose colours are stored premultiplied already, and the
// count of pixels whose colour is above their alpha. Each loop
// has a plain form and vector forms (SSE2, AVX2) picked by vector_level();
// every form gives the same result.
#ifndef PIXQUILL_TGA_HIDDEN_H
#define PIXQUILL_TGA_HIDDEN_H

#include <stddef.h>
#include <stdint.h>

namespace tga_detail {

// The values of the channel over the pixels seen. A top bit counts as 255
// when set and 0 when clear.
struct HiddenSeen {
    unsigned any = 0;      // OR of the values
    unsigned all = 0xFF;   // AND of the values
    uint64_t seen = 0;     // pixels looked at
    uint64_t below = 0;    // of them, those whose value is below 255

    // n pixels of value v.
    void add(unsigned v, uint64_t n) {
        if (n == 0) return;
        any |= v;
        all &= v;
        seen += n;
        if (v != 255) below += n;
    }
    void merge(const HiddenSeen &o) {
        if (o.seen == 0) return;
        any |= o.any;
        all &= o.all;
        seen += o.seen;
        below += o.below;
    }
    // Not the same in every pixel seen.
    bool varies() const { return seen != 0 && any != all; }
};

// The fourth bytes of n stored 4-byte pixels at s.
void hidden_bytes_4(const uint8_t *s, size_t n, HiddenSeen &seen);
// The top bits of n stored little-endian 2-byte pixels at s.
void hidden_bits_16(const uint8_t *s, size_t n, HiddenSeen &seen);
// bgrx_to_rgba (tga/tga_kernels.h: opaque, d may be s) and hidden_bytes_4
// in one pass over the stored bytes.
void bgrx_to_rgba_gather(const uint8_t *s, uint8_t *d, size_t n, HiddenSeen &seen);

// n stored blue, green, red, alpha pixels at s into red, green, blue, alpha
// at d (d may be s), the colours taken as they stand (stored premultiplied).
void bgra_straight_to_rgba(const uint8_t *s, uint8_t *d, size_t n);

// How many of n RGBA pixels at p have a colour above their alpha, which no
// premultiplied pixel has.
uint64_t colours_above_alpha(const uint8_t *p, size_t n);

// What tga_premultiplied_claim reports: set by a read of a file that says its
// colours are premultiplied and has `above` pixels whose colour is above
// their alpha, cleared by every read when it starts (with the hidden finding).
void set_claim_finding(uint64_t above, uint64_t pixels);

// What tga_hidden_alpha reports: set by a read that found a varying channel
// the header's rule drops, cleared by every read when it starts.
void set_hidden_finding(uint64_t below, uint64_t pixels, unsigned bits);
void clear_hidden_finding();

}  // namespace tga_detail

#endif
