// The findings of pixquill-batch --check.
#include "batch/check.h"
#include "batch/names.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "batch/info.h"
#include "batch/run.h"
#include "formats/image_file.h"
#include "formats/png.h"
#include "ops/image_model.h"
#include "base/alloc.h"
#include "tga/tga.h"

namespace {

using Findings = std::vector<std::string>;

std::string num(uint64_t v) { return std::to_string(v); }

// "1 pixel" or "3 pixels".
std::string count(uint64_t n, const char *one, const char *many) { return num(n) + " " + (n == 1 ? one : many); }

// What the walk over the stored pixels saw.
struct PixelStats {
    // Must be set before the walk starts, since visit_pixels reads the header through it. The
    // callers point it at the TgaInfo that the same walk fills, so the header fields have to be in
    // place by the first block of pixels.
    const TgaInfo *tga = nullptr;
    // False until the first block arrives; mapped, bpp, hidden_bits and claim_bits are then worked
    // out from the header once and stay as they are for the rest of the walk.
    bool started = false;
    bool mapped = false;
    unsigned bpp = 1;
    // The offset means something only while the count is above 0; the count doubles as the sign
    // that a first pixel was found.
    uint64_t out_of_range = 0, first_out_of_range = 0;
    // the channel that the header's rule leaves unread, of true-colour
    // pixels (8: the fourth byte of 32 bits under 0 alpha bits; 1: the top
    // bit of 16 bits under 1; 0: none), and what it holds, as the reader
    // gathers it
    unsigned hidden_bits = 0;
    // The OR and the AND of the values seen, starting from their neutral elements. They are equal
    // exactly when the values were all the same: 0x0F and 0xF0 together give any 0xFF and all 0.
    // Before the first value they differ too, so seen has to be looked at as well.
    unsigned any = 0, all = 0xFF;
    uint64_t seen = 0, below = 0;
    // true-colour pixels of 32 bits, or of 16 with the top bit as alpha,
    // whose colour is above their alpha, as a premultiplied claim (TGA 2.0
    // attributes type 4) has the reader take them; the type comes with the
    // footer, after the pixels of a stream, so they are counted in any file
    unsigned claim_bits = 0;
    uint64_t above = 0;

    // Takes one value for n pixels at once: repeating a value changes neither the OR nor the AND,
    // so a run needs only its counts scaled. A run of 100 pixels of 0 and then one of 255 leave
    // seen 101, below 100, any 255 and all 0.
    void hidden(unsigned v, uint64_t n) {
        any |= v;
        all &= v;
        seen += n;
        if (v != 255) below += n;
    }
};

// Puts the little-endian bytes of a pixel together: 0x34 0x12 with bpp 2 give 0x1234. The cap of 4
// bytes keeps the shift below the 32 bits of v.
uint32_t stored_value(const unsigned char *p, unsigned bpp) {
    uint32_t v = 0;
    for (unsigned k = 0; k < bpp && k < 4; ++k) v |= uint32_t(p[k]) << (8 * k);
    return v;
}

// The callback of the walk. With run set, stored holds a single pixel that stands for n of them;
// otherwise it holds n pixels of bpp bytes one after another. The tallies are independent of each
// other: colours above alpha, the hidden channel and, for mapped images, indices outside the map.
// The findings are worded later, from the sums left in PixelStats.
void visit_pixels(void *context, const unsigned char *stored, size_t n, int run, uint64_t offset) {
    PixelStats &s = *static_cast<PixelStats *>(context);
    const TgaInfo &t = *s.tga;
    if (!s.started) {
        s.started = true;
        // A colour-mapped image type without a map is left out, as there is no range to hold its
        // indices against; colour_map() reports that case by itself.
        s.mapped = t.map_type != 0 && (t.image_type == 1 || t.image_type == 9);
        s.bpp = tga_pixel_bytes(t.depth);
        const bool grey = t.image_type == 3 || t.image_type == 11;
        const unsigned declared = t.descriptor & 15;
        // a TGA 2.0 attributes type of 3 or 4 has the reader take it as alpha
        const unsigned type = t.meta.has_extension ? t.meta.ext.attributes_type : 0;
        const bool said = type == TGA_ATTR_ALPHA || type == TGA_ATTR_PREMULTIPLIED;
        // Where the extension area says that the channel is alpha, the reader uses it, so nothing
        // is hidden and hidden_bits stays 0. Mapped and grey images are left out too, as the
        // channel is looked for in true-colour pixels.
        if (!s.mapped && !grey && !said) {
            if (s.bpp == 4 && declared == 0) s.hidden_bits = 8;
            if (t.depth == 16 && declared == 1) s.hidden_bits = 1;
        }
        // For 16 bits the depth itself is compared and not the size in bytes, so 15-bit pixels are
        // not counted as having an alpha bit.
        if (!s.mapped && !grey) s.claim_bits = s.bpp == 4 ? 32 : t.depth == 16 ? 16 : 0;
    }
    if (s.claim_bits != 0) {
        // 32 bits: blue, green, red, alpha; 16: alpha 0 under a clear top
        // bit, where any colour is above it
        auto above = [&](const unsigned char *p) {
            // Blue 200 over alpha 128 is above it. In 16 bits, the bytes 0x1F 0x00 are a colour
            // under a clear top bit and count; 0x00 0x00 is black and does not, nor does any
            // colour under a set top bit, whose alpha is full.
            return s.claim_bits == 32 ? p[0] > p[3] || p[1] > p[3] || p[2] > p[3]
                                      : !(p[1] & 0x80u) && (p[0] != 0 || (p[1] & 0x7Fu) != 0);
        };
        if (run) {
            if (above(stored)) s.above += n;
        } else {
            for (size_t i = 0; i < n; ++i) s.above += above(stored + i * s.bpp);
        }
    }
    if (s.hidden_bits != 0) {
        auto value = [&](const unsigned char *p) -> unsigned {
            // The top bit is widened to 0 or 255, so that a value other than 255 means "not
            // opaque" for both kinds of channel, as hidden() counts it.
            return s.hidden_bits == 8 ? p[3] : p[1] & 0x80u ? 255u : 0u;
        };
        if (run) {
            s.hidden(value(stored), n);
        } else {
            for (size_t i = 0; i < n; ++i) s.hidden(value(stored + i * s.bpp), 1);
        }
    }
    if (!s.mapped) return;
    // The lower bound is tested first, because v - first_entry would wrap around for a smaller v.
    // With first entry 16 and length 240, 15 and 256 are outside while 16 to 255 are inside; with
    // length 0 every index is outside.
    auto outside = [&](uint32_t v) { return v < t.first_entry || v - t.first_entry >= t.map_length; };
    if (run) {
        if (outside(stored_value(stored, s.bpp))) {
            // Must come before the count is raised, since a count of 0 is what marks the first
            // one. A run is placed at the offset it came with; a pixel of a raw block at offset
            // 1000 with 2 bytes each and i 3 is placed at 1006.
            if (s.out_of_range == 0) s.first_out_of_range = offset;
            s.out_of_range += n;
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        if (!outside(stored_value(stored + i * s.bpp, s.bpp))) continue;
        if (s.out_of_range == 0) s.first_out_of_range = offset + i * s.bpp;
        ++s.out_of_range;
    }
}

// What a check may look at, bundled so that the checks share one signature and fit the table. It
// holds references only, so the header and the tallies must outlive the call.
struct Facts {
    const TgaInfo &t;
    const PixelStats &px;
};

void truncated(const Facts &f, Findings &out) {
    if (f.t.complete) return;
    // Multiplied in 64 bits: 65535 x 65535 is 4294836225, more than a 32-bit int holds.
    const uint64_t total = uint64_t(f.t.width) * f.t.height;
    out.push_back("truncated: the pixel data ends at byte " + num(f.t.data_end) + " with " + num(f.t.pixels_present) +
                  " of " + count(total, "pixel", "pixels"));
}

void trailing(const Facts &f, Findings &out) {
    if (f.t.unaccounted == 0) return;
    out.push_back(count(f.t.unaccounted, "byte", "bytes") + " after the pixels at byte " +
                  num(f.t.first_unaccounted) + " that no footer accounts for");
}

void row_crossing(const Facts &f, Findings &out) {
    const uint64_t n = f.t.row_crossings;
    if (n == 0) return;
    out.push_back(count(n, "run-length packet crosses", "run-length packets cross") + " a row end, the first at byte " +
                  num(f.t.first_crossing));
}

// The alpha bits that pixels (or colour map entries) of bits bits hold.
void alpha_bits(const Facts &f, Findings &out) {
    const TgaInfo &t = f.t;
    const unsigned declared = t.descriptor & 15;
    const bool mapped = t.image_type == 1 || t.image_type == 9;
    const bool grey = t.image_type == 3 || t.image_type == 11;
    if (mapped && t.map_type == 0) return;  // the colour map finding says it
    // A mapped pixel is an index and has no alpha of its own, so the size of the map's entries is
    // what counts there.
    const unsigned bits = mapped ? t.entry_size : t.depth;
    const std::string what = mapped ? "colour map entries of " + num(bits) + " bits" : num(bits) + "-bit pixels";
    // This case gets its own wording and returns; the general rule below would report it a second
    // time, as 0 is not among the counts accepted for true-colour pixels of 32 bits.
    if (!mapped && !grey && bits == 32 && declared == 0) {
        out.push_back("32-bit pixels whose header declares no alpha bits (byte 17)");
        return;
    }
    // what each size holds: its highest count, and whether 0 is usual too
    unsigned most = 0;
    bool zero_ok = true;
    if (grey) {
        most = bits == 16 ? 8 : 0;
    } else if (bits == 32) {
        most = 8;
        zero_ok = mapped;  // entries may leave alpha unused
    } else if (bits == 16) {
        most = 1;
    }
    // So 16-bit true colour passes with 0 or 1, 32-bit true colour with 8 only, and 32-bit map
    // entries with 0 or 8. A 24-bit image that declares 8 is reported as holding none.
    if (declared == most || (declared == 0 && zero_ok)) return;
    out.push_back(num(declared) + " alpha bits declared for " + what + ", which hold " +
                  (most == 0 ? std::string("none") : num(most)) + " (byte 17)");
}

// A hidden channel that varies: the reader's warning, with its counts.
void hidden_alpha(const Facts &f, Findings &out) {
    const PixelStats &s = f.px;
    // A channel with one value throughout carries no transparency worth a warning. The test of
    // seen is needed because any and all start out different, which would look like a varying
    // channel in a file without pixels.
    if (s.hidden_bits == 0 || s.seen == 0 || s.any == s.all) return;
    out.push_back(hidden_alpha_text(TgaHiddenAlpha{s.below, uint64_t(f.t.width) * f.t.height, s.hidden_bits}));
}

// Colours stored above their alpha under a premultiplied claim: the
// reader's warning, with the count.
void premultiplied_claim(const Facts &f, Findings &out) {
    const TgaMeta &m = f.t.meta;
    // The walk counts above whatever the file claims, so the claim is tested here, when the footer
    // has been read. The attributes type is the last byte of the 495-byte extension area, hence
    // the 494: an area at byte 1000 has it at 1494.
    if (!m.has_extension || m.ext.attributes_type != TGA_ATTR_PREMULTIPLIED || f.px.above == 0) return;
    out.push_back(ImageModel::premultiplied_claim_text("the file", f.px.above) + " (attributes type 4, byte " +
                  num(uint64_t(m.footer.extension_offset) + 494) + ")");
}

void reserved_bits(const Facts &f, Findings &out) {
    if ((f.t.descriptor & 0xC0) == 0) return;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02x", f.t.descriptor & 0xFFu);
    out.push_back(std::string("reserved bits 6 and 7 of the image descriptor are set (byte 17: ") + hex + ")");
}

// Goes from the map's declaration to the pixels and stops where a fault leaves nothing to measure
// the later rules by. A reserved map type does not stop it, since any type but 0 is treated as
// having a map here and in visit_pixels().
void colour_map(const Facts &f, Findings &out) {
    const TgaInfo &t = f.t;
    const bool mapped = t.image_type == 1 || t.image_type == 9;
    if (t.map_type > 1) out.push_back("colour map type " + num(t.map_type) + " is reserved; 0 and 1 are defined (byte 1)");
    if (mapped && t.map_type == 0) {
        out.push_back("image type " + num(t.image_type) + " is colour-mapped but has no colour map (byte 1)");
        return;
    }
    if (t.map_type == 0) {
        if (t.first_entry || t.map_length || t.entry_size)
            out.push_back("no colour map, but the header gives its first index " + num(t.first_entry) + ", length " +
                          num(t.map_length) + " and entry size " + num(t.entry_size) + " (bytes 3 to 7)");
        return;
    }
    // An image that is not colour-mapped may still carry a map; no pixel refers to it, so the
    // rules about indices do not apply.
    if (!mapped) return;
    if (t.depth != 8 && t.depth != 16) {
        out.push_back("colour-mapped pixels of " + num(t.depth) + " bits; 8 or 16 index a colour map (byte 16)");
        return;
    }
    // One past the last index of the map. First index 200 and length 100 reach 300, past the 256
    // indices of 8-bit pixels, while a reach of exactly 256 still fits.
    const uint64_t reach = uint64_t(t.first_entry) + t.map_length;
    if (reach > (uint64_t(1) << t.depth))
        out.push_back("colour map first index " + num(t.first_entry) + " and length " + num(t.map_length) +
                      " reach past the " + num(uint64_t(1) << t.depth) + " indices of " + num(t.depth) +
                      "-bit pixels (bytes 3 to 6)");
    if (f.px.out_of_range)
        out.push_back(count(f.px.out_of_range, "pixel indexes", "pixels index") + " outside the colour map (indices " +
                      num(t.first_entry) + " to " + (t.map_length ? num(reach - 1) : std::string("none")) +
                      "), the first at byte " + num(f.px.first_out_of_range));
}

// A part of the TGA 2.0 area at offset, of size bytes, named what.
void part_place(const TgaInfo &t, const char *what, uint64_t offset, uint64_t size, Findings &out) {
    // An offset of 0 means that the file has no such part. The tests below form one chain, so a
    // part gives at most one finding. They rely on the file having a footer, which footer() makes
    // sure of: file_size - TGA_FOOTER_SIZE would wrap around in a shorter file.
    if (offset == 0) return;
    const std::string at = std::string(what) + " at byte " + num(offset);
    if (offset >= t.file_size) {
        out.push_back(std::string(what) + " offset " + num(offset) + " lies past the end of the file (" +
                      count(t.file_size, "byte", "bytes") + ")");
    } else if (offset < t.data_offset) {
        out.push_back(at + " overlaps the header, the image ID or the colour map (bytes 0 to " +
                      num(t.data_offset - 1) + ")");
    } else if (offset < t.data_end && t.data_end > t.data_offset) {
        out.push_back(at + " overlaps the pixel data (bytes " + num(t.data_offset) + " to " + num(t.data_end - 1) +
                      ")");
    } else if (offset + size > t.file_size - TGA_FOOTER_SIZE) {
        // (a part that would run past the end overlaps the footer first)
        out.push_back(at + " overlaps the footer (bytes " + num(t.file_size - TGA_FOOTER_SIZE) + " to " +
                      num(t.file_size - 1) + ")");
    }
}

void footer(const Facts &f, Findings &out) {
    const TgaInfo &t = f.t;
    const TgaMeta &m = t.meta;
    if (!m.has_footer) {
        if (t.damaged_signature)
            out.push_back("malformed footer signature: the last 26 bytes are no \"TRUEVISION-XFILE.\" footer");
        return;
    }
    part_place(t, "extension area", m.footer.extension_offset, TGA_EXTENSION_SIZE, out);
    // The directory is a 2-byte count and 10 bytes for each tag, so 3 tags take 32 bytes. If it
    // was not read, its count is unknown and only the 2 bytes are placed.
    part_place(t, "developer directory", m.footer.developer_offset,
               t.developer_read ? 2 + uint64_t(t.developer_tags) * 10 : 2, out);
    if (!m.has_extension) return;
    const TgaExtension &e = m.ext;
    if (e.size != TGA_EXTENSION_SIZE)
        out.push_back("extension area size field is " + num(e.size) + ", not 495 (byte " +
                      num(m.footer.extension_offset) + ")");
    // The stamp starts with a byte each for width and height, and its pixels have the depth of the
    // image: 64 x 48 at 3 bytes a pixel take 9218 bytes.
    const uint64_t stamp_bytes =
        m.has_stamp ? 2 + uint64_t(m.stamp_width) * m.stamp_height * tga_pixel_bytes(t.depth) : 2;
    part_place(t, "postage stamp", e.postage_stamp_offset, stamp_bytes, out);
    part_place(t, "scan line table", e.scan_line_offset, 4 * uint64_t(t.height), out);
    part_place(t, "colour correction table", e.color_correction_offset, 2048, out);
    if (e.attributes_type > TGA_ATTR_PREMULTIPLIED)
        out.push_back("attributes type " + num(e.attributes_type) + " is undefined; 0 to 4 are defined (byte " +
                      num(uint64_t(m.footer.extension_offset) + 494) + ")");
}

// A check and the text that describes it. check_tga() runs the functions and tga_checks() hands
// out the entries, so a row added to the table below is run and shows up in --help together.
struct TgaCheck {
    TgaCheckEntry entry;
    void (*run)(const Facts &, Findings &);
};

// The checks of a TGA file, in the order their findings are printed.
const TgaCheck kTgaChecks[] = {
    {{"truncated", "the pixel data ends before the image does"}, truncated},
    {{"bytes after the pixels", "bytes after the pixel data that no footer accounts for"}, trailing},
    {{"run-length packets crossing rows", "a run-length packet runs across the end of a row"}, row_crossing},
    {{"alpha bits", "the alpha bits of the descriptor against the depth and the image type"}, alpha_bits},
    {{"hidden alpha", "the channel the header leaves unread varies: it is probably transparency"}, hidden_alpha},
    {{"premultiplied claim", "attributes type 4 says premultiplied, but colours are above their alpha"},
     premultiplied_claim},
    {{"reserved descriptor bits", "bits 6 and 7 of the image descriptor are set"}, reserved_bits},
    {{"colour map", "the colour map type, entry size, first index and length against the pixels"}, colour_map},
    {{"footer and extension area", "the footer's signature, the extension area's size field, the offsets"}, footer},
};

Findings check_tga(const TgaInfo &t, const PixelStats &px) {
    Findings out;
    for (const TgaCheck &c : kTgaChecks) c.run(Facts{t, px}, out);
    return out;
}

// PNG and netpbm: what their readers say of the whole file.
Findings check_decoded(const FileInfo &info, const std::string &reader_error) {
    Findings out;
    // The missing end chunk is looked at only when the reader had no complaint, so a PNG that is
    // refused gives one finding and not two about the same damage.
    if (!reader_error.empty()) out.push_back("error: " + reader_error);
    if (info.format == InputFormat::Png && reader_error.empty() && !info.png.complete)
        out.push_back("truncated: the file ends before its end chunk (IEND)");
    return out;
}

}  // namespace

const std::vector<TgaCheckEntry> &tga_checks() {
    // Built on first use, so it can be called while other files' tables are still being
    // initialised, as the options of --help do. The table it copies from holds only literals and
    // function addresses, which are in place before any such code runs.
    static const std::vector<TgaCheckEntry> entries = [] {
        std::vector<TgaCheckEntry> v;
        for (const TgaCheck &c : kTgaChecks) v.push_back(c.entry);
        return v;
    }();
    return entries;
}

std::vector<std::string> check_file(const std::string &name) {
    struct stat st;
    if (name == "-" && !(::fstat(fileno(stdin), &st) == 0 && S_ISREG(st.st_mode))) {
        // a pipe is read once: TGA walked as it comes, PNG and netpbm
        // whole (within the memory budget) for their readers
        unsigned char head[kFormatHeadBytes];
        // These bytes are gone from the pipe once read, so each branch has to hand them on: the
        // PNG check takes them as arguments, netpbm has them copied in front of the rest, and TGA
        // reads them through a joined stream.
        const size_t n = std::fread(head, 1, sizeof head, stdin);
        if (input_format(head, n) == InputFormat::Png) {
            // decoded as it comes, row by row, none kept
            FileInfo info;
            info.format = InputFormat::Png;
            std::string error;
            const bool ok = png_check_stream(stdin, head, n, info.png, error);
            return check_decoded(info, ok ? "" : error);
        }
        if (input_format(head, n) != InputFormat::Tga) {
            Pixels data;
            uint64_t size = 0;
            std::string error;
            if (!read_all("-", data, size, error)) return {"error: " + error};
            Pixels whole(static_cast<unsigned char *>(buffer_alloc(size_t(size) + n)));
            if (!whole) return {"error: " + codec_error_text(TGA_ERR_NO_MEMORY)};
            std::memcpy(whole.get(), head, n);
            std::memcpy(whole.get() + n, data.get(), size_t(size));
            return check_memory(whole.get(), size_t(size) + n);
        }
        std::FILE *joined = open_joined(head, n, stdin);
        if (!joined) return {"error: " + std::string(tga_error_message(TGA_ERR_NO_MEMORY))};
        FileInfo info;
        PixelStats px;
        px.tga = &info.tga;
        describe_stream(joined, info, visit_pixels, &px);
        std::fclose(joined);
        if (!info.ok) return {"error: " + info.error};
        return check_tga(info.tga, px);
    }
    FileInfo info;
    PixelStats px;
    px.tga = &info.tga;
    describe_file(name, info, visit_pixels, &px);
    if (!info.ok) return {"error: " + info.error};
    if (info.format == InputFormat::Tga) return check_tga(info.tga, px);
    // PNG and netpbm: decoded by their readers, PNG row by row (none kept)
    std::string error;
    if (info.format == InputFormat::Png) {
        std::FILE *f = std::fopen(name.c_str(), "rb");
        if (!f) return {"error: " + std::string(tga_error_message(TGA_ERR_OPEN)) + ": " + std::strerror(errno)};
        PngInfo png;
        const bool ok = png_check_stream(f, nullptr, 0, png, error);
        std::fclose(f);
        return check_decoded(info, ok ? "" : error);
    }
    ImageModel model;
    if (!read_input(name.c_str(), model, false, error)) return check_decoded(info, error);
    return check_decoded(info, "");
}

std::vector<std::string> check_memory(const unsigned char *data, size_t size) {
    FileInfo info;
    PixelStats px;
    px.tga = &info.tga;
    if (input_format(data, size) == InputFormat::Tga) {
        info.format_known = true;
        // describe_file() and describe_stream() are not used for a TGA in memory, so ok is set
        // here from the result, where 0 means failure.
        info.ok = tga_info_memory(data, size, &info.tga, visit_pixels, &px) != 0;
        if (!info.ok) return {"error: " + codec_error_text(tga_error_code())};
        return check_tga(info.tga, px);
    }
    // The cast only satisfies the signature of fmemopen(); the stream is opened for reading, so
    // data is not written to.
    std::FILE *f = fmemopen(const_cast<unsigned char *>(data), size, "rb");
    if (!f) return {"error: " + std::string(tga_error_message(TGA_ERR_NO_MEMORY))};
    describe_stream(f, info);
    std::fclose(f);
    if (!info.ok) return {"error: " + info.error};
    std::string error;
    if (info.format == InputFormat::Png) {
        PngInfo png;
        return check_decoded(info, png_check_memory(data, size, png, error) ? "" : error);
    }
    uint32_t w = 0, h = 0;
    Pixels pixels = decode_image(data, size, w, h, error);
    return check_decoded(info, pixels ? "" : error);
}

// A file with findings does not stop the loop, so each file gets its verdict. The status also
// becomes 1 when the output cannot be written, for example on a full disk, as a lost finding must
// not pass for a sound file.
int print_check(const std::vector<std::string> &files, std::FILE *out) {
    int status = 0;
    for (const std::string &file : files) {
        const Findings findings = check_file(file);
        const std::string name = prose_name(file);
        for (const std::string &line : findings) std::fprintf(out, "%s: %s\n", name.c_str(), line.c_str());
        if (findings.empty()) {
            std::fprintf(out, "%s: OK\n", name.c_str());
        } else {
            std::fprintf(out, "%s: FAILED (%s)\n", name.c_str(), count(findings.size(), "finding", "findings").c_str());
            status = 1;
        }
    }
    if (std::fflush(out) != 0 || std::ferror(out)) status = 1;
    return status;
}
