// The reader's two-thread paths for big files of ours: plain rows read
// straight into their places by two threads, each its half, and run-length
// data whose second half a second thread finds and decodes on its own.
#ifndef PIXQUILL_TGA_READ_THREADS_H
#define PIXQUILL_TGA_READ_THREADS_H

#include <stddef.h>
#include <stdint.h>
#if defined(__unix__)
#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <thread>

#include "base/alloc.h"
#include "tga/tga_kernels.h"
#include "base/io_progress.h"
#include "tga/tga_read_decoder.h"

namespace tga_reader {

// Plain pixels from a file of ours into 4-byte pixels: every row is read
// straight into its place in the buffer (into its last bpp / 4 when the
// stored pixels are smaller) and converted there, many rows a call. Big
// images are read by two threads, each its half of the rows.
template <class C, unsigned F, bool Rev>
void Decoder<C, F, Rev>::plain_direct(Source &src) const {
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
    bool two = tga_detail::second_thread_reading(uint64_t(h - r) * w * 4);
    std::thread helper;
    // the second half gathers on its own
    tga_detail::HiddenSeen seen_second;
    Decoder other = *this;
    if (seen) other.seen = &seen_second;
    if (two) {
        try {
            helper = std::thread([&, options = tga_detail::codec_options()] {
                const tga_detail::UseCodecOptions use(options);
                other.read_part(src.fd, second);
            });
        } catch (...) {
            two = false;
        }
    }
    if (!two) second.r0 = second.r1 = first.r1 = h;
    read_part(src.fd, first);
    if (helper.joinable()) helper.join();
    if (seen) seen->merge(seen_second);
    src.io_error = first.error || second.error;
    if (first.cancelled || second.cancelled) {
        src.cancelled = true;
        return;
    }
    // from the first row that came up short on, the value-0 pixel
    if (first.stop_r < first.r1) return fill_rest(src, first.stop_r, first.stop_x);
    if (second.stop_r < second.r1) return fill_rest(src, second.stop_r, second.stop_x);
#else
    (void)src;
#endif
}

#if defined(__unix__)
template <class C, unsigned F, bool Rev>
void Decoder<C, F, Rev>::read_part(int fd, Part &part) const {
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
        // (the second part's thread reports nothing but sees the request)
        if (report_io_progress(double(r - part.r0) / double(part.r1 - part.r0))) {
            part.cancelled = true;
            return;
        }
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

// The two-thread decoding of rle: the second thread reads the file on
// its own, skips the packets before the middle row and places the rest.
// False (nothing read) when the image is small or no thread starts.
template <class C, unsigned F, bool Rev>
bool Decoder<C, F, Rev>::rle_two(Source &src) const {
#if defined(__unix__)
    const unsigned bpp = conv.bpp;
    if (h < 2 || !tga_detail::second_thread_reading(uint64_t(w) * h * 4)) return false;
    const off_t read_to = lseek(src.fd, 0, SEEK_CUR);
    if (read_to < 0) return false;
    Source second;
    second.fd = src.fd;
    second.at = (long long)read_to - (long long)src.avail();  // where src.pos is in the file
    second.block_size = kBlockBytes;
    second.block = static_cast<uint8_t *>(buffer_alloc(second.block_size));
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
            if (io_cancelled()) {
                second.cancelled = true;
                return;
            }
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
        helper = std::thread([&run_second, options = tga_detail::codec_options()] {
            const tga_detail::UseCodecOptions use(options);
            run_second();
        });
    } catch (...) {
        return false;
    }
    const Stop first_stop = rle_rows(src, 0, middle, 0);
    helper.join();
    if (seen) seen->merge(seen_second);
    src.io_error = src.io_error || second.io_error;
    if (src.cancelled || second.cancelled) {
        src.cancelled = true;
        return true;
    }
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

}  // namespace tga_reader

#endif
