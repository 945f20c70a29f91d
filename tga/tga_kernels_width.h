// The codec's pixel loops for one vector width, included by
// tga/tga_kernels.cpp once per width inside that width's target region (see
// base/simd.h). In here V is the width's pixel operations (V::pixels 4-byte
// pixels a vector) and `narrower` the namespace of the next narrower forms,
// which take the rest of a row. No include guard: each inclusion defines
// these in a namespace of its own. A kernel added here (a test over decoded
// bytes, say) exists for every width at once; tga_kernels.cpp picks it.
//
// Before each inclusion: PIXQUILL_WIDTH names the width's namespace of
// base/simd.h (w16, w32, w64), PIXQUILL_NARROWER the namespace of the forms
// that take the rest; both are undefined again at the end.

namespace PIXQUILL_WIDTH {
typedef simd::PIXQUILL_WIDTH::P V;
namespace narrower = PIXQUILL_NARROWER;

// True when every pixel of v has alpha 255.
inline bool opaque(V::T v) {
    return V::bytes_mask(V::cmpeq_8(V::or_(v, V::set1_32(0x00FFFFFF)), V::set1_8(-1))) == V::all_bytes;
}

// Premultiplies the colour words of the 16-bit lanes (alpha in every fourth
// lane); need gets the lanes whose product is a nonzero multiple of 255
// under an alpha below 255.
inline V::T premultiply_words(V::T v, V::T &need) {
    const V::T zero = V::zero();
    const V::T colours = V::set1_64(0x0000FFFFFFFFFFFFll);
    const V::T a = V::alpha_words(v);
    const V::T x = V::mullo_16(v, a);
    const V::T q = V::srli_16<8>(V::add_16(V::add_16(x, V::set1_16(1)), V::srli_16<8>(x)));
    const V::T multiple = V::cmpeq_16(V::sub_16(V::slli_16<8>(q), q), x);
    const V::T trivial = V::or_(V::cmpeq_16(x, zero), V::cmpeq_16(a, V::set1_16(255)));
    need = V::and_(V::andnot(trivial, multiple), colours);
    return V::or_(V::and_(q, colours), V::andnot(colours, v));
}

// V::pixels stored pixels (BGRA) into premultiplied RGBA; mask gets the
// pixels the table must redo. Only the first `valid` pixels count (in the
// opaque test and the mask); the others get some bytes. (Within each 128-bit
// lane lo holds its pixels 0 and 1, hi 2 and 3, and the packs put them back
// in order.)
inline V::T bgra_vector(V::T v, unsigned &mask, unsigned valid = V::pixels) {
    const uint32_t lanes = valid >= V::pixels ? V::all_bytes : (1u << (4 * valid)) - 1;
    const uint32_t opaque_lanes = V::bytes_mask(V::cmpeq_8(V::or_(v, V::set1_32(0x00FFFFFF)), V::set1_8(-1)));
    if ((opaque_lanes & lanes) == lanes) {
        mask = 0;
        return V::swap_rb(v);
    }
    const V::T zero = V::zero();
    V::T need_lo, need_hi;
    const V::T lo = premultiply_words(V::unpacklo_8(v, zero), need_lo);
    const V::T hi = premultiply_words(V::unpackhi_8(v, zero), need_hi);
    const V::T need = V::packs_16(need_lo, need_hi);
    mask = ~V::words32_mask(V::cmpeq_32(need, zero)) & ((1u << valid) - 1);
    return V::swap_rb(V::packus_16(lo, hi));
}

// The block loop of bgra and rgba_file, over the pixels from 0 while V::pixels
// of them are left; returns how far it went. Each block of up to 256 pixels
// goes through step in vectors (step(src, dst) stores V::pixels converted
// pixels at dst and gives the mask of those that table, 256 bytes an alpha,
// must redo); the pixels of the masks are listed without a branch and looked
// up after the block, colours swapped between the two orders. In place, the
// block's old bytes are kept for the table.
template <class Step>
size_t listed_blocks(const uint8_t *s, uint8_t *d, size_t n, const uint8_t *table, Step step) {
    uint8_t copy[256 * 4];
    uint8_t list[256 + 8];
    size_t i = 0;
    while (i + V::pixels <= n) {
        const size_t len = std::min<size_t>(256, (n - i) / V::pixels * V::pixels);
        const uint8_t *src = s + 4 * i;
        uint8_t *dst = d + 4 * i;
        if (src == dst) {
            std::memcpy(copy, src, 4 * len);
            src = copy;
        }
        size_t count = 0;
        for (size_t k = 0; k < len; k += V::pixels) {
            const unsigned mask = step(src + 4 * k, dst + 4 * k);
            // four pixels a step: the listing costs more than the branch
            // guessed wrong now and then (measured)
            if (V::pixels < 8 && mask == 0) continue;
            uint64_t at;
            std::memcpy(&at, kBitPositions.at[mask], 8);
            at += 0x0101010101010101ull * k;
            std::memcpy(list + count, &at, 8);
            count += unsigned(__builtin_popcount(mask));
        }
        for (size_t j = 0; j < count; ++j) {
            const uint8_t *p = src + 4 * list[j], *t = table + p[3] * 256;
            uint8_t *q = dst + 4 * list[j];
            q[0] = t[p[2]];
            q[1] = t[p[1]];
            q[2] = t[p[0]];
        }
        i += len;
    }
    return i;
}

// Blocks of up to 256 pixels: the pixels that need the table are listed
// without a branch and looked up after the block, so their number does not
// make the vector loop guess.
void bgra(const uint8_t *s, uint8_t *d, size_t n) {
    static const uint8_t *const pm = premultiply_table();
    const size_t i = listed_blocks(s, d, n, pm, [](const uint8_t *p, uint8_t *q) {
        unsigned mask;
        V::store(q, bgra_vector(V::load(p), mask));
        return mask;
    });
    narrower::bgra(s + 4 * i, d + 4 * i, n - i);
}

void bgrx(const uint8_t *s, uint8_t *d, size_t n) {
    const V::T alpha = V::set1_32(int(0xFF000000u));
    size_t i = 0;
    for (; i + V::pixels <= n; i += V::pixels) V::store(d + 4 * i, V::or_(V::swap_rb(V::load(s + 4 * i)), alpha));
    narrower::bgrx(s + 4 * i, d + 4 * i, n - i);
}

// As bgra the other way: every pixel swapped in vectors, those of an alpha
// between 0 and 255 (which the table changes; alpha 0 and 255 it leaves as
// they are) listed without a branch and looked up after each block of up
// to 256 pixels.
void rgba_file(const uint8_t *s, uint8_t *d, size_t n) {
    size_t i = 0;
    if (opaque_is_identity()) {
        static const uint8_t *const un = unpremultiply_table();
        const V::T colours = V::set1_32(0x00FFFFFF), ones = V::set1_8(-1), zero = V::zero();
        i = listed_blocks(s, d, n, un, [colours, ones, zero](const uint8_t *p, uint8_t *q) {
            const V::T v = V::load(p);
            V::store(q, V::swap_rb(v));
            const V::T kept = V::or_(V::cmpeq_32(V::or_(v, colours), ones), V::cmpeq_32(V::andnot(colours, v), zero));
            return ~V::words32_mask(kept) & ((1u << V::pixels) - 1);
        });
    }
    narrower::rgba_file(s + 4 * i, d + 4 * i, n - i);
}

// Pixels of 4 bytes compared whole, V::pixels at a time; pixels of 3 bytes
// go to the narrower form.
void equal(const uint8_t *f, size_t from, size_t to, unsigned bpp, uint64_t *bits) {
    size_t j = from;
    if (bpp == 4) {
        for (; j + V::pixels <= to; j += V::pixels) {
            const uint64_t m = V::words32_mask(V::cmpeq_32(V::load(f + 4 * j), V::load(f + 4 * j - 4)));
            bits[j / 64] |= m << (j % 64);
            if (j % 64 > 64 - V::pixels) bits[j / 64 + 1] |= m >> (64 - j % 64);
        }
    }
    narrower::equal(f, j, to, bpp, bits);
}

// a where mask is set, else b.
inline V::T select(V::T mask, V::T a, V::T b) { return V::or_(V::and_(mask, a), V::andnot(mask, b)); }

// Run-length packets of 4-byte pixels (see rle_packets_4). The first four
// vectors of pixels of every packet (16 or 32 pixels), runs and raw alike,
// go through one branch-free step, those past the packet being overwritten
// later; longer packets go on a vector a step. Opaque pixels are converted as they
// are placed; others are placed as stored, and all placed pixels are then
// premultiplied in one pass. With stored (and not opaque) they stay as stored.
size_t rle(const uint8_t **sp, const uint8_t *s_end, uint8_t *d, size_t room, bool opaque, bool stored) {
    const V::T alpha = V::set1_32(int(0xFF000000u));
    const uint8_t *s = *sp;
    size_t placed = 0;
    for (size_t n; (n = next_packet(s, s_end, placed, room)) != 0;) {
        const unsigned header = *s;
        uint8_t *o = d + placed * 4;
        const bool is_run = (header & 0x80u) != 0;
        uint32_t first;
        std::memcpy(&first, s + 1, 4);
        const V::T run = V::set1_32(-int(header >> 7));
        const V::T px = V::set1_32(int(first));
        constexpr size_t first_step = 4 * V::pixels;
        for (size_t k = 0; k < first_step; k += V::pixels) {
            const V::T v = select(run, px, V::load(s + 1 + 4 * k));
            V::store(o + 4 * k, opaque ? V::or_(V::swap_rb(v), alpha) : v);
        }
        for (size_t k = first_step; k < n; k += V::pixels) {
            const V::T v = is_run ? px : V::load(s + 1 + 4 * k);
            V::store(o + 4 * k, opaque ? V::or_(V::swap_rb(v), alpha) : v);
        }
        s += is_run ? 5 : 1 + 4 * n;
        placed += n;
    }
    *sp = s;
    if (!opaque && !stored) bgra(d, d, placed);
    return placed;
}

}  // namespace PIXQUILL_WIDTH

#undef PIXQUILL_WIDTH
#undef PIXQUILL_NARROWER
