// Netpbm in the table of formats: PAM, PPM, PGM and PBM read, plain and
// binary, PAM written (pam.h).
#include <string>

#include "base/error_text.h"
#include "formats/file_format.h"
#include "formats/image_file.h"
#include "formats/pam.h"

namespace {

// Connects the netpbm reader and writer of pam.h to the table of formats, through the function
// pointers gathered in the last definition. The whole-image readers hand pixels, size and reason
// to take_read, while read_rows passes rows to a sink as they arrive. describe leaves a PamInfo in
// the FileInfo, and prose, json and json_id take it out again, so describe must have run before
// them. Writing makes premultiplied colours straight first. No state is kept between calls.
bool read_file(std::FILE *f, const char *, const ReadOptions &, ImageRead &read) {
    uint32_t w = 0, h = 0;
    std::string error;
    Pixels pixels = pam_read(f, w, h, error);
    return take_read(std::move(pixels), w, h, error, read);
}

bool read_stream(std::FILE *f, const unsigned char *taken, size_t, const ReadOptions &, ImageRead &read) {
    // the bytes of the magic were taken to tell the format
    uint32_t w = 0, h = 0;
    std::string error;
    // The stream already stands past the magic, so pam_read must get those three bytes from taken.
    Pixels pixels = pam_read(f, w, h, error, taken);
    return take_read(std::move(pixels), w, h, error, read);
}

// The rows premultiplied in the reader's band, as the table premultiplies
// the whole image's (not under premultiplied_netpbm).
bool read_rows(std::FILE *f, const unsigned char *taken, size_t n, const ReadOptions &options, const RowSink &sink,
               ImageRead &read) {
    // the bytes of the magic were taken to tell the format, or none
    std::string error;
    // With n 0 nothing was taken, and null makes the reader fetch the magic from the stream
    // itself.
    if (pam_read_rows(f, sink, !options.premultiplied_netpbm, read.width, read.height, error, n ? taken : nullptr))
        return true;
    read.error.reason = error;
    return false;
}

bool read_memory(const unsigned char *data, size_t size, const ReadOptions &, ImageRead &read) {
    uint32_t w = 0, h = 0;
    std::string error;
    Pixels pixels = pam_read_memory(data, size, w, h, error);
    return take_read(std::move(pixels), w, h, error, read);
}

bool describe(std::FILE *f, FileInfo &info, TgaPixelVisitor, void *) {
    PamInfo pam;
    info.ok = pam_info(f, pam, info.error);
    info.width = pam.width;
    info.height = pam.height;
    // Stored on failure too, so the fields may then be incomplete; ok tells.
    info.header = pam;
    return info.ok;
}

const char *kind_name(const PamInfo &info) {
    switch (info.kind) {
    case '1': return "PBM (P1, plain)";
    case '2': return "PGM (P2, plain)";
    case '3': return "PPM (P3, plain)";
    case '4': return "PBM (P4)";
    case '5': return "PGM (P5)";
    case '6': return "PPM (P6)";
    }
    return "PAM";
}

std::string prose(const FileInfo &info) {
    const PamInfo &pam = *info.as<PamInfo>();
    return std::string(kind_name(pam)) + " " + std::to_string(pam.width) + " x " + std::to_string(pam.height) +
           ", TUPLTYPE " + pam.tupltype + ", DEPTH " + std::to_string(pam.depth) + ", MAXVAL " +
           std::to_string(pam.maxval) + " (" + (pam.maxval > 255 ? "16" : "8") + "-bit samples)";
}

// data_complete can be constant because pam_info fails when a sample is missing; it holds only
// where describe succeeded.
void json(const FileInfo &info, JsonObject &j) {
    const PamInfo &pam = *info.as<PamInfo>();
    j.flag("plain", pam.kind >= '1' && pam.kind <= '3')
        .num("width", pam.width)
        .num("height", pam.height)
        .num("depth", pam.depth)
        .num("maxval", pam.maxval)
        .str("tupltype", pam.tupltype)
        .flag("data_complete", true);
}

const char *json_id(const FileInfo &info) {
    // Plain and binary share an id: P2 and P5 both give "pgm", and json's plain flag tells them
    // apart.
    switch (info.as<PamInfo>()->kind) {
    case '1': case '4': return "pbm";
    case '2': case '5': return "pgm";
    case '3': case '6': return "ppm";
    }
    return "pam";
}

bool write(const WriteTarget &target, const Picture &picture, const WriteOptions &options, FileError &error) {
    const unsigned char *p = picture.rgba;
    // Declared outside the block so that a buffer it owns outlives the block, since p is still
    // read by the writers below.
    Pixels copy;
    if (!options.premultiplied) {
        // netpbm's RGB_ALPHA is straight alpha
        unsigned char *own = writable_pixels(picture, copy, error);
        if (!own) return false;
        // Widened before multiplying: in 32 bits 65536 x 65536 would wrap to 0.
        tga_unpremultiply(own, size_t(picture.width) * picture.height);
        p = own;
    }
    // A path takes precedence over the stream.
    if (target.path) return pam_write_file(target.path, picture.width, picture.height, p, error.reason);
    return pam_write_stream(target.stream, picture.width, picture.height, p, error.reason);
}

const char *const kExtensions[] = {".pam", nullptr};
const char *const kChooser[] = {"pam", "ppm", "pgm", "pbm", "pnm", nullptr};

}  // namespace

// extern gives the const object external linkage, which namespace-scope constants otherwise lack.
// The initializers are positional, so their order must follow FileFormat's members.
extern const FileFormat kPamFile = {
    "netpbm", "pam", pam_magic,
    read_file, read_stream, read_memory, true,
    describe, nullptr, prose, json, json_id, nullptr,
    write, kExtensions, false, false, false, true,
    kChooser,
    "image/x-portable-arbitrarymap;image/x-portable-anymap;image/x-portable-pixmap;image/x-portable-graymap;"
    "image/x-portable-bitmap",
    nullptr, nullptr,
    read_rows,
};
