// The loops of tga/tga_hidden.h for one vector width, included by
// tga/tga_hidden.cpp once per width inside that width's target region (see
// base/simd.h), as tga/tga_kernels_width.h is: V is the width's pixel
// operations and `narrower` the namespace of the forms that take the rest.
// No include guard; PIXQUILL_WIDTH and PIXQUILL_NARROWER are undefined again
// at the end.

namespace PIXQUILL_WIDTH {
typedef simd::PIXQUILL_WIDTH::P V;
namespace narrower = PIXQUILL_NARROWER;

// The fourth bytes of the whole vectors of the n pixels at s into seen
// (with Convert also bgrx_to_rgba's opaque pixels into d, which may be s);
// returns the pixels done.
template <bool Convert>
inline size_t fourth_bytes(const uint8_t *s, uint8_t *d, size_t n, HiddenSeen &seen) {
    const V::T colour = V::set1_32(0x00FFFFFF), ones = V::set1_32(-1), alpha = V::set1_32(int(0xFF000000u));
    // (a lane counts its opaque pixels down from 0: at most 2^32 - 1 of them)
    const size_t whole = std::min<size_t>(n, size_t(UINT32_MAX) * V::pixels) / V::pixels * V::pixels;
    V::T any = V::zero(), all = ones, opaque = V::zero();
    for (size_t i = 0; i < whole; i += V::pixels) {
        const V::T v = V::load(s + 4 * i);
        any = V::or_(any, v);
        all = V::and_(all, v);
        opaque = V::sub_32(opaque, V::cmpeq_32(V::or_(v, colour), ones));
        if (Convert) V::store(d + 4 * i, V::or_(V::swap_rb(v), alpha));
    }
    if (whole != 0) {
        uint32_t a[V::pixels], b[V::pixels], c[V::pixels];
        V::store(a, any);
        V::store(b, all);
        V::store(c, opaque);
        uint64_t count = 0;
        for (unsigned k = 0; k < V::pixels; ++k) count += c[k];
        add_lanes(seen, a, b, V::pixels, whole, count);
    }
    return whole;
}

inline void bytes_4(const uint8_t *s, size_t n, HiddenSeen &seen) {
    const size_t i = fourth_bytes<false>(s, nullptr, n, seen);
    narrower::bytes_4(s + 4 * i, n - i, seen);
}

inline void gather(const uint8_t *s, uint8_t *d, size_t n, HiddenSeen &seen) {
    const size_t i = fourth_bytes<true>(s, d, n, seen);
    narrower::gather(s + 4 * i, d + 4 * i, n - i, seen);
}

// The top bits of 2-byte pixels: the top bits of their odd bytes.
inline void bits_16(const uint8_t *s, size_t n, HiddenSeen &seen) {
    const uint32_t odd = 0xAAAAAAAAu & V::all_bytes;
    uint64_t set = 0;
    size_t i = 0;
    for (; i + V::bytes / 2 <= n; i += V::bytes / 2)
        set += unsigned(__builtin_popcount(V::bytes_mask(V::load(s + 2 * i)) & odd));
    add_bits(seen, i, set);
    narrower::bits_16(s + 2 * i, n - i, seen);
}

inline void straight(const uint8_t *s, uint8_t *d, size_t n) {
    size_t i = 0;
    for (; i + V::pixels <= n; i += V::pixels) V::store(d + 4 * i, V::swap_rb(V::load(s + 4 * i)));
    narrower::straight(s + 4 * i, d + 4 * i, n - i);
}

// Pixels whose colour is above their alpha: alpha less colour in 16-bit
// words is negative there, and its sign survives the signed pack to bytes
// (the pack's order of pixels does not matter to a count).
inline uint64_t above(const uint8_t *p, size_t n) {
    const V::T zero = V::zero();
    uint64_t count = 0;
    size_t i = 0;
    for (; i + V::pixels <= n; i += V::pixels) {
        const V::T v = V::load(p + 4 * i);
        const V::T lo = V::unpacklo_8(v, zero), hi = V::unpackhi_8(v, zero);
        const V::T d = V::packs_16(V::sub_16(V::alpha_words(lo), lo), V::sub_16(V::alpha_words(hi), hi));
        uint32_t m = V::bytes_mask(d);
        m = (m | m >> 1 | m >> 2 | m >> 3) & 0x11111111u;  // one bit a pixel
        count += unsigned(__builtin_popcount(m));
    }
    return count + narrower::above(p + 4 * i, n - i);
}

}  // namespace PIXQUILL_WIDTH

#undef PIXQUILL_WIDTH
#undef PIXQUILL_NARROWER
