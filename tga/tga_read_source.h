// Where the reader's bytes come from: a block buffer over a stream (or over
// a file descriptor read at an offset), or a file image in memory.
#ifndef PIXQUILL_TGA_READ_SOURCE_H
#define PIXQUILL_TGA_READ_SOURCE_H

#include <stddef.h>
#include <stdint.h>
#if defined(__unix__)
#include <errno.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"

namespace tga_reader {

constexpr size_t kBlockBytes = size_t(256) << 10;
constexpr unsigned kMaxPixelBytes = 32;  // ceil(255 / 8)

// Where the bytes after the header come from. Once a read comes up short,
// every later one would too: the rest of the image is the value-0 pixel.
struct Source {
    std::FILE *file = nullptr;  // null: a memory span
    const uint8_t *pos = nullptr;
    const uint8_t *end = nullptr;
    uint8_t *block = nullptr;  // the file's block buffer (buffer_alloc)
    size_t block_size = 0;
    int fd = -1;  // >= 0: an unbuffered stream of ours, which may be read past
    long long at = -1;  // >= 0: no stream, fd read from this offset on
    // The most bytes the stream may still give: a pipe is read no further
    // than the image, when its header tells where that ends.
    uint64_t limit = UINT64_MAX;
    // A run-length image on a stream has no known end: the decoder keeps
    // here the offset (counted in bytes taken from the stream) up to which
    // the image's remaining packets surely reach, and a read asks for no
    // byte past it beyond what the decoder needs at once. UINT64_MAX: no
    // such bound.
    uint64_t sure = UINT64_MAX;
    uint64_t taken = 0;  // bytes read from the stream so far
    bool exhausted = false;
    bool io_error = false;
    bool truncated = false;  // pixels were missing and filled
    bool cancelled = false;  // the caller asked the read to stop (io_cancelled)

    ~Source() { buffer_free(block); }

    size_t avail() const { return size_t(end - pos); }

    // For a run-length image on a stream: the packets of `pixels` more
    // pixels of `bpp` bytes each start at pos, so the stream holds at least
    // one header and one pixel for every 128 of them.
    void expect_packets(uint64_t pixels, unsigned bpp) {
        if (sure == UINT64_MAX) return;
        sure = taken - avail() + (pixels + 127) / 128 * (1 + uint64_t(bpp));
    }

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
            uint64_t want = std::min<uint64_t>(block_size - have, limit);
            if (sure != UINT64_MAX) want = std::min<uint64_t>(want, std::max<uint64_t>(sure > taken ? sure - taken : 0, n - have));
            const size_t got = want == 0 ? 0 : std::fread(block + have, 1, size_t(want), file);
            have += got;
            limit -= got;
            taken += got;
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

}  // namespace tga_reader

#endif
