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

#include "base/alloc.h"
#include "base/budget.h"
#include "tga/tga_header.h"
#include "tga/tga_hidden.h"
#include "base/data_limit.h"
#include "tga/tga_internal.h"
#include "tga/tga_meta.h"
#include "tga/tga_read_decoder.h"
#include "tga/tga_read_threads.h"
#include "base/pixels.h"
#include "tga/tga_rows.h"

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

// How a read takes the channel that the header may leave unread (the fourth
// byte of 32-bit pixels or entries under 0 alpha bits, the top bit of 16-bit
// ones): from the flags and the file's TGA 2.0 attributes type (-1: none).
struct AlphaRule {
    bool hidden = false;    // the file has such a channel
    bool warn = false;      // it is one the header's rule drops (16 bits: under 1 alpha bit)
    bool as_alpha = false;  // it is read as alpha
    bool straight = false;  // the colours of pixels with alpha are taken as they stand
    bool stored_premultiplied = false;  // attributes type 4
    bool auto_read = false; // --alpha auto: alpha when it varies, else opaque, decided after
    bool gather = false;    // the decoder gathers what the channel holds
};

AlphaRule alpha_rule(bool hidden32, bool hidden16, bool alpha32, unsigned alpha_bits, unsigned flags,
                     int attributes) {
    AlphaRule rule;
    rule.hidden = hidden32 || hidden16;
    rule.warn = hidden32 || (hidden16 && alpha_bits == 1);
    if (flags & TGA_ALPHA_HEADER) return rule;
    const bool declared = attributes == TGA_ATTR_ALPHA || attributes == TGA_ATTR_PREMULTIPLIED;
    rule.stored_premultiplied = attributes == TGA_ATTR_PREMULTIPLIED;
    rule.as_alpha = declared || (flags & (TGA_ALPHA_USE | TGA_ALPHA_AUTO)) != 0;
    rule.auto_read = rule.hidden && !declared && (flags & TGA_ALPHA_USE) == 0 && (flags & TGA_ALPHA_AUTO) != 0;
    rule.straight = rule.auto_read || (rule.stored_premultiplied && (rule.hidden ? rule.as_alpha : alpha32));
    return rule;
}

// One stored value (a pixel's or a colour map entry's) under the rule; bits
// is the entry size or the pixel depth.
uint32_t convert_value(uint32_t v, unsigned bits, unsigned alpha_bits, unsigned format, int grey,
                       const AlphaRule &rule) {
    const bool c32 = !grey && bits > 24 && bits <= 32, c16 = !grey && bits == 16;
    uint32_t rgba;
    if (c32 && (alpha_bits != 0 || rule.as_alpha)) {
        if (!rule.straight) return tga_decode_color(v, bits, 8, format, 0);
        rgba = ((v >> 16) & 0xFFu) | (v & 0xFF00FF00u) | ((v & 0xFFu) << 16);
    } else if (c16 && rule.as_alpha) {
        rgba = tga_decode_color(v, bits, alpha_bits, TGA_RGBA32, 0);
        // a clear top bit is transparent
        if (!(v & 0x8000u)) rgba = rule.straight ? rgba & 0x00FFFFFFu : 0u;
    } else {
        return tga_decode_color(v, bits, alpha_bits, format, grey);
    }
    return format == TGA_RGB24 ? rgba & 0x00FFFFFFu : rgba;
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
// (base/data_limit.h), checked before the image is allocated. What a stream
// of unknown length holds is read into the block, made bigger as the data
// arrives (never beyond the most bytes such an image uses), until it is
// enough or the data ends.
bool holds_enough(Source &src, uint32_t w, uint32_t h, unsigned bpp, bool rle) {
    uint64_t bytes = 0;
    if (known_left(src, bytes)) return data_check(w, h, bpp * 8, data_most_pixels(bytes, bpp, rle), bytes) != 0;
    const uint64_t most_used = uint64_t(w) * h * (bpp + (rle ? 1 : 0));
    while (!data_enough(w, h, bpp * 8, data_most_pixels(src.avail(), bpp, rle), src.avail())) {
        if (src.exhausted || src.avail() >= most_used)
            return data_check(w, h, bpp * 8, data_most_pixels(src.avail(), bpp, rle), src.avail()) != 0;
        if (src.avail() >= src.block_size) {
            const uint64_t bigger =
                std::min<uint64_t>(uint64_t(src.block_size) * 2, std::max(most_used, uint64_t(src.block_size) + 1));
            if (bigger > SIZE_MAX || !memory_check(bigger + src.block_size)) return refuse(TGA_ERR_NO_MEMORY);
            auto *grown = static_cast<uint8_t *>(buffer_alloc(size_t(bigger)));
            if (!grown) return refuse(TGA_ERR_NO_MEMORY);
            const size_t have = src.avail();
            std::memcpy(grown, src.pos, have);
            buffer_free(src.block);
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

// What a header and the caller's flags make of a read.
struct Plan {
    bool grey = false, mapped = false, rle = false;
    unsigned entry_bytes = 0, alpha_bits = 0;
    unsigned bpp = 1;         // bytes a stored pixel
    unsigned bits = 0;        // what a value holds: the entry size, or the depth
    unsigned out_format = 0;  // what the decoder writes
    bool hidden32 = false;    // the hidden channel is a fourth byte (else a top bit)
    bool claim = false;       // colours said to be stored premultiplied, to be checked
    AlphaRule rule;
};

Plan plan_read(const Header &hd, unsigned format, unsigned flags, int attributes) {
    Plan p;
    p.grey = hd.image_type == 3 || hd.image_type == 11;
    p.mapped = hd.map_type != 0 && (hd.image_type == 1 || hd.image_type == 9);
    p.rle = hd.image_type >= 9;
    p.entry_bytes = (hd.entry_size + 7) / 8;
    p.alpha_bits = hd.descriptor & 0x0Fu;
    p.bpp = hd.depth == 0 ? 1 : (hd.depth + 7) / 8;
    p.bits = p.mapped ? hd.entry_size : hd.depth;
    const bool true32 = !p.mapped && !p.grey && p.bpp == 4;
    const bool has32 = p.mapped ? hd.entry_size == 32 : true32;
    p.hidden32 = has32 && p.alpha_bits == 0;
    const bool hidden16 = !p.grey && (p.mapped ? hd.entry_size == 16 : hd.depth == 16);
    p.rule = alpha_rule(p.hidden32, hidden16, has32 && p.alpha_bits != 0, p.alpha_bits, flags, attributes);
    // Colours said to be stored premultiplied are taken as stored and then
    // checked: a colour above its alpha shows the claim false.
    p.claim = p.rule.stored_premultiplied && p.rule.straight;
    // auto decides on alpha after the read, and the claim is checked after
    // it, so both read through 4 bytes a pixel
    p.out_format = p.rule.auto_read || p.claim ? unsigned(TGA_RGBA32) : format;
    return p;
}

// The colour map's entries converted once into palette, and what each holds
// of the hidden channel into entry_hidden (when the file has one).
bool convert_map(const Header &hd, const Plan &p, const OwnedBuffer &map_bytes, OwnedBuffer &palette,
                 OwnedBuffer &entry_hidden) {
    if (!palette.alloc(size_t(hd.map_length) * 4) || (p.rule.hidden && !entry_hidden.alloc(hd.map_length + 1)))
        return false;
    const uint8_t *e = map_bytes.as<uint8_t>();
    for (unsigned i = 0; i < hd.map_length; ++i, e += p.entry_bytes) {
        uint32_t v = 0;
        for (unsigned k = 0; k < p.entry_bytes; ++k) v |= uint32_t(e[k]) << (8 * k);
        palette.as<uint32_t>()[i] = convert_value(v, hd.entry_size, p.alpha_bits, p.out_format, 0, p.rule);
        if (p.rule.hidden) entry_hidden.as<uint8_t>()[i] = p.hidden32 ? uint8_t(v >> 24) : (v & 0x8000u ? 255 : 0);
    }
    return true;
}

// What the decoder gathers: only what may warn or what auto decides on.
void plan_scan(const Header &hd, const Plan &p, const OwnedBuffer &entry_hidden, Job &job,
               tga_detail::HiddenSeen &seen) {
    if (!p.rule.hidden || !((p.rule.warn && !p.rule.as_alpha) || p.rule.auto_read)) return;
    job.seen = &seen;
    if (!p.mapped) {
        job.scan.kind = p.hidden32 ? Scan::BYTES_4 : Scan::BITS_16;
        return;
    }
    // entries that all hold one value, with every stored value inside the
    // map (or that value 255, as outside it), need no look per pixel
    const uint8_t *eh = entry_hidden.as<uint8_t>();
    bool same = hd.map_length != 0;
    for (unsigned i = 1; same && i < hd.map_length; ++i) same = eh[i] == eh[0];
    const bool covers = hd.first_entry == 0 && p.bpp <= 2 && hd.map_length >= (1u << (8 * p.bpp));
    if (same && (covers || eh[0] == 255)) {
        seen.add(eh[0], 1);
        job.seen = nullptr;
    } else {
        job.scan = Scan{Scan::INDEX, eh, hd.first_entry, hd.map_length, p.bpp};
    }
}

// Decodes the pixels with the converter that suits them; false when no
// memory is left for a table.
bool decode_pixels(const Header &hd, const Plan &p, const OwnedBuffer &palette, const Job &job, Source &src) {
    const uint32_t black = p.out_format == TGA_RGBA32 ? 0xFF000000u : 0u;
    auto output_of = [&](uint32_t v) {
        if (!p.mapped) return convert_value(v, p.bits, p.alpha_bits, p.out_format, p.grey, p.rule);
        return v >= hd.first_entry && v - hd.first_entry < hd.map_length ? palette.as<uint32_t>()[v - hd.first_entry]
                                                                         : black;
    };
    if (p.bpp <= 2) {
        const size_t entries = p.bpp == 1 ? 256 : 65536;
        OwnedBuffer lut;
        if (!lut.alloc(entries * 4)) return false;
        bool grey_lut = p.out_format == TGA_RGBA32;
        for (uint32_t v = 0; v < entries; ++v) {
            lut.as<uint32_t>()[v] = output_of(v);
            grey_lut = grey_lut && lut.as<uint32_t>()[v] == (v * 0x010101u | 0xFF000000u);
        }
        if (p.bpp == 1) {
            decode(Lut8{lut.as<uint32_t>(), grey_lut}, job, src);
        } else {
            decode(Lut16{lut.as<uint32_t>()}, job, src);
        }
    } else if (!p.mapped && p.bpp == 3) {
        decode(Bgr24{}, job, src);
    } else if (!p.mapped && p.bpp == 4 && p.alpha_bits == 0 && !p.rule.as_alpha) {
        decode(Bgrx32{}, job, src);
    } else if (!p.mapped && p.bpp == 4 && p.rule.straight) {
        decode(Bgra32Straight{}, job, src);
    } else if (!p.mapped && p.bpp == 4) {
        decode(Bgra32{tga_detail::premultiply_table()}, job, src);
    } else {
        decode(Generic{p.bpp, p.mapped ? palette.as<uint32_t>() : nullptr, hd.first_entry, hd.map_length, black,
                       p.bits, p.alpha_bits, p.out_format, p.grey},
               job, src);
    }
    return true;
}

// After the pixels: what auto decides on alpha, or the warning of a hidden
// channel that varies; a claim of premultiplied colours checked; the pixels
// packed to 3 bytes when they were read through 4.
void settle_alpha(const Plan &p, unsigned format, uint8_t *out, size_t count, const tga_detail::HiddenSeen &seen) {
    if (p.rule.auto_read) {
        // alpha when the channel varies; else opaque, as the header reads it
        if (seen.varies()) {
            tga_premultiply(out, count);
        } else if (seen.seen == 0 || seen.all != 255) {
            for (size_t i = 0; i < count; ++i) out[4 * i + 3] = 255;
        }
    } else if (!p.rule.as_alpha && seen.varies()) {
        tga_detail::set_hidden_finding(seen.below, uint64_t(count), p.hidden32 ? 8 : 1);
        tga_last_warning = TGA_WARN_HIDDEN_ALPHA;
    }
    if (p.claim) {
        // a false claim: the file is read as straight alpha (attributes
        // type 3), so that no colour above its alpha enters the image
        const uint64_t above = tga_detail::colours_above_alpha(out, count);
        if (above != 0) {
            tga_premultiply(out, count);
            tga_detail::set_claim_finding(above, uint64_t(count));
            tga_last_warning = TGA_WARN_NOT_PREMULTIPLIED;
        }
    }
    if (p.out_format != format) {
        for (size_t i = 0; i < count; ++i) std::memmove(out + 3 * i, out + 4 * i, 3);
    }
}

// What decode_body returns when it has handed every row to its caller's
// TgaRows: there is no image buffer then.
uint8_t rows_handed;

// Everything after the header (checked by tga_header_problem) and the image
// ID: the colour map and the pixels; with rows, the pixels go to it a band
// at a time instead of into a new buffer.
unsigned char *decode_body(const Header &hd, Source &src, int *width_out, int *height_out,
                           unsigned format, unsigned flags, int attributes, const TgaRows *rows = nullptr) {
    const Plan p = plan_read(hd, format, flags, attributes);
    // auto and a claim of premultiplied colours settle alpha after every
    // pixel, and rows are RGBA
    if (rows && (p.rule.auto_read || p.claim || p.out_format != TGA_RGBA32)) return fail(TGA_ERR_FORMAT_ARG);
    OwnedBuffer map_bytes;
    if (hd.map_type != 0) {
        const size_t bytes = size_t(hd.map_length) * p.entry_bytes;
        if (!map_bytes.alloc(bytes)) return fail(TGA_ERR_NO_MEMORY);
        if (!src.read(map_bytes.as<uint8_t>(), bytes)) return fail(TGA_ERR_COLORMAP_READ);
    }
    if (!holds_enough(src, hd.width, hd.height, p.bpp, p.rle)) return nullptr;
    RowBand band;
    Pixels out;
    if (rows) {
        if (!rows->start(rows->context, hd.width, hd.height)) return nullptr;
        const uint64_t band_bytes =
            uint64_t(RowBand::rows_for(hd.width, hd.height)) * (uint64_t(hd.width) * 4 + sizeof(uint32_t));
        band.sink = rows;
        if (!memory_check(band_bytes) || !band.alloc(hd.width, hd.height)) return fail(TGA_ERR_NO_MEMORY);
    } else {
        const uint64_t out_bytes = uint64_t(hd.width) * hd.height * p.out_format;
        if (out_bytes > SIZE_MAX || !memory_check(out_bytes)) return fail(TGA_ERR_NO_MEMORY);
        out.reset(static_cast<uint8_t *>(buffer_alloc(size_t(out_bytes))));
        if (!out) return fail(TGA_ERR_NO_MEMORY);
    }
    const bool top_stored = (hd.descriptor & 0x20u) != 0;
    tga_detail::HiddenSeen seen;
    Job job{out.get(), hd.width, hd.height, p.out_format, (hd.descriptor & 0x10u) != 0,
            top_stored != ((flags & TGA_TOP_FIRST) != 0), p.rle, Scan{}, nullptr, rows ? &band : nullptr};
    OwnedBuffer palette, entry_hidden;
    if (p.mapped && !convert_map(hd, p, map_bytes, palette, entry_hidden)) return fail(TGA_ERR_NO_MEMORY);
    plan_scan(hd, p, entry_hidden, job, seen);
    if (!decode_pixels(hd, p, palette, job, src)) return fail(TGA_ERR_NO_MEMORY);
    if (src.cancelled) return fail(TGA_ERR_CANCELLED);
    if (src.io_error) return fail(TGA_ERR_READ);
    if (rows) {
        // neither auto nor a claim: only the warning of a hidden channel
        if (!p.rule.as_alpha && seen.varies()) {
            tga_detail::set_hidden_finding(seen.below, uint64_t(hd.width) * hd.height, p.hidden32 ? 8 : 1);
            tga_last_warning = TGA_WARN_HIDDEN_ALPHA;
        }
    } else {
        settle_alpha(p, format, out.get(), size_t(hd.width) * hd.height, seen);
    }
    if (src.truncated) tga_last_warning = TGA_WARN_TRUNCATED;
    if (width_out) *width_out = int(hd.width);
    if (height_out) *height_out = int(hd.height);
    return rows ? &rows_handed : out.release();
}

// The header's verdict, after the image ID: TGA_ERR_ZERO_SIZE is refused
// before the ID is skipped, by the caller; every other problem here, with its
// detail.
bool header_fails(int problem, const char *detail) {
    if (problem == TGA_ERR_NONE) return false;
    if (*detail) set_error_detail("%s", detail);
    tga_last_error = problem;
    return true;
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
        set_error_detail("%s", std::strerror(errno));
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        set_error_detail("it is %s, not a regular file", fstat(fd, &st) == 0 ? kind_of(st.st_mode) : "unknown");
        close(fd);
        return nullptr;
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    std::FILE *f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

// The attributes type of the TGA 2.0 extension area of the regular file
// open on fd, read past the stream's position; -1 when there is none.
int file_attributes(int fd) {
#if defined(__unix__)
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 18 + TGA_FOOTER_SIZE) return -1;
    const uint64_t footer_at = uint64_t(st.st_size) - TGA_FOOTER_SIZE;
    unsigned char footer[TGA_FOOTER_SIZE];
    TgaFooter f;
    if (pread(fd, footer, sizeof footer, off_t(footer_at)) != TGA_FOOTER_SIZE || !tga_parse_footer(footer, &f))
        return -1;
    const uint64_t at = f.extension_offset;
    if (at < 18 || at > footer_at || footer_at - at < TGA_EXTENSION_SIZE) return -1;
    unsigned char type;
    if (pread(fd, &type, 1, off_t(at + TGA_EXTENSION_SIZE - 1)) != 1) return -1;
    return type;
#else
    (void)fd;
    return -1;
#endif
}

// tga_read_stream; direct: the stream is an unbuffered one of ours, whose
// descriptor may be read past it.
// taken: the first n bytes of the file (n <= 18), already taken from the
// stream by the caller, who reads a pipe so: its image ID is read past when
// the stream cannot seek.
unsigned char *read_stream(FILE *stream, int *width_out, int *height_out, unsigned format, unsigned flags,
                           bool direct, const uint8_t *taken = nullptr, size_t n = 0, const TgaRows *rows = nullptr) {
    if (!format_ok(format)) return fail(TGA_ERR_FORMAT_ARG);
    if (!stream) return fail(TGA_ERR_OPEN);
    uint8_t raw[18];
    n = std::min<size_t>(n, 18);
    if (n) std::memcpy(raw, taken, n);
    if (std::fread(raw + n, 1, 18 - n, stream) != 18 - n) return fail(TGA_ERR_HEADER);
    const Header hd = parse_header(raw);
    char detail[160];
    const int problem = tga_header_problem(raw, detail, sizeof detail);
    if (problem == TGA_ERR_ZERO_SIZE) return fail(TGA_ERR_ZERO_SIZE);
    if (hd.id_length != 0 && std::fseek(stream, long(hd.id_length), SEEK_CUR) != 0) {
        uint8_t id[255];
        if (!taken || std::fread(id, 1, hd.id_length, stream) != hd.id_length) return fail(TGA_ERR_EOF);
    }
    if (header_fails(problem, detail)) return nullptr;
    Source src;
    src.file = stream;
    if (hd.image_type == 1 || hd.image_type == 2 || hd.image_type == 3) {
        // uncompressed: the colour map and the pixels are all the image
        // holds, and nothing after them is read
        const uint64_t map = hd.map_type != 0 ? uint64_t(hd.map_length) * ((hd.entry_size + 7) / 8) : 0;
        src.limit = map + uint64_t(hd.width) * hd.height * (hd.depth == 0 ? 1 : (hd.depth + 7) / 8);
    } else if (hd.image_type == 9 || hd.image_type == 10 || hd.image_type == 11) {
        // run-length: read no further than the packets surely go (the
        // colour map, then a header and a pixel for every 128 pixels), so
        // that what follows the image on a pipe stays there
        const uint64_t map = hd.map_type != 0 ? uint64_t(hd.map_length) * ((hd.entry_size + 7) / 8) : 0;
        src.sure = map + (uint64_t(hd.width) * hd.height + 127) / 128 * (1 + (hd.depth == 0 ? 1 : (hd.depth + 7) / 8));
    }
    // A small image needs no big block; RLE data may exceed its pixel bytes.
    const uint64_t expected = uint64_t(hd.map_length) * 4 + uint64_t(hd.width) * hd.height *
                                                                  (kMaxPixelBytes + 1);
    src.block_size = size_t(std::min<uint64_t>(kBlockBytes, std::max<uint64_t>(expected, 64)));
    src.block = static_cast<uint8_t *>(buffer_alloc(src.block_size));
    if (!src.block) return fail(TGA_ERR_NO_MEMORY);
    src.pos = src.end = src.block;
#if defined(__unix__)
    // rows are read past the stream only from regular files (pipes cannot
    // be read at an offset)
    struct stat st;
    const bool regular = fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
    if (direct && regular) src.fd = fileno(stream);
    if (regular) src.sure = UINT64_MAX;  // a file may be read past its image
#else
    (void)direct;
#endif
    const int attributes = flags & TGA_ALPHA_HEADER ? -1 : file_attributes(fileno(stream));
    return decode_body(hd, src, width_out, height_out, format, flags, attributes, rows);
}

}  // namespace

extern "C" {

unsigned char *tga_read_stream(FILE *stream, int *width_out, int *height_out, unsigned format,
                               unsigned flags) {
    clear_error_detail();
    tga_last_warning = TGA_WARN_NONE;
    tga_detail::clear_hidden_finding();
    return read_stream(stream, width_out, height_out, format, flags, false);
}

unsigned char *tga_read_stream_after(FILE *stream, const void *taken, size_t n, int *width_out, int *height_out,
                                     unsigned format, unsigned flags) {
    clear_error_detail();
    tga_last_warning = TGA_WARN_NONE;
    tga_detail::clear_hidden_finding();
    static const uint8_t none = 0;
    return read_stream(stream, width_out, height_out, format, flags, false,
                       taken ? static_cast<const uint8_t *>(taken) : &none, taken ? n : 0);
}

int tga_read_rows(FILE *stream, const void *taken, size_t n, unsigned flags, const TgaRows *rows) {
    clear_error_detail();
    tga_last_warning = TGA_WARN_NONE;
    tga_detail::clear_hidden_finding();
    if (!rows || !rows->start || !rows->row) {
        tga_last_error = TGA_ERR_FORMAT_ARG;
        return 0;
    }
    static const uint8_t none = 0;
    // the rows of a band are in image order, top row first
    return read_stream(stream, nullptr, nullptr, TGA_RGBA32, (flags & ~unsigned(TGA_REGULAR_ONLY)) | TGA_TOP_FIRST,
                       false, taken ? static_cast<const uint8_t *>(taken) : &none, taken ? n : 0, rows) != nullptr;
}

unsigned char *tga_read_image_ex(const char *path, int *width_out, int *height_out,
                                 unsigned format, unsigned flags) {
    clear_error_detail();
    tga_last_warning = TGA_WARN_NONE;
    tga_detail::clear_hidden_finding();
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
    clear_error_detail();
    tga_last_warning = TGA_WARN_NONE;
    tga_detail::clear_hidden_finding();
    if (!format_ok(format)) return fail(TGA_ERR_FORMAT_ARG);
    if (!data || size < 18) return fail(TGA_ERR_HEADER);
    const auto *bytes = static_cast<const uint8_t *>(data);
    const Header hd = parse_header(bytes);
    char detail[160];
    const int problem = tga_header_problem(bytes, detail, sizeof detail);
    if (problem == TGA_ERR_ZERO_SIZE) return fail(TGA_ERR_ZERO_SIZE);
    if (header_fails(problem, detail)) return nullptr;
    Source src;
    // Skipping past the end leaves nothing to read, as a file seek would.
    src.pos = bytes + 18 + std::min<size_t>(hd.id_length, size - 18);
    src.end = bytes + size;
    TgaMeta meta;
    const int attributes =
        !(flags & TGA_ALPHA_HEADER) && tga_read_meta(bytes, size, &meta) && meta.has_extension ? int(meta.ext.attributes_type) : -1;
    return decode_body(hd, src, width_out, height_out, format, flags, attributes);
}

}  // extern "C"
