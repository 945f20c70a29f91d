// The PNG reader of earlier versions, through libpng: kept as the oracle
// that the tests and the differential fuzz target hold the reader of
// png_read.cpp to (the same pixels of every file both accept). Not linked
// into the programs.
#include "formats/png_reference.h"

#include <libdeflate.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "base/error_text.h"
#include "formats/format.h"
#include "base/alloc.h"
#include "base/budget.h"
#include "base/data_limit.h"
#include "tga/tga.h"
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

Pixels png_reference_read_memory(const unsigned char *data, size_t size, uint32_t &w, uint32_t &h, std::string &error,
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

