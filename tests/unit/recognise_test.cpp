// formats/recognise: what a file is told by its first bytes, and how few
// of them a stream gives up to tell it.
#include <gtest/gtest.h>

#include <string>

#include "formats/recognise.h"
#include "tga_bytes.h"

namespace {

Recognised of(const std::string &head) {
    return recognise(reinterpret_cast<const unsigned char *>(head.data()), head.size());
}

std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }

// A TGA header of type 2, 24 bits, w x h, with the colour map fields given
// (map type 0: junk some writers leave).
std::string tga(uint16_t w, uint16_t h, uint16_t first = 0, uint16_t length = 0, uint8_t entry = 0) {
    TgaHeader hd;
    hd.width = w;
    hd.height = h;
    hd.first_entry = first;
    hd.map_length = length;
    hd.entry_size = entry;
    return str(tga_file(hd, {}, Bytes(size_t(w) * h * 3, 0x41)));
}

// The start of an icon (type 1) or cursor (type 2) with one 16x16 entry of
// 0x168 bytes at offset 22.
std::string icon(uint8_t type, uint16_t planes = 1, uint16_t bits = 32) {
    std::string s("\0\0", 2);
    s += char(type);
    s += std::string("\0\1\0", 3);                       // count 1
    s += std::string("\x10\x10\0\0", 4);                 // 16 x 16, colours, reserved
    s += char(planes & 0xFF), s += char(planes >> 8), s += char(bits & 0xFF), s += char(bits >> 8);
    s += std::string("\x68\x01\0\0\x16\0\0\0", 8);      // size, offset
    return s + std::string(40, '\0');
}

TEST(Recognise, EachFormatByItsMagic) {
    struct Case { std::string head; const char *foreign; InputFormat format; };
    const Case cases[] = {
        {"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", nullptr, InputFormat::Png},
        {"P7\nWIDTH 1\n", nullptr, InputFormat::Pam},
        {"P6 1 1 255\n", nullptr, InputFormat::Pam},
        {"P5\n", nullptr, InputFormat::Pam},
        {"P4\n1 1\n\x80", nullptr, InputFormat::Pam},
        {"P3#c\n", nullptr, InputFormat::Pam},
        {"P2\t", nullptr, InputFormat::Pam},
        {"P1\r1 1 1", nullptr, InputFormat::Pam},
        // no netpbm magic: files this short are text
        {"P7#", "text", InputFormat::Tga},  // a PAM header starts with a line
        {"P8\n", "text", InputFormat::Tga},
        {icon(1), "ICO", InputFormat::Tga},
        {icon(1, 0, 0), "ICO", InputFormat::Tga},
        {icon(2, 7, 9), "CUR", InputFormat::Tga},
        {std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18), "BMP", InputFormat::Tga},
        {"GIF89a\x01\0\x01\0", "GIF", InputFormat::Tga},
        {"\xFF\xD8\xFF\xE0", "JPEG", InputFormat::Tga},
        {std::string("\0\0\0\x0CjP  \r\n\x87\n", 12), "JPEG 2000", InputFormat::Tga},
        {"\xFF\x4F\xFF\x51\0\x2f", "JPEG 2000", InputFormat::Tga},
        {"\xFF\x0A\xfa", "JPEG XL", InputFormat::Tga},
        {std::string("\0\0\0\x0CJXL \r\n\x87\n", 12), "JPEG XL", InputFormat::Tga},
        {std::string("II*\0\x08\0\0\0", 8), "TIFF", InputFormat::Tga},
        {std::string("MM\0+\0\x08\0\0", 8), "TIFF", InputFormat::Tga},
        {std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "WebP", InputFormat::Tga},
        {std::string("\0\0\0\x1c" "ftypavif", 12), "AVIF", InputFormat::Tga},
        {std::string("\0\0\0\x18" "ftypheic", 12), "HEIF", InputFormat::Tga},
        {std::string("8BPS\0\1\0\0", 8), "PSD", InputFormat::Tga},
        {"DDS |\0\0\0", "DDS", InputFormat::Tga},
        {"\x76\x2f\x31\x01\x02", "OpenEXR", InputFormat::Tga},
        {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe", "Radiance HDR", InputFormat::Tga},
        {"#?RGBE\n", "Radiance HDR", InputFormat::Tga},
        {"qoif\0\0\0\1", "QOI", InputFormat::Tga},
        {"PF\n4 3\n", "PFM", InputFormat::Tga},
        {"/* XPM */\nstatic", "XPM", InputFormat::Tga},
        {"\x0A\x05\x01\x08\0\0", "PCX", InputFormat::Tga},
        {std::string("\x01\xDA\x00\x01\0\x02", 6), "SGI", InputFormat::Tga},
        {"\x1F\x8B\x08\0", "gzip", InputFormat::Tga},
        {"PK\x03\x04\x14\0", "zip", InputFormat::Tga},
        {"BZh91AY&SY", "bzip2", InputFormat::Tga},
        {std::string("\xFD" "7zXZ\0\0", 7), "xz", InputFormat::Tga},
        {"%PDF-1.7\n", "PDF", InputFormat::Tga},
        {"\x7F" "ELF\x02\x01\x01", "ELF executable", InputFormat::Tga},
        {"These are the textures of the pack.\n", "text", InputFormat::Tga},
        // text shorter than a TGA header is no TGA either
        {"short", "text", InputFormat::Tga},
        {"see the README\n", "text", InputFormat::Tga},
        {"x", "text", InputFormat::Tga},
        // TGA files, whose headers can be images, are never named otherwise
        {tga(3, 2), nullptr, InputFormat::Tga},
        {tga(1, 1), nullptr, InputFormat::Tga},
        // a true-colour TGA with junk in its colour map fields is no cursor
        {tga(32, 2, 0x100, 0x100, 0), nullptr, InputFormat::Tga},
        {std::string("\0\0\x02\0\x01\0", 6) + tga(4, 4).substr(6), nullptr, InputFormat::Tga},
        // a header that is not text and no TGA gets the TGA reader's reason
        {std::string(18, '\xEE'), nullptr, InputFormat::Tga},
        {std::string("\0\0\x02", 3), nullptr, InputFormat::Tga},
        {"short\x01", nullptr, InputFormat::Tga},
        {"", nullptr, InputFormat::Tga},
        // near misses
        {"GIF88a", "text", InputFormat::Tga},
        {"\xFF\xD8", nullptr, InputFormat::Tga},
        {std::string("RIFF\0\0\0\0WAVE", 12), nullptr, InputFormat::Tga},
        {std::string("8BPS\0\3", 6), nullptr, InputFormat::Tga},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.foreign ? c.foreign : c.head.substr(0, 8));
        const Recognised r = of(c.head.substr(0, kRecogniseBytes));
        EXPECT_STREQ(r.foreign ? r.foreign->name : nullptr, c.foreign);
        if (!c.foreign) {
            EXPECT_EQ(r.format, c.format);
        }
    }
}

TEST(Recognise, ForeignWordsNameTheFormatOnce) {
    for (size_t i = 0; i < kForeignFormatCount; ++i) {
        const ForeignFormat &f = kForeignFormats[i];
        const std::string words = foreign_text(f);
        EXPECT_EQ(words, std::string(f.article) + " " + f.name + " file; pixquill reads TGA, PNG and netpbm images");
        EXPECT_TRUE(std::string(f.article) == "a" || std::string(f.article) == "an") << f.name;
    }
}

// A stream gives up as few bytes as tell its format: 3 for netpbm, 8 for
// PNG, 18 for anything else, 22 only where an icon's directory may follow
// and no TGA image the header describes would end before it.
TEST(Recognise, AStreamGivesUpOnlyWhatTellsItsFormat) {
    struct Case { std::string head; size_t wants; };
    const Case cases[] = {
        {"", 3},
        {"P6", 3},
        {"P6\n", 3},
        {"\x89PN", 8},
        {"\x89PNG\r\n\x1a\n", 8},
        {std::string("\0\0\2", 3), 8},
        {std::string("\0\0\2\0\0\0\0\0", 8), 18},
        {tga(1, 1).substr(0, 18), 18},
        {icon(1).substr(0, 18), 22},
        {icon(2).substr(0, 18), 22},
        {icon(1).substr(0, 22), 22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head.size());
        EXPECT_EQ(recognise_wants(reinterpret_cast<const unsigned char *>(c.head.data()), c.head.size()), c.wants);
    }
    // a 1 x 1 true-colour TGA of 8 bits whose first bytes look like a cursor's
    // ends at byte 19: no more than its header is taken
    std::string small = std::string("\0\0\2\0\1\0\0\0\0\0\0\0\1\0\1\0\x08\0", 18);
    EXPECT_EQ(recognise_wants(reinterpret_cast<const unsigned char *>(small.data()), 18), 18u);
}

}  // namespace
