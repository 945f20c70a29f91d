// The loops of tga/tga_hidden.h: plain forms first, then those of each
// vector width (tga/tga_hidden_width.h), then the pick by level.
#include "tga/tga_hidden.h"

#include <algorithm>
#include <cstring>

#include "base/simd.h"
#include "tga/tga.h"
#include "tga/tga_options.h"

namespace {
// The finding of the last read of this thread.
thread_local TgaHiddenAlpha last_finding;
thread_local bool last_found = false;
thread_local TgaPremultipliedClaim last_claim;
thread_local bool claim_found = false;
}  // namespace

extern "C" int tga_hidden_alpha(TgaHiddenAlpha *info) {
    if (last_found && info) *info = last_finding;
    return last_found ? 1 : 0;
}

extern "C" int tga_premultiplied_claim(TgaPremultipliedClaim *info) {
    if (claim_found && info) *info = last_claim;
    return claim_found ? 1 : 0;
}

namespace tga_detail {

void set_hidden_finding(uint64_t below, uint64_t pixels, unsigned bits) {
    last_finding = TgaHiddenAlpha{below, pixels, bits};
    last_found = true;
}

void clear_hidden_finding() {
    last_found = false;
    claim_found = false;
}

void set_claim_finding(uint64_t above, uint64_t pixels) {
    last_claim = TgaPremultipliedClaim{above, pixels};
    claim_found = true;
}

namespace {

// The OR and AND of the fourth bytes of `done` pixels, gathered in `lanes`
// 4-byte lanes, and how many of them were 255.
void add_lanes(HiddenSeen &seen, const uint32_t *any, const uint32_t *all, unsigned lanes, size_t done,
               uint64_t opaque) {
    unsigned x = 0, y = 0xFF;
    for (unsigned k = 0; k < lanes; ++k) {
        x |= any[k] >> 24;
        y &= all[k] >> 24;
    }
    seen.any |= x;
    seen.all &= y;
    seen.seen += done;
    seen.below += done - opaque;
}

// set: how many of n pixels have their top bit set.
void add_bits(HiddenSeen &seen, size_t n, uint64_t set) {
    if (n == 0) return;
    if (set != 0) seen.any |= 0xFF;
    if (set != n) seen.all = 0;
    seen.seen += n;
    seen.below += n - set;
}

// ---- plain forms ----

namespace plain {

void bytes_4(const uint8_t *s, size_t n, HiddenSeen &seen) {
    for (size_t i = 0; i < n; ++i) seen.add(s[4 * i + 3], 1);
}

void gather(const uint8_t *s, uint8_t *d, size_t n, HiddenSeen &seen) {
    bytes_4(s, n, seen);
    for (size_t i = 0; i < n; ++i, s += 4, d += 4) {
        const uint8_t b = s[0], g = s[1], r = s[2];
        d[0] = r;
        d[1] = g;
        d[2] = b;
        d[3] = 255;
    }
}

void bits_16(const uint8_t *s, size_t n, HiddenSeen &seen) {
    uint64_t set = 0;
    for (size_t i = 0; i < n; ++i) set += s[2 * i + 1] >> 7;
    add_bits(seen, n, set);
}

void straight(const uint8_t *s, uint8_t *d, size_t n) {
    for (size_t i = 0; i < n; ++i, s += 4, d += 4) {
        const uint8_t b = s[0], g = s[1], r = s[2], a = s[3];
        d[0] = r;
        d[1] = g;
        d[2] = b;
        d[3] = a;
    }
}

uint64_t above(const uint8_t *p, size_t n) {
    uint64_t count = 0;
    for (size_t i = 0; i < n; ++i, p += 4) count += p[0] > p[3] || p[1] > p[3] || p[2] > p[3];
    return count;
}

}  // namespace plain

#if PIXQUILL_SIMD_X86
#define PIXQUILL_WIDTH w16
#define PIXQUILL_NARROWER plain
#include "tga/tga_hidden_width.h"
#endif

#if PIXQUILL_SIMD_WIDE
PIXQUILL_SIMD_W32_BEGIN
#define PIXQUILL_WIDTH w32
#define PIXQUILL_NARROWER w16
#include "tga/tga_hidden_width.h"
PIXQUILL_SIMD_W32_END
#endif

// The form of a loop for the level in use (the AVX-512 level runs the AVX2 forms).
#define TGA_HIDDEN_FORM(name) \
    simd::pick(vector_level(), plain::name, PIXQUILL_SIMD_16(w16::name), nullptr, PIXQUILL_SIMD_32(w32::name))

}  // namespace

void hidden_bytes_4(const uint8_t *s, size_t n, HiddenSeen &seen) { TGA_HIDDEN_FORM(bytes_4)(s, n, seen); }

void hidden_bits_16(const uint8_t *s, size_t n, HiddenSeen &seen) { TGA_HIDDEN_FORM(bits_16)(s, n, seen); }

void bgrx_to_rgba_gather(const uint8_t *s, uint8_t *d, size_t n, HiddenSeen &seen) {
    TGA_HIDDEN_FORM(gather)(s, d, n, seen);
}

void bgra_straight_to_rgba(const uint8_t *s, uint8_t *d, size_t n) { TGA_HIDDEN_FORM(straight)(s, d, n); }

uint64_t colours_above_alpha(const uint8_t *p, size_t n) { return TGA_HIDDEN_FORM(above)(p, n); }

}  // namespace tga_detail
