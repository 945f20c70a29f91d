// The lines of pixquill-batch --info.
#include "batch/info.h"
#include "batch/names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "formats/image_file.h"
#include "batch/run.h"
#include "tga/tga.h"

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

std::string quoted(const char *text) { return quoted(reinterpret_cast<const unsigned char *>(text), std::strlen(text)); }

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

const char *attributes_name(unsigned type) {
    switch (type) {
    case TGA_ATTR_NO_ALPHA: return "no alpha";
    case TGA_ATTR_UNDEFINED_IGNORE: return "undefined alpha, to be ignored";
    case TGA_ATTR_UNDEFINED_RETAIN: return "undefined alpha, to be kept";
    case TGA_ATTR_ALPHA: return "alpha";
    case TGA_ATTR_PREMULTIPLIED: return "premultiplied alpha";
    }
    return "unknown";
}

std::string two_digits(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// "1.00a": the software version (version x 100 and a letter); "" for none.
std::string software_version(const TgaExtension &e) {
    if (e.software_version == 0) return "";
    std::string s = std::to_string(e.software_version / 100) + "." + two_digits(e.software_version % 100);
    if (e.software_letter != ' ' && e.software_letter != '\0') s += e.software_letter;
    return s;
}

bool has_date(const TgaExtension &e) {
    for (unsigned v : e.date)
        if (v) return true;
    return false;
}

// "2026-12-25 15:04:47" from month, day, year, hour, minute, second.
std::string date_text(const TgaExtension &e) {
    return std::to_string(e.date[2]) + "-" + two_digits(e.date[0]) + "-" + two_digits(e.date[1]) + " " +
           two_digits(e.date[3]) + ":" + two_digits(e.date[4]) + ":" + two_digits(e.date[5]);
}

bool has_job_time(const TgaExtension &e) { return e.job_time[0] || e.job_time[1] || e.job_time[2]; }

std::string job_time_text(const TgaExtension &e) {
    return std::to_string(e.job_time[0]) + ":" + two_digits(e.job_time[1]) + ":" + two_digits(e.job_time[2]);
}

std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", unsigned(v));
    return text;
}

std::string tga_prose(const TgaInfo &t) {
    std::string s = "TGA " + std::to_string(t.width) + " x " + std::to_string(t.height) + ", image type " +
                    std::to_string(t.image_type) + " (" + tga_type_name(t.image_type) + ", " +
                    (t.image_type >= 9 ? "run-length" : "uncompressed") + "), " + std::to_string(t.depth) +
                    " bits, " + std::to_string(t.descriptor & 15) + " alpha bits, origin " +
                    origin_name(t.descriptor) + ", ";
    if (t.map_type == 0) {
        s += "no colour map";
    } else {
        s += "colour map first index " + std::to_string(t.first_entry) + ", length " + std::to_string(t.map_length) +
             ", entries of " + std::to_string(t.entry_size) + " bits";
    }
    s += ", ID " + quoted(t.id, t.id_present);
    s += t.complete ? ", data complete" : ", data ends early";
    const TgaMeta &m = t.meta;
    if (!m.has_footer) return s;
    s += ", TGA 2.0 footer";
    if (m.has_extension) {
        const TgaExtension &e = m.ext;
        if (e.author[0]) s += ", author " + quoted(e.author);
        for (const char *line : e.comments)
            if (line[0]) s += ", comment " + quoted(line);
        if (has_date(e)) s += ", date " + date_text(e);
        if (e.job[0]) s += ", job " + quoted(e.job);
        if (has_job_time(e)) s += ", job time " + job_time_text(e);
        if (e.software[0]) s += ", software " + quoted(e.software);
        if (e.software_version) s += ", software version " + software_version(e);
        if (e.key_color) s += ", key colour " + hex32(e.key_color);
        if (e.aspect_den) s += ", pixel aspect " + std::to_string(e.aspect_num) + ":" + std::to_string(e.aspect_den);
        if (e.gamma_den) s += ", gamma " + std::to_string(e.gamma_num) + "/" + std::to_string(e.gamma_den);
        if (m.has_stamp)
            s += ", postage stamp " + std::to_string(m.stamp_width) + " x " + std::to_string(m.stamp_height);
        s += ", attributes type " + std::to_string(e.attributes_type) + " (" + attributes_name(e.attributes_type) + ")";
    }
    if (m.footer.developer_offset) {
        s += ", developer area";
        if (t.developer_read) s += " of " + std::to_string(t.developer_tags) + " tags";
    }
    return s;
}

std::string png_prose(const PngInfo &info) {
    return "PNG " + std::to_string(info.width) + " x " + std::to_string(info.height) + ", colour type " +
           std::to_string(info.color_type) + " (" + png_color_type_name(info.color_type) + "), " + "bit depth " +
           std::to_string(info.bit_depth) + ", " + (info.interlaced ? "interlaced" : "not interlaced");
}

const char *pam_kind(const PamInfo &info) {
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

// The JSON name of a netpbm kind.
const char *pam_format(const PamInfo &info) {
    switch (info.kind) {
    case '1': case '4': return "pbm";
    case '2': case '5': return "pgm";
    case '3': case '6': return "ppm";
    }
    return "pam";
}

std::string pam_prose(const PamInfo &info) {
    return std::string(pam_kind(info)) + " " + std::to_string(info.width) + " x " + std::to_string(info.height) +
           ", TUPLTYPE " + info.tupltype + ", DEPTH " + std::to_string(info.depth) + ", MAXVAL " +
           std::to_string(info.maxval) + " (" + (info.maxval > 255 ? "16" : "8") + "-bit samples)";
}

// A JSON object built field by field.
struct Json {
    std::string text = "{";
    Json &raw(const char *key, const std::string &value) {
        if (text.size() > 1) text += ",";
        text += json_string(key) + ":" + value;
        return *this;
    }
    Json &str(const char *key, const std::string &value) { return raw(key, json_string(value)); }
    Json &num(const char *key, uint64_t value) { return raw(key, std::to_string(value)); }
    Json &flag(const char *key, bool value) { return raw(key, value ? "true" : "false"); }
    std::string done() const { return text + "}"; }
};

std::string pair_json(unsigned a, unsigned b) { return "[" + std::to_string(a) + "," + std::to_string(b) + "]"; }

std::string tga2_json(const TgaInfo &t) {
    const TgaMeta &m = t.meta;
    Json j;
    j.num("extension_offset", m.footer.extension_offset).num("developer_offset", m.footer.developer_offset);
    if (m.has_extension) {
        const TgaExtension &e = m.ext;
        std::string comments = "[";
        for (int i = 0; i < 4; ++i) comments += (i ? "," : "") + json_string(e.comments[i]);
        j.num("extension_size", e.size).str("author", e.author).raw("comments", comments + "]");
        j.raw("date", has_date(e) ? json_string(date_text(e)) : "null");
        j.str("job", e.job).raw("job_time", has_job_time(e) ? json_string(job_time_text(e)) : "null");
        j.str("software", e.software);
        j.raw("software_version", e.software_version ? json_string(software_version(e)) : "null");
        j.str("key_colour", hex32(e.key_color));
        j.raw("pixel_aspect", e.aspect_den ? pair_json(e.aspect_num, e.aspect_den) : "null");
        j.raw("gamma", e.gamma_den ? pair_json(e.gamma_num, e.gamma_den) : "null");
        j.raw("postage_stamp", m.has_stamp ? Json().num("width", m.stamp_width).num("height", m.stamp_height).done()
                                           : "null");
        j.num("attributes_type", e.attributes_type).str("attributes", attributes_name(e.attributes_type));
    } else {
        j.raw("extension", "null");
    }
    j.flag("developer_area", m.footer.developer_offset != 0);
    if (t.developer_read) j.num("developer_tags", t.developer_tags);
    return j.done();
}

std::string tga_json(Json &j, const TgaInfo &t) {
    j.str("format", "tga").num("width", t.width).num("height", t.height).num("image_type", t.image_type);
    j.str("image_type_name", tga_type_name(t.image_type)).flag("run_length", t.image_type >= 9);
    j.num("depth", t.depth).num("alpha_bits", t.descriptor & 15).str("origin", origin_name(t.descriptor));
    j.raw("colour_map", t.map_type == 0 ? "null"
                                        : Json()
                                              .num("type", t.map_type)
                                              .num("first_index", t.first_entry)
                                              .num("length", t.map_length)
                                              .num("entry_bits", t.entry_size)
                                              .done());
    j.str("id", std::string(reinterpret_cast<const char *>(t.id), t.id_present));
    j.flag("data_complete", t.complete);
    if (t.meta.has_footer) j.raw("tga2", tga2_json(t));
    return j.done();
}

const char *format_name(InputFormat f) { return f == InputFormat::Tga ? "tga" : f == InputFormat::Png ? "png" : "pam"; }

// Describes f (positioned at the file's first byte) of a known format.
void describe_format(std::FILE *f, InputFormat format, FileInfo &info, TgaPixelVisitor visit, void *context) {
    info.format = format;
    info.format_known = true;
    switch (format) {
    case InputFormat::Png: info.ok = png_header_info(f, info.png, info.error); break;
    case InputFormat::Pam: info.ok = pam_info(f, info.pam, info.error); break;
    case InputFormat::Tga:
        info.ok = tga_info_stream(f, &info.tga, visit, context) != 0;
        if (!info.ok) info.error = codec_error_text(tga_error_code());
        break;
    }
}

// Whether a stream without a descriptor is a file image in memory, which
// seeks anywhere (a joined pipe seeks forward only).
bool seekable_image(std::FILE *f) {
    const off_t at = ftello(f);
    return at >= 0 && fseeko(f, 0, SEEK_END) == 0 && fseeko(f, at, SEEK_SET) == 0;
}

}  // namespace

std::string json_string(const std::string &text) {
    std::string s = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            s += char(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(c));
            s += esc;
        }
    }
    return s + "\"";
}

void describe_stream(std::FILE *f, FileInfo &info, TgaPixelVisitor visit, void *context) {
    info = FileInfo();
    struct stat st;
    // a regular file, or a file image in memory (no descriptor, seekable),
    // is read at its offsets; anything else as it comes
    const bool regular = fileno(f) >= 0 ? ::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)
                                        : seekable_image(f);
    unsigned char head[kRecogniseBytes];
    const off_t start = regular ? ftello(f) : 0;
    size_t n = 0;
    // a stream is read no further than tells its format
    for (size_t want; (want = regular ? sizeof head : recognise_wants(head, n)) > n;) {
        const size_t got = std::fread(head + n, 1, want - n, f);
        n += got;
        if (got == 0) break;
    }
    const Recognised what = recognise(head, n);
    const InputFormat format = what.format;
    if (what.foreign) {
        info.foreign = what.foreign;
        info.error = foreign_text(*what.foreign);
        return;
    }
    if (regular) {
        if (fseeko(f, start, SEEK_SET) != 0) {
            info.error = tga_error_message(TGA_ERR_READ);
            return;
        }
        describe_format(f, format, info, visit, context);
        return;
    }
    // the bytes taken go first, then the rest of the stream
    std::FILE *joined = open_joined(head, n, f);
    if (!joined) {
        info.error = tga_error_message(TGA_ERR_NO_MEMORY);
        return;
    }
    describe_format(joined, format, info, visit, context);
    std::fclose(joined);
}

void describe_file(const std::string &name, FileInfo &info, TgaPixelVisitor visit, void *context) {
    const bool from_stdin = name == "-";
    std::FILE *f = from_stdin ? stdin : std::fopen(name.c_str(), "rb");
    struct stat st;
    if (f && ::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (!from_stdin) std::fclose(f);
        f = nullptr;
        errno = EISDIR;
    }
    if (!f) {
        info = FileInfo();
        info.error = tga_error_message(TGA_ERR_OPEN) + std::string(": ") + std::strerror(errno);
        return;
    }
    describe_stream(f, info, visit, context);
    if (!from_stdin) std::fclose(f);
}

std::string info_prose(const std::string &name, const FileInfo &info) {
    const std::string shown = prose_name(name);
    if (info.foreign) return shown + ": " + info.error;  // the same words in every program
    if (!info.ok) return shown + ": error: " + info.error;
    switch (info.format) {
    case InputFormat::Png: return shown + ": " + png_prose(info.png);
    case InputFormat::Pam: return shown + ": " + pam_prose(info.pam);
    case InputFormat::Tga: break;
    }
    return shown + ": " + tga_prose(info.tga);
}

std::string info_json(const std::string &name, const FileInfo &info) {
    Json j;
    bool escaped = false;
    j.raw("file", json_name(name, escaped));
    if (escaped) j.str("file_escape", "surrogateescape");
    if (!info.ok) {
        if (info.format_known) j.str("format", format_name(info.format));
        if (info.foreign) j.str("foreign_format", info.foreign->name);
        return j.str("error", info.error).done();
    }
    switch (info.format) {
    case InputFormat::Png:
        return j.str("format", "png")
            .num("width", info.png.width)
            .num("height", info.png.height)
            .num("colour_type", unsigned(info.png.color_type))
            .str("colour_type_name", png_color_type_name(info.png.color_type))
            .num("bit_depth", unsigned(info.png.bit_depth))
            .flag("interlaced", info.png.interlaced)
            .flag("data_complete", info.png.complete)
            .done();
    case InputFormat::Pam:
        return j.str("format", pam_format(info.pam))
            .flag("plain", info.pam.kind >= '1' && info.pam.kind <= '3')
            .num("width", info.pam.width)
            .num("height", info.pam.height)
            .num("depth", info.pam.depth)
            .num("maxval", info.pam.maxval)
            .str("tupltype", info.pam.tupltype)
            .flag("data_complete", true)
            .done();
    case InputFormat::Tga: break;
    }
    return tga_json(j, info.tga);
}

std::string info_line(const std::string &name, const unsigned char *data, size_t size, bool &ok) {
    FileInfo info;
    const Recognised what = recognise(data, std::min(size, kRecogniseBytes));
    if (what.foreign) {
        info.foreign = what.foreign;
        info.error = foreign_text(*what.foreign);
        ok = false;
        return info_prose(name, info);
    }
    if (what.format == InputFormat::Tga) {
        info.format_known = true;
        info.ok = tga_info_memory(data, size, &info.tga, nullptr, nullptr) != 0;
        if (!info.ok) info.error = codec_error_text(tga_error_code());
        ok = info.ok;
        return info_prose(name, info);
    }
    std::FILE *f = size ? fmemopen(const_cast<unsigned char *>(data), size, "rb") : nullptr;
    if (f) {
        describe_stream(f, info);
        std::fclose(f);
    } else if (size == 0) {
        info.error = tga_error_message(TGA_ERR_HEADER);
    } else {
        info.error = tga_error_message(TGA_ERR_NO_MEMORY);
    }
    ok = info.ok;
    return info_prose(name, info);
}

int print_info(const std::vector<std::string> &files, std::FILE *out, bool json) {
    int status = 0;
    for (const std::string &name : files) {
        FileInfo info;
        describe_file(name, info);
        if (!info.ok) status = 1;
        const std::string line = json ? info_json(name, info) : info_prose(name, info);
        std::fprintf(out, "%s\n", line.c_str());
    }
    if (std::fflush(out) != 0 || std::ferror(out)) status = 1;
    return status;
}
