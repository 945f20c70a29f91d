// Telling what a file is by its first bytes.
#include "formats/recognise.h"

#include <cstdint>
#include <cstring>

#include "formats/pam.h"
#include "formats/png.h"
#include "tga/tga.h"
#include "tga/tga_header.h"
#include "tga/tga_info.h"

namespace {

bool starts(const unsigned char *head, size_t n, const char *magic, size_t len, size_t at = 0) {
    return n >= at + len && std::memcmp(head + at, magic, len) == 0;
}

unsigned le16(const unsigned char *p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }
uint32_t le32(const unsigned char *p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }

// Windows icons and cursors: a reserved 0, type 1 (icon) or 2 (cursor), a
// count, then 16-byte entries whose reserved byte is 0 and whose data lies
// past the directory. A plain TGA header has the same first four bytes, so
// the directory must hold up.
bool icon_directory(const unsigned char *h, size_t n, unsigned type) {
    if (n < 22 || le16(h) != 0 || le16(h + 2) != type) return false;
    const unsigned count = le16(h + 4);
    if (count == 0 || count > 512 || h[9] != 0 || le32(h + 14) == 0) return false;
    if (le32(h + 18) < 6 + 16 * count) return false;
    if (type == 2) return true;  // a cursor's planes and bits are its hotspot
    const unsigned planes = le16(h + 10), bits = le16(h + 12);
    return planes <= 1 && (bits == 0 || bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

// An icon is never a TGA header that can be an image (it would be a
// colour-mapped type without a map); a cursor may be one, and is then read
// as the TGA it can be.
bool ico(const unsigned char *h, size_t n) { return icon_directory(h, n, 1); }
bool cur(const unsigned char *h, size_t n) { return icon_directory(h, n, 2) && !tga_magic(h, n); }

// "BM" would be a TGA of a 66-byte ID and colour map type 77, which no
// writer makes.
bool bmp(const unsigned char *h, size_t n) { return starts(h, n, "BM", 2); }

bool gif(const unsigned char *h, size_t n) { return starts(h, n, "GIF87a", 6) || starts(h, n, "GIF89a", 6); }
bool jpeg(const unsigned char *h, size_t n) { return starts(h, n, "\xFF\xD8\xFF", 3); }

bool jpeg2000(const unsigned char *h, size_t n) {
    return starts(h, n, "\0\0\0\x0CjP  \r\n\x87\n", 12) || starts(h, n, "\xFF\x4F\xFF\x51", 4);
}

bool jpeg_xl(const unsigned char *h, size_t n) {
    return starts(h, n, "\xFF\x0A", 2) || starts(h, n, "\0\0\0\x0CJXL \r\n\x87\n", 12);
}

bool tiff(const unsigned char *h, size_t n) {
    return starts(h, n, "II*\0", 4) || starts(h, n, "MM\0*", 4) || starts(h, n, "II+\0", 4) ||
           starts(h, n, "MM\0+", 4);
}

bool webp(const unsigned char *h, size_t n) { return starts(h, n, "RIFF", 4) && starts(h, n, "WEBP", 4, 8); }

// An ISO media file of one still image: "ftyp" and its brand.
bool heif_brand(const unsigned char *h, size_t n, const char *const *brands) {
    if (!starts(h, n, "ftyp", 4, 4)) return false;
    for (const char *const *b = brands; *b; ++b)
        if (starts(h, n, *b, 4, 8)) return true;
    return false;
}

bool avif(const unsigned char *h, size_t n) {
    static const char *const brands[] = {"avif", "avis", nullptr};
    return heif_brand(h, n, brands);
}

bool heif(const unsigned char *h, size_t n) {
    static const char *const brands[] = {"heic", "heix", "heim", "heis", "hevc", "mif1", "msf1", nullptr};
    return heif_brand(h, n, brands);
}

bool psd(const unsigned char *h, size_t n) {
    return starts(h, n, "8BPS", 4) && n >= 6 && h[4] == 0 && (h[5] == 1 || h[5] == 2);
}

bool dds(const unsigned char *h, size_t n) { return starts(h, n, "DDS |", 5); }
bool exr(const unsigned char *h, size_t n) { return starts(h, n, "\x76\x2F\x31\x01", 4); }
bool hdr(const unsigned char *h, size_t n) { return starts(h, n, "#?RADIANCE", 10) || starts(h, n, "#?RGBE", 6); }
bool qoi(const unsigned char *h, size_t n) { return starts(h, n, "qoif", 4); }

bool pfm(const unsigned char *h, size_t n) {
    return n >= 3 && h[0] == 'P' && (h[1] == 'F' || h[1] == 'f') && (h[2] == '\n' || h[2] == ' ' || h[2] == '\r');
}

bool xpm(const unsigned char *h, size_t n) { return starts(h, n, "/* XPM */", 9); }

// PCX: its maker byte, a version, RLE or none, and bits of 1, 2, 4 or 8.
bool pcx(const unsigned char *h, size_t n) {
    return n >= 4 && h[0] == 0x0A && (h[1] == 0 || (h[1] >= 2 && h[1] <= 5)) && h[2] <= 1 &&
           (h[3] == 1 || h[3] == 2 || h[3] == 4 || h[3] == 8);
}

bool sgi(const unsigned char *h, size_t n) {
    return starts(h, n, "\x01\xDA", 2) && n >= 4 && h[2] <= 1 && (h[3] == 1 || h[3] == 2);
}

bool gzip(const unsigned char *h, size_t n) { return starts(h, n, "\x1F\x8B\x08", 3); }

bool zip(const unsigned char *h, size_t n) {
    return starts(h, n, "PK\x03\x04", 4) || starts(h, n, "PK\x05\x06", 4) || starts(h, n, "PK\x07\x08", 4);
}

bool bzip2(const unsigned char *h, size_t n) { return starts(h, n, "BZh", 3) && n >= 4 && h[3] >= '1' && h[3] <= '9'; }
bool xz(const unsigned char *h, size_t n) { return starts(h, n, "\xFD" "7zXZ\0", 6); }
bool pdf(const unsigned char *h, size_t n) { return starts(h, n, "%PDF-", 5); }
bool elf(const unsigned char *h, size_t n) { return starts(h, n, "\x7F" "ELF", 4); }

// Text: the bytes of a header that is no TGA's are all printable ASCII or
// the blanks of text.
bool text(const unsigned char *h, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i)
        if (!((h[i] >= 0x20 && h[i] < 0x7F) || h[i] == '\n' || h[i] == '\r' || h[i] == '\t')) return false;
    return true;
}

const ForeignFormat kText = {"text", "a", text};

// The smallest file the TGA header at h describes; 0 when it describes none.
uint64_t tga_least_bytes(const unsigned char *h) {
    if (tga_header_problem(h, nullptr, 0) != TGA_ERR_NONE) return 0;
    const uint64_t bpp = tga_pixel_bytes(h[16]);
    const uint64_t map = h[1] ? uint64_t(le16(h + 5)) * ((h[7] + 7) / 8) : 0;
    const uint64_t pixels = h[2] >= 9 ? 1 + bpp : uint64_t(le16(h + 12)) * le16(h + 14) * bpp;
    return 18 + h[0] + map + pixels;
}

}  // namespace

bool tga_magic(const unsigned char *head, size_t n) {
    return n >= 18 && tga_header_problem(head, nullptr, 0) == TGA_ERR_NONE;
}

const ForeignFormat kForeignFormats[] = {
    {"ICO", "an", ico},       {"CUR", "a", cur},         {"BMP", "a", bmp},
    {"GIF", "a", gif},        {"JPEG", "a", jpeg},       {"JPEG 2000", "a", jpeg2000},
    {"JPEG XL", "a", jpeg_xl}, {"TIFF", "a", tiff},      {"WebP", "a", webp},
    {"AVIF", "an", avif},     {"HEIF", "a", heif},       {"PSD", "a", psd},
    {"DDS", "a", dds},        {"OpenEXR", "an", exr},    {"Radiance HDR", "a", hdr},
    {"QOI", "a", qoi},        {"PFM", "a", pfm},         {"XPM", "an", xpm},
    {"PCX", "a", pcx},        {"SGI", "an", sgi},        {"gzip", "a", gzip},
    {"zip", "a", zip},        {"bzip2", "a", bzip2},     {"xz", "an", xz},
    {"PDF", "a", pdf},        {"ELF executable", "an", elf},
};
const size_t kForeignFormatCount = sizeof kForeignFormats / sizeof kForeignFormats[0];

Recognised recognise(const unsigned char *head, size_t n) {
    Recognised r;
    if (png_magic(head, n)) {
        r.format = InputFormat::Png;
        return r;
    }
    if (pam_magic(head, n)) {
        r.format = InputFormat::Pam;
        return r;
    }
    for (size_t i = 0; i < kForeignFormatCount; ++i) {
        if (kForeignFormats[i].magic(head, n)) {
            r.foreign = &kForeignFormats[i];
            return r;
        }
    }
    // TGA has no magic: a header that can be an image is one; what cannot
    // and is text is named so (a text file shorter than a header too: the
    // bytes at head are all the file has), the rest gets the TGA reader's
    // reason
    if (!tga_magic(head, n) && text(head, n)) r.foreign = &kText;
    return r;
}

size_t recognise_wants(const unsigned char *head, size_t n) {
    if (n < 3) return 3;  // a netpbm magic, the shortest
    if (pam_magic(head, n)) return n;
    if (n < 8) return 8;  // the PNG signature
    if (png_magic(head, n)) return n;
    if (n < 18) return 18;  // a TGA header, which every foreign magic but the icons' fits in
    // an icon's directory looks like a TGA header: its entry is read when
    // no TGA image that the header can describe would end before it
    if (n < 22 && (le16(head + 2) == 1 || le16(head + 2) == 2) && le16(head) == 0) {
        const uint64_t least = tga_least_bytes(head);
        if (least == 0 || least >= 22) return 22;
    }
    return n;
}

std::string foreign_text(const ForeignFormat &format) {
    return std::string(format.article) + " " + format.name + " file; pixquill reads TGA, PNG and netpbm images";
}
