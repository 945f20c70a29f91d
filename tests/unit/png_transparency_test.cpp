// A PNG file's tRNS chunk: the one grey level or colour it names becomes
// transparent, the palette entries it lists take its alphas (those past its
// end stay opaque). The files are built byte by byte, so that each holds
// exactly the case it shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/png.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t crc32_of(const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

void put32(Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

void chunk(Bytes &png, const char *type, const Bytes &data) {
    put32(png, uint32_t(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(png, crc32_of(&png[start], png.size() - start));
}

// The rows (each with its filter byte 0) as a zlib stream of one stored block.
Bytes zlib_stored(const Bytes &raw) {
    Bytes z = {0x78, 0x01, 0x01, uint8_t(raw.size()), uint8_t(raw.size() >> 8), uint8_t(~raw.size()),
               uint8_t(~raw.size() >> 8)};
    z.insert(z.end(), raw.begin(), raw.end());
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
    put32(z, b << 16 | a);
    return z;
}

// A one-row PNG file of width w: its colour type and depth, its samples
// (packed as the depth packs them), an optional PLTE and its tRNS.
Bytes png_row(uint32_t w, int depth, int color, const Bytes &row, const Bytes &plte, const Bytes &trns) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32(ihdr, w);
    put32(ihdr, 1);
    ihdr.insert(ihdr.end(), {uint8_t(depth), uint8_t(color), 0, 0, 0});
    chunk(png, "IHDR", ihdr);
    if (!plte.empty()) chunk(png, "PLTE", plte);
    chunk(png, "tRNS", trns);
    Bytes raw = {0};
    raw.insert(raw.end(), row.begin(), row.end());
    chunk(png, "IDAT", zlib_stored(raw));
    chunk(png, "IEND", {});
    return png;
}

struct Case {
    const char *name;
    Bytes file;
    Bytes rgba;  // what the reader gives, straight alpha
};

TEST(PngTransparency, TheTrnsChunkGivesAlpha) {
    const Case cases[] = {
        {"grey 8 bits, level 2 transparent", png_row(3, 8, 0, {1, 2, 3}, {}, {0, 2}),
         {1, 1, 1, 255, 2, 2, 2, 0, 3, 3, 3, 255}},
        // 2-bit levels 0..3 spread to 0, 85, 170, 255; level 1 is transparent
        {"grey 2 bits", png_row(4, 2, 0, {0x1B}, {}, {0, 1}),
         {0, 0, 0, 255, 85, 85, 85, 0, 170, 170, 170, 255, 255, 255, 255, 255}},
        // compared at 16 bits: a sample one below the level is opaque
        {"grey 16 bits", png_row(2, 16, 0, {0x12, 0x34, 0x12, 0x33}, {}, {0x12, 0x34}),
         {18, 18, 18, 0, 18, 18, 18, 255}},
        {"RGB 8 bits, only the exact colour", png_row(3, 8, 2, {10, 20, 30, 10, 20, 31, 11, 20, 30}, {}, {0, 10, 0, 20, 0, 30}),
         {10, 20, 30, 0, 10, 20, 31, 255, 11, 20, 30, 255}},
        {"RGB 16 bits", png_row(2, 16, 2, {1, 0, 2, 0, 3, 0, 1, 0, 2, 0, 3, 1}, {}, {1, 0, 2, 0, 3, 0}),
         {1, 2, 3, 0, 1, 2, 3, 255}},
        // three entries, two alphas: the third stays opaque
        {"palette", png_row(4, 8, 3, {0, 1, 2, 1}, {10, 11, 12, 20, 21, 22, 30, 31, 32}, {0, 128}),
         {10, 11, 12, 0, 20, 21, 22, 128, 30, 31, 32, 255, 20, 21, 22, 128}},
        {"palette of 1-bit indices", png_row(3, 1, 3, {0xA0}, {5, 6, 7, 8, 9, 10}, {64, 200}),
         {8, 9, 10, 200, 5, 6, 7, 64, 8, 9, 10, 200}},
    };
    for (const Case &c : cases) {
        uint32_t w = 0, h = 0;
        std::string error;
        Pixels p = png_read_memory(c.file.data(), c.file.size(), w, h, error);
        ASSERT_TRUE(p) << c.name << ": " << error;
        ASSERT_EQ(size_t(w) * h * 4, c.rgba.size()) << c.name;
        EXPECT_EQ(Bytes(p.get(), p.get() + c.rgba.size()), c.rgba) << c.name;
    }
}

}  // namespace
