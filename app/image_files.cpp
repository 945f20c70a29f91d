// Opening and saving the editor's image files in every format it knows.
#include <cctype>
#include <string>

#include "app/commands.h"
#include "formats/format.h"
#include "formats/image_file.h"
#include "formats/recognise.h"
#include "view/image_view.h"

namespace {

std::string base_name(const char *path) {
    std::string p = path;
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool write_png(const char *name, const unsigned char *rgba, uint32_t w, uint32_t h, std::string &error) {
    return write_image_file(name, ImageFileKind::Png, rgba, w, h, error);
}

bool write_pam(const char *name, const unsigned char *rgba, uint32_t w, uint32_t h, std::string &error) {
    return write_image_file(name, ImageFileKind::Pam, rgba, w, h, error);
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
    // anything but a regular file is refused by the model's reader at once
    if (!regular_file_head(name, head, sizeof head, n)) return view.load_file(name);
    const Recognised what = recognise(head, n);
    if (what.foreign)
        return view.load_pixels(name, nullptr, 0, 0, base_name(name) + ": " + foreign_text(*what.foreign));
    InputFormat format = what.format;
    if (format == InputFormat::Tga) return view.load_file(name);
    uint32_t w = 0, h = 0;
    std::string error;
    ReadOptions options;
    options.regular_only = true;
    Pixels pixels = read_image_file(name, w, h, format, error, options);
    return view.load_pixels(name, std::move(pixels), w, h, error);
}

bool save_image_file(ImageView &view, const char *name) {
    ImageFileKind kind;
    if (!image_file_kind_of(name, kind)) return view.save_file(name);
    if (kind == ImageFileKind::Png) return view.save_file(name, write_png, "Couldn't write PNG image!\n");
    return view.save_file(name, write_pam, "Couldn't write PAM image!\n");
}
