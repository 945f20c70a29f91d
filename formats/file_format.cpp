// The table of file formats and what is told from it.
#include "formats/file_format.h"

#include <cctype>
#include <cstring>

// The entries, each in a file of its own.
extern const FileFormat kTgaFile, kPamFile, kPngFile;

// In the order the help texts list them.
const FileFormat *const kFileFormats[] = {&kTgaFile, &kPamFile, &kPngFile};
const size_t kFileFormatCount = sizeof kFileFormats / sizeof kFileFormats[0];

namespace {
FileFormatList current = {kFileFormats, kFileFormatCount};
}  // namespace

FileFormatList file_formats() { return current; }

// Only the pointer is kept, so the array at first must outlive this object. Nested uses must end
// in reverse order, as each destructor puts back the list it found.
UseFileFormats::UseFileFormats(const FileFormat *const *first, size_t count) : saved_(current) {
    current = {first, count};
}
UseFileFormats::~UseFileFormats() { current = saved_; }

const FileFormat &tga_format() { return kTgaFile; }

namespace {

// The entries of the formats that the recogniser tells apart itself.
bool told_by_recogniser(const FileFormat *f) { return f == &kTgaFile || f == &kPamFile || f == &kPngFile; }

const FileFormat &entry_of(InputFormat format) {
    switch (format) {
    case InputFormat::Png: return kPngFile;
    case InputFormat::Pam: return kPamFile;
    case InputFormat::Tga: break;
    }
    return kTgaFile;
}

}  // namespace

FormatOf format_of(const unsigned char *head, size_t n) {
    FormatOf what;
    // The first entry in list order that claims the head wins, before the recogniser is asked at
    // all.
    for (const FileFormat *f : file_formats()) {
        if (told_by_recogniser(f) || !f->recognise || !f->recognise(head, n)) continue;
        what.format = f;
        return what;
    }
    const Recognised r = recognise(head, n < kRecogniseBytes ? n : kRecogniseBytes);
    // At most one of the two pointers gets set: a foreign match leaves format null, whatever
    // r.format holds.
    if (r.foreign) {
        what.foreign = r.foreign;
    } else {
        what.format = &entry_of(r.format);
    }
    return what;
}

namespace {

std::string lower(std::string s) {
    // The cast matters: tolower is undefined for negative values, which a byte above 0x7F has
    // where char is signed.
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "a, b or c" of the part of the written entries that pass.
template <class Pass, class Part>
std::string written_list(const char *sep, const char *last_sep, Pass pass, Part part) {
    std::string out;
    size_t count = 0, total = 0;
    // The total is needed beforehand to know which separator is the last. With three entries, the
    // second is preceded by sep (1 + 1 is not 3) and the third by last_sep (2 + 1 is 3); with two,
    // only last_sep appears.
    for (const FileFormat *f : file_formats()) total += f->write && pass(*f);
    for (const FileFormat *f : file_formats()) {
        if (!f->write || !pass(*f)) continue;
        if (count) out += count + 1 == total ? last_sep : sep;
        out += part(*f);
        ++count;
    }
    return out;
}

bool all(const FileFormat &) { return true; }

}  // namespace

const FileFormat *writer_for_name(const std::string &name) {
    const std::string low = lower(name);
    for (const FileFormat *f : file_formats()) {
        if (!f->write) continue;
        // Reached only for entries that write, so extensions may be null in the others. The length
        // test keeps the subtraction from wrapping on names shorter than the ending.
        for (const char *const *e = f->extensions; *e; ++e) {
            const size_t len = std::strlen(*e);
            if (low.size() >= len && low.compare(low.size() - len, len, *e) == 0) return f;
        }
    }
    return nullptr;
}

// Matches the id exactly, case included, unlike writer_for_name.
const FileFormat *format_by_id(const std::string &id) {
    for (const FileFormat *f : file_formats())
        if (id == f->id) return f;
    return nullptr;
}

std::string written_ids(const char *sep, const char *last_sep) {
    return written_list(sep, last_sep, all, [](const FileFormat &f) { return std::string(f.id); });
}

std::string written_extensions(const char *sep, const char *last_sep) {
    return written_list(sep, last_sep, all, [](const FileFormat &f) { return std::string(f.extensions[0]); });
}

std::string writers_taking(bool FileFormat::*option) {
    return written_list(", ", " and ", [option](const FileFormat &f) { return f.*option; },
                        [](const FileFormat &f) { return std::string(f.name); });
}

std::string chooser_patterns() {
    std::string all;
    for (const FileFormat *f : file_formats()) {
        if (!f->read_file) continue;
        for (const char *const *e = f->chooser_extensions; *e; ++e) {
            std::string upper = *e;
            for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
            // Gives both cases of each ending, as "tga,TGA", with a comma in front of all but the
            // first.
            all += (all.empty() ? "" : ",") + std::string(*e) + "," + upper;
        }
    }
    // The tab parts the label from its pattern, and both sit on one line.
    return "All images (*.{" + all + "})\t{*." + std::string(kTgaFile.chooser_extensions[0]) + "}";
}

std::string desktop_mime_types() {
    std::string types;
    for (const FileFormat *f : file_formats())
        if (f->mime_type) types += std::string(f->mime_type) + ";";
    return types;
}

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

JsonObject &JsonObject::raw(const char *key, const std::string &value) {
    // text begins as "{", so a length above 1 means that a field is already there and a comma is
    // due. value goes in unquoted and must be valid JSON already; str quotes its text first.
    if (text.size() > 1) text += ",";
    text += json_string(key) + ":" + value;
    return *this;
}
JsonObject &JsonObject::str(const char *key, const std::string &value) { return raw(key, json_string(value)); }
JsonObject &JsonObject::num(const char *key, uint64_t value) { return raw(key, std::to_string(value)); }
JsonObject &JsonObject::flag(const char *key, bool value) { return raw(key, value ? "true" : "false"); }
