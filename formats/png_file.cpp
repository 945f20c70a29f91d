// PNG in the table of formats: read by png_read.h's reader (ISA-L inflates),
// written by png.h's encoder (libdeflate compresses, libpng lays out).
#include <cstring>
#include <string>

#include "base/error_text.h"
#include "formats/file_format.h"
#include "formats/image_file.h"
#include "formats/png.h"

namespace {

// The file and stream readers premultiply the rows as they come, exactly as
// the table would (tga_premultiply), while they are in the cache.
bool read_file(std::FILE *f, const char *, const ReadOptions &, ImageRead &read) {
    // read as it comes, its image data counted by the chunks' lengths first
    uint32_t w = 0, h = 0;
    // The unnamed arguments are a null PngInfo, as nobody asks for the header here, and
    // premultiply set to true.
    std::string error;
    Pixels pixels = png_read_file(f, w, h, error, nullptr, true);
    return take_read(std::move(pixels), w, h, error, read);
}

// The n bytes in taken have already left f, so they must be passed on for the reader to see the
// signature at all; a pipe cannot be wound back.
bool read_stream(std::FILE *f, const unsigned char *taken, size_t n, const ReadOptions &, ImageRead &read) {
    uint32_t w = 0, h = 0;
    std::string error;
    Pixels pixels = png_read_stream_after(f, taken, n, w, h, error, true);
    return take_read(std::move(pixels), w, h, error, read);
}

// No pixel buffer comes back here, so take_read has no part: the size goes straight into read and
// the reason is set by hand. Rows in the sink are no sign of success; only the result is.
bool read_rows(std::FILE *f, const unsigned char *taken, size_t n, const ReadOptions &, const RowSink &sink,
               ImageRead &read) {
    std::string error;
    if (png_read_rows(f, taken, n, sink, read.width, read.height, error)) return true;
    read.error.reason = error;
    return false;
}

// The pixels handed to take_read here still have straight alpha, since png_read_memory has no
// premultiply argument, while read_file and read_stream hand theirs over premultiplied.
bool read_memory(const unsigned char *data, size_t size, const ReadOptions &, ImageRead &read) {
    uint32_t w = 0, h = 0;
    std::string error;
    Pixels pixels = png_read_memory(data, size, w, h, error);
    return take_read(std::move(pixels), w, h, error, read);
}

// The fields are copied on failure too, so info holds whatever the reader learnt before it refused
// the file. Storing png in info.header is what lets prose, json and incomplete work later.
bool describe(std::FILE *f, FileInfo &info, TgaPixelVisitor, void *) {
    PngInfo png;
    info.ok = png_header_info(f, png, info.error);
    info.width = png.width;
    info.height = png.height;
    info.header = png;
    return info.ok;
}

// The result of as is used without a null check, so info.header must already hold a PngInfo. A
// typical line: "PNG 640 x 480, colour type 6 (RGBA), bit depth 8, not interlaced".
std::string prose(const FileInfo &info) {
    const PngInfo &png = *info.as<PngInfo>();
    return "PNG " + std::to_string(png.width) + " x " + std::to_string(png.height) + ", colour type " +
           std::to_string(png.color_type) + " (" + png_color_type_name(png.color_type) + "), " + "bit depth " +
           std::to_string(png.bit_depth) + ", " + (png.interlaced ? "interlaced" : "not interlaced");
}

void json(const FileInfo &info, JsonObject &j) {
    const PngInfo &png = *info.as<PngInfo>();
    j.num("width", png.width)
        .num("height", png.height)
        .num("colour_type", unsigned(png.color_type))
        .str("colour_type_name", png_color_type_name(png.color_type))
        .num("bit_depth", unsigned(png.bit_depth))
        .flag("interlaced", png.interlaced)
        .flag("data_complete", png.complete);
}

// Null means there is nothing to report.
const char *incomplete(const FileInfo &info) {
    return info.as<PngInfo>()->complete ? nullptr : "truncated: the file ends before its end chunk (IEND)";
}

// p is changed in place before encoding, which is why writable pixels are asked for first.
bool write(const WriteTarget &target, const Picture &picture, const WriteOptions &options, FileError &error) {
    Pixels copy;
    unsigned char *p = writable_pixels(picture, copy, error);
    if (!p) return false;
    // Widened before multiplying: 70000 x 70000 pixels would overflow 32 bits.
    const uint64_t count = uint64_t(picture.width) * picture.height;
    // PNG's alpha is straight
    if (options.rgb24) {
        pack_rgb24(p, count);
    } else {
        tga_unpremultiply(p, size_t(count));
    }
    PngBytes png;
    // The channel count must match the branch taken above, 3 after packing and 4 otherwise.
    if (!png_encode(p, picture.width, picture.height, options.rgb24 ? 3 : 4, options.png_level, png, error.reason))
        return false;
    // p may point into copy, so it must not be used after this.
    copy.reset();  // only the encoded file is needed from here on
    if (target.path) return png_write_file(target.path, png, error.reason);
    // fwrite may only fill the stream's buffer, so a full disk can first show in fflush; both must
    // succeed.
    if (std::fwrite(png.data.get(), 1, png.size, target.stream) == png.size && std::fflush(target.stream) == 0)
        return true;
    error.reason = tga_error_message(TGA_ERR_WRITE);
    return false;
}

// Unlike describe, the checks leave info.ok, width and height alone and report through their
// result.
bool check_stream(std::FILE *f, const unsigned char *taken, size_t n, FileInfo &info, std::string &error) {
    PngInfo png;
    const bool ok = png_check_stream(f, taken, n, png, error);
    info.header = png;
    return ok;
}

bool check_memory(const unsigned char *data, size_t size, FileInfo &info, std::string &error) {
    PngInfo png;
    const bool ok = png_check_memory(data, size, png, error);
    info.header = png;
    return ok;
}

const char *const kExtensions[] = {".png", nullptr};
const char *const kChooser[] = {"png", nullptr};

}  // namespace

// A const object at namespace scope is private to its file unless declared extern. The
// initialisers go by position, so they must keep the order of FileFormat's members.
extern const FileFormat kPngFile = {
    "PNG", "png", png_magic,
    read_file, read_stream, read_memory, false,
    describe, nullptr, prose, json, nullptr, incomplete,
    write, kExtensions, false, true, true, false,
    kChooser, "image/png",
    check_stream, check_memory,
    read_rows,
};
