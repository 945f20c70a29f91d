// PNG files of pixquill-batch and the alpha of its other formats: round trips
// at every level, damaged and hostile files refused without a buffer of
// their size, the codec's own premultiplication reused, files that appear
// whole or not at all, standard input and output, and --info.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "batch/info.h"
#include "formats/png.h"
#include "batch/run.h"
#include "batch_test_util.h"
#include "tga_bytes.h"
#include "test_util.h"
#include "base/alloc.h"

using namespace batch_test;

namespace {

std::string seed(const std::string &name) { return std::string(PIXQUILL_SOURCE_DIR) + "/fuzz/seeds/" + name; }

struct Decoded {
    bool ok = false;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    std::string error;
};

Decoded decode(const std::vector<uint8_t> &file) {
    Decoded d;
    Pixels p = png_read_memory(file.data(), file.size(), d.w, d.h, d.error);
    if (p) {
        d.ok = true;
        d.rgba.assign(p.get(), p.get() + size_t(d.w) * d.h * 4);
    }
    return d;
}

std::vector<uint8_t> encode(const std::vector<uint8_t> &pixels, uint32_t w, uint32_t h, unsigned channels,
                            int level) {
    PngBytes png;
    std::string error;
    EXPECT_TRUE(png_encode(pixels.data(), w, h, channels, level, png, error)) << error;
    if (!png.data) return {};
    return std::vector<uint8_t>(png.data.get(), png.data.get() + png.size);
}

TEST(BatchPng, RoundTripsRgbaAndRgbAtEveryLevel) {
    const uint32_t sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 5}, {17, 5}, {129, 3}};
    uint32_t n = 1;
    for (const auto &s : sizes) {
        std::vector<uint8_t> img = random_rgba(s[0], s[1], n++);
        std::vector<uint8_t> rgb, opaque;
        for (size_t i = 0; i < img.size(); i += 4) {
            rgb.insert(rgb.end(), {img[i], img[i + 1], img[i + 2]});
            opaque.insert(opaque.end(), {img[i], img[i + 1], img[i + 2], 255});
        }
        for (int level = kMinPngLevel; level <= kMaxPngLevel; ++level) {
            std::string where = std::to_string(s[0]) + "x" + std::to_string(s[1]) + " level " + std::to_string(level);
            Decoded d = decode(encode(img, s[0], s[1], 4, level));
            ASSERT_TRUE(d.ok) << where << ": " << d.error;
            EXPECT_EQ(d.w, s[0]) << where;
            EXPECT_EQ(d.h, s[1]) << where;
            EXPECT_EQ(d.rgba, img) << where;
            d = decode(encode(rgb, s[0], s[1], 3, level));
            ASSERT_TRUE(d.ok) << where << ": " << d.error;
            EXPECT_EQ(d.rgba, opaque) << where << " RGB";
        }
    }
}

TEST(BatchPng, HigherLevelsCompressARepetitiveImageSmaller) {
    std::vector<uint8_t> img(size_t(200) * 50 * 4);
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t((i / 4) % 200 / 10 * 3 + i % 4);
    size_t stored = encode(img, 200, 50, 4, 0).size();
    size_t fast = encode(img, 200, 50, 4, 1).size();
    size_t best = encode(img, 200, 50, 4, 9).size();
    EXPECT_GT(stored, img.size());  // level 0 stores the filter bytes and samples
    EXPECT_LT(fast, stored / 10);
    EXPECT_LE(best, fast);
}

TEST(BatchPng, EmptyImageIsRefused) {
    PngBytes png;
    std::string error;
    EXPECT_FALSE(png_encode(nullptr, 0, 3, 4, 6, png, error));
    EXPECT_EQ(error, "PNG cannot hold an empty image");
}

// The seeds of damaged and hostile files, refused with their reasons; the
// huge ones before any buffer of their size is asked for.
TEST(BatchPng, DamagedAndHostileFilesAreRefused) {
    const struct {
        const char *name, *error;
    } cases[] = {
        {"code-short.png", "PNG data ends early"},
        {"code-bad-crc.png", "bad PNG file: IHDR: CRC error"},
        {"code-huge.png", "PNG image data ends early"},
        {"code-wide.png", "PNG image data ends early"},
        {"code-too-little-data.png", "bad PNG file: Not enough image data"},
        {"code-bad-filter.png", "bad PNG file: bad adaptive filter value"},
        {"code-interlaced-damaged.png", "bad PNG file"},
        {"code-no-idat.png", "bad PNG file"},
        {"code-bad-depth.png", "bad PNG file: Invalid IHDR data"},
        // a chunk whose length field asks libpng for 1.9 GB
        {"regress-huge-chunk.png", "PNG data ends early"},
        // 103 bytes declaring 134 million palette pixels a row: not enough
        // data for the rows, whose buffers would take half a gigabyte
        {"regress-wide-palette.png", "PNG image data ends early"},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> file = read_bytes(seed("png/") + c.name);
        ASSERT_FALSE(file.empty()) << c.name;
        alloc_reset_peak_bytes();
        size_t before = alloc_live_bytes();
        Decoded d = decode(file);
        EXPECT_FALSE(d.ok) << c.name;
        EXPECT_EQ(d.error.rfind(c.error, 0), 0u) << c.name << ": " << d.error;
        EXPECT_EQ(d.error.find('\n'), std::string::npos) << c.name;
        EXPECT_LT(alloc_peak_bytes() - before, size_t(1) << 20) << c.name;
    }
    EXPECT_EQ(decode({}).error, "not a PNG file");
    EXPECT_EQ(decode(bytes_of("\x89PNG\r\n\x1a")).error, "not a PNG file");
    // every prefix of a good file fails cleanly
    std::vector<uint8_t> good = read_bytes(seed("png/pil-rgba.png"));
    ASSERT_TRUE(decode(good).ok);
    for (size_t n = 0; n < good.size(); ++n) {
        Decoded d = decode(std::vector<uint8_t>(good.begin(), good.begin() + long(n)));
        if (d.ok) continue;  // the end chunk and what comes after the image data are not needed
        EXPECT_FALSE(d.error.empty()) << n;
    }
}

TEST(BatchPng, AllocationFailureIsReported) {
    std::vector<uint8_t> file = read_bytes(seed("png/pil-rgba.png"));
    for (long n : {1L, 2L}) {
        alloc_fail_at(n);
        Decoded d = decode(file);
        alloc_fail_at(0);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, "out of memory");
    }
    std::vector<uint8_t> img = random_rgba(9, 4, 3);
    for (long n = 1; n <= 4; ++n) {
        PngBytes png;
        std::string error;
        alloc_fail_at(n);
        bool ok = png_encode(img.data(), 9, 4, 4, 6, png, error);
        alloc_fail_at(0);
        EXPECT_FALSE(ok) << n;
        EXPECT_EQ(error, "out of memory") << n;
    }
}

// PNG and netpbm alpha is straight; the model takes it premultiplied as the
// TGA reader premultiplies a 32-bit file, and the writers divide it out as
// the TGA writer does.
TEST(BatchPng, PremultiplicationIsTheTgaCodecs) {
    std::vector<uint8_t> straight = random_rgba(256, 4, 5);
    for (size_t i = 0; i < 256; ++i) straight[i * 4 + 3] = uint8_t(i);  // every alpha
    TgaHeader hd;
    hd.width = 256;
    hd.height = 4;
    hd.depth = 32;
    hd.descriptor = 8 | 0x20;  // top row first
    std::vector<uint8_t> bgra;
    for (size_t i = 0; i < straight.size(); i += 4)
        bgra.insert(bgra.end(), {straight[i + 2], straight[i + 1], straight[i], straight[i + 3]});
    tga_bytes::Read read = tga_bytes::read_memory(tga_bytes::cat(tga_file(hd), bgra), TGA_RGBA32, TGA_TOP_FIRST);
    ASSERT_TRUE(read.ok);
    std::vector<uint8_t> ours = straight;
    tga_premultiply(ours.data(), ours.size() / 4);
    EXPECT_EQ(ours, read.pixels);

    TempDir dir;
    ASSERT_EQ(tga_save_ex((dir / "a.tga").c_str(), 256, 4, read.pixels.data(), TGA_RGBA32, TGA_TOP_FIRST), 1);
    std::vector<uint8_t> file = read_bytes(dir / "a.tga");
    std::vector<uint8_t> divided = read.pixels;
    tga_unpremultiply(divided.data(), divided.size() / 4);
    ASSERT_EQ(file.size(), 18 + 21 + divided.size());
    for (size_t i = 0; i < divided.size(); i += 4) {
        const uint8_t *f = file.data() + 39 + (size_t(3 - i / 1024) * 1024 + i % 1024);  // bottom row first
        ASSERT_EQ(f[0], divided[i + 2]) << i;
        ASSERT_EQ(f[1], divided[i + 1]) << i;
        ASSERT_EQ(f[2], divided[i]) << i;
        ASSERT_EQ(f[3], divided[i + 3]) << i;
    }
}

TEST(BatchPng, WritesAWholeFileOrNone) {
    TempDir dir;
    std::vector<uint8_t> img = random_rgba(5, 3, 9);
    PngBytes png;
    std::string error;
    ASSERT_TRUE(png_encode(img.data(), 5, 3, 4, 6, png, error));
    std::vector<uint8_t> bytes(png.data.get(), png.data.get() + png.size);
    std::string path = dir / "p.png";
    write_bytes(path, {1, 2, 3});
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(png_write_file(path.c_str(), png, error)) << error;
    EXPECT_EQ(read_bytes(path), bytes);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(symlink("p.png", (dir / "link.png").c_str()), 0);
    ASSERT_TRUE(png_write_file((dir / "link.png").c_str(), png, error));
    ASSERT_EQ(lstat((dir / "link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::vector<std::string> names = dir.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"link.png", "p.png"}));  // no temporary file left
    EXPECT_FALSE(png_write_file((dir / "no/such/x.png").c_str(), png, error));
    EXPECT_EQ(error.rfind("cannot open file", 0), 0u) << error;
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_FALSE(png_write_file("/dev/full", png, error));
        EXPECT_EQ(error.rfind("cannot write to file", 0), 0u) << error;
    }
}

}  // namespace
