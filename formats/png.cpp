// Reading and writing PNG files. libpng parses and checks the files it reads
// and lays out the files written; the image data of a written file is
// filtered here and compressed by libdeflate in one call (faster than zlib
// at every level and no larger, see bench/README.md); the file goes to disk
// through the codec's output file, as TGA and PAM do.
#include "formats/png.h"

#include <libdeflate.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "base/error_text.h"
#include "base/alloc.h"
#include "base/budget.h"
#include "base/data_limit.h"
#include "tga/tga.h"
#include "base/output.h"
#include "base/io_progress.h"

namespace {

// The largest ratio of inflated to deflated bytes that deflate reaches (a
// run of 258 bytes in each bit or so), and what a stream's end may add.
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kInflateSlack = 258;
// The longest chunk read (image data may come in any number of them).
constexpr size_t kMaxChunkBytes = size_t(64) << 20;
constexpr uint32_t kMaxSide = 0x7FFFFFFFu;  // PNG's own limit

// Everything the libpng callbacks and the error path share; it lives
// outside the setjmp frame, so nothing in it is lost on a longjmp.
struct ReadState {
    const unsigned char *pos = nullptr;  // the file image in memory
    size_t left = 0;
    uint64_t idat_bytes = 0;  // of the image data chunks present
    std::string message;
    unsigned char *pixels = nullptr;  // buffer_alloc
    png_bytep *rows = nullptr;        // buffer_alloc
    // The largest block libpng may have: a chunk's data until the header is
    // known, then a few rows more.
    uint64_t alloc_limit = kMaxChunkBytes;
    std::FILE *file = nullptr;  // png_header_info: the file, read as it comes
    unsigned char last_header[8] = {};  // the last 8-byte read: a chunk's length and type
    uint64_t rows_read = 0, rows_total = 0;  // of every pass, for the progress
};

// libpng's own allocations, from the project's allocator (so within the
// memory budget and counted), each refused above the limit (a chunk's
// length field alone does not buy memory).
png_voidp limited_malloc(png_structp png, png_alloc_size_t size) {
    auto *state = static_cast<ReadState *>(png_get_mem_ptr(png));
    if (state && size > state->alloc_limit) return nullptr;
    return buffer_alloc(size);
}

png_voidp budget_malloc(png_structp, png_alloc_size_t size) { return buffer_alloc(size); }

void budget_free(png_structp, png_voidp block) { buffer_free(block); }

uint32_t be32(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The bytes of image data (IDAT) that a file image holds: the chunks' data
// as far as it is present.
uint64_t idat_bytes(const unsigned char *data, size_t size) {
    uint64_t total = 0;
    for (size_t at = 8; at <= size && size - at >= 8;) {
        const uint64_t length = be32(data + at);
        const bool idat = std::memcmp(data + at + 4, "IDAT", 4) == 0;
        at += 8;
        const uint64_t present = std::min<uint64_t>(length, size - at);
        if (idat) total += present;
        if (present < length || size - at - present < 4) break;
        at += size_t(length) + 4;
    }
    return total;
}

// Chunks that do not change the pixels read: skipped unread, however they
// are made.
const png_byte kIgnoredChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0"
                                  "sRGB\0tEXt\0tIME\0zTXt";

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto *state = static_cast<std::string *>(png_get_error_ptr(png));
    if (state->empty()) *state = message;
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, size_t n) {
    static const char *const ends_early = "PNG data ends early";
    auto *state = static_cast<ReadState *>(png_get_io_ptr(png));
    if (state->file) {
        if (std::fread(out, 1, n, state->file) == n) {
            if (n == 8) std::memcpy(state->last_header, out, 8);
            return;
        }
        state->message = std::ferror(state->file) ? tga_error_message(TGA_ERR_READ) : ends_early;
        png_error(png, ends_early);
    }
    if (n > state->left) {
        state->message = ends_early;
        png_error(png, ends_early);
    }
    std::memcpy(out, state->pos, n);
    state->pos += n;
    state->left -= n;
}

// The body of png_read_memory, apart from the objects with destructors (a
// longjmp must not skip one): true when the image is complete in state.
// Sets up png (its limits, the chunks it skips) to read from state and reads
// the chunks up to the first image data into info. On a bad file libpng
// jumps to the caller's setjmp.
void read_header(png_structp png, png_infop png_info, ReadState &state, PngInfo &info) {
    png_set_read_fn(png, &state, read_bytes);
#ifdef PIXQUILL_FUZZING
    // the fuzz build reads past damaged checksums, or nearly every mutated
    // file would end at its first chunk
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#endif
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, int(sizeof kIgnoredChunks / 5));
    png_read_info(png, png_info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, color = 0, interlace = 0;
    png_get_IHDR(png, png_info, &w, &h, &depth, &color, &interlace, nullptr, nullptr);
    info.width = w;
    info.height = h;
    info.bit_depth = depth;
    info.color_type = color;
    info.interlaced = interlace != PNG_INTERLACE_NONE;
    info.channels = png_get_channels(png, png_info);
}

bool decode(ReadState &state, PngInfo &info) {
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state.message, on_error, on_warning, &state,
                                               limited_malloc, budget_free);
    if (!png) {
        state.message = error_text(TGA_ERR_NO_MEMORY);
        return false;
    }
    png_infop png_info = png_create_info_struct(png);
    if (!png_info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        state.message = tga_error_message(TGA_ERR_NO_MEMORY);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &png_info, nullptr);
        if (state.message.empty()) state.message = "bad PNG file";
        return false;
    }
    read_header(png, png_info, state, info);
    const png_uint_32 w = info.width, h = info.height;
    const int depth = info.bit_depth, color = info.color_type;
    const unsigned channels = info.channels;
    // What the image data present can inflate to, at the file's bits a
    // pixel, is the most pixels it can hold (base/data_limit.h).
    const uint64_t pixel_bits = uint64_t(channels) * unsigned(depth);
    const uint64_t most_pixels = (state.idat_bytes * kMaxInflateRatio + kInflateSlack) * 8 / pixel_bits;
    if (!data_check(w, h, unsigned(pixel_bits), most_pixels, state.idat_bytes)) {
        state.message = std::string("PNG image data ends early: ") + tga_error_detail();
        png_longjmp(png, 1);
    }
    const uint64_t out_bytes = uint64_t(w) * h * 4;
    // below 2^64 (sides below 2^31), but no buffer of a quarter of that exists
    if (out_bytes > SIZE_MAX / 4) {
        state.message = "PNG image too large";
        png_longjmp(png, 1);
    }
    // libpng holds the row being read and the one before it, at up to 8
    // bytes a pixel (16-bit RGBA) and a little more
    const uint64_t row_buffer = uint64_t(w) * (depth == 16 ? 8 : 4) + 128;
    if (!memory_check(out_bytes + uint64_t(h) * sizeof(png_bytep) + 2 * row_buffer)) {
        state.message = error_text(TGA_ERR_NO_MEMORY);
        png_longjmp(png, 1);
    }
    // rows of up to 8 bytes a pixel (16-bit RGBA), within what the data holds
    state.alloc_limit = kMaxChunkBytes + 2 * row_buffer;
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    const bool trns = png_get_valid(png, png_info, PNG_INFO_tRNS) != 0;
    if (trns) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_scale_16(png);  // rounded: (v * 255 + 32895) >> 16
    if (!(color & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    if (!(color & PNG_COLOR_MASK_ALPHA) && !trns) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    state.rows_total = uint64_t(h) * unsigned(png_set_interlace_handling(png));
    png_set_read_status_fn(png, [](png_structp p, png_uint_32, int) {
        auto *s = static_cast<ReadState *>(png_get_io_ptr(p));
        if ((++s->rows_read & 63) == 0 && s->rows_total) report_io_progress(double(s->rows_read) / double(s->rows_total));
    });
    png_read_update_info(png, png_info);
    if (png_get_rowbytes(png, png_info) != size_t(w) * 4) {
        state.message = "unsupported PNG";
        png_longjmp(png, 1);
    }
    state.pixels = static_cast<unsigned char *>(buffer_alloc(size_t(out_bytes)));
    state.rows = static_cast<png_bytep *>(buffer_alloc(size_t(h) * sizeof(png_bytep)));
    if (!state.pixels || !state.rows) {
        state.message = error_text(TGA_ERR_NO_MEMORY);
        png_longjmp(png, 1);
    }
    for (png_uint_32 y = 0; y < h; ++y) state.rows[y] = state.pixels + size_t(y) * w * 4;
    png_read_image(png, state.rows);
    // what follows the image (text, the end chunk) does not change it
    png_destroy_read_struct(&png, &png_info, nullptr);
    return true;
}

}  // namespace

bool png_magic(const unsigned char *head, size_t n) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return n >= 8 && std::memcmp(head, signature, 8) == 0;
}

const char *png_color_type_name(int color_type) {
    switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return "grey";
    case PNG_COLOR_TYPE_RGB: return "RGB";
    case PNG_COLOR_TYPE_PALETTE: return "palette";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "grey+alpha";
    case PNG_COLOR_TYPE_RGB_ALPHA: return "RGBA";
    }
    return "unknown";
}

namespace {

// The one-line reason of a failed read.
std::string failure_text(const std::string &message) {
    std::string error = message.empty() ? "bad PNG file" : message;
    // libpng's texts name the chunk; they are one line each
    for (char &c : error)
        if (c == '\n' || c == '\r') c = ' ';
    const std::string no_memory = tga_error_message(TGA_ERR_NO_MEMORY);
    if (error.compare(0, 3, "PNG") != 0 && error.compare(0, no_memory.size(), no_memory) != 0 &&
        error != tga_error_message(TGA_ERR_READ))
        error = "bad PNG file: " + error;
    return error;
}

Pixels finish_read(ReadState &state, bool ok, const PngInfo &info, uint32_t &w, uint32_t &h, std::string &error,
                   PngInfo *info_out) {
    buffer_free(state.rows);
    Pixels pixels(state.pixels);
    if (!ok) {
        error = failure_text(state.message);
        return nullptr;
    }
    w = info.width;
    h = info.height;
    if (info_out) *info_out = info;
    return pixels;
}

}  // namespace

Pixels png_read_memory(const unsigned char *data, size_t size, uint32_t &w, uint32_t &h, std::string &error,
                       PngInfo *info_out) {
    if (!png_magic(data, size)) {
        error = "not a PNG file";
        return nullptr;
    }
    ReadState state;
    state.pos = data;
    state.left = size;
    state.idat_bytes = idat_bytes(data, size);
    PngInfo info;
    bool ok = decode(state, info);
    return finish_read(state, ok, info, w, h, error, info_out);
}

namespace {

// libpng up to the first image data chunk (the header and the chunks before
// it checked as the reader checks them): false with the message in state.
bool read_head(ReadState &state, PngInfo &info) {
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state.message, on_error, on_warning, &state,
                                               limited_malloc, budget_free);
    png_infop png_info = png ? png_create_info_struct(png) : nullptr;
    if (!png_info) {
        if (png) png_destroy_read_struct(&png, nullptr, nullptr);
        state.message = tga_error_message(TGA_ERR_NO_MEMORY);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &png_info, nullptr);
        if (state.message.empty()) state.message = "bad PNG file";
        return false;
    }
    read_header(png, png_info, state, info);
    png_destroy_read_struct(&png, &png_info, nullptr);
    return true;
}

// Moves f on by n bytes (reading through what cannot seek); false when the
// file ends first. size: a regular file's size, else 0.
bool skip_bytes(std::FILE *f, uint64_t n, uint64_t size) {
    if (size != 0) {
        const off_t here = ftello(f);
        if (here < 0 || uint64_t(here) > size || size - uint64_t(here) < n) return false;
        return fseeko(f, off_t(n), SEEK_CUR) == 0;
    }
    char buf[16384];
    while (n > 0) {
        const size_t k = size_t(std::min<uint64_t>(n, sizeof buf));
        if (std::fread(buf, 1, k, f) != k) return false;
        n -= k;
    }
    return true;
}


// The bytes of a stream, gathered as they arrive into a buffer_alloc block
// that grows with them, each growth within the memory budget.
struct Gathered {
    Pixels data;
    size_t size = 0, capacity = 0;

    bool reserve(size_t more) {
        if (capacity - size >= more) return true;
        size_t bigger = std::max({capacity + capacity / 2, size + more, size_t(1) << 16});
        if (!memory_check(uint64_t(bigger) + capacity)) return false;
        Pixels grown(static_cast<unsigned char *>(buffer_alloc(bigger)));
        if (!grown) return false;
        if (size) std::memcpy(grown.get(), data.get(), size);
        data = std::move(grown);
        capacity = bigger;
        return true;
    }

    // Appends the next n bytes of f, a piece at a time; false when the data
    // ends first (what came is kept) or on a failure, with its reason in
    // error.
    bool take(std::FILE *f, uint64_t n, std::string &error) {
        while (n > 0) {
            const size_t piece = size_t(std::min<uint64_t>(n, uint64_t(1) << 20));
            if (!reserve(piece)) {
                error = error_text(TGA_ERR_NO_MEMORY);
                return false;
            }
            const size_t got = std::fread(data.get() + size, 1, piece, f);
            size += got;
            n -= got;
            if (got < piece) {
                if (std::ferror(f)) error = tga_error_message(TGA_ERR_READ);
                return false;
            }
        }
        return true;
    }
};

}  // namespace

bool png_header_info(std::FILE *f, PngInfo &info, std::string &error) {
    ReadState state;
    state.file = f;
    struct stat st;
    uint64_t size = 0;
    if (fileno(f) >= 0 && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) size = uint64_t(st.st_size);
    info = PngInfo();
    if (!read_head(state, info)) {
        error = failure_text(state.message);
        return false;
    }
    // the chunks from the first image data on, by their lengths
    unsigned char header[8];
    std::memcpy(header, state.last_header, 8);
    uint64_t image_data = 0;
    bool after_data = false;  // a chunk after the image data has begun
    for (;;) {
        const uint64_t length = be32(header);
        const bool idat = std::memcmp(header + 4, "IDAT", 4) == 0;
        if (!idat && image_data > 0) after_data = true;
        const off_t chunk_at = ftello(f);
        if (idat) {
            // the data present, as the reader counts it
            const uint64_t left = size != 0 && chunk_at >= 0 ? size - std::min(size, uint64_t(chunk_at)) : length;
            image_data += std::min<uint64_t>(length, left);
        }
        if (!skip_bytes(f, length + 4, size)) {
            if (!after_data) {
                error = std::ferror(f) ? tga_error_message(TGA_ERR_READ) : "PNG data ends early";
                return false;
            }
            break;
        }
        if (std::memcmp(header + 4, "IEND", 4) == 0) {
            info.complete = true;
            break;
        }
        if (std::fread(header, 1, 8, f) != 8) {
            if (std::ferror(f)) {
                error = tga_error_message(TGA_ERR_READ);
                return false;
            }
            break;
        }
    }
    // as the reader: what the image data present can inflate to is the most
    // pixels it can hold (base/data_limit.h)
    const uint64_t pixel_bits = uint64_t(info.channels) * unsigned(info.bit_depth);
    const uint64_t most_pixels = pixel_bits ? (image_data * kMaxInflateRatio + kInflateSlack) * 8 / pixel_bits : 0;
    if (pixel_bits && !data_check(info.width, info.height, unsigned(pixel_bits), most_pixels, image_data)) {
        error = std::string("PNG image data ends early: ") + tga_error_detail();
        return false;
    }
    return true;
}


namespace {

// png_read_stream, the first n bytes (n <= 8) taken already.
Pixels read_stream(std::FILE *f, const unsigned char *taken, size_t n, uint32_t &w, uint32_t &h,
                   std::string &error, PngInfo *info_out) {
    // The chunks as they come, up to the end chunk: a pipe is read no
    // further than its image, and no chunk's length field buys memory
    // before its data arrives. Then the file image is read as any other.
    Gathered file;
    n = std::min<size_t>(n, 8);
    if (n && !file.reserve(n)) {
        error = error_text(TGA_ERR_NO_MEMORY);
        return nullptr;
    }
    if (n) std::memcpy(file.data.get(), taken, n);
    file.size = n;
    if (file.take(f, 8 - n, error) && png_magic(file.data.get(), file.size)) {
        for (;;) {
            if (!file.take(f, 8, error)) break;
            const unsigned char *head = file.data.get() + file.size - 8;
            const uint32_t length = be32(head);
            const bool end = std::memcmp(head + 4, "IEND", 4) == 0;
            if (length > kMaxSide || !file.take(f, uint64_t(length) + 4, error) || end) break;
        }
    }
    if (!error.empty()) return nullptr;
    if (!file.data) {
        error = "PNG data ends early";
        return nullptr;
    }
    return png_read_memory(file.data.get(), file.size, w, h, error, info_out);
}

}  // namespace

Pixels png_read_stream(std::FILE *f, uint32_t &w, uint32_t &h, std::string &error, PngInfo *info_out) {
    return read_stream(f, nullptr, 0, w, h, error, info_out);
}

Pixels png_read_stream_after(std::FILE *f, const unsigned char *taken, size_t n, uint32_t &w, uint32_t &h,
                             std::string &error) {
    return read_stream(f, taken, n, w, h, error, nullptr);
}

namespace {

// Sum of the filtered bytes taken as signed: the usual guess of which
// filter compresses a row best.
inline unsigned cost(uint8_t v) { return v < 128 ? v : 256u - v; }

inline uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// Filters row (n bytes; prev the row above, all zeros for the first) into
// out: the filter type byte, then the filtered bytes. With choose every
// filter is tried and the one of least cost kept; else none is applied.
void filter_row(const uint8_t *row, const uint8_t *prev, size_t n, unsigned bpp, bool choose, uint8_t *out) {
    int best = 0;
    if (choose) {
        uint64_t sums[5] = {0, 0, 0, 0, 0};
        for (size_t i = 0; i < n && i < bpp; ++i) {
            const int b = prev[i], x = row[i];
            sums[0] += cost(uint8_t(x));
            sums[1] += cost(uint8_t(x));
            sums[2] += cost(uint8_t(x - b));
            sums[3] += cost(uint8_t(x - (b >> 1)));
            sums[4] += cost(uint8_t(x - b));  // Paeth of (0, b, 0) is b
        }
        for (size_t i = bpp; i < n; ++i) {
            const int a = row[i - bpp], b = prev[i], c = prev[i - bpp], x = row[i];
            sums[0] += cost(uint8_t(x));
            sums[1] += cost(uint8_t(x - a));
            sums[2] += cost(uint8_t(x - b));
            sums[3] += cost(uint8_t(x - ((a + b) >> 1)));
            sums[4] += cost(uint8_t(x - paeth(a, b, c)));
        }
        for (int t = 1; t < 5; ++t)
            if (sums[t] < sums[best]) best = t;
    }
    out[0] = uint8_t(best);
    uint8_t *d = out + 1;
    const size_t head = std::min<size_t>(n, bpp);
    switch (best) {
    case 0: std::memcpy(d, row, n); break;
    case 1:
        std::memcpy(d, row, head);
        for (size_t i = bpp; i < n; ++i) d[i] = uint8_t(row[i] - row[i - bpp]);
        break;
    case 2:
        for (size_t i = 0; i < n; ++i) d[i] = uint8_t(row[i] - prev[i]);
        break;
    case 3:
        for (size_t i = 0; i < head; ++i) d[i] = uint8_t(row[i] - (prev[i] >> 1));
        for (size_t i = bpp; i < n; ++i) d[i] = uint8_t(row[i] - ((row[i - bpp] + prev[i]) >> 1));
        break;
    default:
        for (size_t i = 0; i < head; ++i) d[i] = uint8_t(row[i] - prev[i]);
        for (size_t i = bpp; i < n; ++i) d[i] = uint8_t(row[i] - paeth(row[i - bpp], prev[i], prev[i - bpp]));
        break;
    }
}

// The file being laid out: a buffer_alloc block of a capacity reserved
// beforehand. Nothing may throw through libpng.
struct FileBytes {
    unsigned char *data;
    size_t size, capacity;
};

void append_bytes(png_structp png, png_bytep data, size_t n) {
    auto *out = static_cast<FileBytes *>(png_get_io_ptr(png));
    if (out->capacity - out->size < n) png_error(png, tga_error_message(TGA_ERR_NO_MEMORY));
    std::memcpy(out->data + out->size, data, n);
    out->size += n;
}

void no_flush(png_structp) {}

// Lays out the file around the compressed image data: signature, header,
// the data in chunks, end. False when libpng fails (out of memory).
bool layout(uint32_t w, uint32_t h, unsigned channels, const uint8_t *zdata, size_t zsize, FileBytes &file,
            std::string &message) {
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &message, on_error, on_warning, nullptr,
                                                budget_malloc, budget_free);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &file, append_bytes, no_flush);
    // libpng's default limit of a million pixels a side is for reading
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_IHDR(png, info, w, h, 8, channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    static const png_byte idat[5] = "IDAT", iend[5] = "IEND";
    const size_t chunk = size_t(1) << 20;
    for (size_t at = 0; at < zsize; at += chunk)
        png_write_chunk(png, idat, zdata + at, std::min(chunk, zsize - at));
    png_write_chunk(png, iend, nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return true;
}

// libdeflate's working memory from the project's allocator too.
void deflate_in_budget() {
    static const bool once = (libdeflate_set_memory_allocator(buffer_alloc, buffer_free), true);
    (void)once;
}

}  // namespace

bool png_encode(const unsigned char *pixels, uint32_t w, uint32_t h, unsigned channels, int level, PngBytes &out,
                std::string &error) {
    if (w == 0 || h == 0) {
        error = "PNG cannot hold an empty image";
        return false;
    }
    const uint64_t row = uint64_t(w) * channels;
    const uint64_t filtered_bytes = (row + 1) * h;
    // at most: the filtered rows and the compressed data at once (the
    // compressor's bound, a little more than the rows), then the file
    const uint64_t compress_bound = filtered_bytes + filtered_bytes / 64 + 4096;
    if (filtered_bytes > SIZE_MAX / 4 || !memory_check(filtered_bytes + compress_bound + row)) {
        error = error_text(TGA_ERR_NO_MEMORY);
        return false;
    }
    error = tga_error_message(TGA_ERR_NO_MEMORY);
    Pixels filtered(static_cast<unsigned char *>(buffer_alloc(size_t(filtered_bytes))));
    Pixels zero_row(static_cast<unsigned char *>(buffer_alloc(size_t(row))));
    if (!filtered || !zero_row) {
        error = error_text(TGA_ERR_NO_MEMORY);
        return false;
    }
    std::memset(zero_row.get(), 0, size_t(row));
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *r = pixels + size_t(y) * size_t(row);
        filter_row(r, y ? r - row : zero_row.get(), size_t(row), channels, level > 0,
                   filtered.get() + size_t(y) * size_t(row + 1));
        // the filtering is the first fifth of the work, the compression the rest
        if ((y & 63) == 0) report_io_progress(0.2 * double(y) / double(h));
    }
    zero_row.reset();
    deflate_in_budget();
    libdeflate_compressor *z = libdeflate_alloc_compressor(level);
    if (!z) {
        error = error_text(TGA_ERR_NO_MEMORY);
        return false;
    }
    const size_t bound = libdeflate_zlib_compress_bound(z, size_t(filtered_bytes));
    Pixels zdata(static_cast<unsigned char *>(buffer_alloc(bound)));
    size_t zsize = zdata ? libdeflate_zlib_compress(z, filtered.get(), size_t(filtered_bytes), zdata.get(), bound) : 0;
    libdeflate_free_compressor(z);
    filtered.reset();
    if (zsize == 0) {
        error = error_text(TGA_ERR_NO_MEMORY);
        return false;
    }
    report_io_progress(0.95);
    // signature, header and end, and 12 bytes for each chunk of the data
    FileBytes file{nullptr, 0, zsize + 1024 + (zsize / (1 << 20) + 1) * 12};
    file.data = static_cast<unsigned char *>(buffer_alloc(file.capacity));
    out.data.reset(file.data);
    std::string message;
    if (!file.data || !layout(w, h, channels, zdata.get(), zsize, file, message)) {
        out.data.reset();
        const std::string no_memory = tga_error_message(TGA_ERR_NO_MEMORY);
        error = message.empty() || message == no_memory ? error_text(TGA_ERR_NO_MEMORY) : "PNG: " + message;
        return false;
    }
    out.size = file.size;
    error.clear();
    return true;
}

bool png_write_file(const char *path, const PngBytes &bytes, std::string &error) {
    safe_output out;
    bool ok = output_open(&out, path) && output_write(&out, bytes.data.get(), bytes.size) &&
              output_commit(&out);
    if (ok) return true;
    output_abort(&out);
    error = error_text(tga_error_code());
    return false;
}
