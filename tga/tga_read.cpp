// The TGA reader: every accepted file kind into a TGA_RGB24 or TGA_RGBA32
// buffer. Bytes come from a block buffer over a stream, or straight from a
// file image in memory (tga/tga_read_source.h); the pixel converters
// (tga/tga_read_convert.h) and the decoder (tga/tga_read_decoder.h, its
// threads in tga/tga_read_threads.h) place them. Here: the header, the
// colour map, the choice of converter and the public calls.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tga/alloc.h"
#include "tga/budget.h"
#include "tga/data_limit.h"
#include "tga/tga_internal.h"
#include "tga/tga_read_decoder.h"
#include "tga/tga_read_threads.h"

using tga_detail::fail;
using namespace tga_reader;

namespace {

struct Header {
    unsigned id_length, map_type, image_type, first_entry, map_length, entry_size;
    unsigned width, height, depth, descriptor;
};

Header parse_header(const uint8_t *h) {
    auto le16 = [h](int at) { return unsigned(h[at]) | unsigned(h[at + 1]) << 8; };
    return Header{h[0],     h[1],      h[2],      le16(3), le16(5),
                  h[7],     le16(12),  le16(14),  h[16],   h[17]};
}

// The bytes left from src.pos on, when that can be known without reading
// them: a file image in memory, or a regular file.
bool known_left(const Source &src, uint64_t &bytes) {
    if (!src.file && src.at < 0) {
        bytes = src.avail();
        return true;
    }
    if (!src.file) return false;
    struct stat st;
    const int d = fileno(src.file);
    if (d < 0 || fstat(d, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const off_t here = ftello(src.file);
    if (here < 0) return false;
    bytes = (uint64_t(st.st_size) > uint64_t(here) ? uint64_t(st.st_size) - uint64_t(here) : 0) + src.avail();
    return true;
}

bool refuse(int code) {
    tga_last_error = code;
    return false;
}

// Whether the data can hold enough of an image of w x h pixels
// (tga/data_limit.h), checked before the image is allocated. What a stream
// of unknown length holds is read into the block, made bigger as the data
// arrives (never beyond the most bytes such an image uses), until it is
// enough or the data ends.
bool holds_enough(Source &src, uint32_t w, uint32_t h, unsigned bpp, bool rle) {
    uint64_t bytes = 0;
    if (known_left(src, bytes)) return tga_data_check(w, h, bpp * 8, tga_most_pixels(bytes, bpp, rle), bytes) != 0;
    const uint64_t most_used = uint64_t(w) * h * (bpp + (rle ? 1 : 0));
    while (!tga_data_enough(w, h, bpp * 8, tga_most_pixels(src.avail(), bpp, rle), src.avail())) {
        if (src.exhausted || src.avail() >= most_used)
            return tga_data_check(w, h, bpp * 8, tga_most_pixels(src.avail(), bpp, rle), src.avail()) != 0;
        if (src.avail() >= src.block_size) {
            const uint64_t bigger =
                std::min<uint64_t>(uint64_t(src.block_size) * 2, std::max(most_used, uint64_t(src.block_size) + 1));
            if (bigger > SIZE_MAX || !tga_memory_check(bigger + src.block_size)) return refuse(TGA_ERR_NO_MEMORY);
            auto *grown = static_cast<uint8_t *>(tga_malloc(size_t(bigger)));
            if (!grown) return refuse(TGA_ERR_NO_MEMORY);
            const size_t have = src.avail();
            std::memcpy(grown, src.pos, have);
            tga_free(src.block);
            src.block = grown;
            src.block_size = size_t(bigger);
            src.pos = src.block;
            src.end = src.block + have;
        }
        src.ensure(src.avail() + 1);
        if (src.io_error) return refuse(TGA_ERR_READ);
    }
    return true;
}

// Everything after the header and the image ID: the checks from the image
// type on, the colour map and the pixels.
unsigned char *decode_body(const Header &hd, Source &src, int *width_out, int *height_out,
                           unsigned format, unsigned flags) {
    if (hd.image_type == 0) return fail(TGA_ERR_NO_DATA);
    const bool grey = hd.image_type == 3 || hd.image_type == 11;
    const unsigned entry_bytes = (hd.entry_size + 7) / 8;
    const unsigned alpha_bits = hd.descriptor & 0x0Fu;
    const bool mapped = hd.map_type != 0 && (hd.image_type == 1 || hd.image_type == 9);
    TgaBlock map_bytes;
    if (hd.map_type != 0) {
        if (grey) return fail(TGA_ERR_GRAY_COLORMAP);
        if (hd.entry_size != 15 && hd.entry_size != 16 && hd.entry_size != 24 &&
            hd.entry_size != 32)
            return fail(TGA_ERR_COLORMAP_SIZE);
        const size_t bytes = size_t(hd.map_length) * entry_bytes;
        if (!map_bytes.alloc(bytes)) return fail(TGA_ERR_NO_MEMORY);
        if (!src.read(map_bytes.as<uint8_t>(), bytes)) return fail(TGA_ERR_COLORMAP_READ);
    }
    const unsigned bpp = hd.depth == 0 ? 1 : (hd.depth + 7) / 8;
    const bool rle = hd.image_type >= 9;
    if (hd.image_type != 1 && hd.image_type != 2 && hd.image_type != 3 && hd.image_type != 9 &&
        hd.image_type != 10 && hd.image_type != 11)
        return fail(TGA_ERR_IMAGE_TYPE);

    if (!holds_enough(src, hd.width, hd.height, bpp, rle)) return nullptr;
    const uint64_t out_bytes = uint64_t(hd.width) * hd.height * format;
    if (out_bytes > SIZE_MAX || !tga_memory_check(out_bytes)) return fail(TGA_ERR_NO_MEMORY);
    auto *out = static_cast<uint8_t *>(tga_malloc(size_t(out_bytes)));
    if (!out) return fail(TGA_ERR_NO_MEMORY);

    const bool top_stored = (hd.descriptor & 0x20u) != 0;
    const Job job{out, hd.width, hd.height, format, (hd.descriptor & 0x10u) != 0,
                  top_stored != ((flags & TGA_TOP_FIRST) != 0), rle};
    const uint32_t black = format == TGA_RGBA32 ? 0xFF000000u : 0u;

    // The colour map's entries converted once.
    TgaBlock palette;
    if (mapped) {
        if (!palette.alloc(size_t(hd.map_length) * 4)) {
            tga_free(out);
            return fail(TGA_ERR_NO_MEMORY);
        }
        const uint8_t *e = map_bytes.as<uint8_t>();
        for (unsigned i = 0; i < hd.map_length; ++i, e += entry_bytes) {
            uint32_t v = 0;
            for (unsigned k = 0; k < entry_bytes; ++k) v |= uint32_t(e[k]) << (8 * k);
            palette.as<uint32_t>()[i] = tga_decode_color(v, hd.entry_size, alpha_bits, format, 0);
        }
    }
    const unsigned bits = mapped ? hd.entry_size : hd.depth;
    auto output_of = [&](uint32_t v) {
        if (!mapped) return tga_decode_color(v, bits, alpha_bits, format, grey);
        return v >= hd.first_entry && v - hd.first_entry < hd.map_length
                   ? palette.as<uint32_t>()[v - hd.first_entry]
                   : black;
    };

    if (bpp <= 2) {
        const size_t entries = bpp == 1 ? 256 : 65536;
        TgaBlock lut;
        if (!lut.alloc(entries * 4)) {
            tga_free(out);
            return fail(TGA_ERR_NO_MEMORY);
        }
        bool grey_lut = format == TGA_RGBA32;
        for (uint32_t v = 0; v < entries; ++v) {
            lut.as<uint32_t>()[v] = output_of(v);
            grey_lut = grey_lut && lut.as<uint32_t>()[v] == (v * 0x010101u | 0xFF000000u);
        }
        if (bpp == 1) {
            decode(Lut8{lut.as<uint32_t>(), grey_lut}, job, src);
        } else {
            decode(Lut16{lut.as<uint32_t>()}, job, src);
        }
    } else if (!mapped && bpp == 3) {
        decode(Bgr24{}, job, src);
    } else if (!mapped && bpp == 4 && alpha_bits == 0) {
        decode(Bgrx32{}, job, src);
    } else if (!mapped && bpp == 4) {
        decode(Bgra32{tga_detail::premultiply_table()}, job, src);
    } else {
        decode(Generic{bpp, mapped ? palette.as<uint32_t>() : nullptr, hd.first_entry,
                       hd.map_length, black, bits, alpha_bits, format, grey},
               job, src);
    }
    if (src.io_error) {
        tga_free(out);
        return fail(TGA_ERR_READ);
    }
    if (src.truncated) tga_last_warning = TGA_WARN_TRUNCATED;
    if (width_out) *width_out = int(hd.width);
    if (height_out) *height_out = int(hd.height);
    return out;
}

bool format_ok(unsigned format) { return format == TGA_RGB24 || format == TGA_RGBA32; }

// What a file that is no regular one is, for the detail.
const char *kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a directory";
    return "no regular file";
}

// Opens path for reading when it is a regular file; anything else is
// refused at once. The open does not wait for a FIFO's writer, and what is
// opened is what is checked.
std::FILE *open_regular(const char *path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        tga_set_error_detail("%s", std::strerror(errno));
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        tga_set_error_detail("it is %s, not a regular file", fstat(fd, &st) == 0 ? kind_of(st.st_mode) : "unknown");
        close(fd);
        return nullptr;
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    std::FILE *f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

// tga_read_stream; direct: the stream is an unbuffered one of ours, whose
// descriptor may be read past it.
unsigned char *read_stream(FILE *stream, int *width_out, int *height_out, unsigned format, unsigned flags,
                           bool direct) {
    if (!format_ok(format)) return fail(TGA_ERR_FORMAT_ARG);
    if (!stream) return fail(TGA_ERR_OPEN);
    uint8_t raw[18];
    if (std::fread(raw, 1, 18, stream) != 18) return fail(TGA_ERR_HEADER);
    const Header hd = parse_header(raw);
    if (uint64_t(hd.width) * hd.height == 0) return fail(TGA_ERR_ZERO_SIZE);
    if (hd.id_length != 0 && std::fseek(stream, long(hd.id_length), SEEK_CUR) != 0)
        return fail(TGA_ERR_EOF);
    Source src;
    src.file = stream;
    // A small image needs no big block; RLE data may exceed its pixel bytes.
    const uint64_t expected = uint64_t(hd.map_length) * 4 + uint64_t(hd.width) * hd.height *
                                                                  (kMaxPixelBytes + 1);
    src.block_size = size_t(std::min<uint64_t>(kBlockBytes, std::max<uint64_t>(expected, 64)));
    src.block = static_cast<uint8_t *>(tga_malloc(src.block_size));
    if (!src.block) return fail(TGA_ERR_NO_MEMORY);
    src.pos = src.end = src.block;
#if defined(__unix__)
    // rows are read past the stream only from regular files (pipes cannot
    // be read at an offset)
    struct stat st;
    if (direct && fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode)) src.fd = fileno(stream);
#else
    (void)direct;
#endif
    return decode_body(hd, src, width_out, height_out, format, flags);
}

}  // namespace

extern "C" {

unsigned char *tga_read_stream(FILE *stream, int *width_out, int *height_out, unsigned format,
                               unsigned flags) {
    tga_clear_error_detail();
    tga_last_warning = TGA_WARN_NONE;
    return read_stream(stream, width_out, height_out, format, flags, false);
}

unsigned char *tga_read_image_ex(const char *path, int *width_out, int *height_out,
                                 unsigned format, unsigned flags) {
    tga_clear_error_detail();
    tga_last_warning = TGA_WARN_NONE;
    if (!format_ok(format)) return fail(TGA_ERR_FORMAT_ARG);
    if (!path) return fail(TGA_ERR_OPEN);
    std::FILE *f = (flags & TGA_REGULAR_ONLY) ? open_regular(path) : std::fopen(path, "rb");
    if (!f) return fail(TGA_ERR_OPEN);
    // The block buffer does the buffering: reads go straight into it.
    std::setvbuf(f, nullptr, _IONBF, 0);
    unsigned char *image = read_stream(f, width_out, height_out, format, flags, true);
    std::fclose(f);
    return image;
}

unsigned char *tga_read_image(const char *path, int *width_out, int *height_out,
                              unsigned format) {
    return tga_read_image_ex(path, width_out, height_out, format, 0);
}

unsigned char *tga_read_memory(const void *data, size_t size, int *width_out, int *height_out,
                               unsigned format, unsigned flags) {
    tga_clear_error_detail();
    tga_last_warning = TGA_WARN_NONE;
    if (!format_ok(format)) return fail(TGA_ERR_FORMAT_ARG);
    if (!data || size < 18) return fail(TGA_ERR_HEADER);
    const auto *bytes = static_cast<const uint8_t *>(data);
    const Header hd = parse_header(bytes);
    if (uint64_t(hd.width) * hd.height == 0) return fail(TGA_ERR_ZERO_SIZE);
    Source src;
    // Skipping past the end leaves nothing to read, as a file seek would.
    src.pos = bytes + 18 + std::min<size_t>(hd.id_length, size - 18);
    src.end = bytes + size;
    return decode_body(hd, src, width_out, height_out, format, flags);
}

}  // extern "C"
