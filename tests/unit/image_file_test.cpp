// formats/image_file and formats/format as the editor uses them: which
// names Save writes as PNG or PAM, which common formats are named, and a
// regular-files-only read that never waits on a FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "formats/format.h"
#include "formats/image_file.h"
#include "temp_dir.h"

namespace {

// Only the text after the last dot counts: "x.png.tga" is refused, ".png" is accepted although
// nothing precedes the dot, and "png" without a dot is not.
TEST(ImageFileKind, TheExtensionInAnyCaseDecides) {
    struct Case { const char *name; bool written_so; ImageFileKind kind; };
    const Case cases[] = {
        {"x.png", true, ImageFileKind::Png},   {"dir/X.PNG", true, ImageFileKind::Png},
        {".png", true, ImageFileKind::Png},    {"x.pAm", true, ImageFileKind::Pam},
        {"x.tga", false, ImageFileKind::Png},  {"x.png.tga", false, ImageFileKind::Png},
        {"png", false, ImageFileKind::Png},    {"x.pngx", false, ImageFileKind::Png},
        {"x.ppm", false, ImageFileKind::Png},  {"", false, ImageFileKind::Png},
    };
    for (const Case &c : cases) {
        // Starts as Png, so the "x.pAm" row shows that the kind is really set. It is compared only
        // after a true result; in the other rows the expected kind is a filler.
        ImageFileKind kind = ImageFileKind::Png;
        EXPECT_EQ(image_file_kind_of(c.name, kind), c.written_so) << c.name;
        if (c.written_so) {
            EXPECT_EQ(kind, c.kind) << c.name;
        }
    }
}

// Heads with zero bytes are built with an explicit length, because a plain literal would end at
// the first zero: the 12-byte RIFF head would shrink to 4. The WAVE row shows that RIFF alone is
// not enough, and the two-byte row that a cut-off JPEG start is not named.
TEST(ForeignFormat, NamedByTheirMagicOnly) {
    struct Case { std::string head; const char *name; };
    const Case cases[] = {
        {"\xFF\xD8\xFF\xE1", "JPEG"},
        {"GIF87a", "GIF"},
        {"GIF89a", "GIF"},
        {"BM", "BMP"},
        {std::string("RIFF\0\0\0\0WEBP", 12), "WebP"},
        {std::string("II*\0", 4), "TIFF"},
        {std::string("MM\0*", 4), "TIFF"},
        // what we read, or what is no known format
        {std::string("\0\0\2\0\0\0\0\0\0\0\0\0", 12), nullptr},
        {"\x89PNG\r\n\x1a\n", nullptr},
        {"P7\nWIDTH", nullptr},
        {"\xFF\xD8", nullptr},
        {"GIF88a", nullptr},
        {std::string("RIFF\0\0\0\0WAVE", 12), nullptr},
        {"# README", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        const char *name = foreign_format(reinterpret_cast<const unsigned char *>(c.head.data()), c.head.size());
        // EXPECT_STREQ takes two null pointers as equal, so the nullptr rows demand that no name
        // is returned.
        EXPECT_STREQ(name, c.name) << c.head;
    }
}

TEST(ReadImageFile, RegularOnlyRefusesAFifoAndAFolderAtOnce) {
    TempDir dir;
    // The image extension must not matter: the kind of file decides, not its name.
    const std::string fifo = dir.file("x.png");
    // Nothing ever opens this FIFO for writing, so an ordinary blocking open for reading would
    // hang the test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {fifo, dir.path()}) {
        uint32_t w = 0, h = 0;
        InputFormat format;
        std::string error;
        ReadOptions options;
        options.regular_only = true;
        EXPECT_EQ(read_image_file(path.c_str(), w, h, format, error, options), nullptr) << path;
        EXPECT_EQ(error, "cannot open file: it is not a regular file") << path;
        unsigned char head[8];
        size_t n = 0;
        // Reading just the first bytes has to refuse the same two paths, again without waiting.
        EXPECT_FALSE(regular_file_head(path.c_str(), head, sizeof head, n)) << path;
    }
}

}  // namespace
