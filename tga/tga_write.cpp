// The TGA writers: uncompressed (type 2) and run-length encoded (type 10)
// true-colour files of 24 or 32 bits, built in large blocks and written into
// a temporary file beside the target that replaces it only when complete.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "tga/alloc.h"
#include "tga/tga_internal.h"
#include "tga/tga_progress.h"
#include "tga/tga_kernels.h"
#include "tga/tga_output.h"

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
    // the row in file form, then the bits of its equal neighbours
    const size_t bits_offset = (row_in + 7) / 8 * 8;
    const size_t scratch_bytes = bits_offset + (size_t(w) + 63) / 64 * 8;
    if (!tga_memory_check(uint64_t(block_size) + (rle ? scratch_bytes : 0)) || !block.alloc(block_size))
        return fail(TGA_ERR_NO_MEMORY);
    if (rle && !scratch.alloc(scratch_bytes)) return fail(TGA_ERR_NO_MEMORY);

    Output out;
    if (stream) {
        out.borrow(stream);
    } else if (!out.open(path)) {
        return 0;
    }

    const uint8_t header[18] = {uint8_t(kIdLength), 0, uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0,
                                0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h),
                                uint8_t(h >> 8), uint8_t(F * 8), uint8_t(F == 4 ? 8 : 0)};
    // Fills a block with the header (first) and the rows from r on that fit;
    // returns its bytes and moves r past them.
    auto fill = [&](uint8_t *base, uint32_t &r, bool first) {
        uint8_t *d = base;
        if (first) {
            std::memcpy(d, header, 18);
            std::memcpy(d + 18, kImageId, kIdLength);
            d += kHeaderBytes;
        }
        for (; r < h && w > 0 && size_t(base + block_size - d) >= row_out; ++r) {
            const uint8_t *src = data + size_t(top_first ? h - 1 - r : r) * row_in;
            if (rle) {
                file_row<F>(src, scratch.as<uint8_t>(), w);
                uint64_t *equal = reinterpret_cast<uint64_t *>(scratch.as<uint8_t>() + bits_offset);
                tga_detail::equal_pixels(scratch.as<uint8_t>(), w, F, equal);
                d = rle_row<F>(scratch.as<uint8_t>(), w, equal, d);
            } else {
                file_row<F>(src, d, w);
                d += row_in;
            }
        }
        return size_t(d - base);
    };
    auto done = [&](uint32_t r) { return r >= h || w == 0; };

    // Big files: a second thread fills one block while this one writes the
    // other, so the conversion hides behind the writing.
    TgaBlock second;
    std::thread filler;
    struct Slot {
        uint8_t *p;
        size_t bytes = 0;
        bool ready = false, last = false;
        uint32_t rows = 0;  // the rows filled so far, this block's included
    } slots[2] = {{block.as<uint8_t>()}, {nullptr}};
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    // (the second block is optional: refused, it leaves no error behind)
    const int error_before = tga_last_error;
    if (total >= 4 * kBlockBytes && std::thread::hardware_concurrency() > 1 && !second.alloc(block_size))
        tga_last_error = error_before;
    if (second.p) {
        slots[1].p = second.as<uint8_t>();
        try {
            filler = std::thread([&] {
                uint32_t r = 0;
                for (int k = 0, first = 1;; k ^= 1, first = 0) {
                    {
                        std::unique_lock<std::mutex> lock(m);
                        cv.wait(lock, [&] { return stop || !slots[k].ready; });
                        if (stop) return;
                    }
                    const size_t bytes = fill(slots[k].p, r, first != 0);
                    const bool last = done(r);
                    {
                        std::lock_guard<std::mutex> lock(m);
                        slots[k].bytes = bytes;
                        slots[k].last = last;
                        slots[k].rows = r;
                        slots[k].ready = true;
                    }
                    cv.notify_all();
                    if (last) return;
                }
            });
        } catch (...) {
            // no thread: this one fills the blocks too
        }
    }
    if (filler.joinable()) {
        bool ok = true;
        for (int k = 0;; k ^= 1) {
            Slot slot;
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return slots[k].ready; });
                slot = slots[k];
            }
            ok = out.write(slot.p, slot.bytes);
            if (h > 0) tga_report_progress(double(slot.rows) / double(h));
            {
                std::lock_guard<std::mutex> lock(m);
                slots[k].ready = false;
                stop = !ok;
            }
            cv.notify_all();
            if (!ok || slot.last) break;
        }
        filler.join();
        if (!ok || !out.finish()) return 0;  // the output said why
        return 1;
    }
    uint32_t r = 0;
    for (bool first = true; first || !done(r); first = false) {
        if (!out.write(block.as<uint8_t>(), fill(block.as<uint8_t>(), r, first))) return 0;
        if (h > 0) tga_report_progress(double(r) / double(h));
    }
    if (!out.finish()) return 0;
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
