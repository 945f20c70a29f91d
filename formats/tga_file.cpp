// TGA in the table of formats: the codec (tga/) read, described and
// written for both programs.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "base/error_text.h"
#include "base/simd.h"
#include "formats/file_format.h"
#include "formats/image_file.h"
#include "tga/tga.h"
#include "tga/tga_info.h"
#include "tga/tga_options.h"
#include "tga/tga_meta.h"
#include "tga/tga_rows.h"

namespace {

// The codec under the caller's speed settings: one thread when asked for,
// vector steps no wider than asked for. The bytes are the same for any.
struct CodecScope {
    // Built from the caller's settings in the constructor; read_file, read_stream, read_memory and
    // write each declare a CodecScope ahead of their codec call.
    tga_detail::UseCodecOptions use;
    // Any thread count other than 1 leaves the codec's own default in place, so asking for 4
    // threads and asking for none give the same options. The vector width becomes a level and is
    // capped at VEC_AVX2, so a wider request falls back to that level.
    static tga_detail::CodecOptions of(unsigned threads, unsigned vector_bytes) {
        tga_detail::CodecOptions codec;
        if (threads == 1) codec.threads = 1;
        const int level = simd::level_for_bytes(vector_bytes);
        codec.vector_level = level < tga_detail::VEC_AVX2 ? level : tga_detail::VEC_AVX2;
        return codec;
    }
    CodecScope(unsigned threads, unsigned vector_bytes) : use(of(threads, vector_bytes)) {}
};

// The codec's warnings after a success, into read.
void take_warnings(ImageRead &read) {
    // The warning code holds one value, so only truncation is read straight from it. Hidden alpha
    // and a false premultiplied claim are asked for separately under any warning, which lets a
    // truncated image report them too. Without a warning the && stops first and the flags are
    // false.
    read.truncated = tga_warning_code() == TGA_WARN_TRUNCATED;
    read.hidden_found = tga_warning_code() != TGA_WARN_NONE && tga_hidden_alpha(&read.hidden);
    read.false_claim = tga_warning_code() != TGA_WARN_NONE && tga_premultiplied_claim(&read.claim);
}

// The codec's failure, or its warnings after a success, into read.
bool finish(unsigned char *pixels, int w, int h, ImageRead &read) {
    // read takes ownership of the buffer here, and a null one just leaves it empty. The error and
    // warning state belongs to the codec's latest call, so finish has to run before another codec
    // call replaces it.
    read.pixels.reset(pixels);
    if (!pixels) {
        read.error.reason = tga_error_message(tga_error_code());
        read.error.detail = tga_error_detail();
        return false;
    }
    read.width = uint32_t(w);
    read.height = uint32_t(h);
    take_warnings(read);
    return true;
}

// tga_alpha is or-ed in as it stands, so it must already hold the codec's own alpha flag bits.
// TGA_TOP_FIRST asks for the top row first, whatever origin the file has.
unsigned read_flags(const ReadOptions &options) {
    return TGA_TOP_FIRST | options.tga_alpha | (options.regular_only ? TGA_REGULAR_ONLY : 0);
}

// The open stream goes unused: the codec is given the path and reads the file through that.
bool read_file(std::FILE *, const char *path, const ReadOptions &options, ImageRead &read) {
    const CodecScope codec(options.threads, options.vector_bytes);
    int w = 0, h = 0;
    unsigned char *pixels = tga_read_image_ex(path, &w, &h, TGA_RGBA32, read_flags(options));
    return finish(pixels, w, h, read);
}

// taken holds the n bytes already consumed from f, which a pipe cannot give back. Up to 18 of
// them, a TGA header, go to the codec directly. With 22, as recognise_wants may ask for to check
// an icon's directory, they are put back in front of f by open_joined.
bool read_stream(std::FILE *f, const unsigned char *taken, size_t n, const ReadOptions &options, ImageRead &read) {
    const CodecScope codec(options.threads, options.vector_bytes);
    int w = 0, h = 0;
    if (n <= 18) {
        unsigned char *pixels = tga_read_stream_after(f, taken, n, &w, &h, TGA_RGBA32, read_flags(options));
        return finish(pixels, w, h, read);
    }
    // more than a header taken (the recogniser looked further): the reader
    // gets them through a joined stream
    std::FILE *joined = open_joined(taken, n, f);
    // No codec call has been made yet, so there is no codec error to fetch; the reason is set by
    // hand and read.pixels stays untouched.
    if (!joined) {
        read.error.reason = tga_error_message(TGA_ERR_NO_MEMORY);
        return false;
    }
    unsigned char *pixels = tga_read_stream(joined, &w, &h, TGA_RGBA32, read_flags(options));
    std::fclose(joined);
    return finish(pixels, w, h, read);
}

bool read_memory(const unsigned char *data, size_t size, const ReadOptions &options, ImageRead &read) {
    const CodecScope codec(options.threads, options.vector_bytes);
    int w = 0, h = 0;
    unsigned char *pixels = tga_read_memory(data, size, &w, &h, TGA_RGBA32, TGA_TOP_FIRST);
    return finish(pixels, w, h, read);
}

// The codec's rows (tga/tga_rows.h) on their way to a RowSink.
struct CodecRows {
    // Borrowed, not owned: the sink must outlive the tga_read_rows call that uses this object.
    const RowSink *sink;
    // Set as soon as the codec accepts the header. While it is false the sink has been told
    // nothing, so read_rows may still start over by another way.
    bool started = false;
    // Kept from the start call, because read_rows needs the size for its result once the rows have
    // gone by.
    uint32_t width = 0, height = 0;
    std::string refusal;  // the sink's, when it refused at the start

    // Called by the codec once, before the rows. It returns 1 to go on and 0 to stop the read.
    static int start(void *context, uint32_t w, uint32_t h) {
        auto &c = *static_cast<CodecRows *>(context);
        c.started = true;
        c.width = w;
        c.height = h;
        // TGA rows arrive complete, so the sink is told there are no passes and its pixels
        // callback is not used on this path.
        bool passes = false;
        if (c.sink->start(c.sink->context, w, h, passes, c.refusal)) return 1;
        // Gives the codec's error state a value for the refusal, so a message exists even when the
        // sink leaves its reason empty.
        tga_last_error = TGA_ERR_NO_MEMORY;
        return 0;
    }
    static void row(void *context, uint32_t y, const unsigned char *rgba) {
        const RowSink &sink = *static_cast<CodecRows *>(context)->sink;
        sink.row(sink.context, y, rgba);
    }
};

// A stream with no file descriptor behind it gives a negative fileno and counts as not regular, as
// do pipes and devices. read_rows asks this before it rewinds.
bool is_regular(std::FILE *f) {
    struct stat st;
    return fileno(f) >= 0 && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

// A band of rows at a time through tga_read_rows. A read that settles alpha
// only after every pixel (colours a regular file's TGA 2.0 footer says are
// premultiplied, checked against their alpha) is read whole, its rows
// handed after.
bool read_rows(std::FILE *f, const unsigned char *taken, size_t n, const ReadOptions &options, const RowSink &sink,
               ImageRead &read) {
    // Stays null while n is at most 18; it then also tells the code below to read f itself.
    std::FILE *joined = nullptr;
    if (n > 18) {
        // more than a header taken (the recogniser looked further): the
        // reader gets them through a joined stream
        joined = open_joined(taken, n, f);
        if (!joined) {
            read.error.reason = tga_error_message(TGA_ERR_NO_MEMORY);
            return false;
        }
    }
    CodecRows codec{&sink, false, 0, 0, {}};
    const TgaRows rows{&codec, CodecRows::start, CodecRows::row};
    // The joined stream already begins with the taken bytes, so it is passed none; passing them
    // again would feed the header in twice.
    const bool ok = joined ? tga_read_rows(joined, nullptr, 0, options.tga_alpha, &rows) != 0
                           : tga_read_rows(f, taken, n, options.tga_alpha, &rows) != 0;
    if (joined) std::fclose(joined);
    // The fallback for alpha that cannot be settled row by row. It needs a sink that has not been
    // started, no bytes taken from f beforehand, and a regular file that can be rewound, since the
    // whole image is decoded again from offset 0. Any other failure goes on to the error report
    // below.
    if (!ok && !codec.started && tga_error_code() == TGA_ERR_FORMAT_ARG && n == 0 && is_regular(f) &&
        std::fseek(f, 0, SEEK_SET) == 0) {
        int w = 0, h = 0;
        unsigned char *pixels = tga_read_stream(f, &w, &h, TGA_RGBA32, read_flags(options));
        return finish(pixels, w, h, read) && hand_rows(sink, read);
    }
    if (!ok) {
        // The sink's own reason wins over the codec's message. The codec's detail is added only
        // without a refusal, as it would not belong to the sink's reason.
        read.error.reason = !codec.refusal.empty() ? codec.refusal : tga_error_message(tga_error_code());
        if (codec.refusal.empty()) read.error.detail = tga_error_detail();
        return false;
    }
    read.width = codec.width;
    read.height = codec.height;
    take_warnings(read);
    return true;
}

// The header is filled in place, in info: a visitor sees it as the walk
// goes (info.as<TgaInfo>()).
bool describe(std::FILE *f, FileInfo &info, TgaPixelVisitor visit, void *context) {
    // emplace makes a fresh TgaInfo inside info, and the reference stays valid while the header is
    // not replaced. The size is copied out after a failure too, so the caller gets as much as the
    // walk had filled in.
    TgaInfo &tga = info.header.emplace<TgaInfo>();
    info.ok = tga_info_stream(f, &tga, visit, context) != 0;
    if (!info.ok) info.error = error_text(tga_error_code());
    info.width = tga.width;
    info.height = tga.height;
    return info.ok;
}

bool describe_memory(const unsigned char *data, size_t size, FileInfo &info, TgaPixelVisitor visit,
                     void *context) {
    TgaInfo &tga = info.header.emplace<TgaInfo>();
    info.ok = tga_info_memory(data, size, &tga, visit, context) != 0;
    if (!info.ok) info.error = error_text(tga_error_code());
    info.width = tga.width;
    info.height = tga.height;
    return info.ok;
}

// Text between double quotes; backslash, quote and every byte outside
// printable ASCII escaped.
std::string quoted(const unsigned char *p, size_t n) {
    // A newline becomes \x0a and the two UTF-8 bytes of an accented e become \xc3\xa9. Each escape
    // has exactly two hex digits, one for each half of the byte.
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

// For zero-terminated text such as the extension's fields. The image ID goes through the overload
// with a length, as it may hold zero bytes.
std::string quoted(const char *text) { return quoted(reinterpret_cast<const unsigned char *>(text), std::strlen(text)); }

// The run-length types are the plain ones plus 8, so 9, 10 and 11 share the names of 1, 2 and 3.
// Callers tell the packing separately, by type >= 9.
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
    // Bits 4 and 5 of the descriptor make the index: 0x20 gives 2, top-left, and 0x10 gives 1,
    // bottom-right. The mask keeps it within the four names.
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

// Pads but never cuts: 7 gives "07" and 123 stays "123".
std::string two_digits(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// "1.00a": the software version (version x 100 and a letter); "" for none.
std::string software_version(const TgaExtension &e) {
    // A version of 207 with letter b reads "2.07b". A blank or zero letter means there is none and
    // adds nothing.
    if (e.software_version == 0) return "";
    std::string s = std::to_string(e.software_version / 100) + "." + two_digits(e.software_version % 100);
    if (e.software_letter != ' ' && e.software_letter != '\0') s += e.software_letter;
    return s;
}

// All fields zero means that no date was set; a single nonzero field is enough to have the date
// shown, unchecked for range.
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

// The hours are not padded, as a job may run past 99 of them: 1, 2, 3 gives "1:02:03".
std::string job_time_text(const TgaExtension &e) {
    return std::to_string(e.job_time[0]) + ":" + two_digits(e.job_time[1]) + ":" + two_digits(e.job_time[2]);
}

std::string hex32(uint32_t v) {
    char text[16];
    // The text takes 11 bytes with its terminator, within the 16 of the buffer.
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
    // Only the id_present bytes that were really read are quoted, so an ID cut short by the file's
    // end shows what there is.
    s += ", ID " + quoted(t.id, t.id_present);
    s += t.complete ? ", data complete" : ", data ends early";
    const TgaMeta &m = t.meta;
    // The extension and developer fields count only when a footer was found, so the description
    // ends here without one.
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
        // A denominator of 0 means the file gives no ratio, so nothing is printed for it; the same
        // goes for gamma.
        if (e.aspect_den) s += ", pixel aspect " + std::to_string(e.aspect_num) + ":" + std::to_string(e.aspect_den);
        if (e.gamma_den) s += ", gamma " + std::to_string(e.gamma_num) + "/" + std::to_string(e.gamma_den);
        if (m.has_stamp)
            s += ", postage stamp " + std::to_string(m.stamp_width) + " x " + std::to_string(m.stamp_height);
        s += ", attributes type " + std::to_string(e.attributes_type) + " (" + attributes_name(e.attributes_type) + ")";
    }
    if (m.footer.developer_offset) {
        s += ", developer area";
        // An offset in the footer says that the area exists; the number of tags is added only when
        // its directory was read.
        if (t.developer_read) s += " of " + std::to_string(t.developer_tags) + " tags";
    }
    return s;
}

std::string pair_json(unsigned a, unsigned b) { return "[" + std::to_string(a) + "," + std::to_string(b) + "]"; }

// Unlike the prose, which drops unset fields, this keeps the extension's keys and gives null for
// an unset date, job time, version, ratio or stamp, so a consumer finds the same keys whenever
// there is an extension.
std::string tga2_json(const TgaInfo &t) {
    const TgaMeta &m = t.meta;
    JsonObject j;
    j.num("extension_offset", m.footer.extension_offset).num("developer_offset", m.footer.developer_offset);
    if (m.has_extension) {
        const TgaExtension &e = m.ext;
        std::string comments = "[";
        // Empty comment lines are kept, so the array has four strings and a line keeps its
        // position.
        for (int i = 0; i < 4; ++i) comments += (i ? "," : "") + json_string(e.comments[i]);
        j.num("extension_size", e.size).str("author", e.author).raw("comments", comments + "]");
        j.raw("date", has_date(e) ? json_string(date_text(e)) : "null");
        j.str("job", e.job).raw("job_time", has_job_time(e) ? json_string(job_time_text(e)) : "null");
        j.str("software", e.software);
        j.raw("software_version", e.software_version ? json_string(software_version(e)) : "null");
        j.str("key_colour", hex32(e.key_color));
        j.raw("pixel_aspect", e.aspect_den ? pair_json(e.aspect_num, e.aspect_den) : "null");
        j.raw("gamma", e.gamma_den ? pair_json(e.gamma_num, e.gamma_den) : "null");
        j.raw("postage_stamp", m.has_stamp ? JsonObject().num("width", m.stamp_width).num("height", m.stamp_height).done()
                                           : "null");
        j.num("attributes_type", e.attributes_type).str("attributes", attributes_name(e.attributes_type));
    } else {
        j.raw("extension", "null");
    }
    j.flag("developer_area", m.footer.developer_offset != 0);
    if (t.developer_read) j.num("developer_tags", t.developer_tags);
    return j.done();
}

void tga_json(const TgaInfo &t, JsonObject &j) {
    j.num("width", t.width).num("height", t.height).num("image_type", t.image_type);
    j.str("image_type_name", tga_type_name(t.image_type)).flag("run_length", t.image_type >= 9);
    j.num("depth", t.depth).num("alpha_bits", t.descriptor & 15).str("origin", origin_name(t.descriptor));
    j.raw("colour_map", t.map_type == 0 ? "null"
                                        : JsonObject()
                                              .num("type", t.map_type)
                                              .num("first_index", t.first_entry)
                                              .num("length", t.map_length)
                                              .num("entry_bits", t.entry_size)
                                              .done());
    // Built with an explicit length, so a zero byte inside the ID does not end it early.
    j.str("id", std::string(reinterpret_cast<const char *>(t.id), t.id_present));
    j.flag("data_complete", t.complete);
    if (t.meta.has_footer) j.raw("tga2", tga2_json(t));
}


// The dereference relies on info holding a TgaInfo, which describe or describe_memory puts there;
// json below has the same need.
std::string prose(const FileInfo &info) { return tga_prose(*info.as<TgaInfo>()); }
void json(const FileInfo &info, JsonObject &j) { tga_json(*info.as<TgaInfo>(), j); }

bool write(const WriteTarget &target, const Picture &picture, const WriteOptions &options, FileError &error) {
    const CodecScope codec(options.threads, options.vector_bytes);
    // the writers take premultiplied pixels; only RGB needs them packed
    const unsigned char *p = picture.rgba;
    // Declared outside the if because p may point into it until the save call is done.
    Pixels copy;
    unsigned format = TGA_RGBA32;
    if (options.rgb24) {
        // Packing overwrites the pixels, so it needs a buffer that may be changed. On null the
        // error is left as writable_pixels set it.
        unsigned char *own = writable_pixels(picture, copy, error);
        if (!own) return false;
        // The cast widens the product before it is formed: 70000 x 70000 is 4.9 billion pixels,
        // more than 32 bits hold.
        pack_rgb24(own, uint64_t(picture.width) * picture.height);
        p = own;
        format = TGA_RGB24;
    }
    const unsigned flags = TGA_TOP_FIRST | (options.rle ? TGA_RLE : 0);
    // A path takes precedence; the stream is used only when the path is null. The format must
    // match what p now holds, three bytes a pixel after packing and four otherwise.
    if (target.path ? tga_save_ex(target.path, picture.width, picture.height, p, format, flags)
                    : tga_save_stream(target.stream, picture.width, picture.height, p, format, flags))
        return true;
    error.reason = tga_error_message(tga_error_code());
    error.detail = tga_error_detail();
    return false;
}

// Both lists end with a null pointer in place of a count.
const char *const kExtensions[] = {".tga", nullptr};
const char *const kChooser[] = {"tga", nullptr};

}  // namespace

// A const object at namespace scope is private to its source file by default; extern makes it
// visible to the table of formats. The initialisers go by position, so they must follow the order
// of FileFormat's members, and null marks a hook that TGA does not supply.
extern const FileFormat kTgaFile = {
    "TGA", "tga", tga_magic,
    read_file, read_stream, read_memory, false,
    describe, describe_memory, prose, json, nullptr, nullptr,
    write, kExtensions, true, true, false, false,
    kChooser, "image/x-tga;image/x-targa",
    nullptr, nullptr,
    read_rows,
};
