// Opening and saving the editor's image files in every format it knows:
// the model reads and writes through the table of formats.
#include <cctype>
#include <string>

#include "app/commands.h"
#include "formats/file_format.h"
#include "formats/image_file.h"
#include "view/image_view.h"

namespace {

// A path without a slash comes back whole; "/tmp/photo.tga" gives "photo.tga".
std::string base_name(const char *path) {
    std::string p = path;
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

const char *foreign_save_format(const std::string &name) {
    static const struct {
        const char *extension, *format;
    } kForeign[] = {
        {"jpg", "JPEG"},  {"jpeg", "JPEG"}, {"jpe", "JPEG"},    {"jfif", "JPEG"}, {"gif", "GIF"},
        {"bmp", "BMP"},   {"dib", "BMP"},   {"webp", "WebP"},   {"tif", "TIFF"},  {"tiff", "TIFF"},
        {"ico", "ICO"},   {"heic", "HEIF"}, {"heif", "HEIF"},   {"avif", "AVIF"}, {"jxl", "JPEG XL"},
        {"jp2", "JPEG 2000"}, {"psd", "Photoshop"}, {"xcf", "XCF"}, {"svg", "SVG"},
        {"ppm", "PPM"},   {"pgm", "PGM"},   {"pbm", "PBM"},     {"pnm", "PNM"},
    };
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    std::string ext = name.substr(dot + 1);
    for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const auto &f : kForeign)
        if (ext == f.extension) return f.format;
    return nullptr;
}

bool open_image_file(ImageView &view, const char *name) {
    unsigned char head[kRecogniseBytes];
    size_t n = 0;
    // a file of a format not read here is named; anything that is no
    // regular file is refused by the model's reader at once
    if (regular_file_head(name, head, sizeof head, n)) {
        const FormatOf what = format_of(head, n);
        if (what.foreign)
            return view.load_pixels(name, nullptr, 0, 0, base_name(name) + ": " + foreign_text(*what.foreign));
    }
    return view.load_file(name);
}

bool save_image_file(ImageView &view, const char *name) { return view.save_file(name); }
