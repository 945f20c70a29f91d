// The table of file formats: one entry per format that pixquill reads,
// writes or only names. Both programs, --info, --check, the editor's file
// chooser and its desktop entry loop over it; a format is one file of its
// own (formats/NAME_file.cpp) and one line in kFileFormats (file_format.cpp).
//
// Pixels cross the table as the model holds them: width x height RGBA, rows
// top first, colours premultiplied by alpha. A format that holds straight
// alpha says so (straight_alpha) and the table converts, never its callers.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/pixels.h"
#include "formats/recognise.h"
#include "formats/row_sink.h"
#include "tga/tga.h"
#include "tga/tga_info.h"

// How a file is read.
struct ReadOptions {
    // A netpbm file's samples are taken as they stand (already premultiplied)
    // instead of being premultiplied.
    bool premultiplied_netpbm = false;
    // Anything but a regular file (a FIFO, a device, a folder) is refused at
    // once with "cannot open file" and the kind of file in the reason, as
    // the editor wants; otherwise "-" is standard input and a pipe or a
    // device is read only as far as its header implies.
    bool regular_only = false;
    // The TGA reader's TGA_ALPHA_* flags: how a TGA file's channel that its
    // header leaves unread is taken.
    unsigned tga_alpha = 0;
    // The readers' speed settings (the image is the same for any): 1 keeps
    // a read on one thread; vector_bytes caps the vector width (0: the
    // processor's best).
    unsigned threads = 0;
    unsigned vector_bytes = 0;
};

struct FileFormat;

// Why a read or a write failed: the reason, one line, and more about it or
// "" (the codec's detail, which the editor shows apart).
struct FileError {
    std::string reason;
    std::string detail;
    // Both as one line: "REASON: DETAIL".
    std::string line() const { return detail.empty() ? reason : reason + ": " + detail; }
};

// What a read gives: the image, or why there is none.
struct ImageRead {
    Pixels pixels;           // null on failure
    uint32_t width = 0, height = 0;
    const FileFormat *format = nullptr;  // the entry that read it (when known)
    FileError error;         // on failure
    // Warnings of a successful read (TGA only): the data ended early and
    // the missing pixels were filled; a channel the header's rule left
    // unread varies (hidden has the counts); the file says its colours are
    // premultiplied but some are above their alpha, and it was read as
    // straight alpha (claim has the counts).
    bool truncated = false;
    bool hidden_found = false;
    TgaHiddenAlpha hidden{};
    bool false_claim = false;
    TgaPremultipliedClaim claim{};
};

// What the header question found of one file (--info, --check).
struct FileInfo {
    bool ok = false;       // the reader accepts the header
    std::string error;     // when not ok: the reader's reason (or the foreign format named)
    const FileFormat *format = nullptr;  // the entry that answered (null: none)
    const ForeignFormat *foreign = nullptr;  // set: a file of a format not read here
    // The image's size as the header gives it (when ok).
    uint64_t width = 0, height = 0;
    // The entry's own account of the header: TgaInfo, PngInfo or PamInfo.
    std::any header;
    template <class T>
    const T *as() const { return std::any_cast<T>(&header); }
};

// A JSON object built field by field (for --info --json).
struct JsonObject {
    std::string text = "{";
    JsonObject &raw(const char *key, const std::string &value);
    JsonObject &str(const char *key, const std::string &value);
    JsonObject &num(const char *key, uint64_t value);
    JsonObject &flag(const char *key, bool value);
    std::string done() const { return text + "}"; }
};

// Text as a JSON string, quotes included; bytes outside printable ASCII as
// \u00XX escapes (each byte one character, as Latin-1 reads it).
std::string json_string(const std::string &text);

// How a file is written. Each entry takes the options its writes_* flags
// name; the rest do not apply to it.
struct WriteOptions {
    bool rle = false;            // TGA: run-length encoded (type 10)
    bool rgb24 = false;          // TGA and PNG: RGB, alpha dropped
    int png_level = 6;           // PNG: compression level, 0 to 9
    bool premultiplied = false;  // PAM: the model's bytes as they stand
    unsigned threads = 0, vector_bytes = 0;  // the writers' speed settings
};

// An image to write: rgba as the model holds it. When writable is set it
// is rgba itself and the writer may change it (pixquill-batch hands over
// the model's buffer); else the image is not changed and a writer that
// converts it takes a copy within the memory budget.
struct Picture {
    const unsigned char *rgba;
    uint32_t width, height;
    unsigned char *writable = nullptr;
};

// Where a file goes: the file at path through the safe output
// (base/output.h), or stream (standard output) when path is null.
struct WriteTarget {
    const char *path = nullptr;
    std::FILE *stream = nullptr;
};

// One format.
struct FileFormat {
    const char *name;  // for people: "TGA", "PNG", "netpbm", "BMP"
    const char *id;    // for --format and JSON: "tga", "png", "pam"
    // Whether a file beginning with the n bytes at head (n may be short) is
    // of this format, by its magic (for TGA: a header that can be an image).
    bool (*recognise)(const unsigned char *head, size_t n);

    // Reading; null for a format that is only named. read_file reads the
    // regular file f (opened for path, at its first byte); read_stream a
    // stream that is no regular file, after the caller took the n bytes at
    // taken from it (no further than the image goes); read_memory a file
    // image in memory. Each fills read (pixels, size, error) and leaves
    // straight alpha as the file holds it.
    bool (*read_file)(std::FILE *f, const char *path, const ReadOptions &options, ImageRead &read);
    bool (*read_stream)(std::FILE *f, const unsigned char *taken, size_t n, const ReadOptions &options,
                        ImageRead &read);
    bool (*read_memory)(const unsigned char *data, size_t size, const ReadOptions &options, ImageRead &read);
    // The file and stream readers give straight alpha: the table
    // premultiplies what they read (netpbm not under
    // ReadOptions::premultiplied_netpbm). False for a format that holds
    // straight alpha but whose readers premultiply as they read (PNG).
    // read_memory always gives the colours as the file holds them.
    bool straight_alpha;

    // The header question: describes f from its current position (a
    // regular file or a file image at its offsets, anything else once
    // through) into info without decoding the image; visit, when given,
    // receives a TGA file's stored pixels. Then the line of --info and the
    // fields of --info --json after "file" and "format".
    bool (*describe)(std::FILE *f, FileInfo &info, TgaPixelVisitor visit, void *context);
    // The same of a file image in memory (null: describe over the memory).
    bool (*describe_memory)(const unsigned char *data, size_t size, FileInfo &info, TgaPixelVisitor visit,
                            void *context);
    std::string (*prose)(const FileInfo &info);
    void (*json)(const FileInfo &info, JsonObject &j);
    // The JSON "format" of a described file (null: id), e.g. "ppm".
    const char *(*json_id)(const FileInfo &info);
    // Whether a file described so is sound as far as its header and its
    // data's length tell (PNG: its end chunk), or the finding; null: sound.
    const char *(*incomplete)(const FileInfo &info);

    // Writing; null when pixquill does not write the format. extensions:
    // the name endings that ask for it, lower case, the first the usual
    // one, null-terminated.
    bool (*write)(const WriteTarget &target, const Picture &picture, const WriteOptions &options,
                  FileError &error);
    const char *const *extensions;
    bool writes_rle, writes_rgb24, writes_png_level, writes_premultiplied;

    // The editor's file chooser: the name endings it shows (lower case; the
    // chooser adds the upper case), and the desktop entry's MIME type (null:
    // none claimed).
    const char *const *chooser_extensions;
    const char *mime_type;

    // --check's decoding of the whole image, keeping none of it (a few rows
    // of memory whatever the image's size): the stream f after the n bytes
    // taken from it, or a file image in memory. Sets info's header as
    // describe does; false with the reader's reason in error. Null: --check
    // decodes through the readers above, within the memory budget.
    bool (*check_stream)(std::FILE *f, const unsigned char *taken, size_t n, FileInfo &info, std::string &error);
    bool (*check_memory)(const unsigned char *data, size_t size, FileInfo &info, std::string &error);

    // The image's rows handed to sink as they are decoded, no image buffer
    // made: f is a regular file at its first byte (n = 0) or a stream after
    // the n bytes at taken. The rows premultiplied as the table's reads give
    // them (ReadOptions::premultiplied_netpbm too); the same checks, data
    // limit and memory budget. Fills read as they do but for its pixels,
    // which stay null; on failure rows may have been handed already. Null:
    // the table reads the image whole and hands its rows.
    bool (*read_rows)(std::FILE *f, const unsigned char *taken, size_t n, const ReadOptions &options,
                      const RowSink &sink, ImageRead &read);
};

// Every entry, in the order the help texts list them.
extern const FileFormat *const kFileFormats[];
extern const size_t kFileFormatCount;

// The entries every loop of the programs goes over: kFileFormats, unless a
// UseFileFormats says otherwise.
struct FileFormatList {
    const FileFormat *const *first;
    size_t count;
    const FileFormat *const *begin() const { return first; }
    const FileFormat *const *end() const { return first + count; }
};
FileFormatList file_formats();

// While it lives, file_formats() is the given list (for the tests: a table
// with an entry of their own). Not for use while other threads read files.
class UseFileFormats {
public:
    UseFileFormats(const FileFormat *const *first, size_t count);
    ~UseFileFormats();
    UseFileFormats(const UseFileFormats &) = delete;
    UseFileFormats &operator=(const UseFileFormats &) = delete;

private:
    FileFormatList saved_;
};

// What a file beginning with the n bytes at head is: the entry of a format
// of the table, or a format not read here (formats/recognise.h names them).
struct FormatOf {
    const FileFormat *format = nullptr;
    const ForeignFormat *foreign = nullptr;
};
// The entries whose magic the recogniser does not know are asked first;
// then recognise (formats/recognise.h) tells PNG, netpbm, TGA (a header that
// can be an image) and the foreign formats apart.
FormatOf format_of(const unsigned char *head, size_t n);

// The entry written for a name by its ending, any case (".png" PNG), or
// null when no entry's extension ends it.
const FileFormat *writer_for_name(const std::string &name);
// The entry of id ("tga"), or null.
const FileFormat *format_by_id(const std::string &id);
// The TGA entry, the editor's format when a name asks for no other.
const FileFormat &tga_format();

// The ids of the written formats, as "tga, pam or png" (sep between each,
// last_sep between the last two), and their extensions as ".tga, .pam or
// .png".
std::string written_ids(const char *sep, const char *last_sep);
std::string written_extensions(const char *sep, const char *last_sep);
// The names of the written formats whose entry takes an option
// (&FileFormat::writes_rle), as "TGA and PNG".
std::string writers_taking(bool FileFormat::*option);

// The editor's chooser patterns: every image read here, then TGA files.
std::string chooser_patterns();
// The desktop entry's MimeType value: "image/x-tga;".
std::string desktop_mime_types();
