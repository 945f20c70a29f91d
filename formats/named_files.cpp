// Common image formats that pixquill does not read, in the table of formats
// so that a file of one is named by its format: told by the magic bytes its
// files begin with.
#include <cstring>

#include "formats/file_format.h"

namespace {

bool starts(const unsigned char *head, size_t n, const char *magic, size_t len, size_t at = 0) {
    return n >= at + len && std::memcmp(head + at, magic, len) == 0;
}

bool bmp(const unsigned char *h, size_t n) { return starts(h, n, "BM", 2); }
bool gif(const unsigned char *h, size_t n) { return starts(h, n, "GIF87a", 6) || starts(h, n, "GIF89a", 6); }
bool jpeg(const unsigned char *h, size_t n) { return starts(h, n, "\xFF\xD8\xFF", 3); }
bool tiff(const unsigned char *h, size_t n) { return starts(h, n, "II*\0", 4) || starts(h, n, "MM\0*", 4); }
bool webp(const unsigned char *h, size_t n) { return starts(h, n, "RIFF", 4) && starts(h, n, "WEBP", 4, 8); }

const char *const kNone[] = {nullptr};

// An entry that only names its format.
constexpr FileFormat named(const char *name, const char *id, bool (*recognise)(const unsigned char *, size_t),
                           size_t magic_bytes) {
    return FileFormat{name,    id,      recognise, nullptr, nullptr, nullptr, false, magic_bytes,
                      nullptr, nullptr, nullptr,   nullptr, nullptr, nullptr, nullptr, kNone,
                      false,   false,   false,     false,   kNone,   nullptr};
}

}  // namespace

extern const FileFormat kBmpFile = named("BMP", "bmp", bmp, 2);
extern const FileFormat kGifFile = named("GIF", "gif", gif, 6);
extern const FileFormat kJpegFile = named("JPEG", "jpeg", jpeg, 3);
extern const FileFormat kTiffFile = named("TIFF", "tiff", tiff, 4);
extern const FileFormat kWebpFile = named("WebP", "webp", webp, 12);
