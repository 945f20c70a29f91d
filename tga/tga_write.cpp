// The TGA writers: uncompressed (type 2) and run-length encoded (type 10)
// true-colour files of 24 or 32 bits, built in large blocks and written into
// a temporary file beside the target that replaces it only when complete.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tga/alloc.h"
#include "tga/tga_internal.h"
#include "tga/tga_output.h"
#include "tga/tga_swizzle.h"

namespace {

int fail(int code) {
    tga_last_error = code;
    return 0;
}

constexpr char kImageId[] = "written with pixquill";
constexpr unsigned kIdLength = sizeof kImageId - 1;  // 21, no terminating zero
constexpr unsigned kHeaderBytes = 18 + kIdLength;
constexpr size_t kBlockBytes = size_t(1) << 20;

// The output file, removed again unless it is committed.
class Output {
public:
    Output() {
        out_.fd = -1;
        out_.temp[0] = '\0';
    }
    ~Output() { tga_output_abort(&out_); }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    bool open(const char *path) { return tga_output_open(&out_, path) != 0; }
    // Writes into a stream the caller owns and closes instead.
    void borrow(std::FILE *stream) { stream_ = stream; }
    bool write(const uint8_t *bytes, size_t n) {
        if (!stream_) return tga_output_write(&out_, bytes, n) != 0;
        if (n == 0 || std::fwrite(bytes, 1, n, stream_) == n) return true;
        tga_last_error = TGA_ERR_WRITE;
        return false;
    }
    bool finish() {
        if (!stream_) return tga_output_commit(&out_) != 0;
        if (std::fflush(stream_) == 0 && !std::ferror(stream_)) return true;
        tga_last_error = TGA_ERR_WRITE;
        return false;
    }

private:
    tga_output out_;
    std::FILE *stream_ = nullptr;
};

// One row of the buffer in file form: blue, green, red (and alpha, the
// colours divided by it again).
template <unsigned F>
void file_row(const uint8_t *s, uint8_t *d, uint32_t w) {
    if (F == 3) {
        for (uint32_t x = 0; x < w; ++x, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
        return;
    }
    const uint8_t *un = tga_detail::unpremultiply_table();
    const uint8_t *alpha = un + 65536;
    auto one = [un, alpha](const uint8_t *p, uint8_t *q) {
        const unsigned a = p[3];
        const uint8_t *t = un + a * 256;
        q[0] = t[p[2]];
        q[1] = t[p[1]];
        q[2] = t[p[0]];
        q[3] = alpha[a];
    };
    uint32_t x = 0;
#if TGA_HAVE_SSE2
    // opaque pixels keep their colours: only the byte order changes
    if (tga_detail::opaque_is_identity()) {
        for (; x + 8 <= w; x += 8, s += 32, d += 32) {
            const __m128i a = tga_detail::load16(s), b = tga_detail::load16(s + 16);
            if (tga_detail::all_opaque(a, b)) {
                tga_detail::swap8<false, false>(s, d, a, b);
            } else {
                for (int k = 0; k < 32; k += 4) one(s + k, d + k);
            }
        }
    }
#endif
    for (; x < w; ++x, s += 4, d += 4) one(s, d);
}

// The packets of one row in file form, appended at d; returns the new end.
// A packet never covers two rows, holds at most 128 pixels, and a run at
// least 2.
template <unsigned F>
uint8_t *rle_row(const uint8_t *f, uint32_t w, uint8_t *d) {
    enum { PENDING, RUN, RAW } state = PENDING;
    unsigned count = 0;
    uint32_t raw_start = 0;
    auto same = [f](uint32_t j) { return std::memcmp(f + size_t(j) * F, f + size_t(j - 1) * F, F) == 0; };
    auto run = [&](unsigned c, uint32_t pixel) {
        *d++ = uint8_t(0x80u + c);
        std::memcpy(d, f + size_t(pixel) * F, F);
        d += F;
    };
    auto raw = [&](unsigned c) {
        *d++ = uint8_t(c);
        std::memcpy(d, f + size_t(raw_start) * F, size_t(c + 1) * F);
        d += size_t(c + 1) * F;
    };
    for (uint32_t j = 1; j < w; ++j) {
        switch (state) {
        case PENDING:
            count = 0;
            if (same(j)) {
                state = RUN;
            } else {
                raw_start = j - 1;
                state = RAW;
            }
            break;
        case RUN:
            ++count;
            if (count == 127 || !same(j)) {
                run(count, j - 1);
                state = PENDING;
            }
            break;
        case RAW:
            ++count;
            if (count == 127) {
                raw(count);
                state = PENDING;
            } else if (same(j)) {
                raw(count - 1);
                count = 0;
                state = RUN;
            }
            break;
        }
    }
    switch (state) {
    case PENDING:
        raw_start = w - 1;
        raw(0);
        break;
    case RUN:
        run(count + 1, w - 1);
        break;
    case RAW:
        raw(count + 1);
        break;
    }
    return d;
}

template <unsigned F>
int save(const char *path, std::FILE *stream, uint32_t w, uint32_t h, const uint8_t *data, bool rle,
         bool top_first) {
    const size_t row_in = size_t(w) * F;
    // worst case of a row: one header byte per pixel
    const size_t row_out = rle ? size_t(w) * (F + 1) : row_in;
    const uint64_t total = kHeaderBytes + uint64_t(h) * row_out;
    const size_t block_size =
        size_t(std::max<uint64_t>(std::min<uint64_t>(total, kBlockBytes), kHeaderBytes + row_out));
    TgaBlock block, scratch;
    if (!tga_memory_check(uint64_t(block_size) + (rle ? row_in : 0)) || !block.alloc(block_size))
        return fail(TGA_ERR_NO_MEMORY);
    if (rle && !scratch.alloc(row_in)) return fail(TGA_ERR_NO_MEMORY);

    Output out;
    if (stream) {
        out.borrow(stream);
    } else if (!out.open(path)) {
        return 0;
    }

    uint8_t *d = block.as<uint8_t>();
    const uint8_t header[18] = {uint8_t(kIdLength), 0, uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0,
                                0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h),
                                uint8_t(h >> 8), uint8_t(F * 8), uint8_t(F == 4 ? 8 : 0)};
    std::memcpy(d, header, 18);
    std::memcpy(d + 18, kImageId, kIdLength);
    d += kHeaderBytes;
    for (uint32_t r = 0; r < h && w > 0; ++r) {
        if (size_t(block.as<uint8_t>() + block_size - d) < row_out) {
            if (!out.write(block.as<uint8_t>(), size_t(d - block.as<uint8_t>()))) return 0;
            d = block.as<uint8_t>();
        }
        const uint8_t *src = data + size_t(top_first ? h - 1 - r : r) * row_in;
        if (rle) {
            file_row<F>(src, scratch.as<uint8_t>(), w);
            d = rle_row<F>(scratch.as<uint8_t>(), w, d);
        } else {
            file_row<F>(src, d, w);
            d += row_in;
        }
    }
    if (!out.write(block.as<uint8_t>(), size_t(d - block.as<uint8_t>())) || !out.finish()) return 0;
    return 1;
}

}  // namespace

extern "C" {

int tga_save_ex(const char *path, unsigned width, unsigned height, const unsigned char *data,
                unsigned format, unsigned flags) {
    tga_clear_error_detail();
    if (format != TGA_RGB24 && format != TGA_RGBA32) return fail(TGA_ERR_FORMAT_ARG);
    if (width > 65535 || height > 65535) return fail(TGA_ERR_TOO_LARGE);
    if (!data && uint64_t(width) * height != 0) return fail(TGA_ERR_NO_DATA);
    if (!path) return fail(TGA_ERR_OPEN);
    const bool rle = (flags & TGA_RLE) != 0;
    const bool top_first = (flags & TGA_TOP_FIRST) != 0;
    if (format == TGA_RGBA32) return save<4>(path, nullptr, width, height, data, rle, top_first);
    return save<3>(path, nullptr, width, height, data, rle, top_first);
}

int tga_save_stream(FILE *stream, unsigned width, unsigned height, const unsigned char *data,
                    unsigned format, unsigned flags) {
    tga_clear_error_detail();
    if (format != TGA_RGB24 && format != TGA_RGBA32) return fail(TGA_ERR_FORMAT_ARG);
    if (width > 65535 || height > 65535) return fail(TGA_ERR_TOO_LARGE);
    if (!data && uint64_t(width) * height != 0) return fail(TGA_ERR_NO_DATA);
    if (!stream) return fail(TGA_ERR_OPEN);
    const bool rle = (flags & TGA_RLE) != 0;
    const bool top_first = (flags & TGA_TOP_FIRST) != 0;
    if (format == TGA_RGBA32) return save<4>(nullptr, stream, width, height, data, rle, top_first);
    return save<3>(nullptr, stream, width, height, data, rle, top_first);
}

int tga_save_plain(const char *path, unsigned width, unsigned height, const unsigned char *data,
                   unsigned format) {
    return tga_save_ex(path, width, height, data, format, 0);
}

int tga_save_rle(const char *path, unsigned width, unsigned height, const unsigned char *data,
                 unsigned format) {
    return tga_save_ex(path, width, height, data, format, TGA_RLE);
}

}  // extern "C"
