// The TGA writers: uncompressed (type 2) and run-length encoded (type 10)
// true-colour files of 24 or 32 bits, built in large blocks and written into
// a temporary file beside the target that replaces it only when complete.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/alloc.h"
#include "base/budget.h"
#include "tga/tga_double_buffer.h"
#include "tga/tga_internal.h"
#include "tga/tga_kernels.h"
#include "base/output.h"
#include "base/io_progress.h"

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
    ~Output() { output_abort(&out_); }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    bool open(const char *path) { return output_open(&out_, path) != 0; }
    // Writes into a stream the caller owns and closes instead.
    void borrow(std::FILE *stream) { stream_ = stream; }
    bool write(const uint8_t *bytes, size_t n) {
        if (!stream_) return output_write(&out_, bytes, n) != 0;
        if (n == 0 || std::fwrite(bytes, 1, n, stream_) == n) return true;
        tga_last_error = TGA_ERR_WRITE;
        return false;
    }
    bool finish() {
        if (!stream_) return output_commit(&out_) != 0;
        if (std::fflush(stream_) == 0 && !std::ferror(stream_)) return true;
        tga_last_error = TGA_ERR_WRITE;
        return false;
    }

private:
    safe_output out_;
    std::FILE *stream_ = nullptr;
};

// One row of the buffer in file form: blue, green, red (and alpha, the
// colours divided by it again).
template <unsigned F>
void file_row(const uint8_t *s, uint8_t *d, uint32_t w) {
    if (F == 3)
        tga_detail::rgb_to_file(s, d, w);
    else
        tga_detail::rgba_to_file(s, d, w);
}

// The first j in [from, to) whose bit is set (or clear), else to.
size_t find_bit(const uint64_t *bits, size_t from, size_t to, bool set) {
    for (size_t j = from; j < to; j = (j | 63) + 1) {
        const uint64_t word = (set ? bits[j / 64] : ~bits[j / 64]) & (~uint64_t(0) << (j % 64));
        if (word != 0) return std::min<size_t>(to, (j & ~size_t(63)) + size_t(__builtin_ctzll(word)));
    }
    return to;
}

// The packets of one row in file form, appended at d; returns the new end.
// equal: the row's bits from tga_detail::equal_pixels. A packet never covers
// two rows, holds at most 128 pixels, and a run at least 2. From a pixel p
// that no packet holds yet: when it equals the next one, a run takes it and
// the equal pixels after it (up to 128 in all); otherwise a raw packet takes
// it and what follows up to the pixel before the next pair of equal pixels,
// which starts a run (at most 128 pixels; the last pixel of a row goes alone
// when it is left over).
template <unsigned F>
uint8_t *rle_row(const uint8_t *f, uint32_t w, const uint64_t *equal, uint8_t *d) {
    auto pixels = [&](uint32_t first, uint32_t count) {
        std::memcpy(d, f + size_t(first) * F, size_t(count) * F);
        d += size_t(count) * F;
    };
    for (uint32_t p = 0; p < w;) {
        const uint32_t limit = std::min<uint32_t>(w, p + 128);
        if (p + 1 == w) {
            *d++ = 0;
            pixels(p, 1);
            break;
        }
        if ((equal[(p + 1) / 64] >> ((p + 1) % 64)) & 1u) {
            // pixels p .. end - 1 are equal
            const uint32_t end = uint32_t(find_bit(equal, p + 2, limit, false));
            *d++ = uint8_t(0x80u + (end - p - 1));
            pixels(p, 1);
            p = end;
        } else {
            // q: the first pixel equal to the one before it, from p + 2 on
            const uint32_t q = uint32_t(find_bit(equal, p + 2, limit, true));
            const uint32_t end = q < limit ? q - 1 : limit;
            *d++ = uint8_t(end - p - 1);
            pixels(p, end - p);
            p = end;
        }
    }
    return d;
}

// The header and the image ID, then the rows in file form, block by block.
template <unsigned F>
class FileBlocks {
public:
    FileBlocks(uint32_t w, uint32_t h, const uint8_t *data, bool rle, bool top_first)
        : w_(w), h_(h), data_(data), rle_(rle), top_first_(top_first), row_in_(size_t(w) * F),
          // worst case of a row: one header byte per pixel
          row_out_(rle ? size_t(w) * (F + 1) : row_in_),
          total_(kHeaderBytes + uint64_t(h) * row_out_),
          block_size_(size_t(std::max<uint64_t>(std::min<uint64_t>(total_, kBlockBytes), kHeaderBytes + row_out_))),
          bits_offset_((row_in_ + 7) / 8 * 8), scratch_bytes_(bits_offset_ + (size_t(w) + 63) / 64 * 8) {}

    uint64_t total() const { return total_; }
    size_t block_size() const { return block_size_; }
    // The working bytes that encoding a row needs besides the blocks: the
    // row in file form, then the bits of its equal neighbours.
    size_t scratch_bytes() const { return rle_ ? scratch_bytes_ : 0; }
    void set_scratch(uint8_t *scratch) { scratch_ = scratch; }

    // Fills a block of block_size() bytes with the header (the first time)
    // and the rows that fit; returns its bytes and sets *last when no row is
    // left.
    size_t fill(uint8_t *base, bool *last) {
        uint8_t *d = base;
        if (first_) {
            const uint8_t header[18] = {uint8_t(kIdLength), 0, uint8_t(rle_ ? 10 : 2), 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, uint8_t(w_), uint8_t(w_ >> 8), uint8_t(h_),
                                        uint8_t(h_ >> 8), uint8_t(F * 8), uint8_t(F == 4 ? 8 : 0)};
            std::memcpy(d, header, 18);
            std::memcpy(d + 18, kImageId, kIdLength);
            d += kHeaderBytes;
            first_ = false;
        }
        for (; r_ < h_ && w_ > 0 && size_t(base + block_size_ - d) >= row_out_; ++r_) {
            const uint8_t *src = data_ + size_t(top_first_ ? h_ - 1 - r_ : r_) * row_in_;
            if (rle_) {
                file_row<F>(src, scratch_, w_);
                uint64_t *equal = reinterpret_cast<uint64_t *>(scratch_ + bits_offset_);
                tga_detail::equal_pixels(scratch_, w_, F, equal);
                d = rle_row<F>(scratch_, w_, equal, d);
            } else {
                file_row<F>(src, d, w_);
                d += row_in_;
            }
        }
        *last = r_ >= h_ || w_ == 0;
        rows_filled_.store(r_, std::memory_order_relaxed);
        return size_t(d - base);
    }

    // The share of the rows filled so far, for the progress (read on any
    // thread).
    double share() const { return h_ == 0 ? 1.0 : double(rows_filled_.load(std::memory_order_relaxed)) / h_; }

private:
    const uint32_t w_, h_;
    const uint8_t *const data_;
    const bool rle_, top_first_;
    const size_t row_in_, row_out_;
    const uint64_t total_;
    const size_t block_size_, bits_offset_, scratch_bytes_;
    uint8_t *scratch_ = nullptr;
    uint32_t r_ = 0;  // the next row, counted from the bottom of the image
    std::atomic<uint32_t> rows_filled_{0};
    bool first_ = true;
};

// The progress after a block is written; false (TGA_ERR_CANCELLED) when
// the caller asked the write to stop.
template <unsigned F>
bool block_written(const FileBlocks<F> &blocks) {
    if (!report_io_progress(blocks.share())) return true;
    tga_last_error = TGA_ERR_CANCELLED;
    return false;
}

// Writes the blocks one after the other from one buffer.
template <unsigned F>
bool write_blocks(FileBlocks<F> &blocks, uint8_t *block, Output &out) {
    for (bool last = false; !last;) {
        if (!out.write(block, blocks.fill(block, &last))) return false;
        if (!block_written(blocks)) return false;
    }
    return true;
}

template <unsigned F>
int save(const char *path, std::FILE *stream, uint32_t w, uint32_t h, const uint8_t *data, bool rle,
         bool top_first) {
    FileBlocks<F> blocks(w, h, data, rle, top_first);
    OwnedBuffer block, scratch;
    if (!memory_check(uint64_t(blocks.block_size()) + blocks.scratch_bytes()) || !block.alloc(blocks.block_size()))
        return fail(TGA_ERR_NO_MEMORY);
    if (rle && !scratch.alloc(blocks.scratch_bytes())) return fail(TGA_ERR_NO_MEMORY);
    blocks.set_scratch(scratch.as<uint8_t>());

    Output out;
    if (stream) {
        out.borrow(stream);
    } else if (!out.open(path)) {
        return 0;
    }

    // Big files: a second block, filled on a second thread while this one
    // writes the other (refused, it leaves no error behind).
    OwnedBuffer second;
    const int error_before = tga_last_error;
    if (tga_detail::second_thread_writing(blocks.total()) &&
        !second.alloc(blocks.block_size()))
        tga_last_error = error_before;
    auto result = tga_detail::DoubleBufferResult::kNoThread;
    if (second.p) {
        result = tga_detail::write_double_buffered(
            block.as<uint8_t>(), second.as<uint8_t>(),
            [&, options = tga_detail::codec_options()](uint8_t *base, bool *last) {
                // on the second thread, under this one's settings
                const tga_detail::UseCodecOptions use(options);
                return blocks.fill(base, last);
            },
            [&](const uint8_t *bytes, size_t n) {
                // (the rows filled run a block ahead)
                return out.write(bytes, n) && block_written(blocks);
            });
    }
    // the output said why, or the caller stopped it; the file is not touched
    if (result == tga_detail::DoubleBufferResult::kFailed) return 0;
    if (result == tga_detail::DoubleBufferResult::kNoThread && !write_blocks(blocks, block.as<uint8_t>(), out))
        return 0;
    return out.finish() ? 1 : 0;
}

}  // namespace

extern "C" {

int tga_save_ex(const char *path, unsigned width, unsigned height, const unsigned char *data,
                unsigned format, unsigned flags) {
    clear_error_detail();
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
    clear_error_detail();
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
