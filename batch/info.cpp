// The lines of pixquill-batch --info.
#include "batch/info.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "formats/format.h"
#include "formats/image_file.h"
#include "formats/pam.h"
#include "formats/png.h"
#include "batch/run.h"

namespace {

// Text between double quotes; backslash, quote and every byte outside
// printable ASCII escaped.
std::string quoted(const unsigned char *p, size_t n) {
    std::string s = "\"";
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if (c == '\\' || c == '"') {
            s += '\\';
            s += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            s += char(c);
        } else {
            static const char hex[] = "0123456789abcdef";
            s += "\\x";
            s += hex[c >> 4];
            s += hex[c & 15];
        }
    }
    return s + "\"";
}

const char *tga_type_name(unsigned type) {
    switch (type) {
    case 0: return "no image data";
    case 1: case 9: return "colour-mapped";
    case 2: case 10: return "true-colour";
    case 3: case 11: return "grey";
    }
    return "unknown";
}

const char *origin_name(unsigned descriptor) {
    static const char *names[] = {"bottom-left", "bottom-right", "top-left", "top-right"};
    return names[(descriptor >> 4) & 3];
}

// Whether the pixel data after the header, ID and colour map is all there:
// every pixel of the image, and for run-length data every packet's bytes.
bool data_complete(const unsigned char *d, size_t size, uint64_t at, uint64_t pixels, unsigned bpp, bool rle) {
    if (!rle) return at <= size && size - at >= pixels * bpp;
    uint64_t done = 0;
    while (done < pixels) {
        if (at >= size) return false;
        const unsigned header = d[at++];
        const uint64_t n = (header & 0x7Fu) + 1;
        const uint64_t bytes = (header & 0x80u) ? bpp : n * bpp;
        if (size - at < bytes) return false;
        at += bytes;
        done += n;
    }
    return true;
}

std::string tga_line(const unsigned char *d, size_t size) {
    auto le16 = [d](int at) { return unsigned(d[at]) | unsigned(d[at + 1]) << 8; };
    const unsigned id_length = d[0], map_type = d[1], type = d[2], first = le16(3), length = le16(5),
                   entry = d[7], w = le16(12), h = le16(14), depth = d[16], descriptor = d[17];
    std::string s = "TGA " + std::to_string(w) + " x " + std::to_string(h) + ", image type " +
                    std::to_string(type) + " (" + tga_type_name(type) + ", " +
                    (type >= 9 ? "run-length" : "uncompressed") + "), " + std::to_string(depth) + " bits, " +
                    std::to_string(descriptor & 15) + " alpha bits, origin " + origin_name(descriptor) + ", ";
    if (map_type == 0) {
        s += "no colour map";
    } else {
        s += "colour map first index " + std::to_string(first) + ", length " + std::to_string(length) +
             ", entries of " + std::to_string(entry) + " bits";
    }
    const size_t id_end = std::min<size_t>(size, 18 + size_t(id_length));
    s += ", ID " + quoted(d + 18, id_end - 18);
    const uint64_t map_bytes = map_type ? uint64_t(length) * ((entry + 7) / 8) : 0;
    const unsigned bpp = depth == 0 ? 1 : (depth + 7) / 8;
    const bool complete =
        data_complete(d, size, 18 + uint64_t(id_length) + map_bytes, uint64_t(w) * h, bpp, type >= 9);
    return s + (complete ? ", data complete" : ", data ends early");
}

std::string png_line(const PngInfo &info) {
    return "PNG " + std::to_string(info.width) + " x " + std::to_string(info.height) + ", colour type " +
           std::to_string(info.color_type) + " (" + png_color_type_name(info.color_type) + "), " +
           "bit depth " + std::to_string(info.bit_depth) + ", " + (info.interlaced ? "interlaced" : "not interlaced");
}

std::string pam_line(const PamInfo &info) {
    std::string kind = info.kind == '7' ? "PAM" : info.kind == '6' ? "PPM (P6)" : "PGM (P5)";
    return kind + " " + std::to_string(info.width) + " x " + std::to_string(info.height) + ", TUPLTYPE " +
           info.tupltype + ", DEPTH " + std::to_string(info.depth) + ", MAXVAL " + std::to_string(info.maxval) +
           " (" + (info.maxval > 255 ? "16" : "8") + "-bit samples)";
}

}  // namespace

std::string info_line(const std::string &name, const unsigned char *data, size_t size, bool &ok) {
    std::string error, line;
    uint32_t w = 0, h = 0;
    ok = false;
    switch (input_format(data, size)) {
    case InputFormat::Png: {
        PngInfo info;
        Pixels pixels = png_read_memory(data, size, w, h, error, &info);
        ok = pixels != nullptr;
        if (ok) line = png_line(info);
        break;
    }
    case InputFormat::Pam: {
        std::FILE *f = fmemopen(const_cast<unsigned char *>(data), size, "rb");
        PamInfo info;
        if (!f) {
            error = tga_error_message(TGA_ERR_NO_MEMORY);
        } else if (pam_read_header(f, info, error) && std::fseek(f, 0, SEEK_SET) == 0) {
            Pixels pixels = pam_read(f, w, h, error);
            ok = pixels != nullptr;
            if (ok) line = pam_line(info);
        }
        if (f) std::fclose(f);
        break;
    }
    case InputFormat::Tga: {
        Pixels pixels = decode_image(data, size, w, h, error);
        ok = pixels != nullptr;
        if (ok) line = tga_line(data, size);
        break;
    }
    }
    return name + ": " + (ok ? line : "error: " + error);
}

int print_info(const std::vector<std::string> &files, std::FILE *out) {
    int status = 0;
    for (const std::string &name : files) {
        Pixels data;
        uint64_t size = 0;
        std::string error;
        bool ok = false;
        std::string line;
        if (read_all(name.c_str(), data, size, error)) {
            line = info_line(name, data.get(), size_t(size), ok);
        } else {
            line = name + ": error: " + error;
        }
        if (!ok) status = 1;
        std::fprintf(out, "%s\n", line.c_str());
    }
    if (std::fflush(out) != 0 || std::ferror(out)) status = 1;
    return status;
}
