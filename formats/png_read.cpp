// The PNG reader: chunks checked as they arrive (signature, IHDR first,
// order, lengths, checksums of the critical chunks), ancillary chunks
// skipped without being kept, the image data inflated by ISA-L as it comes
// (streaming: a pipe is read no further than its image, and only a row or
// two of data is held besides the image), rows unfiltered and converted to
// 8-bit RGBA one at a time. Why ISA-L and not zlib or libdeflate:
// bench/README.md.
#include "formats/png_read.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/error_text.h"
#include "formats/format.h"
#include "formats/png_filters.h"
#include "base/alloc.h"
#include "base/budget.h"
#include "base/data_limit.h"
#include "tga/tga.h"
#include "tga/tga_kernels.h"
#include "base/io_progress.h"

namespace png_detail {

namespace {

constexpr uint32_t kMaxSide = 0x7FFFFFFFu;      // PNG's own limit
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;  // likewise
// The largest ratio of inflated to deflated bytes that deflate reaches (a
// run of 258 bytes in each bit or so), and what a stream's end may add.
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kInflateSlack = 258;
// The blocks in which data is read from a stream.
constexpr size_t kReadBlock = size_t(64) << 10;
// Zeros after the data handed to ISA-L, which loads bytes past the end of
// its input (they change nothing in a sound stream, but a broken one could
// read them, and past a buffer's end)
constexpr size_t kPadding = 64;

uint32_t be32(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

const char *const kEndsEarly = "PNG data ends early";

}  // namespace

// ---------------------------------------------------------------- source

Source::Source(const unsigned char *data, size_t size) : mem_(data), left_(size) {}

Source::Source(std::FILE *f, const unsigned char *taken, size_t n) : file_(f) {
    n = std::min(n, sizeof taken_);
    if (n) std::memcpy(taken_, taken, n);
    taken_n_ = n;
    struct stat st;
    if (f && fileno(f) >= 0 && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && ftello(f) >= 0) {
        regular_ = true;
        size_ = uint64_t(st.st_size);
    }
}

size_t Source::take(size_t n, const unsigned char *&p) {
    if (n == 0) return 0;
    if (mem_) {
        const size_t k = std::min(n, left_);
        p = mem_;
        mem_ += k;
        left_ -= k;
        offset_ += k;
        return k;
    }
    if (!buf_) {
        buf_.reset(static_cast<unsigned char *>(buffer_alloc(kReadBlock + kPadding)));
        if (!buf_) {
            no_memory_ = true;
            return 0;
        }
    }
    n = std::min(n, kReadBlock);
    size_t got = 0;
    if (taken_at_ < taken_n_) {
        got = std::min(n, taken_n_ - taken_at_);
        std::memcpy(buf_.get(), taken_ + taken_at_, got);
        taken_at_ += got;
    }
    if (got < n && file_) {
        got += std::fread(buf_.get() + got, 1, n - got, file_);
        if (got < n && std::ferror(file_)) failed_ = true;
    }
    p = buf_.get();
    offset_ += got;
    return got;
}

size_t Source::take_padded(size_t n, const unsigned char *&p) {
    n = std::min(n, kReadBlock);
    if (!buf_) {
        buf_.reset(static_cast<unsigned char *>(buffer_alloc(kReadBlock + kPadding)));
        if (!buf_) {
            no_memory_ = true;
            return 0;
        }
    }
    size_t got = 0;
    if (mem_) {
        const unsigned char *q = nullptr;
        got = take(n, q);
        std::memcpy(buf_.get(), q, got);
    } else {
        got = take(n, p);  // into buf_
    }
    std::memset(buf_.get() + got, 0, kPadding);
    p = buf_.get();
    return got;
}

bool Source::read(unsigned char *out, size_t n) {
    while (n > 0) {
        const unsigned char *p = nullptr;
        const size_t k = take(n, p);
        if (k == 0) return false;
        std::memcpy(out, p, k);
        out += k;
        n -= k;
    }
    return true;
}

bool Source::skip(uint64_t n) {
    if (mem_) {
        if (n > left_) {
            mem_ += left_;
            offset_ += left_;
            left_ = 0;
            return false;
        }
        mem_ += n;
        left_ -= size_t(n);
        offset_ += n;
        return true;
    }
    if (regular_ && taken_at_ >= taken_n_) {
        const off_t here = ftello(file_);
        if (here >= 0 && uint64_t(here) <= size_) {
            if (size_ - uint64_t(here) < n) {
                fseeko(file_, 0, SEEK_END);
                return false;
            }
            if (fseeko(file_, off_t(n), SEEK_CUR) == 0) {
                offset_ += n;
                return true;
            }
        }
    }
    while (n > 0) {
        const unsigned char *p = nullptr;
        const size_t k = take(size_t(std::min<uint64_t>(n, kReadBlock)), p);
        if (k == 0) return false;
        n -= k;
    }
    return true;
}

uint64_t Source::left_or(uint64_t n) const {
    if (mem_) return left_;
    if (regular_ && taken_at_ >= taken_n_) {
        const off_t here = ftello(file_);
        if (here >= 0 && uint64_t(here) <= size_) return size_ - uint64_t(here);
    }
    return n;
}

bool Source::image_data_bytes(uint64_t length, uint64_t &total) {
    // a file image in memory, or a regular file: the chunks by their
    // lengths, from this one on
    total = 0;
    if (mem_) {
        const unsigned char *p = mem_;
        size_t left = left_;
        for (;;) {
            const uint64_t present = std::min<uint64_t>(length, left);
            total += present;
            if (present < length || left - present < 12) break;
            p += size_t(length) + 4;
            left -= size_t(length) + 4;
            length = be32(p);
            const bool idat = std::memcmp(p + 4, "IDAT", 4) == 0;
            p += 8;
            left -= 8;
            if (!idat) break;
        }
        return true;
    }
    if (!regular_ || taken_at_ < taken_n_) return false;
    const off_t start = ftello(file_);
    if (start < 0 || uint64_t(start) > size_) return false;
    uint64_t at = uint64_t(start);
    unsigned char head[8];
    for (;;) {
        const uint64_t present = std::min<uint64_t>(length, size_ - at);
        total += present;
        if (present < length || size_ - at - present < 12) break;
        at += length + 4;
        if (fseeko(file_, off_t(at), SEEK_SET) != 0 || std::fread(head, 1, 8, file_) != 8) break;
        at += 8;
        length = be32(head);
        if (std::memcmp(head + 4, "IDAT", 4) != 0) break;
    }
    std::clearerr(file_);
    return fseeko(file_, start, SEEK_SET) == 0;
}

// ---------------------------------------------------------------- header

bool parse_ihdr(const unsigned char *d, Header &h) {
    h.width = be32(d);
    h.height = be32(d + 4);
    h.depth = d[8];
    h.color = d[9];
    h.interlaced = d[12] == 1;
    if (h.width == 0 || h.height == 0 || h.width > kMaxSide || h.height > kMaxSide) return false;
    if (d[10] != 0 || d[11] != 0 || d[12] > 1) return false;
    switch (h.color) {
    case 0: h.channels = 1; if (h.depth != 1 && h.depth != 2 && h.depth != 4 && h.depth != 8 && h.depth != 16) return false; break;
    case 3: h.channels = 1; if (h.depth != 1 && h.depth != 2 && h.depth != 4 && h.depth != 8) return false; break;
    case 2: h.channels = 3; if (h.depth != 8 && h.depth != 16) return false; break;
    case 4: h.channels = 2; if (h.depth != 8 && h.depth != 16) return false; break;
    case 6: h.channels = 4; if (h.depth != 8 && h.depth != 16) return false; break;
    default: return false;
    }
    h.pixel_bits = h.channels * h.depth;
    return true;
}

uint64_t row_bytes(uint64_t width, unsigned pixel_bits) { return (width * pixel_bits + 7) / 8; }

// ---------------------------------------------------------------- pixels

namespace {

// The value 0 to 255 of a sample of depth bits (1, 2, 4, 8): as libpng
// spreads it.
inline uint8_t spread(unsigned v, unsigned depth) {
    switch (depth) {
    case 1: return uint8_t(v * 255);
    case 2: return uint8_t(v * 0x55);
    case 4: return uint8_t(v * 0x11);
    }
    return uint8_t(v);
}

// 16-bit samples to 8 bits, rounded: (v * 255 + 32895) >> 16.
inline uint8_t scale16(unsigned v) { return uint8_t((v * 255 + 32895) >> 16); }

}  // namespace

void Converter::setup(const Header &h, const Palette &pal, bool premultiply) {
    header = h;
    // the table of palette images and of grey below 8 bits: index to RGBA
    for (unsigned i = 0; i < 256; ++i) lut[i] = 0xFF000000u;
    has_alpha = pal.alphas > 0;
    if (h.color == 3) {
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned char *c = pal.rgb + 3 * i;
            const uint32_t a = i < pal.alphas ? pal.alpha[i] : 255u;
            lut[i] = i < pal.entries ? uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | a << 24
                                     : a << 24;
        }
    } else if (h.color == 0 && h.depth < 8) {
        const unsigned mask = (1u << h.depth) - 1;
        const unsigned clear = pal.has_key ? (pal.key[0] & mask) : 0x100;
        for (unsigned v = 0; v <= mask; ++v) {
            const uint32_t g = spread(v, h.depth);
            lut[v] = g | g << 8 | g << 16 | (v == clear ? 0u : 0xFF000000u);
        }
    }
    key = pal.has_key;
    for (int k = 0; k < 3; ++k) key16[k] = pal.key[k];
    // a pixel of the table is its entry: premultiplied once here instead of
    // every pixel of every row
    premultiplied = premultiply && (h.color == 3 || (h.color == 0 && h.depth < 8));
    if (premultiplied) {
        unsigned char bytes[4 * 256];
        for (unsigned i = 0; i < 256; ++i)
            for (unsigned k = 0; k < 4; ++k) bytes[4 * i + k] = uint8_t(lut[i] >> (8 * k));
        tga_premultiply(bytes, 256);
        for (unsigned i = 0; i < 256; ++i)
            lut[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
                     uint32_t(bytes[4 * i + 3]) << 24;
    }
}

void Converter::row(const unsigned char *s, size_t n, unsigned char *d) const {
    const Header &h = header;
    if (h.depth < 8) {
        // packed samples, the first in the high bits
        const unsigned depth = h.depth, per = 8 / depth, mask = (1u << depth) - 1;
        for (size_t i = 0; i < n; ++i) {
            const unsigned shift = 8 - depth * (unsigned(i % per) + 1);
            const uint32_t v = lut[(s[i / per] >> shift) & mask];
            std::memcpy(d + 4 * i, &v, 4);
        }
        return;
    }
    if (h.depth == 8) {
        switch (h.color) {
        case 6: std::memcpy(d, s, 4 * n); return;
        case 3: indices_to_rgba(s, lut, d, n); return;
        case 0: {
            if (!key) {
                grey_to_rgba(s, d, n);
                return;
            }
            const unsigned k = key16[0] & 0xFF;
            for (size_t i = 0; i < n; ++i) {
                const uint8_t g = s[i];
                d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = g;
                d[4 * i + 3] = key && g == k ? 0 : 255;
            }
            return;
        }
        case 4:
            for (size_t i = 0; i < n; ++i) {
                d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = s[2 * i];
                d[4 * i + 3] = s[2 * i + 1];
            }
            return;
        case 2: {
            if (!key) {
                rgb_to_rgba(s, d, n);
                return;
            }
            const unsigned r = key16[0] & 0xFF, g = key16[1] & 0xFF, b = key16[2] & 0xFF;
            for (size_t i = 0; i < n; ++i) {
                const unsigned char *p = s + 3 * i;
                d[4 * i] = p[0];
                d[4 * i + 1] = p[1];
                d[4 * i + 2] = p[2];
                d[4 * i + 3] = p[0] == r && p[1] == g && p[2] == b ? 0 : 255;
            }
            return;
        }
        }
        return;
    }
    // 16 bits, big-endian
    auto at = [&](size_t i) { return unsigned(s[2 * i]) << 8 | s[2 * i + 1]; };
    switch (h.color) {
    case 0:
        for (size_t i = 0; i < n; ++i) {
            const unsigned v = at(i);
            d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = scale16(v);
            d[4 * i + 3] = key && v == key16[0] ? 0 : 255;
        }
        return;
    case 4:
        for (size_t i = 0; i < n; ++i) {
            d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = scale16(at(2 * i));
            d[4 * i + 3] = scale16(at(2 * i + 1));
        }
        return;
    case 2:
        for (size_t i = 0; i < n; ++i) {
            const unsigned r = at(3 * i), g = at(3 * i + 1), b = at(3 * i + 2);
            d[4 * i] = scale16(r);
            d[4 * i + 1] = scale16(g);
            d[4 * i + 2] = scale16(b);
            d[4 * i + 3] = key && r == key16[0] && g == key16[1] && b == key16[2] ? 0 : 255;
        }
        return;
    case 6: scale16_to_8(s, d, 4 * n); return;
    }
}

// ---------------------------------------------------------------- reader

namespace {

// The seven passes of Adam7: first column and row, column and row steps.
const unsigned kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

uint64_t pass_count(uint64_t size, unsigned first, unsigned step) {
    return size > first ? (size - first + step - 1) / step : 0;
}

}  // namespace

Reader::Reader(Source &src) : src_(src) {}

Reader::~Reader() {
    if (inflater_) buffer_free(inflater_);
}

bool Reader::fail(const std::string &message) {
    if (error.empty()) error = message;
    return false;
}

bool Reader::ends_early() {
    if (src_.no_memory()) return fail(tga_error_message(TGA_ERR_NO_MEMORY));
    if (src_.failed()) return fail(tga_error_message(TGA_ERR_READ));
    return fail(kEndsEarly);
}

// The next chunk's length and type, checked.
bool Reader::chunk_header() {
    unsigned char head[8];
    if (!src_.read(head, 8)) return false;
    length_ = be32(head);
    std::memcpy(type_, head + 4, 4);
    type_[4] = 0;
    if (length_ > kMaxChunkLength) return fail("bad PNG file: chunk length out of range");
    for (int k = 0; k < 4; ++k)
        if (!is_letter(head[4 + k])) return fail("bad PNG file: invalid chunk type");
    crc_ = libdeflate_crc32(0, head + 4, 4);
    return true;
}

bool Reader::is(const char *type) const { return std::memcmp(type_, type, 4) == 0; }

// The checksum after a chunk's data, against what was read.
bool Reader::check_crc() {
    unsigned char c[4];
    if (!src_.read(c, 4)) return ends_early();
#ifndef PIXQUILL_FUZZING
    // (the fuzz build reads past damaged checksums, or nearly every mutated
    // file would end at its first chunk)
    if (be32(c) != crc_) return fail(std::string("bad PNG file: ") + type_ + ": CRC error");
#endif
    return true;
}

// The data of a small critical chunk into out (length_ bytes), checked.
bool Reader::chunk_data(unsigned char *out) {
    if (!src_.read(out, length_)) return ends_early();
    crc_ = libdeflate_crc32(crc_, out, length_);
    return check_crc();
}

bool Reader::read_signature() {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char head[8];
    if (!src_.read(head, 8) || std::memcmp(head, signature, 8) != 0) {
        if (src_.failed()) return fail(tga_error_message(TGA_ERR_READ));
        return fail("not a PNG file");
    }
    return true;
}

// Signature, IHDR, and the chunks up to the first image data, checked: on
// return the first IDAT's header has been read.
bool Reader::read_head() {
    if (!read_signature()) return false;
    if (!chunk_header()) return error.empty() ? ends_early() : false;
    if (!is("IHDR")) return fail("bad PNG file: IHDR must come first");
    if (length_ != 13) return fail("bad PNG file: IHDR: invalid length");
    unsigned char d[13];
    if (!chunk_data(d)) return false;
    if (!parse_ihdr(d, header)) return fail("bad PNG file: Invalid IHDR data");
    for (;;) {
        if (!chunk_header()) return error.empty() ? ends_early() : false;
        if (is("IDAT")) {
            if (header.color == 3 && palette.entries == 0) return fail("bad PNG file: Missing PLTE before IDAT");
            return true;
        }
        if (!before_data_chunk()) return false;
    }
}

// A chunk before the image data (not IDAT): PLTE and tRNS kept, every other
// known or ancillary chunk skipped, an unknown critical one refused.
bool Reader::before_data_chunk() {
    if (is("IEND")) return fail("bad PNG file: Not enough image data");
    if (is("IHDR")) return fail("bad PNG file: IHDR: out of place");
    if (is("PLTE")) {
        if (seen_plte_) return fail("bad PNG file: PLTE: duplicate");
        seen_plte_ = true;
        if (header.color == 0 || header.color == 4) return skip_chunk();  // ignored in grey images, as libpng has it
        if (length_ == 0 || length_ > 768 || length_ % 3 != 0) {
            if (header.color == 3) return fail("bad PNG file: PLTE: invalid");
            return skip_chunk();  // a suggested palette of a true-colour image, unused
        }
        unsigned char d[768];
        if (!chunk_data(d)) return false;
        if (header.color != 3) return true;
        palette.entries = length_ / 3;
        // more entries than the bit depth can index are dropped
        palette.entries = std::min<unsigned>(palette.entries, 1u << header.depth);
        std::memcpy(palette.rgb, d, 3 * size_t(palette.entries));
        return true;
    }
    if (is("tRNS")) return transparency();
    if (type_[0] >= 'A' && type_[0] <= 'Z') return fail(std::string("bad PNG file: ") + type_ + ": unknown critical chunk");
    return skip_chunk();
}

// tRNS as libpng takes it: a chunk of the wrong length or place, or a
// second one, is ignored.
bool Reader::transparency() {
    const uint32_t n = length_;
    if (seen_trns_ || n > 256) return skip_chunk();
    unsigned char d[256];
    if (!src_.read(d, n)) return ends_early();
    crc_ = libdeflate_crc32(crc_, d, n);
    unsigned char c[4];
    if (!src_.read(c, 4)) return ends_early();
#ifndef PIXQUILL_FUZZING
    if (be32(c) != crc_) return true;  // an ancillary chunk's damage drops it
#endif
    // (only a chunk taken counts: one ignored leaves room for a later one)
    switch (header.color) {
    case 0:
        if (n != 2) return true;
        seen_trns_ = palette.has_key = true;
        palette.key[0] = uint16_t(d[0] << 8 | d[1]);
        return true;
    case 2:
        if (n != 6) return true;
        seen_trns_ = palette.has_key = true;
        for (int k = 0; k < 3; ++k) palette.key[k] = uint16_t(d[2 * k] << 8 | d[2 * k + 1]);
        return true;
    case 3:
        if (palette.entries == 0 || n == 0 || n > palette.entries) return true;
        seen_trns_ = true;
        palette.alphas = n;
        std::memcpy(palette.alpha, d, n);
        return true;
    }
    return true;  // grey+alpha and RGBA have no tRNS
}

bool Reader::skip_chunk() {
    if (!src_.skip(uint64_t(length_) + 4)) return ends_early();
    return true;
}

// Reads the rest of the stream after the image's rows, up to and with the
// end chunk, image data and ancillary chunks skipped. The image stands
// whatever comes after it, as other readers have it: a stream that ends, or
// a chunk that breaks the rules, ends the reading there, without the end
// chunk (complete stays false, which --check reports).
bool Reader::read_tail() {
    for (;;) {
        if (!chunk_header()) {
            if (src_.failed()) return fail(tga_error_message(TGA_ERR_READ));
            error.clear();
            return true;
        }
        if (is("IEND")) {
            // its checksum, when there
            unsigned char c[4];
            complete = length_ == 0 && src_.read(c, 4);
            return true;
        }
        const bool critical = type_[0] >= 'A' && type_[0] <= 'Z';
        if (critical && !is("IDAT")) return true;
        if (!src_.skip(uint64_t(length_) + 4)) {
            if (src_.failed()) return fail(tga_error_message(TGA_ERR_READ));
            return true;
        }
    }
}

// ---------------------------------------------------------------- inflate

// The image data of the IDAT chunks in a row, inflated into out (n bytes,
// exactly, unless the data ends or is damaged: then false with the reason).
// Reads further IDAT chunks as each ends; the chunk after the last is left
// read (its header) for read_tail.
bool Reader::inflate(unsigned char *out, size_t n) {
    auto *st = static_cast<inflate_state *>(inflater_);
    while (n > 0) {
        if (st->block_state == ISAL_BLOCK_FINISH) return fail("bad PNG file: Not enough image data");
        st->next_out = out;
        st->avail_out = uint32_t(std::min<size_t>(n, size_t(1) << 30));
        const uint32_t before = st->avail_out, in_before = st->avail_in;
        const int r = isal_inflate(st);
        const size_t made = before - st->avail_out;
        out += made;
        n -= made;
        // every byte asked for is there: what is wrong after it (damaged
        // data, a wrong checksum) does not touch these rows, as libpng has it
        if (n == 0) break;
        if (r < 0 || r == ISAL_NEED_DICT) return fail("bad PNG file: IDAT: damaged compressed data");
        if (made > 0 || st->avail_in != in_before) continue;
        if (st->avail_in > 0) return fail("bad PNG file: IDAT: damaged compressed data");  // no progress
        // more input: the rest of this chunk, or the next chunk
        while (idat_left_ == 0) {
            if (!check_crc()) return false;
            if (!chunk_header()) return error.empty() ? data_ends() : false;
            if (!is("IDAT")) {
                return fail("bad PNG file: Not enough image data");
            }
            idat_left_ = length_;
        }
        const unsigned char *p = nullptr;
        const size_t k = src_.take_padded(size_t(std::min<uint64_t>(idat_left_, kReadBlock)), p);
        if (k == 0) return data_ends();
        idat_left_ -= k;
        idat_read_ += k;
        crc_ = libdeflate_crc32(crc_, p, k);
        // the zlib header, here (ISA-L inflates the raw deflate data after
        // it: the adler-32 at the end is not computed, as its mismatch after
        // the last row is no failure anyway)
        size_t skip = 0;
        while (zlib_header_ < 2 && skip < k) zlib_bytes_[zlib_header_++] = p[skip++];
        if (zlib_header_ == 2 && skip > 0) {
            const unsigned cmf = zlib_bytes_[0], flg = zlib_bytes_[1];
            if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 32))
                return fail("bad PNG file: IDAT: damaged compressed data");
        }
        st->next_in = const_cast<unsigned char *>(p) + skip;
        st->avail_in = uint32_t(k - skip);
    }
    return true;
}

// The stream ended inside the image data: the data limit's reason when the
// data present could not make the image, else that the data ends early.
bool Reader::data_ends() {
    if (!error.empty()) return false;
    if (src_.failed()) return fail(tga_error_message(TGA_ERR_READ));
    if (src_.no_memory()) return fail(tga_error_message(TGA_ERR_NO_MEMORY));
    if (!data_rule(idat_read_)) return false;
    return fail(kEndsEarly);
}

// Whether present bytes of image data may make the image
// (base/data_limit.h): at most 1032 bytes a byte.
bool Reader::data_rule(uint64_t present) {
    const uint64_t most_pixels = (present * kMaxInflateRatio + kInflateSlack) * 8 / header.pixel_bits;
    if (!data_check(header.width, header.height, header.pixel_bits, most_pixels, present))
        return fail(std::string("PNG image data ends early: ") + tga_error_detail());
    return true;
}

bool Reader::start_inflate() {
    inflater_ = buffer_alloc(sizeof(inflate_state));
    if (!inflater_) return fail(tga_error_message(TGA_ERR_NO_MEMORY));
    auto *st = static_cast<inflate_state *>(inflater_);
    // zeros, not what the heap held: a distance reaching before the first
    // byte (which the stream is refused for) must not show old memory
    std::memset(st, 0, sizeof *st);
    isal_inflate_init(st);
    st->crc_flag = 0;  // raw deflate: the zlib header is read in inflate()
    zlib_header_ = 0;
    st->avail_in = 0;
    idat_left_ = length_;
    return true;
}

// ---------------------------------------------------------------- decode

// The image row y, allocating the image at the first row: within the
// budget, and only once data has made a row (so a stream of unknown length
// claims nothing before it has shown data). Null with the reason in
// row_error_ (not error: in the two-thread reader the inflating thread
// owns that).
unsigned char *Reader::image_row(uint64_t y) {
    if (!image_) {
        const uint64_t bytes = rgba_bytes(header.width, header.height);
        if (bytes > SIZE_MAX / 4 || !memory_check(bytes)) {
            row_error_ = error_text(TGA_ERR_NO_MEMORY);
            return nullptr;
        }
        image_ = alloc_pixels(header.width, header.height);
        if (!image_) {
            row_error_ = error_text(TGA_ERR_NO_MEMORY);
            return nullptr;
        }
        // (not cleared: a read that succeeds writes every pixel, the seven
        // passes of an interlaced image included, and one that fails hands
        // out nothing; so only what the data reaches is ever touched)
    }
    return image_.get() + size_t(y) * header.width * 4;
}

namespace {

// The blocks of filtered rows that the inflating thread hands on, and how
// many of them are in flight: an eighth of the image's blocks, 4 to 16 (4
// MiB). The thread that unfilters stalls now and then (the first touch of
// the image's fresh pages, which on a virtual machine can take a few ms a
// 2 MiB page); with 4 blocks ahead the inflating thread waited up to 15 ms
// of a 4096 x 4096 decode for it, with 16 about 1 ms (32 measured no
// better, and its blocks fall out of the cache before they are read).
constexpr size_t kBlockBytes = size_t(256) << 10;
constexpr uint64_t kMinSlots = 4, kMaxSlots = 16;

unsigned ring_slots(uint64_t blocks) { return unsigned(std::min(kMaxSlots, std::max(kMinSlots, blocks / 8))); }

}  // namespace

bool Reader::decode(bool keep) {
    const Header &h = header;
    conv_.setup(h, palette, premultiply);
    const unsigned bpp = std::max(1u, h.pixel_bits / 8);
    const uint64_t full_row = row_bytes(h.width, h.pixel_bits);
    // three rows of raw samples (zeros, the row above, this row), each from
    // a 16-byte boundary with its filter byte just before, and for
    // interlaced images one of RGBA
    const uint64_t stride = (full_row + 31) / 16 * 16 + 16;
    const uint64_t per_block = h.interlaced ? 0 : std::max<uint64_t>(1, std::min<uint64_t>(h.height, kBlockBytes / (full_row + 1)));
    const bool two = !h.interlaced && keep && tga_detail::second_thread_reading(rgba_bytes(h.width, h.height));
    const uint64_t nblocks = per_block ? (uint64_t(h.height) + per_block - 1) / per_block : 0;
    const uint64_t blocks = per_block * (full_row + 1) * (two ? ring_slots(nblocks) : 1);
    const uint64_t out_row = sink && !h.interlaced ? uint64_t(h.width) * 4 : 0;
    const uint64_t scratch = 3 * stride + (h.interlaced ? uint64_t(h.width) * 4 + 16 : blocks) + out_row;
    if (full_row > SIZE_MAX / 8 || scratch > SIZE_MAX / 2 || !memory_check(scratch))
        return fail(error_text(TGA_ERR_NO_MEMORY));
    OwnedBuffer rows;
    if (!rows.alloc(size_t(scratch))) return fail(error_text(TGA_ERR_NO_MEMORY));
    if (!start_inflate()) return false;
    unsigned char *const zeros = rows.as() + 16;
    std::memset(zeros, 0, size_t(full_row));
    unsigned char *const line = rows.as() + 3 * stride;
    if (out_row) out_row_ = line + blocks;
    rows_total_ = 0;
    const int passes = h.interlaced ? 7 : 1;
    for (int p = 0; p < passes; ++p) {
        const unsigned *ps = h.interlaced ? kPass[p] : kPass[6];
        const uint64_t pw = h.interlaced ? pass_count(h.width, ps[0], ps[2]) : h.width;
        const uint64_t ph = h.interlaced ? pass_count(h.height, ps[1], ps[3]) : h.height;
        if (pw && ph) rows_total_ += ph;
    }
    if (!h.interlaced) return decode_plain(keep, rows.as(), stride, line, per_block, two);
    uint64_t rows_done = 0;
    for (int p = 0; p < passes; ++p) {
        const unsigned x0 = kPass[p][0], y0 = kPass[p][1], dx = kPass[p][2], dy = kPass[p][3];
        const uint64_t pw = pass_count(h.width, x0, dx), ph = pass_count(h.height, y0, dy);
        if (pw == 0 || ph == 0) continue;
        const size_t rb = size_t(row_bytes(pw, h.pixel_bits));
        unsigned char *prev = zeros + stride, *cur = zeros + 2 * stride;
        std::memset(prev, 0, rb);
        for (uint64_t y = 0; y < ph; ++y) {
            if (!inflate(cur - 1, rb + 1)) return false;
            const unsigned type = cur[-1];
            if (type > 4) return fail("bad PNG file: bad adaptive filter value");
            unfilter_row(type, cur, prev, rb, bpp);
            if (keep && sink) {
                // the pass's pixels, as they come
                conv_.row(cur, size_t(pw), line);
                if (rows_to_premultiply()) premultiply_rgba(line, size_t(pw));
                sink->pixels(sink->context, uint32_t(y0 + y * dy), x0, dx, uint32_t(pw), line);
            } else if (keep) {
                unsigned char *dest = image_row(y0 + y * dy);
                if (!dest) return fail(row_error_);
                conv_.row(cur, size_t(pw), line);
                if (rows_to_premultiply()) premultiply_rgba(line, size_t(pw));
                for (uint64_t i = 0; i < pw; ++i) std::memcpy(dest + 4 * (x0 + i * dx), line + 4 * i, 4);
            }
            std::swap(prev, cur);
            if ((++rows_done & 63) == 0 && report_io_progress(double(rows_done) / double(rows_total_)))
                return fail(tga_error_message(TGA_ERR_CANCELLED));
        }
    }
    return true;
}

// The rows of an image that is not interlaced, inflated a block of rows at
// a time into the blocks after the three rows at scratch, then unfiltered
// and converted; with two, a second thread inflates the next blocks
// meanwhile (it alone reads the source and owns error until it is joined).
bool Reader::decode_plain(bool keep, unsigned char *scratch, uint64_t stride, unsigned char *line, uint64_t per_block,
                          bool two) {
    (void)line;
    const Header &h = header;
    const unsigned bpp = std::max(1u, h.pixel_bits / 8);
    const size_t rb = size_t(row_bytes(h.width, h.pixel_bits)), in_row = rb + 1;
    const size_t block_bytes = size_t(per_block) * in_row;
    unsigned char *const zeros = scratch + 16;
    unsigned char *const staging = scratch + 3 * stride;
    const uint64_t nblocks = (uint64_t(h.height) + per_block - 1) / per_block;
    auto rows_of = [&](uint64_t b) { return std::min<uint64_t>(per_block, h.height - b * per_block); };
    const unsigned slots = ring_slots(nblocks);
    // 8-bit RGBA is unfiltered in its place in the image
    const bool in_place = keep && !sink && h.color == 6 && h.depth == 8;
    unsigned char *prev = zeros + stride, *cur = zeros + 2 * stride;
    std::memset(prev, 0, rb);
    uint64_t y = 0;
    std::string main_error;
    auto consume = [&](const unsigned char *block, uint64_t n) -> bool {
        for (uint64_t k = 0; k < n; ++k, ++y) {
            const unsigned char *in = block + k * in_row;
            const unsigned type = in[0];
            if (type > 4) {
                main_error = "bad PNG file: bad adaptive filter value";
                return false;
            }
            unsigned char *dest = nullptr;
            if (keep && !(dest = sink ? out_row_ : image_row(y))) {
                main_error = row_error_;
                return false;
            }
            if (in_place) {
                std::memcpy(dest, in + 1, rb);
                unfilter_row(type, dest, y ? dest - size_t(h.width) * 4 : zeros, rb, bpp);
                // (the row above is needed as it was filtered: straight)
                if (premultiply && y) premultiply_rgba(dest - size_t(h.width) * 4, h.width);
                if (premultiply && y + 1 == h.height) premultiply_rgba(dest, h.width);
                continue;
            }
            std::memcpy(cur, in + 1, rb);
            unfilter_row(type, cur, prev, rb, bpp);
            if (dest) {
                conv_.row(cur, h.width, dest);
                if (rows_to_premultiply()) premultiply_rgba(dest, h.width);
                if (sink) sink->row(sink->context, uint32_t(y), dest);
            }
            std::swap(prev, cur);
        }
        // the caller may ask to stop here (the inflating thread then stops too)
        if (((y & ~uint64_t(63)) != ((y - n) & ~uint64_t(63)) || y == h.height) &&
            report_io_progress(double(y) / double(rows_total_))) {
            main_error = tga_error_message(TGA_ERR_CANCELLED);
            return false;
        }
        return true;
    };
    if (!two) {
        for (uint64_t b = 0; b < nblocks; ++b) {
            if (!inflate(staging, size_t(rows_of(b)) * in_row)) return false;
            if (!consume(staging, rows_of(b))) return fail(main_error);
        }
        return true;
    }
    std::mutex m;
    std::condition_variable changed;
    uint64_t filled = 0, used = 0;  // blocks
    bool stop = false, broke = false;
    std::thread inflater;
    try {
        inflater = std::thread([&] {
            for (uint64_t b = 0; b < nblocks; ++b) {
                {
                    std::unique_lock<std::mutex> lock(m);
                    changed.wait(lock, [&] { return stop || filled - used < slots; });
                    if (stop) return;
                }
                const bool ok = inflate(staging + (b % slots) * block_bytes, size_t(rows_of(b)) * in_row);
                std::lock_guard<std::mutex> lock(m);
                if (!ok) {
                    broke = true;
                    changed.notify_all();
                    return;
                }
                ++filled;
                changed.notify_all();
            }
        });
    } catch (...) {
        // no thread: one does it all
        for (uint64_t b = 0; b < nblocks; ++b) {
            if (!inflate(staging, size_t(rows_of(b)) * in_row)) return false;
            if (!consume(staging, rows_of(b))) return fail(main_error);
        }
        return true;
    }
    bool ok = true;
    for (uint64_t b = 0; b < nblocks && ok; ++b) {
        {
            std::unique_lock<std::mutex> lock(m);
            changed.wait(lock, [&] { return filled > b || broke; });
            if (filled <= b) {
                ok = false;
                break;
            }
        }
        ok = consume(staging + (b % slots) * block_bytes, rows_of(b));
        std::lock_guard<std::mutex> lock(m);
        ++used;
        if (!ok) stop = true;
        changed.notify_all();
    }
    inflater.join();
    if (!main_error.empty()) {
        // the rows came before whatever the inflating thread met after them
        error = main_error;
        return false;
    }
    return ok && error.empty();
}

// The rest of the last image data chunk after the rows, and its checksum.
bool Reader::finish_data() {
    while (idat_left_ > 0) {
        const unsigned char *p = nullptr;
        const size_t k = src_.take(size_t(std::min<uint64_t>(idat_left_, kReadBlock)), p);
        if (k == 0) return false;
        idat_left_ -= k;
        crc_ = libdeflate_crc32(crc_, p, k);
    }
    unsigned char c[4];
    if (!src_.read(c, 4)) return false;
#ifndef PIXQUILL_FUZZING
    if (be32(c) != crc_) return fail("bad PNG file: IDAT: CRC error");
#endif
    return true;
}

// ---------------------------------------------------------------- entries

namespace {

// What the header says, as the header question answers it.
void header_into(const Header &h, PngInfo &info) {
    info.width = h.width;
    info.height = h.height;
    info.bit_depth = int(h.depth);
    info.color_type = int(h.color);
    info.interlaced = h.interlaced;
    info.channels = h.channels;
}

}  // namespace

bool read_png(Source &src, bool keep, Pixels &image, PngInfo &info, std::string &error, bool premultiply,
              const RowSink *sink) {
    Reader r(src);
    r.premultiply = premultiply;
    r.sink = keep ? sink : nullptr;
    bool passes = false;
    info = PngInfo();
    bool ok = r.read_head();
    if (ok) {
        const Header &h = r.header;
        header_into(h, info);
        // a file of known length: its image data counted first, and the
        // image within the budget, before anything of its size is taken
        uint64_t present = 0;
        const bool known = src.image_data_bytes(r.chunk_length(), present);
        if (known) ok = r.data_rule(present);
        // an interlaced image's rows are complete only in its last pass: its
        // pixels go to the sink pass by pass, or it is gathered whole and
        // then handed by rows
        passes = h.interlaced && r.sink && r.sink->pixels;
        std::string refusal;
        if (ok && r.sink && !r.sink->start(r.sink->context, h.width, h.height, passes, refusal)) ok = r.fail(refusal);
        passes = passes && h.interlaced && r.sink && r.sink->pixels;
        const bool whole = keep && (!r.sink || (h.interlaced && !passes));
        if (ok && known && whole && !memory_check(rgba_bytes(h.width, h.height)))
            ok = r.fail(error_text(TGA_ERR_NO_MEMORY));
    }
    const RowSink *const gathered = r.sink && r.header.interlaced && !passes ? r.sink : nullptr;
    if (gathered) r.sink = nullptr;
    ok = ok && r.decode(keep);
    // what follows the rows: read to the end chunk, so that a pipe is left
    // after the image; a stream that ends there is whole all the same
    if (ok && r.finish_data()) ok = r.read_tail();
    ok = ok && r.error.empty();
    info.complete = r.complete;
    if (!ok) {
        error = r.error.empty() ? "bad PNG file" : r.error;
        return false;
    }
    if (gathered) {
        const Pixels whole = r.take_image();
        const size_t stride = size_t(info.width) * 4;
        for (uint32_t y = 0; y < info.height; ++y) gathered->row(gathered->context, y, whole.get() + y * stride);
    } else if (keep && !sink) {
        image = r.take_image();
    }
    return true;
}

bool walk_png(Source &src, PngInfo &info, std::string &error) {
    Reader r(src);
    info = PngInfo();
    if (!r.read_head()) {
        error = r.error;
        return false;
    }
    header_into(r.header, info);
    if (!r.walk_chunks(info.complete)) {
        error = r.error;
        return false;
    }
    return true;
}

// The chunks from the first image data on, by their lengths: the data
// present counted and held to the data limit, the end chunk looked for.
bool Reader::walk_chunks(bool &end) {
    uint64_t image_data = 0;
    bool after_data = false;
    for (;;) {
        if (is("IDAT")) {
            image_data += std::min<uint64_t>(length_, src_.left_or(length_));
        } else {
            after_data = true;
        }
        if (is("IEND")) {
            end = true;
            break;
        }
        if (!src_.skip(uint64_t(length_) + 4)) {
            if (src_.failed()) return fail(tga_error_message(TGA_ERR_READ));
            if (!after_data) return fail(kEndsEarly);
            break;
        }
        // after the image data, as the reader: what breaks the rules ends the
        // walk without the end chunk
        if (!chunk_header()) {
            if (src_.failed()) return fail(tga_error_message(TGA_ERR_READ));
            error.clear();
            break;
        }
        if (!is("IDAT") && !is("IEND") && type_[0] >= 'A' && type_[0] <= 'Z') break;
    }
    return data_rule(image_data);
}

}  // namespace png_detail
