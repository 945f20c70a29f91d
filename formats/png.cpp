// Reading and writing PNG files. libpng parses and checks the files it reads
// and lays out the files written; the image data of a written file is
// filtered here and compressed by libdeflate in one call (faster than zlib
// at every level and no larger, see bench/README.md); the file goes to disk
// through the codec's output file, as TGA and PAM do.
#include "formats/png.h"

#include <libdeflate.h>
#include <png.h>
#include <sched.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/error_text.h"
#include "formats/format.h"
#include "formats/png_read.h"
#include "base/alloc.h"
#include "base/budget.h"
#include "base/data_limit.h"
#include "tga/tga.h"
#include "tga/tga_kernels.h"
#include "base/output.h"
#include "base/io_progress.h"

bool png_magic(const unsigned char *head, size_t n) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return n >= 8 && std::memcmp(head, signature, 8) == 0;
}

const char *png_color_type_name(int color_type) {
    switch (color_type) {
    case 0: return "grey";
    case 2: return "RGB";
    case 3: return "palette";
    case 4: return "grey+alpha";
    case 6: return "RGBA";
    }
    return "unknown";
}

namespace {

Pixels read_from(png_detail::Source &src, uint32_t &w, uint32_t &h, std::string &error, PngInfo *info_out,
                 bool premultiply = false) {
    PngInfo info;
    Pixels image;
    if (!png_detail::read_png(src, true, image, info, error, premultiply)) return nullptr;
    w = info.width;
    h = info.height;
    if (info_out) *info_out = info;
    error.clear();
    return image;
}

}  // namespace

Pixels png_read_memory(const unsigned char *data, size_t size, uint32_t &w, uint32_t &h, std::string &error,
                       PngInfo *info) {
    png_detail::Source src(data, size);
    return read_from(src, w, h, error, info);
}

Pixels png_read_file(std::FILE *f, uint32_t &w, uint32_t &h, std::string &error, PngInfo *info, bool premultiply) {
    png_detail::Source src(f, nullptr, 0);
    return read_from(src, w, h, error, info, premultiply);
}

Pixels png_read_stream(std::FILE *f, uint32_t &w, uint32_t &h, std::string &error, PngInfo *info) {
    png_detail::Source src(f, nullptr, 0);
    return read_from(src, w, h, error, info);
}

Pixels png_read_stream_after(std::FILE *f, const unsigned char *taken, size_t n, uint32_t &w, uint32_t &h,
                             std::string &error, bool premultiply) {
    png_detail::Source src(f, taken, n);
    return read_from(src, w, h, error, nullptr, premultiply);
}

bool png_read_rows(std::FILE *f, const unsigned char *taken, size_t n, const RowSink &sink, uint32_t &w,
                   uint32_t &h, std::string &error) {
    png_detail::Source src(f, taken, n);
    PngInfo info;
    Pixels none;
    if (!png_detail::read_png(src, true, none, info, error, true, &sink)) return false;
    w = info.width;
    h = info.height;
    return true;
}

bool png_check_stream(std::FILE *f, const unsigned char *taken, size_t n, PngInfo &info, std::string &error) {
    png_detail::Source src(f, taken, n);
    Pixels none;
    return png_detail::read_png(src, false, none, info, error);
}

bool png_check_memory(const unsigned char *data, size_t size, PngInfo &info, std::string &error) {
    png_detail::Source src(data, size);
    Pixels none;
    return png_detail::read_png(src, false, none, info, error);
}

bool png_header_info(std::FILE *f, PngInfo &info, std::string &error) {
    png_detail::Source src(f, nullptr, 0);
    return png_detail::walk_png(src, info, error);
}

namespace {

constexpr uint32_t kMaxSide = 0x7FFFFFFFu;  // PNG's own limit

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto *state = static_cast<std::string *>(png_get_error_ptr(png));
    if (state->empty()) *state = message;
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

png_voidp budget_malloc(png_structp, png_alloc_size_t size) { return buffer_alloc(size); }

void budget_free(png_structp, png_voidp block) { buffer_free(block); }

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

// The image data is compressed in pieces of whole rows, about this many
// filtered bytes each, side by side on every processor, and the pieces'
// deflate streams joined into one zlib stream (as pigz joins its pieces):
// each piece but the last has its final block marked not final and ends
// with an empty stored block, which brings it to a byte boundary. The
// pieces follow from the image's width alone, so the file is the same
// bytes whatever the number of threads. Each piece starts without the
// 32 KiB of history before it, which costs about 0.1 % of the file.
constexpr uint64_t kPieceBytes = uint64_t(2) << 20;
// The bytes of the file written at a time.
constexpr size_t kWriteBytes = size_t(4) << 20;

// The processors this process may run on.
unsigned usable_processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Where the last block of the raw deflate stream data (n bytes) starts and
// where the stream ends, in bits, found by inflating it block by block
// (zlib's Z_BLOCK). False when zlib cannot (out of memory).
bool last_block(const unsigned char *data, size_t n, unsigned char *window, size_t window_size, uint64_t &start,
                uint64_t &end) {
    z_stream z{};
    z.zalloc = [](voidpf, uInt items, uInt size) -> voidpf { return buffer_alloc(size_t(items) * size); };
    z.zfree = [](voidpf, voidpf block) { buffer_free(block); };
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<unsigned char *>(data);
    z.avail_in = uInt(n);
    start = 0;
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = window;
        z.avail_out = uInt(window_size);
        r = inflate(&z, Z_BLOCK);
        const uint64_t at = uint64_t(z.total_in) * 8 - (unsigned(z.data_type) & 7);
        // at the end of a block: the next one starts here; the end of the
        // last one (64) is the stream's (at Z_STREAM_END zlib has dropped
        // the padding bits already)
        if (r == Z_OK && (z.data_type & 128)) (z.data_type & 64 ? end : start) = at;
        if (r == Z_BUF_ERROR && z.avail_out != 0) break;
        if (r == Z_BUF_ERROR) r = Z_OK;
    }
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

// One piece's compressed bytes and the adler-32 of its filtered bytes.
struct Piece {
    Pixels data;
    size_t size = 0;
    uint32_t adler = 1;
    uint64_t raw = 0;
};

// Filters and compresses the rows [y0, y1) of the image into piece;
// not_last: joined to a piece after it. Scratch buffers are the worker's.
bool compress_piece(const unsigned char *pixels, uint64_t row, unsigned channels, int level, uint32_t y0, uint32_t y1,
                    bool not_last, libdeflate_compressor *z, unsigned char *filtered, unsigned char *packed,
                    size_t packed_size, const unsigned char *zero_row, unsigned char *window, size_t window_size,
                    Piece &piece) {
    for (uint32_t y = y0; y < y1; ++y) {
        const uint8_t *r = pixels + size_t(y) * size_t(row);
        filter_row(r, y ? r - row : zero_row, size_t(row), channels, level > 0,
                   filtered + size_t(y - y0) * size_t(row + 1));
    }
    const size_t raw = size_t(y1 - y0) * size_t(row + 1);
    // (8 bytes kept for the stored block that joins it to the next)
    size_t n = libdeflate_deflate_compress(z, filtered, raw, packed, packed_size - 8);
    if (n == 0) return false;
    if (not_last) {
        uint64_t start = 0, end = 0;
        if (!last_block(packed, n, window, window_size, start, end)) return false;
        packed[start / 8] &= uint8_t(~(1u << (start % 8)));  // BFINAL of the last block
        // an empty stored block: BFINAL 0 and BTYPE 00 (zero bits, as the
        // padding is), to the byte boundary, then LEN 0 and NLEN 0xFFFF
        n = size_t((end + 3 + 7) / 8);
        const unsigned char stored[4] = {0, 0, 0xFF, 0xFF};
        std::memcpy(packed + n, stored, 4);
        n += 4;
    }
    piece.data.reset(static_cast<unsigned char *>(buffer_alloc(n)));
    if (!piece.data) return false;
    std::memcpy(piece.data.get(), packed, n);
    piece.size = n;
    piece.raw = raw;
    piece.adler = uint32_t(libdeflate_adler32(1, filtered, raw));
    return true;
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
    const uint32_t rows_per_piece = uint32_t(std::max<uint64_t>(1, std::min<uint64_t>(h, kPieceBytes / (row + 1))));
    const size_t pieces = (size_t(h) + rows_per_piece - 1) / rows_per_piece;
    const uint64_t piece_raw = uint64_t(rows_per_piece) * (row + 1);
    unsigned workers = tga_detail::codec_options().threads == 1 ? 1u : usable_processors();
    workers = unsigned(std::min<size_t>(std::max(1u, workers), pieces));
    // each worker's filtered piece and its compressed form (the
    // compressor's bound, a little more), the pieces, then the file: at
    // most twice the data, bounded by a little more than the rows
    const uint64_t piece_bound = piece_raw + piece_raw / 64 + 4096;
    const uint64_t compress_bound = filtered_bytes + filtered_bytes / 64 + 4096 * pieces;
    if (filtered_bytes > SIZE_MAX / 4 ||
        !memory_check(uint64_t(workers) * (piece_raw + piece_bound + (64 << 10)) + 2 * compress_bound + row)) {
        error = error_text(TGA_ERR_NO_MEMORY);
        return false;
    }
    Pixels zero_row(static_cast<unsigned char *>(buffer_alloc(size_t(row))));
    if (!zero_row) {
        error = error_text(TGA_ERR_NO_MEMORY);
        return false;
    }
    std::memset(zero_row.get(), 0, size_t(row));
    deflate_in_budget();
    std::vector<Piece> done(pieces);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false}, stopped{false};
    const size_t window_size = 64 << 10;
    auto work = [&](bool report) {
        libdeflate_compressor *z = libdeflate_alloc_compressor(level);
        Pixels filtered(static_cast<unsigned char *>(buffer_alloc(size_t(piece_raw))));
        Pixels packed(static_cast<unsigned char *>(buffer_alloc(size_t(piece_bound))));
        Pixels window(static_cast<unsigned char *>(buffer_alloc(window_size)));
        if (!z || !filtered || !packed || !window) failed = true;
        for (size_t k; !failed && !stopped && (k = next.fetch_add(1)) < pieces;) {
            const uint32_t y0 = uint32_t(k * rows_per_piece), y1 = uint32_t(std::min<uint64_t>(h, y0 + uint64_t(rows_per_piece)));
            if (!compress_piece(pixels, row, channels, level, y0, y1, k + 1 < pieces, z, filtered.get(), packed.get(),
                                size_t(piece_bound), zero_row.get(), window.get(), window_size, done[k]))
                failed = true;
            if (report) report_io_progress(0.95 * double(k + 1) / double(pieces));
            // a piece (2 MiB of rows) at a time the caller may ask to stop
            if (io_cancelled()) stopped = true;
        }
        if (z) libdeflate_free_compressor(z);
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < workers; ++t) {
        try {
            helpers.emplace_back(work, false);
        } catch (...) {
            break;  // its share runs on the others
        }
    }
    work(true);
    for (std::thread &t : helpers) t.join();
    zero_row.reset();
    if (stopped) {
        error = tga_error_message(TGA_ERR_CANCELLED);
        return false;
    }
    if (failed) {
        error = error_text(TGA_ERR_NO_MEMORY);
        return false;
    }
    // the zlib stream: header, the pieces, the adler-32 of all the rows
    size_t zsize = 2 + 4;
    for (const Piece &p : done) zsize += p.size;
    Pixels zdata(static_cast<unsigned char *>(buffer_alloc(zsize)));
    if (!zdata) {
        error = error_text(TGA_ERR_NO_MEMORY);
        return false;
    }
    const unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = 0x78 << 8 | flevel << 6;
    header += 31 - header % 31;
    zdata[0] = uint8_t(header >> 8);
    zdata[1] = uint8_t(header);
    size_t at = 2;
    uLong adler = 1;
    for (Piece &p : done) {
        std::memcpy(zdata.get() + at, p.data.get(), p.size);
        at += p.size;
        adler = adler32_combine64(adler, p.adler, z_off64_t(p.raw));
        p.data.reset();
    }
    for (int k = 0; k < 4; ++k) zdata[at + size_t(k)] = uint8_t(adler >> (24 - 8 * k));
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
    bool ok = output_open(&out, path) != 0;
    // a piece at a time, the last 5 % of the progress; a request to stop
    // leaves the file as it was
    for (size_t at = 0; ok && at < bytes.size;) {
        const size_t n = std::min(bytes.size - at, kWriteBytes);
        ok = output_write(&out, bytes.data.get() + at, n) != 0;
        at += n;
        if (ok && report_io_progress(0.95 + 0.05 * double(at) / double(bytes.size))) {
            tga_last_error = TGA_ERR_CANCELLED;
            ok = false;
        }
    }
    ok = ok && output_commit(&out);
    if (ok) return true;
    output_abort(&out);
    const int code = tga_error_code();
    error = code == TGA_ERR_CANCELLED ? tga_error_message(code) : error_text(code);
    return false;
}
