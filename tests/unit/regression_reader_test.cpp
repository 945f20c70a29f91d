// The faults that TGA readers are known for, each written against ours:
// colour-map indexes and offsets out of range, run-length packets crossing
// rows or running past the image, truncated files, huge and wrapping header
// sizes, zero sizes, and buffers the reader might leave unwritten. Every case
// must give exactly the stated pixels or error, without touching memory it
// does not own (the ASan build checks that).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/image_model.h"
#include "tga_bytes.h"
#include "base/alloc.h"

namespace {

using tga_bytes::cat;

TgaHeader cmap_header(uint8_t type, uint16_t first, uint16_t length, uint16_t w, uint8_t depth = 8) {
    TgaHeader h;
    h.map_type = 1;
    h.image_type = type;
    h.first_entry = first;
    h.map_length = length;
    h.entry_size = 24;
    h.width = w;
    h.height = 1;
    h.depth = depth;
    return h;
}

TgaHeader true_header(uint8_t type, uint16_t w, uint16_t h, uint8_t descriptor = 0) {
    TgaHeader x;
    x.image_type = type;
    x.width = w;
    x.height = h;
    x.descriptor = descriptor;
    return x;
}

// Two 24-bit colour map entries as stored (blue, green, red) and as read.
const Bytes kMap2 = {1, 2, 3, 4, 5, 6};
const Bytes E0 = {3, 2, 1, 255}, E1 = {6, 5, 4, 255}, BLACK = {0, 0, 0, 255};
const Bytes P = {30, 20, 10, 255}, Q = {60, 50, 40, 255};  // read forms of the stored pixels below
const Bytes SP = {10, 20, 30}, SQ = {40, 50, 60};

Bytes pixels(std::initializer_list<Bytes> list) {
    Bytes out;
    for (const Bytes &p : list) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct ReadCase {
    const char *name;
    Bytes file;
    int error;      // TGA_ERR_NONE when the read must succeed
    int w, h;
    Bytes rgba;     // bottom row first; empty: only the size is checked
};

std::vector<ReadCase> read_cases() {
    return {
        // colour maps
        {"CmapValuePastTheMapIsBlack", cat(cat(tga_file(cmap_header(1, 0, 2, 4)), kMap2), {0, 1, 2, 255}),
         TGA_ERR_NONE, 4, 1, pixels({E0, E1, BLACK, BLACK})},
        {"CmapFirstIndexShiftsTheValues", cat(cat(tga_file(cmap_header(1, 2, 2, 5)), kMap2), {0, 1, 2, 3, 4}),
         TGA_ERR_NONE, 5, 1, pixels({BLACK, BLACK, E0, E1, BLACK})},
        {"CmapLargestFirstIndex", cat(cat(tga_file(cmap_header(1, 65535, 2, 3, 16)), kMap2), {0, 0, 0xFF, 0xFF, 0xFE, 0xFF}),
         TGA_ERR_NONE, 3, 1, pixels({BLACK, E0, BLACK})},
        {"CmapSixteenBitValuePastTheMap", cat(cat(tga_file(cmap_header(1, 0, 2, 3, 16)), kMap2), {1, 0, 0xFF, 0xFF, 0, 1}),
         TGA_ERR_NONE, 3, 1, pixels({E1, BLACK, BLACK})},
        {"CmapOfLengthZero", cat(tga_file(cmap_header(1, 0, 0, 2)), {0, 7}), TGA_ERR_NONE, 2, 1,
         pixels({BLACK, BLACK})},
        {"CmapRunPastTheMap", cat(cat(tga_file(cmap_header(9, 0, 2, 3)), kMap2), {0x82, 200}), TGA_ERR_NONE, 3, 1,
         pixels({BLACK, BLACK, BLACK})},
        {"CmapCutShort", cat(tga_file(cmap_header(1, 0, 2, 2)), {1, 2, 3, 4}), TGA_ERR_COLORMAP_READ, 0, 0, {}},
        {"CmapLongestCutShort", cat(tga_file(cmap_header(1, 0, 65535, 2)), {1, 2, 3}), TGA_ERR_COLORMAP_READ, 0, 0, {}},
        {"CmapOnTrueColourGivesTheRightSize", cat(cat(tga_file(cmap_header(2, 0, 2, 2, 24)), kMap2), cat(SP, SQ)),
         TGA_ERR_NONE, 2, 1, {}},
        // run-length packets
        {"RunCrossesARow", cat(tga_file(true_header(10, 3, 2)), cat(cat({0x84}, SP), cat({0x00}, SQ))),
         TGA_ERR_NONE, 3, 2, pixels({P, P, P, P, P, Q})},
        {"RunCrossesARowRightToLeftTopFirst", cat(tga_file(true_header(10, 3, 2, 0x30)), cat(cat({0x84}, SP), cat({0x00}, SQ))),
         TGA_ERR_NONE, 3, 2, pixels({Q, P, P, P, P, P})},
        {"RunPastTheImage", cat(tga_file(true_header(10, 2, 2)), cat({0xFF}, SP)), TGA_ERR_NONE, 2, 2,
         pixels({P, P, P, P})},
        {"RawPacketPastTheImage", cat(tga_file(true_header(10, 2, 1)), cat(cat({0x7F}, SQ), cat(SP, SQ))),
         TGA_ERR_NONE, 2, 1, pixels({Q, P})},
        {"RunPastTheImageTopFirst", cat(tga_file(true_header(10, 2, 2, 0x20)), cat({0xFF}, SP)), TGA_ERR_NONE, 2, 2,
         pixels({P, P, P, P})},
        {"PacketsStopEarly", cat(tga_file(true_header(10, 2, 2)), cat({0x80}, SP)), TGA_ERR_NONE, 2, 2,
         pixels({P, BLACK, BLACK, BLACK})},
        {"PacketCutInsideAPixel", cat(tga_file(true_header(10, 2, 1)), {0x81, 10, 20}), TGA_ERR_NONE, 2, 1,
         pixels({BLACK, BLACK})},
        // truncated uncompressed data
        {"PixelDataCutShort", cat(tga_file(true_header(2, 3, 1)), cat(SP, {7})), TGA_ERR_NONE, 3, 1,
         pixels({P, BLACK, BLACK})},
        {"NoPixelDataAtAll", tga_file(true_header(2, 2, 2)), TGA_ERR_NONE, 2, 2, pixels({BLACK, BLACK, BLACK, BLACK})},
        {"HeaderCutShort", Bytes(17, 0), TGA_ERR_HEADER, 0, 0, {}},
        {"EmptyFile", Bytes(), TGA_ERR_HEADER, 0, 0, {}},
        // zero sizes, before anything else is looked at
        {"ZeroWidth", tga_file(true_header(2, 0, 5)), TGA_ERR_ZERO_SIZE, 0, 0, {}},
        {"ZeroHeight", tga_file(true_header(10, 5, 0)), TGA_ERR_ZERO_SIZE, 0, 0, {}},
        {"ZeroBothWithTypeZero", tga_file(true_header(0, 0, 0)), TGA_ERR_ZERO_SIZE, 0, 0, {}},
        // depths no pixel of the type has: refused
        {"DepthZero", [] { TgaHeader h = true_header(2, 2, 1); h.depth = 0; return cat(tga_file(h), {1, 2}); }(),
         TGA_ERR_DEPTH, 0, 0, {}},
        {"DepthLargest", [] { TgaHeader h = true_header(2, 2, 1); h.depth = 255; return cat(tga_file(h), Bytes(64, 9)); }(),
         TGA_ERR_DEPTH, 0, 0, {}},
        {"DepthLargestRun", [] { TgaHeader h = true_header(10, 3, 1); h.depth = 255; return cat(tga_file(h), cat({0x82}, Bytes(32, 9))); }(),
         TGA_ERR_DEPTH, 0, 0, {}},
    };
}

class ReaderRegression : public ::testing::TestWithParam<ReadCase> {};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

TEST_P(ReaderRegression, GivesExactlyThisResult) {
    const ReadCase &c = GetParam();
    for (unsigned flags : {0u, unsigned(TGA_TOP_FIRST)}) {
        SCOPED_TRACE(flags ? "top first" : "bottom first");
        tga_bytes::dirty_heap(size_t(c.w) * size_t(c.h) * 4);
        tga_bytes::Read r = tga_bytes::read_memory(c.file, TGA_RGBA32, flags);
        EXPECT_EQ(r.error, c.error) << tga_error_message(r.error);
        if (c.error != TGA_ERR_NONE) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.width, -1);  // out-parameters untouched
            EXPECT_EQ(r.height, -1);
            continue;
        }
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.width, c.w);
        EXPECT_EQ(r.height, c.h);
        if (c.rgba.empty()) continue;
        Bytes expected = c.rgba;
        if (flags == TGA_TOP_FIRST) {
            size_t row = size_t(c.w) * 4;
            for (int y = 0; y < c.h; ++y)
                std::copy(c.rgba.begin() + long(size_t(c.h - 1 - y) * row),
                          c.rgba.begin() + long(size_t(c.h - y) * row), expected.begin() + long(size_t(y) * row));
        }
        EXPECT_EQ(r.pixels, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, ReaderRegression, ::testing::ValuesIn(read_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Every prefix of a file reads like the whole file with the missing pixels
// black (or fails in the header or colour map), never with leftover memory.
TEST(ReaderRegression, EveryTruncationOfEveryKindIsCompletedWithBlack) {
    struct Kind {
        const char *name;
        Bytes file;
    };
    TgaHeader rgb = true_header(2, 3, 2);
    TgaHeader rle = true_header(10, 3, 2, 0x10);
    TgaHeader grey = true_header(3, 3, 2);
    grey.depth = 8;
    const Kind kinds[] = {
        {"rgb", cat(tga_file(rgb), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18})},
        {"rle", cat(tga_file(rle), {0x81, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9, 0x80, 10, 11, 12})},
        {"cmap", cat(cat(tga_file(cmap_header(9, 0, 2, 6)), kMap2), {0x82, 1, 0x02, 0, 1, 0})},
        {"grey", cat(tga_file(grey), {10, 20, 30, 40, 50, 60})},
    };
    for (const Kind &k : kinds) {
        tga_bytes::Read whole = tga_bytes::read_memory(k.file);
        ASSERT_TRUE(whole.ok) << k.name;
        for (size_t n = 0; n < k.file.size(); ++n) {
            SCOPED_TRACE(std::string(k.name) + " cut to " + std::to_string(n));
            Bytes prefix(k.file.begin(), k.file.begin() + long(n));
            tga_bytes::dirty_heap(whole.pixels.size());
            tga_bytes::Read r = tga_bytes::read_memory(prefix);
            if (!r.ok) {
                EXPECT_TRUE(r.error == TGA_ERR_HEADER || r.error == TGA_ERR_COLORMAP_READ) << r.error;
                continue;
            }
            ASSERT_EQ(r.pixels.size(), whole.pixels.size());
            // each pixel is either what the whole file gives or the value-0 pixel
            Bytes zero = k.name == std::string("cmap") ? E0 : BLACK;
            for (size_t i = 0; i < r.pixels.size(); i += 4) {
                Bytes px(r.pixels.begin() + long(i), r.pixels.begin() + long(i) + 4);
                Bytes full(whole.pixels.begin() + long(i), whole.pixels.begin() + long(i) + 4);
                EXPECT_TRUE(px == full || px == zero) << "pixel " << i / 4;
            }
        }
    }
}

// Sizes whose byte count is huge, or wraps in 32 bits (32768 x 32768 x 4 is
// 2^32), fail without allocating a short buffer and writing past it: over a
// few bytes of data for what the data lacks (TGA_ERR_EOF), and with data
// enough (run-length grey, 128 pixels in every 2 bytes) with
// TGA_ERR_NO_MEMORY under the limit.
TEST(ReaderRegression, HugeHeaderSizesFailWithoutMemory) {
    struct Size {
        uint16_t w, h;
        uint8_t type;
    };
    const Size sizes[] = {{65535, 65535, 2}, {65535, 65535, 10}, {32768, 32768, 2}, {32768, 32768, 10},
                          {16384, 16384, 2}, {65535, 8193, 1}};
    alloc_set_limit(size_t(64) << 20);
    for (Size s : sizes) {
        for (unsigned format : {unsigned(TGA_RGBA32), unsigned(TGA_RGB24)}) {
            TgaHeader h = true_header(s.type, s.w, s.h);
            if (s.type == 1) h = cmap_header(1, 0, 2, s.w);
            h.height = s.h;
            h.depth = 32;
            h.descriptor = 8;
            if (s.type == 1) h.depth = 8;
            Bytes file = cat(tga_file(h), s.type == 1 ? kMap2 : Bytes{0xFF, 1, 2, 3, 4});
            tga_bytes::Read r = tga_bytes::read_memory(file, format);
            EXPECT_FALSE(r.ok) << s.w << "x" << s.h;
            EXPECT_EQ(r.error, TGA_ERR_EOF) << s.w << "x" << s.h << " type " << int(s.type);
        }
    }
    for (uint16_t side : {uint16_t(32768)}) {
        TgaHeader h = true_header(11, side, side);
        h.depth = 8;
        h.descriptor = 0;
        Bytes data;
        for (uint64_t pixels = 0; pixels + 128 <= uint64_t(side) * side; pixels += 128) {
            data.push_back(0xFF);
            data.push_back(uint8_t(pixels));
        }
        Bytes file = cat(tga_file(h), data);
        for (unsigned format : {unsigned(TGA_RGBA32), unsigned(TGA_RGB24)}) {
            tga_bytes::Read r = tga_bytes::read_memory(file, format);
            EXPECT_FALSE(r.ok) << side;
            EXPECT_EQ(r.error, TGA_ERR_NO_MEMORY) << side;
        }
    }
    alloc_set_limit(0);
}

// A buffer of sizes whose byte count wraps in 64 bits is refused, not
// allocated short.
TEST(ReaderRegression, NewImageNeverWrapsTheByteCount) {
    struct Size {
        unsigned w, h, format;
    };
    const Size sizes[] = {{0x80000000u, 0x80000000u, TGA_RGBA32}, {0xFFFFFFFFu, 0xFFFFFFFFu, TGA_RGBA32},
                          {0x80000000u, 0x80000000u, TGA_RGB24}, {0xFFFFFFFFu, 2, TGA_RGBA32}};
    alloc_set_limit(size_t(64) << 20);
    for (Size s : sizes) {
        tga_last_error = TGA_ERR_NONE;
        unsigned char *p = tga_new_image(s.w, s.h, s.format);
        EXPECT_EQ(p, nullptr) << s.w << "x" << s.h;
        EXPECT_EQ(tga_last_error, TGA_ERR_NO_MEMORY);
        buffer_free(p);
    }
    alloc_set_limit(0);
    EXPECT_EQ(alloc_pixels(0x80000000u, 0x80000000u), nullptr);
    EXPECT_EQ(alloc_pixels(uint64_t(1) << 62, 4), nullptr);
}

TEST(ReaderRegression, NullMemoryOfSizeZeroIsAShortHeader) {
    int w = -1, h = -1;
    tga_last_error = TGA_ERR_NONE;
    EXPECT_EQ(tga_read_memory(nullptr, 0, &w, &h, TGA_RGBA32, 0), nullptr);
    EXPECT_EQ(tga_last_error, TGA_ERR_HEADER);
    EXPECT_EQ(w, -1);
}

TEST(ReaderRegression, BadFormatIsRefusedBeforeTheBytesAreLookedAt) {
    for (unsigned format : {0u, 2u, 5u, 0xFFFFFFFFu}) {
        tga_bytes::Read r = tga_bytes::read_memory(tga_file(true_header(2, 1, 1)), format);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, TGA_ERR_FORMAT_ARG);
    }
}

}  // namespace
