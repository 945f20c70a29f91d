// The TGA reader: every accepted file kind into a TGA_RGB24 or TGA_RGBA32
// buffer. Bytes come from a block buffer over a stream, or straight from a
// file image in memory; the common pixel kinds have loops of their own.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <type_traits>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__unix__)
#include <errno.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include "tga/tga_hidden.h"
#include "tga/tga_internal.h"
#include "tga/tga_kernels.h"
#include "tga/tga_swizzle.h"
#include "tga/alloc.h"
#include "tga/tga_meta.h"

using tga_detail::fail;

namespace {

constexpr size_t kBlockBytes = size_t(256) << 10;
constexpr unsigned kMaxPixelBytes = 32;  // ceil(255 / 8)

// Where the bytes after the header come from. Once a read comes up short,
// every later one would too: the rest of the image is the value-0 pixel.
struct Source {
    std::FILE *file = nullptr;  // null: a memory span
    const uint8_t *pos = nullptr;
    const uint8_t *end = nullptr;
    uint8_t *block = nullptr;  // the file's block buffer (tga_malloc)
    size_t block_size = 0;
    int fd = -1;  // >= 0: an unbuffered stream of ours, which may be read past
    long long at = -1;  // >= 0: no stream, fd read from this offset on
    bool exhausted = false;
    bool io_error = false;
    bool truncated = false;  // pixels were missing and filled

    ~Source() { tga_free(block); }

    size_t avail() const { return size_t(end - pos); }

    // Makes at least n bytes (n <= block_size) readable at pos if the data
    // has them; returns how many are readable.
    size_t ensure(size_t n) {
        if (avail() >= n || (!file && at < 0) || exhausted) return avail();
        const size_t left = avail();
        std::memmove(block, pos, left);
        size_t have = left;
        while (have < n) {
#if defined(__unix__)
            if (at >= 0) {
                const ssize_t got = pread(fd, block + have, block_size - have, off_t(at));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) {
                    exhausted = true;
                    io_error = got < 0;
                    break;
                }
                have += size_t(got);
                at += got;
                continue;
            }
#endif
            const size_t got = std::fread(block + have, 1, block_size - have, file);
            have += got;
            if (got == 0) {
                exhausted = true;
                io_error = std::ferror(file) != 0;
                break;
            }
        }
        pos = block;
        end = block + have;
        return have;
    }

    // Copies n bytes to dest; false when the data ends first.
    bool read(uint8_t *dest, size_t n) {
        while (n > 0) {
            const size_t got = ensure(1);
            if (got == 0) return false;
            const size_t k = std::min(got, n);
            std::memcpy(dest, pos, k);
            pos += k;
            dest += k;
            n -= k;
        }
        return true;
    }
};

struct Header {
    unsigned id_length, map_type, image_type, first_entry, map_length, entry_size;
    unsigned width, height, depth, descriptor;
};

Header parse_header(const uint8_t *h) {
    auto le16 = [h](int at) { return unsigned(h[at]) | unsigned(h[at + 1]) << 8; };
    return Header{h[0],     h[1],      h[2],      le16(3), le16(5),
                  h[7],     le16(12),  le16(14),  h[16],   h[17]};
}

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

// Places decoded pixels: stored row r and stored column x, whatever the
// origin and whichever row order the caller asked for.
template <class C, unsigned F, bool Rev>
struct Decoder {
    const C &conv;
    uint8_t *out;
    uint32_t w, h;
    bool flip;  // stored row r lands in buffer row h - 1 - r
    uint8_t fill[4];
    Scan scan;
    tga_detail::HiddenSeen *seen = nullptr;  // null: nothing gathered

    // n stored pixels of row r, read into its place, converted there.
    void convert_row(uint32_t r, size_t offset, uint32_t n) const {
        if (seen) scan.pixels(row(r) + offset, n, *seen);
        conv.row4(row(r) + offset, row(r), n);
    }

    uint8_t *row(uint32_t r) const { return out + size_t(flip ? h - 1 - r : r) * w * F; }

    // n stored pixels from s into row at stored columns x .. x + n - 1.
    void put_span(uint8_t *rowp, uint32_t x, uint32_t n, const uint8_t *s) const {
        if (seen) scan.pixels(s, n, *seen);
        if constexpr (F == 4 && !Rev && C::has_row4) {
            conv.row4(s, rowp + size_t(x) * 4, n);
            return;
        }
#if TGA_HAVE_SSE2
        constexpr bool opaque = std::is_same<C, Bgrx32>::value;
        if constexpr (F == 4 && (opaque || std::is_same<C, Bgra32>::value)) {
            // eight at a time while they are opaque
            while (n >= 8) {
                const __m128i a = tga_detail::load16(s), b = tga_detail::load16(s + 16);
                uint8_t *d = Rev ? rowp + size_t(w - x - 8) * 4 : rowp + size_t(x) * 4;
                if (opaque) {
                    tga_detail::swap8<Rev, true>(s, d, a, b);
                } else if (tga_detail::all_opaque(a, b)) {
                    tga_detail::swap8<Rev, false>(s, d, a, b);
                } else {
                    for (int k = 0; k < 8; ++k) conv.template put<F>(s + 4 * k, Rev ? d + 28 - 4 * k : d + 4 * k);
                }
                s += 32;
                x += 8;
                n -= 8;
            }
        }
#endif
        if (!Rev) {
            uint8_t *d = rowp + size_t(x) * F;
            for (uint32_t k = 0; k < n; ++k, s += conv.bpp, d += F) conv.template put<F>(s, d);
        } else {
            uint8_t *d = rowp + size_t(w - 1 - x) * F;
            for (uint32_t k = 0; k < n; ++k, s += conv.bpp, d -= F) conv.template put<F>(s, d);
        }
    }

    void fill_span(uint8_t *rowp, uint32_t x, uint32_t n, const uint8_t *px) const {
        const uint32_t first = Rev ? w - x - n : x;
        uint8_t *d = rowp + size_t(first) * F;
        if (n < 8) {
            for (uint32_t k = 0; k < n; ++k, d += F) std::memcpy(d, px, F);
        } else {
            fill_pixels<F>(d, n, px);
        }
    }

    // Every pixel from stored row r, column x on becomes the value-0 pixel;
    // the data ended before them.
    void fill_rest(Source &src, uint32_t r, uint32_t x) const {
        if (r >= h) return;
        src.truncated = true;
        if (x > 0) fill_span(row(r), x, w - x, fill);
        for (uint32_t k = x > 0 ? r + 1 : r; k < h; ++k) fill_pixels<F>(row(k), w, fill);
    }

    // Plain pixels from a file of ours into 4-byte pixels: every row is read
    // straight into its place in the buffer (into its last bpp / 4 when the
    // stored pixels are smaller) and converted there, many rows a call. Big
    // images are read by two threads, each its half of the rows.
    void plain_direct(Source &src) const {
#if defined(__unix__)
        constexpr unsigned bpp = C::bpp;
        const size_t row_bytes = size_t(w) * bpp, offset = size_t(w) * (4 - bpp);
        uint32_t r = 0;
        size_t have = 0;  // bytes of row r read so far
        // what the block holds already
        while (r < h && src.avail() > 0) {
            const size_t k = std::min(src.avail(), row_bytes - have);
            std::memcpy(row(r) + offset + have, src.pos, k);
            src.pos += k;
            have += k;
            if (have == row_bytes) {
                convert_row(r, offset, w);
                ++r;
                have = 0;
            }
        }
        if (r == h) return;
        const off_t at = lseek(src.fd, 0, SEEK_CUR);  // the first byte not read yet
        if (at < 0) {
            src.io_error = true;
            return fill_rest(src, r, uint32_t(have / bpp));
        }
        const uint32_t middle = r + (h - r) / 2;
        Part first{r, middle, have, at}, second{middle, h, 0, at + off_t(uint64_t(middle - r) * row_bytes - have)};
        bool two = uint64_t(h - r) * w * 4 >= (uint64_t(16) << 20) && std::thread::hardware_concurrency() > 1;
        std::thread helper;
        // the second half gathers on its own
        tga_detail::HiddenSeen seen_second;
        Decoder other = *this;
        if (seen) other.seen = &seen_second;
        if (two) {
            try {
                helper = std::thread([&] { other.read_part(src.fd, second); });
            } catch (...) {
                two = false;
            }
        }
        if (!two) second.r0 = second.r1 = first.r1 = h;
        read_part(src.fd, first);
        if (helper.joinable()) helper.join();
        if (seen) seen->merge(seen_second);
        src.io_error = first.error || second.error;
        // from the first row that came up short on, the value-0 pixel
        if (first.stop_r < first.r1) return fill_rest(src, first.stop_r, first.stop_x);
        if (second.stop_r < second.r1) return fill_rest(src, second.stop_r, second.stop_x);
#else
        (void)src;
#endif
    }

#if defined(__unix__)
    // Rows [r0, r1) of a plain image, whose first `have` bytes are in place
    // already, from the file at offset at. Where the data ends (or fails),
    // stop_r and stop_x tell the first pixel missing.
    struct Part {
        uint32_t r0, r1;
        size_t have;
        off_t at;
        uint32_t stop_r = UINT32_MAX, stop_x = 0;
        bool error = false;
    };

    void read_part(int fd, Part &part) const {
        constexpr unsigned bpp = C::bpp;
        constexpr int kRowsPerRead = 64;
        const size_t row_bytes = size_t(w) * bpp, offset = size_t(w) * (4 - bpp);
        const size_t batch_bytes = std::max<size_t>(kBlockBytes, row_bytes);
        uint32_t r = part.r0;
        size_t have = part.have;
        off_t at = part.at;
        while (r < part.r1) {
            iovec iov[kRowsPerRead];
            int count = 0;
            size_t asked = 0;
            for (uint32_t k = r; k < part.r1 && count < kRowsPerRead && (count == 0 || asked + row_bytes <= batch_bytes);
                 ++k) {
                const size_t skip = k == r ? have : 0;
                iov[count].iov_base = row(k) + offset + skip;
                iov[count].iov_len = row_bytes - skip;
                asked += row_bytes - skip;
                ++count;
            }
            const ssize_t got = preadv(fd, iov, count, at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                part.error = got < 0;
                part.stop_r = r;
                part.stop_x = uint32_t(have / bpp);
                if (part.stop_x > 0) convert_row(r, offset, part.stop_x);
                return;
            }
            at += got;
            for (size_t left = size_t(got); left > 0;) {
                const size_t k = std::min(left, row_bytes - have);
                left -= k;
                have += k;
                if (have == row_bytes) {
                    convert_row(r, offset, w);
                    ++r;
                    have = 0;
                }
            }
        }
    }
#endif

    void plain(Source &src) const {
        const unsigned bpp = conv.bpp;
        if constexpr (F == 4 && !Rev && C::has_row4) {
            if (src.fd >= 0) return plain_direct(src);
        }
        for (uint32_t r = 0; r < h; ++r) {
            uint8_t *rowp = row(r);
            uint32_t x = 0;
            while (x < w) {
                const size_t got = src.ensure(bpp);
                if (got < bpp) return fill_rest(src, r, x);
                const uint32_t n = uint32_t(std::min<size_t>(got / bpp, w - x));
                put_span(rowp, x, n, src.pos);
                src.pos += size_t(n) * bpp;
                x += n;
            }
        }
    }

    // Where a run-length part ended short: its first pixel missing (stored
    // row r, column x); r is kNone when all its rows were placed.
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Stop {
        uint32_t r = kNone, x = 0;
    };

    // Packets run on across row ends; a packet's pixels past the last one
    // are not placed. Big files of ours are decoded by two threads, the
    // second taking the rows from the middle on.
    void rle(Source &src) const {
        if (src.fd >= 0 && rle_two(src)) return;
        const Stop stop = rle_rows(src, 0, h, 0);
        if (stop.r != kNone) fill_rest(src, stop.r, stop.x);
    }

    // Stored rows [r, r_end) from the packets at src; the first `skip`
    // pixels of the first packet are not placed.
    Stop rle_rows(Source &src, uint32_t r, uint32_t r_end, uint32_t skip) const {
        const unsigned bpp = conv.bpp;
        uint32_t x = 0;
        uint8_t *rowp = row(r);
        auto advance = [&](uint32_t n) {
            x += n;
            if (x == w) {
                x = 0;
                if (++r < r_end) rowp = row(r);
            }
        };
        while (r < r_end) {
            if constexpr (F == 4 && !Rev && (std::is_same<C, Bgra32>::value || std::is_same<C, Bgrx32>::value)) {
                // whole packets inside the row, many at a time
                const uint8_t *packets = src.pos;
                const size_t k = skip != 0 ? 0 : tga_detail::rle_packets_4(&src.pos, src.end, rowp + size_t(x) * 4, w - x,
                                                                           std::is_same<C, Bgrx32>::value);
                if (k > 0 && seen) tga_detail::hidden_packets_4(packets, src.pos, *seen);
                if (k > 0) advance(uint32_t(k));
            }
            if (src.ensure(1) < 1) return Stop{r, x};
            const unsigned header = *src.pos++;
            uint32_t n = (header & 0x7Fu) + 1 - skip;
            if (header & 0x80u) {
                if (src.ensure(bpp) < bpp) return Stop{r, x};
                uint8_t px[4];
                conv.template put<F>(src.pos, px);
                const uint8_t *stored = src.pos;
                src.pos += bpp;
                while (n > 0 && r < r_end) {
                    const uint32_t k = std::min(n, w - x);
                    fill_span(rowp, x, k, px);
                    if (seen) scan.run(stored, k, *seen);
                    n -= k;
                    advance(k);
                }
            } else {
                for (size_t left = size_t(skip) * bpp; left > 0;) {
                    const size_t got = src.ensure(1);
                    if (got == 0) return Stop{r, x};
                    const size_t k = std::min(got, left);
                    src.pos += k;
                    left -= k;
                }
                while (n > 0 && r < r_end) {
                    const size_t got = src.ensure(bpp);
                    if (got < bpp) return Stop{r, x};
                    const uint32_t k = uint32_t(std::min<size_t>({got / bpp, n, w - x}));
                    put_span(rowp, x, k, src.pos);
                    src.pos += size_t(k) * bpp;
                    n -= k;
                    advance(k);
                }
            }
            skip = 0;
        }
        return Stop{};
    }

    // The two-thread decoding of rle: the second thread reads the file on
    // its own, skips the packets before the middle row and places the rest.
    // False (nothing read) when the image is small or no thread starts.
    bool rle_two(Source &src) const {
#if defined(__unix__)
        const unsigned bpp = conv.bpp;
        if (h < 2 || uint64_t(w) * h * 4 < (uint64_t(16) << 20) || std::thread::hardware_concurrency() < 2)
            return false;
        const off_t read_to = lseek(src.fd, 0, SEEK_CUR);
        if (read_to < 0) return false;
        Source second;
        second.fd = src.fd;
        second.at = (long long)read_to - (long long)src.avail();  // where src.pos is in the file
        second.block_size = kBlockBytes;
        second.block = static_cast<uint8_t *>(tga_malloc(second.block_size));
        if (!second.block) return false;
        second.pos = second.end = second.block;
        const uint32_t middle = h / 2;
        const uint64_t target = uint64_t(middle) * w;  // the first pixel of the middle row
        bool reached = false;
        // the second half gathers on its own
        tga_detail::HiddenSeen seen_second;
        Decoder other = *this;
        if (seen) other.seen = &seen_second;
        Stop second_stop;
        auto run_second = [&] {
            // the packets before the one that holds the target pixel
            uint64_t pixel = 0;
            for (;;) {
                const size_t whole = 1 + 128 * size_t(bpp);
                while (second.avail() >= whole) {
                    const unsigned header = *second.pos;
                    const uint32_t n = (header & 0x7Fu) + 1;
                    if (pixel + n > target) break;
                    second.pos += 1 + (header & 0x80u ? bpp : n * bpp);
                    pixel += n;
                }
                if (second.avail() >= whole) break;
                if (second.ensure(whole) < 1) return;
                const unsigned header = *second.pos;
                const uint32_t n = (header & 0x7Fu) + 1;
                if (pixel + n > target) break;
                const size_t bytes = 1 + (header & 0x80u ? bpp : n * bpp);
                if (second.ensure(bytes) < bytes) return;
                second.pos += bytes;
                pixel += n;
            }
            reached = true;
            second_stop = other.rle_rows(second, middle, h, uint32_t(target - pixel));
        };
        std::thread helper;
        try {
            helper = std::thread(run_second);
        } catch (...) {
            return false;
        }
        const Stop first_stop = rle_rows(src, 0, middle, 0);
        helper.join();
        if (seen) seen->merge(seen_second);
        src.io_error = src.io_error || second.io_error;
        // from the first pixel missing on, the value-0 pixel
        if (first_stop.r != kNone)
            fill_rest(src, first_stop.r, first_stop.x);
        else if (!reached)
            fill_rest(src, middle, 0);
        else if (second_stop.r != kNone)
            fill_rest(src, second_stop.r, second_stop.x);
        return true;
#else
        (void)src;
        return false;
#endif
    }
};

struct Job {
    uint8_t *out;
    uint32_t w, h;
    unsigned format;
    bool rev, flip, rle;
    Scan scan;
    tga_detail::HiddenSeen *seen;
};

template <class C, unsigned F, bool Rev>
void run_decoder(const C &conv, const Job &job, Source &src) {
    Decoder<C, F, Rev> d{conv, job.out, job.w, job.h, job.flip, {0, 0, 0, 0}, job.scan, job.seen};
    static const uint8_t zeros[kMaxPixelBytes] = {};
    conv.template put<F>(zeros, d.fill);
    if (job.rle) {
        d.rle(src);
    } else {
        d.plain(src);
    }
}

template <class C>
void decode(const C &conv, const Job &job, Source &src) {
    if (job.format == TGA_RGBA32) {
        job.rev ? run_decoder<C, 4, true>(conv, job, src) : run_decoder<C, 4, false>(conv, job, src);
    } else {
        job.rev ? run_decoder<C, 3, true>(conv, job, src) : run_decoder<C, 3, false>(conv, job, src);
    }
}

// How a read takes the channel that the header may leave unread (the fourth
// byte of 32-bit pixels or entries under 0 alpha bits, the top bit of 16-bit
// ones): from the flags and the file's TGA 2.0 attributes type (-1: none).
struct AlphaRule {
    bool hidden = false;    // the file has such a channel
    bool warn = false;      // it is one the header's rule drops (16 bits: under 1 alpha bit)
    bool as_alpha = false;  // it is read as alpha
    bool straight = false;  // the colours of pixels with alpha are taken as they stand
    bool stored_premultiplied = false;  // attributes type 4
    bool auto_read = false; // --alpha auto: alpha when it varies, else opaque, decided after
    bool gather = false;    // the decoder gathers what the channel holds
};

AlphaRule alpha_rule(bool hidden32, bool hidden16, bool alpha32, unsigned alpha_bits, unsigned flags,
                     int attributes) {
    AlphaRule rule;
    rule.hidden = hidden32 || hidden16;
    rule.warn = hidden32 || (hidden16 && alpha_bits == 1);
    if (flags & TGA_ALPHA_HEADER) return rule;
    const bool declared = attributes == TGA_ATTR_ALPHA || attributes == TGA_ATTR_PREMULTIPLIED;
    rule.stored_premultiplied = attributes == TGA_ATTR_PREMULTIPLIED;
    rule.as_alpha = declared || (flags & (TGA_ALPHA_USE | TGA_ALPHA_AUTO)) != 0;
    rule.auto_read = rule.hidden && !declared && (flags & TGA_ALPHA_USE) == 0 && (flags & TGA_ALPHA_AUTO) != 0;
    rule.straight = rule.auto_read || (rule.stored_premultiplied && (rule.hidden ? rule.as_alpha : alpha32));
    return rule;
}

// One stored value (a pixel's or a colour map entry's) under the rule; bits
// is the entry size or the pixel depth.
uint32_t convert_value(uint32_t v, unsigned bits, unsigned alpha_bits, unsigned format, int grey,
                       const AlphaRule &rule) {
    const bool c32 = !grey && bits > 24 && bits <= 32, c16 = !grey && bits == 16;
    uint32_t rgba;
    if (c32 && (alpha_bits != 0 || rule.as_alpha)) {
        if (!rule.straight) return tga_decode_color(v, bits, 8, format, 0);
        rgba = ((v >> 16) & 0xFFu) | (v & 0xFF00FF00u) | ((v & 0xFFu) << 16);
    } else if (c16 && rule.as_alpha) {
        rgba = tga_decode_color(v, bits, alpha_bits, TGA_RGBA32, 0);
        // a clear top bit is transparent
        if (!(v & 0x8000u)) rgba = rule.straight ? rgba & 0x00FFFFFFu : 0u;
    } else {
        return tga_decode_color(v, bits, alpha_bits, format, grey);
    }
    return format == TGA_RGB24 ? rgba & 0x00FFFFFFu : rgba;
}

// Everything after the header and the image ID: the checks from the image
// type on, the colour map and the pixels.
unsigned char *decode_body(const Header &hd, Source &src, int *width_out, int *height_out,
                           unsigned format, unsigned flags, int attributes) {
    if (hd.image_type == 0) return fail(TGA_ERR_NO_DATA);
    const bool grey = hd.image_type == 3 || hd.image_type == 11;
    const unsigned entry_bytes = (hd.entry_size + 7) / 8;
    const unsigned alpha_bits = hd.descriptor & 0x0Fu;
    const bool mapped = hd.map_type != 0 && (hd.image_type == 1 || hd.image_type == 9);
    TgaBlock map_bytes;
    if (hd.map_type != 0) {
        if (grey) return fail(TGA_ERR_GRAY_COLORMAP);
        if (hd.entry_size != 15 && hd.entry_size != 16 && hd.entry_size != 24 &&
            hd.entry_size != 32)
            return fail(TGA_ERR_COLORMAP_SIZE);
        const size_t bytes = size_t(hd.map_length) * entry_bytes;
        if (!map_bytes.alloc(bytes)) return fail(TGA_ERR_NO_MEMORY);
        if (!src.read(map_bytes.as<uint8_t>(), bytes)) return fail(TGA_ERR_COLORMAP_READ);
    }
    const unsigned bpp = hd.depth == 0 ? 1 : (hd.depth + 7) / 8;
    const bool rle = hd.image_type >= 9;
    if (hd.image_type != 1 && hd.image_type != 2 && hd.image_type != 3 && hd.image_type != 9 &&
        hd.image_type != 10 && hd.image_type != 11)
        return fail(TGA_ERR_IMAGE_TYPE);

    const bool true32 = !mapped && !grey && bpp == 4;
    const bool hidden32 = (mapped ? hd.entry_size == 32 : true32) && alpha_bits == 0;
    const bool hidden16 = !grey && (mapped ? hd.entry_size == 16 : hd.depth == 16);
    const bool alpha32 = (mapped ? hd.entry_size == 32 : true32) && alpha_bits != 0;
    const AlphaRule rule = alpha_rule(hidden32, hidden16, alpha32, alpha_bits, flags, attributes);
    // auto decides on alpha after the read, so it reads through 4 bytes a pixel
    const unsigned out_format = rule.auto_read ? unsigned(TGA_RGBA32) : format;

    const uint64_t out_bytes = uint64_t(hd.width) * hd.height * out_format;
    if (out_bytes > SIZE_MAX || !tga_memory_check(out_bytes)) return fail(TGA_ERR_NO_MEMORY);
    auto *out = static_cast<uint8_t *>(tga_malloc(size_t(out_bytes)));
    if (!out) return fail(TGA_ERR_NO_MEMORY);

    const bool top_stored = (hd.descriptor & 0x20u) != 0;
    tga_detail::HiddenSeen seen;
    Job job{out, hd.width, hd.height, out_format, (hd.descriptor & 0x10u) != 0,
            top_stored != ((flags & TGA_TOP_FIRST) != 0), rle, Scan{}, nullptr};
    const uint32_t black = out_format == TGA_RGBA32 ? 0xFF000000u : 0u;

    // The colour map's entries converted once.
    TgaBlock palette, entry_hidden;
    if (mapped) {
        if (!palette.alloc(size_t(hd.map_length) * 4) || (rule.hidden && !entry_hidden.alloc(hd.map_length + 1))) {
            tga_free(out);
            return fail(TGA_ERR_NO_MEMORY);
        }
        const uint8_t *e = map_bytes.as<uint8_t>();
        for (unsigned i = 0; i < hd.map_length; ++i, e += entry_bytes) {
            uint32_t v = 0;
            for (unsigned k = 0; k < entry_bytes; ++k) v |= uint32_t(e[k]) << (8 * k);
            palette.as<uint32_t>()[i] = convert_value(v, hd.entry_size, alpha_bits, out_format, 0, rule);
            if (rule.hidden) entry_hidden.as<uint8_t>()[i] = hidden32 ? uint8_t(v >> 24) : (v & 0x8000u ? 255 : 0);
        }
    }
    const unsigned bits = mapped ? hd.entry_size : hd.depth;
    auto output_of = [&](uint32_t v) {
        if (!mapped) return convert_value(v, bits, alpha_bits, out_format, grey, rule);
        return v >= hd.first_entry && v - hd.first_entry < hd.map_length
                   ? palette.as<uint32_t>()[v - hd.first_entry]
                   : black;
    };

    // What the decoder gathers: only what may warn or what auto decides on.
    if (rule.hidden && ((rule.warn && !rule.as_alpha) || rule.auto_read)) {
        job.seen = &seen;
        if (!mapped) {
            job.scan.kind = hidden32 ? Scan::BYTES_4 : Scan::BITS_16;
        } else {
            // entries that all hold one value, with every stored value inside
            // the map (or that value 255, as outside it), need no look per pixel
            const uint8_t *eh = entry_hidden.as<uint8_t>();
            bool same = hd.map_length != 0;
            for (unsigned i = 1; same && i < hd.map_length; ++i) same = eh[i] == eh[0];
            const bool covers = hd.first_entry == 0 && bpp <= 2 && hd.map_length >= (1u << (8 * bpp));
            if (same && (covers || eh[0] == 255)) {
                seen.add(eh[0], 1);
                job.seen = nullptr;
            } else {
                job.scan = Scan{Scan::INDEX, eh, hd.first_entry, hd.map_length, bpp};
            }
        }
    }

    if (bpp <= 2) {
        const size_t entries = bpp == 1 ? 256 : 65536;
        TgaBlock lut;
        if (!lut.alloc(entries * 4)) {
            tga_free(out);
            return fail(TGA_ERR_NO_MEMORY);
        }
        bool grey_lut = out_format == TGA_RGBA32;
        for (uint32_t v = 0; v < entries; ++v) {
            lut.as<uint32_t>()[v] = output_of(v);
            grey_lut = grey_lut && lut.as<uint32_t>()[v] == (v * 0x010101u | 0xFF000000u);
        }
        if (bpp == 1) {
            decode(Lut8{lut.as<uint32_t>(), grey_lut}, job, src);
        } else {
            decode(Lut16{lut.as<uint32_t>()}, job, src);
        }
    } else if (!mapped && bpp == 3) {
        decode(Bgr24{}, job, src);
    } else if (!mapped && bpp == 4 && alpha_bits == 0 && !rule.as_alpha) {
        decode(Bgrx32{}, job, src);
    } else if (!mapped && bpp == 4 && rule.straight) {
        decode(Bgra32Straight{}, job, src);
    } else if (!mapped && bpp == 4) {
        decode(Bgra32{tga_detail::premultiply_table()}, job, src);
    } else {
        decode(Generic{bpp, mapped ? palette.as<uint32_t>() : nullptr, hd.first_entry,
                       hd.map_length, black, bits, alpha_bits, out_format, grey},
               job, src);
    }
    if (src.io_error) {
        tga_free(out);
        return fail(TGA_ERR_READ);
    }
    const size_t count = size_t(hd.width) * hd.height;
    if (rule.auto_read) {
        // alpha when the channel varies; else opaque, as the header reads it
        if (seen.varies()) {
            if (!rule.stored_premultiplied) tga_premultiply(out, count);
        } else if (seen.seen == 0 || seen.all != 255) {
            for (size_t i = 0; i < count; ++i) out[4 * i + 3] = 255;
        }
        if (format == TGA_RGB24) {
            for (size_t i = 0; i < count; ++i) std::memmove(out + 3 * i, out + 4 * i, 3);
        }
    } else if (!rule.as_alpha && seen.varies()) {
        tga_detail::set_hidden_finding(seen.below, uint64_t(count), hidden32 ? 8 : 1);
        tga_last_warning = TGA_WARN_HIDDEN_ALPHA;
    }
    if (src.truncated) tga_last_warning = TGA_WARN_TRUNCATED;
    if (width_out) *width_out = int(hd.width);
    if (height_out) *height_out = int(hd.height);
    return out;
}

bool format_ok(unsigned format) { return format == TGA_RGB24 || format == TGA_RGBA32; }

// What a file that is no regular one is, for the detail.
const char *kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a directory";
    return "no regular file";
}

// Opens path for reading when it is a regular file; anything else is
// refused at once. The open does not wait for a FIFO's writer, and what is
// opened is what is checked.
std::FILE *open_regular(const char *path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        tga_set_error_detail("%s", std::strerror(errno));
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        tga_set_error_detail("it is %s, not a regular file", fstat(fd, &st) == 0 ? kind_of(st.st_mode) : "unknown");
        close(fd);
        return nullptr;
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    std::FILE *f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

// The attributes type of the TGA 2.0 extension area of the regular file
// open on fd, read past the stream's position; -1 when there is none.
int file_attributes(int fd) {
#if defined(__unix__)
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 18 + TGA_FOOTER_SIZE) return -1;
    const uint64_t footer_at = uint64_t(st.st_size) - TGA_FOOTER_SIZE;
    unsigned char footer[TGA_FOOTER_SIZE];
    TgaFooter f;
    if (pread(fd, footer, sizeof footer, off_t(footer_at)) != TGA_FOOTER_SIZE || !tga_parse_footer(footer, &f))
        return -1;
    const uint64_t at = f.extension_offset;
    if (at < 18 || at > footer_at || footer_at - at < TGA_EXTENSION_SIZE) return -1;
    unsigned char type;
    if (pread(fd, &type, 1, off_t(at + TGA_EXTENSION_SIZE - 1)) != 1) return -1;
    return type;
#else
    (void)fd;
    return -1;
#endif
}

}  // namespace

namespace {

// tga_read_stream; direct: the stream is an unbuffered one of ours, whose
// descriptor may be read past it.
unsigned char *read_stream(FILE *stream, int *width_out, int *height_out, unsigned format, unsigned flags,
                           bool direct) {
    if (!format_ok(format)) return fail(TGA_ERR_FORMAT_ARG);
    if (!stream) return fail(TGA_ERR_OPEN);
    uint8_t raw[18];
    if (std::fread(raw, 1, 18, stream) != 18) return fail(TGA_ERR_HEADER);
    const Header hd = parse_header(raw);
    if (uint64_t(hd.width) * hd.height == 0) return fail(TGA_ERR_ZERO_SIZE);
    if (hd.id_length != 0 && std::fseek(stream, long(hd.id_length), SEEK_CUR) != 0)
        return fail(TGA_ERR_EOF);
    Source src;
    src.file = stream;
    // A small image needs no big block; RLE data may exceed its pixel bytes.
    const uint64_t expected = uint64_t(hd.map_length) * 4 + uint64_t(hd.width) * hd.height *
                                                                  (kMaxPixelBytes + 1);
    src.block_size = size_t(std::min<uint64_t>(kBlockBytes, std::max<uint64_t>(expected, 64)));
    src.block = static_cast<uint8_t *>(tga_malloc(src.block_size));
    if (!src.block) return fail(TGA_ERR_NO_MEMORY);
    src.pos = src.end = src.block;
#if defined(__unix__)
    // rows are read past the stream only from regular files (pipes cannot
    // be read at an offset)
    struct stat st;
    if (direct && fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode)) src.fd = fileno(stream);
#else
    (void)direct;
#endif
    const int attributes = flags & TGA_ALPHA_HEADER ? -1 : file_attributes(fileno(stream));
    return decode_body(hd, src, width_out, height_out, format, flags, attributes);
}

}  // namespace

extern "C" {

unsigned char *tga_read_stream(FILE *stream, int *width_out, int *height_out, unsigned format,
                               unsigned flags) {
    tga_clear_error_detail();
    tga_last_warning = TGA_WARN_NONE;
    tga_detail::clear_hidden_finding();
    return read_stream(stream, width_out, height_out, format, flags, false);
}

unsigned char *tga_read_image_ex(const char *path, int *width_out, int *height_out,
                                 unsigned format, unsigned flags) {
    tga_clear_error_detail();
    tga_last_warning = TGA_WARN_NONE;
    tga_detail::clear_hidden_finding();
    if (!format_ok(format)) return fail(TGA_ERR_FORMAT_ARG);
    if (!path) return fail(TGA_ERR_OPEN);
    std::FILE *f = (flags & TGA_REGULAR_ONLY) ? open_regular(path) : std::fopen(path, "rb");
    if (!f) return fail(TGA_ERR_OPEN);
    // The block buffer does the buffering: reads go straight into it.
    std::setvbuf(f, nullptr, _IONBF, 0);
    unsigned char *image = read_stream(f, width_out, height_out, format, flags, true);
    std::fclose(f);
    return image;
}

unsigned char *tga_read_image(const char *path, int *width_out, int *height_out,
                              unsigned format) {
    return tga_read_image_ex(path, width_out, height_out, format, 0);
}

unsigned char *tga_read_memory(const void *data, size_t size, int *width_out, int *height_out,
                               unsigned format, unsigned flags) {
    tga_clear_error_detail();
    tga_last_warning = TGA_WARN_NONE;
    tga_detail::clear_hidden_finding();
    if (!format_ok(format)) return fail(TGA_ERR_FORMAT_ARG);
    if (!data || size < 18) return fail(TGA_ERR_HEADER);
    const auto *bytes = static_cast<const uint8_t *>(data);
    const Header hd = parse_header(bytes);
    if (uint64_t(hd.width) * hd.height == 0) return fail(TGA_ERR_ZERO_SIZE);
    Source src;
    // Skipping past the end leaves nothing to read, as a file seek would.
    src.pos = bytes + 18 + std::min<size_t>(hd.id_length, size - 18);
    src.end = bytes + size;
    TgaMeta meta;
    const int attributes =
        !(flags & TGA_ALPHA_HEADER) && tga_read_meta(bytes, size, &meta) && meta.has_extension ? int(meta.ext.attributes_type) : -1;
    return decode_body(hd, src, width_out, height_out, format, flags, attributes);
}

}  // extern "C"
