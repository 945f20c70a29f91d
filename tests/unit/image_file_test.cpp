// formats/image_file and the table of formats as the editor uses them:
// which names Save writes as PNG or PAM, which common formats are named,
// and a regular-files-only read that never waits on a FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "formats/file_format.h"
#include "formats/image_file.h"
#include "temp_dir.h"

namespace {

TEST(WriterForName, TheExtensionInAnyCaseDecides) {
    struct Case { const char *name; const char *id; };  // id null: no writer's ending
    const Case cases[] = {
        {"x.png", "png"},      {"dir/X.PNG", "png"}, {".png", "png"},  {"x.pAm", "pam"},
        {"x.tga", "tga"},      {"x.png.tga", "tga"}, {"png", nullptr}, {"x.pngx", nullptr},
        {"x.ppm", nullptr},    {"", nullptr},
    };
    for (const Case &c : cases) {
        const FileFormat *format = writer_for_name(c.name);
        EXPECT_STREQ(format ? format->id : nullptr, c.id) << c.name;
    }
}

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
        {std::string("RIFF\0\0\0\0WAVE", 12), nullptr},
        {"", nullptr},
        // a whole file this short, of text, is text, whatever it begins with
        {"GIF88a", "text"},
        {"# README", "text"},
    };
    for (const Case &c : cases) {
        const FormatOf what = format_of(reinterpret_cast<const unsigned char *>(c.head.data()), c.head.size());
        EXPECT_STREQ(what.foreign ? what.foreign->name : nullptr, c.name) << c.head;
    }
}

TEST(ReadImageFile, RegularOnlyRefusesAFifoAndAFolderAtOnce) {
    TempDir dir;
    const std::string fifo = dir.file("x.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct { std::string path; const char *kind; } cases[] = {{fifo, "a FIFO (named pipe)"},
                                                                     {dir.path(), "a directory"}};
    for (const auto &c : cases) {
        const std::string &path = c.path;
        uint32_t w = 0, h = 0;
        const FileFormat *format = nullptr;
        std::string error;
        ReadOptions options;
        options.regular_only = true;
        EXPECT_EQ(read_image_file(path.c_str(), w, h, format, error, options), nullptr) << path;
        EXPECT_EQ(error, std::string("cannot open file: it is ") + c.kind + ", not a regular file") << path;
        unsigned char head[8];
        size_t n = 0;
        EXPECT_FALSE(regular_file_head(path.c_str(), head, sizeof head, n)) << path;
    }
}

}  // namespace
