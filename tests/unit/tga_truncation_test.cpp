// The reader's warning word: a file whose pixel data ends before the image is
// complete still reads (the missing pixels are the value-0 pixel) and says so
// through tga_last_warning; a complete file, and any failure, does not. Every
// image type, compressed and not, through memory and through a file.
#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "base/alloc.h"
#include "tga_test_util.h"

namespace {

struct KindCase {
    const char *name;
    uint8_t image_type;
    uint8_t depth;
    uint8_t descriptor;
    uint8_t entry_size;  // 0: no colour map
};
// the name, not the bytes (a pointer among them): the test's name stays the
// same from one build to the next
void PrintTo(const KindCase &c, std::ostream *os) { *os << c.name; }

const KindCase kKinds[] = {
    {"mapped_24", 1, 8, 0, 24},        {"mapped_15", 1, 8, 0, 15},
    {"mapped_16_index", 1, 16, 0, 32}, {"true_15", 2, 15, 0, 0},
    {"true_16", 2, 16, 1, 0},          {"true_24", 2, 24, 0, 0},
    {"true_24_top_right", 2, 24, 0x30, 0}, {"true_32_alpha", 2, 32, 8, 0},
    {"true_32_opaque", 2, 32, 0, 0},   {"grey_8", 3, 8, 0, 0},
    {"grey_16", 3, 16, 0, 0},          {"rle_mapped_32", 9, 8, 0, 32},
    {"rle_mapped_16", 9, 8, 0, 16},    {"rle_true_15", 10, 15, 0, 0},
    {"rle_true_24", 10, 24, 0, 0},     {"rle_true_32", 10, 32, 8, 0},
    {"rle_true_24_top", 10, 24, 0x20, 0}, {"rle_grey_8", 11, 8, 0, 0},
};

constexpr uint16_t kW = 5, kH = 3, kMapLength = 6;

// Whether the header's rule leaves a channel of the kind unread that may warn
// (the fourth byte of 32 bits under 0 alpha bits, the top bit of 16 bits
// under 1): its random bytes vary, so the complete file warns so.
bool hides_a_channel(const KindCase &k) {
    const unsigned alpha_bits = k.descriptor & 0x0Fu;
    const unsigned bits = k.entry_size != 0 ? k.entry_size : k.image_type % 8 == 3 ? 0 : k.depth;
    return (bits == 32 && alpha_bits == 0) || (bits == 16 && alpha_bits == 1);
}

struct Built {
    Bytes file;
    size_t pixels_at = 0;          // first byte of the pixel data
    std::vector<size_t> boundaries;  // ends of pixels (plain) or packets (RLE)
};

Built build(const KindCase &k, uint32_t seed) {
    std::mt19937 gen(seed);
    auto byte = [&] { return uint8_t(gen()); };
    TgaHeader h;
    h.image_type = k.image_type;
    h.width = kW;
    h.height = kH;
    h.depth = k.depth;
    h.descriptor = k.descriptor;
    Bytes map;
    if (k.entry_size) {
        h.map_type = 1;
        h.map_length = kMapLength;
        h.entry_size = k.entry_size;
        for (size_t i = 0; i < size_t(kMapLength) * ((k.entry_size + 7) / 8); ++i) map.push_back(byte());
    }
    const unsigned bpp = (k.depth + 7) / 8;
    auto pixel = [&](Bytes &out) {
        if (k.entry_size) {
            out.push_back(uint8_t(1 + gen() % (kMapLength - 1)));  // never entry 0
            for (unsigned b = 1; b < bpp; ++b) out.push_back(0);
        } else {
            for (unsigned b = 0; b < bpp; ++b) out.push_back(uint8_t(byte() | 1));  // never value 0
        }
    };
    Built built;
    built.pixels_at = 18 + map.size();
    Bytes data;
    if (k.image_type < 9) {
        for (int i = 0; i < kW * kH; ++i) {
            pixel(data);
            built.boundaries.push_back(built.pixels_at + data.size());
        }
    } else {
        // a run of 4, raw 3, a run of 1, raw 7: 15 pixels across row ends
        const struct { bool run; int n; } packets[] = {{true, 4}, {false, 3}, {true, 1}, {false, 7}};
        for (auto p : packets) {
            data.push_back(uint8_t((p.run ? 0x80 : 0) | (p.n - 1)));
            for (int i = 0; i < (p.run ? 1 : p.n); ++i) pixel(data);
            built.boundaries.push_back(built.pixels_at + data.size());
        }
    }
    built.file = tga_file(h, map, data);
    return built;
}

struct Outcome {
    bool ok = false;
    int warning = -1;
    Bytes pixels;
};

Outcome read_with(const Bytes &file, bool through_file, unsigned format) {
    Outcome o;
    tga_last_warning = -1;  // every read sets it
    int w = 0, h = 0;
    unsigned char *p = nullptr;
    TempDir dir;
    if (through_file) {
        const std::string path = dir.file("in.tga");
        EXPECT_TRUE(write_bytes(path, file));
        p = tga_read_image(path.c_str(), &w, &h, format);
    } else {
        p = tga_read_memory(file.data(), file.size(), &w, &h, format, 0);
    }
    o.warning = tga_warning_code();
    if (p) {
        o.ok = true;
        o.pixels.assign(p, p + size_t(w) * h * format);
        buffer_free(p);
    }
    return o;
}

class Truncation : public ::testing::TestWithParam<KindCase> {};

TEST_P(Truncation, EveryCutWarnsAndFillsWithTheValueZeroPixel) {
    const KindCase &k = GetParam();
    const Built built = build(k, 1234u + k.image_type * 7u + k.depth);
    for (bool through_file : {false, true}) {
        for (unsigned format : {unsigned(TGA_RGBA32), unsigned(TGA_RGB24)}) {
            SCOPED_TRACE(std::string(k.name) + (through_file ? " file" : " memory") + " format " +
                         std::to_string(format));
            Outcome whole = read_with(built.file, through_file, format);
            ASSERT_TRUE(whole.ok);
            EXPECT_EQ(whole.warning, hides_a_channel(k) ? TGA_WARN_HIDDEN_ALPHA : TGA_WARN_NONE);
            for (size_t cut = built.pixels_at; cut < built.file.size(); ++cut) {
                Bytes part(built.file.begin(), built.file.begin() + long(cut));
                Outcome o = read_with(part, through_file, format);
                ASSERT_TRUE(o.ok) << "cut at " << cut;
                EXPECT_EQ(o.warning, TGA_WARN_TRUNCATED) << "cut at " << cut;
                bool boundary = cut == built.pixels_at;
                for (size_t b : built.boundaries) boundary = boundary || b == cut;
                if (!boundary) continue;
                // cut between pixels or packets: the same image as zero bytes
                // in place of the missing data (a zero RLE header is a raw
                // packet of one value-0 pixel), which is complete and quiet
                Bytes padded = part;
                padded.resize(built.file.size() + size_t(kW) * kH * 5, 0);
                Outcome same = read_with(padded, through_file, format);
                ASSERT_TRUE(same.ok);
                // (the zeros may leave the hidden channel varying or not)
                if (hides_a_channel(k))
                    EXPECT_NE(same.warning, TGA_WARN_TRUNCATED) << "cut at " << cut;
                else
                    EXPECT_EQ(same.warning, TGA_WARN_NONE) << "cut at " << cut;
                EXPECT_EQ(o.pixels, same.pixels) << "cut at " << cut;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, Truncation, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase> &i) { return i.param.name; });

TEST(TruncationWarning, QuietForCompleteFilesAndFailuresAndKeptForNothingElse) {
    // an RLE packet covering more pixels than remain is complete, not short
    TgaHeader h;
    h.image_type = 10;
    h.width = 2;
    h.height = 1;
    Bytes overlong = tga_file(h, {}, Bytes{0x83, 1, 2, 3});
    EXPECT_EQ(read_with(overlong, false, TGA_RGBA32).warning, TGA_WARN_NONE);
    // trailing bytes after the pixels are no warning either
    h.image_type = 2;
    Bytes trailing = tga_file(h, {}, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(read_with(trailing, true, TGA_RGBA32).warning, TGA_WARN_NONE);
    // a short read followed by a failing one: the failure clears the word
    Bytes short_file = tga_file(h, {}, Bytes{1, 2});
    EXPECT_EQ(read_with(short_file, false, TGA_RGBA32).warning, TGA_WARN_TRUNCATED);
    Bytes no_header(10, 0);
    Outcome failed = read_with(no_header, false, TGA_RGBA32);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.warning, TGA_WARN_NONE);
    EXPECT_EQ(read_with(short_file, true, TGA_RGBA32).warning, TGA_WARN_TRUNCATED);
    int w = 0, hh = 0;
    EXPECT_EQ(tga_read_image("no such file.tga", &w, &hh, TGA_RGBA32), nullptr);
    EXPECT_EQ(tga_warning_code(), TGA_WARN_NONE);
}

TEST(TruncationWarning, Messages) {
    EXPECT_STREQ(tga_warning_message(TGA_WARN_NONE), "no warning");
    EXPECT_STREQ(tga_warning_message(TGA_WARN_TRUNCATED), "the file ends early; the missing pixels were filled");
    EXPECT_STREQ(tga_warning_message(TGA_WARN_HIDDEN_ALPHA),
                 "the header leaves a channel unread that varies; read as opaque");
    EXPECT_STREQ(tga_warning_message(TGA_WARN_NOT_PREMULTIPLIED),
                 "the file says its colours are premultiplied, but some are above their alpha; read as straight alpha");
    EXPECT_STREQ(tga_warning_message(4), "unknown warning");
    EXPECT_STREQ(tga_warning_message(-1), "unknown warning");
}

}  // namespace
