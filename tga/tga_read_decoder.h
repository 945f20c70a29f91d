// The reader's decoder: places the pixels of plain and run-length data,
// whatever the file's origin and the row order asked for, and fills what the
// data lacks with the value-0 pixel. Its two-thread paths for big files are
// in tga/tga_read_threads.h.
#ifndef PIXQUILL_TGA_READ_DECODER_H
#define PIXQUILL_TGA_READ_DECODER_H

#include <stddef.h>
#include <stdint.h>
#if defined(__unix__)
#include <sys/types.h>
#endif

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "tga/tga.h"
#include "base/io_progress.h"
#include "tga/tga_read_band.h"
#include "tga/tga_read_convert.h"
#include "tga/tga_read_source.h"

namespace tga_reader {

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
    RowBand *band = nullptr;  // not null: rows go to the band, asked for in order, not to out

    // row4 of n stored pixels, gathering what seen asks for on the way.
    void row4_seen(const uint8_t *s, uint8_t *d, size_t n) const {
        if constexpr (std::is_same<C, Bgrx32>::value) {
            if (seen && scan.kind == Scan::BYTES_4) return tga_detail::bgrx_to_rgba_gather(s, d, n, *seen);
        }
        if (seen) scan.pixels(s, n, *seen);
        conv.row4(s, d, n);
    }

    // n stored pixels of row r, read into its place, converted there.
    void convert_row(uint32_t r, size_t offset, uint32_t n) const { row4_seen(row(r) + offset, row(r), n); }

    uint8_t *row(uint32_t r) const {
        const uint32_t at = flip ? h - 1 - r : r;
        return band ? band->row(at) : out + size_t(at) * w * F;
    }

    // n stored pixels from s into row at stored columns x .. x + n - 1.
    void put_span(uint8_t *rowp, uint32_t x, uint32_t n, const uint8_t *s) const {
        if constexpr (F == 4 && !Rev && C::has_row4) {
            row4_seen(s, rowp + size_t(x) * 4, n);
            return;
        }
        if constexpr (F == 4 && Rev && C::has_row4) {
            // right to left: converted a block at a time, then laid down
            // last pixel first
            uint8_t block[256 * 4];
            uint8_t *end = rowp + size_t(w - x) * 4;
            while (n > 0) {
                const uint32_t k = n < 256 ? n : 256;
                row4_seen(s, block, k);
                for (uint32_t j = 0; j < k; ++j) std::memcpy(end - 4 * (j + 1), block + 4 * j, 4);
                s += size_t(k) * conv.bpp;
                end -= 4 * size_t(k);
                n -= k;
            }
            return;
        }
        if (seen) scan.pixels(s, n, *seen);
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

    // Plain pixels from a file of ours into 4-byte pixels, read straight
    // into their places; big images on two threads (tga/tga_read_threads.h).
    void plain_direct(Source &src) const;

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
        bool cancelled = false;  // stopped on the caller's request
    };
    void read_part(int fd, Part &part) const;
#endif

    void plain(Source &src) const {
        const unsigned bpp = conv.bpp;
        if constexpr (F == 4 && !Rev && C::has_row4) {
            if (src.fd >= 0) return plain_direct(src);
        }
        for (uint32_t r = 0; r < h; ++r) {
            if ((r & 63) == 0 && report_io_progress(double(r) / double(h))) {
                src.cancelled = true;
                return;
            }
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
        if (stop.r != kNone && !src.cancelled) fill_rest(src, stop.r, stop.x);
    }

    // Stored rows [r, r_end) from the packets at src; the first `skip`
    // pixels of the first packet are not placed. A request to stop, seen
    // every 64 rows, ends it early with src.cancelled set.
    Stop rle_rows(Source &src, uint32_t r, uint32_t r_end, uint32_t skip) const {
        const unsigned bpp = conv.bpp;
        uint32_t x = 0;
        uint8_t *rowp = row(r);
        const uint32_t r_begin = r;
        auto advance = [&](uint32_t n) {
            x += n;
            if (x == w) {
                x = 0;
                if (++r < r_end) rowp = row(r);
                if ((r & 63) == 0 && report_io_progress(double(r - r_begin) / double(r_end - r_begin)))
                    src.cancelled = true;
            }
        };
        while (r < r_end && !src.cancelled) {
            if constexpr (F == 4 && !Rev && (std::is_same<C, Bgra32>::value || std::is_same<C, Bgrx32>::value)) {
                // whole packets inside the row, many at a time
                const size_t k = skip != 0 ? 0 : tga_detail::rle_packets_4(&src.pos, src.end, rowp + size_t(x) * 4, w - x,
                                                                           std::is_same<C, Bgrx32>::value, seen);
                if (k > 0) advance(uint32_t(k));
            }
            if (skip == 0) src.expect_packets(uint64_t(r_end - r) * w - x, bpp);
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

    // The two-thread decoding of rle (tga/tga_read_threads.h); false
    // (nothing read) when the image is small or no thread starts.
    bool rle_two(Source &src) const;
};

struct Job {
    uint8_t *out;
    uint32_t w, h;
    unsigned format;
    bool rev, flip, rle;
    Scan scan;
    tga_detail::HiddenSeen *seen;
    RowBand *band = nullptr;  // the rows' band instead of out (4-byte pixels, no threads)
};

template <class C, unsigned F, bool Rev>
void run_decoder(const C &conv, const Job &job, Source &src) {
    Decoder<C, F, Rev> d{conv, job.out, job.w, job.h, job.flip, {0, 0, 0, 0}, job.scan, job.seen, job.band};
    static const uint8_t zeros[kMaxPixelBytes] = {};
    conv.template put<F>(zeros, d.fill);
    if (job.rle) {
        d.rle(src);
    } else {
        d.plain(src);
    }
    if (job.band && !src.cancelled) job.band->flush();
}

template <class C>
void decode(const C &conv, const Job &job, Source &src) {
    if (job.format == TGA_RGBA32) {
        job.rev ? run_decoder<C, 4, true>(conv, job, src) : run_decoder<C, 4, false>(conv, job, src);
    } else {
        job.rev ? run_decoder<C, 3, true>(conv, job, src) : run_decoder<C, 3, false>(conv, job, src);
    }
}

}  // namespace tga_reader

#endif
