// Files whose TGA 2.0 attributes type says the colours are stored
// premultiplied (4): taken as stored when no colour is above its alpha;
// else the claim is false and the file reads as straight alpha (type 3),
// with TGA_WARN_NOT_PREMULTIPLIED and the count. Every entry point, vector
// level, thread count and both formats alike; no colour above its alpha
// ever comes out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <random>

#include "tga/tga_hidden.h"
#include "tga/tga_meta.h"
#include "tga_test_util.h"

namespace {

// Stored pixels, as the file holds them, and their stored alpha rule.
struct ClaimCase {
    const char *name;
    uint8_t image_type;  // 2, 10, or 1 (colour map of 32-bit entries)
    uint8_t depth;       // 32 or 16
    uint8_t descriptor;  // alpha bits
    // the pixels' colours and alpha as stored (red, green, blue, alpha;
    // for 16 bits 5-bit fields and alpha 0 or 255 from the top bit)
    std::vector<std::array<uint8_t, 4>> pixels;
    uint64_t above;  // pixels with a colour above their alpha (0: the claim holds)
};

const ClaimCase kCases[] = {
    {"valid", 2, 32, 8, {{10, 20, 30, 40}, {0, 0, 0, 0}, {255, 255, 255, 255}, {128, 1, 0, 128}}, 0},
    {"valid_rle", 10, 32, 8, {{10, 20, 30, 40}, {10, 20, 30, 40}, {10, 20, 30, 40}, {7, 7, 7, 9}}, 0},
    {"valid_mapped", 1, 32, 8, {{10, 20, 30, 40}, {0, 0, 0, 0}, {200, 100, 50, 200}, {1, 2, 3, 4}}, 0},
    {"a_few_above", 2, 32, 8, {{10, 20, 30, 40}, {100, 150, 200, 50}, {30, 20, 10, 255}, {60, 2, 2, 50}}, 2},
    {"a_few_above_rle", 10, 32, 8, {{100, 150, 200, 50}, {100, 150, 200, 50}, {100, 150, 200, 50}, {1, 1, 1, 1}}, 3},
    {"all_above", 2, 32, 8, {{41, 0, 0, 40}, {0, 51, 0, 50}, {0, 0, 200, 100}, {255, 255, 255, 254}}, 4},
    {"all_above_mapped", 1, 32, 8, {{41, 0, 0, 40}, {0, 51, 0, 50}, {0, 0, 200, 100}, {255, 255, 255, 254}}, 4},
    {"alpha_0_with_colour", 2, 32, 8, {{0, 0, 70, 0}, {0, 0, 0, 0}, {5, 5, 5, 5}, {9, 9, 9, 255}}, 1},
    {"alpha_0_with_colour_no_alpha_bits", 2, 32, 0, {{0, 0, 70, 0}, {0, 0, 0, 0}, {5, 5, 5, 5}, {9, 9, 9, 255}}, 1},
    {"alpha_0_with_colour_16", 2, 16, 1, {{31, 0, 0, 0}, {0, 0, 0, 0}, {31, 31, 31, 255}, {1, 2, 3, 255}}, 1},
    {"valid_16", 2, 16, 1, {{0, 0, 0, 0}, {0, 0, 0, 0}, {31, 31, 31, 255}, {1, 2, 3, 255}}, 0},
};

void PrintTo(const ClaimCase &c, std::ostream *os) { *os << c.name; }

uint32_t stored_16(const std::array<uint8_t, 4> &p) {
    return uint32_t(p[0]) << 10 | uint32_t(p[1]) << 5 | p[2] | (p[3] ? 0x8000u : 0u);
}

// The file of a case: 4 x 1 pixels, attributes type 4.
Bytes claim_file(const ClaimCase &c) {
    TgaHeader hd;
    hd.image_type = c.image_type;
    hd.width = uint16_t(c.pixels.size());
    hd.height = 1;
    hd.depth = c.image_type == 1 ? 8 : c.depth;
    hd.descriptor = c.descriptor;
    Bytes map, data;
    if (c.image_type == 1) {
        hd.map_type = 1;
        hd.map_length = uint16_t(c.pixels.size());
        hd.entry_size = 32;
        for (size_t i = 0; i < c.pixels.size(); ++i) {
            const auto &p = c.pixels[i];
            map.insert(map.end(), {p[2], p[1], p[0], p[3]});
            data.push_back(uint8_t(i));
        }
    } else {
        for (const auto &p : c.pixels) {
            // run-length: one raw packet of every pixel
            if (c.image_type == 10 && data.empty()) data.push_back(uint8_t(c.pixels.size() - 1));
            if (c.depth == 16) {
                push16(data, stored_16(p));
            } else {
                data.insert(data.end(), {p[2], p[1], p[0], p[3]});
            }
        }
    }
    TgaExtensionFields ext;
    ext.attributes_type = TGA_ATTR_PREMULTIPLIED;
    return with_tga2_footer(tga_file(hd, map, data), &ext);
}

// What the reader gives: the stored colours as they stand when the claim
// holds, else the straight reading (each colour premultiplied by its alpha).
Bytes expected_pixels(const ClaimCase &c) {
    Bytes out;
    for (const auto &p : c.pixels) {
        uint8_t px[4] = {p[0], p[1], p[2], p[3]};
        if (c.depth == 16 && c.image_type != 1)
            for (int k = 0; k < 3; ++k) px[k] = ref::widen5(p[size_t(k)]);
        if (c.depth == 32 && c.descriptor == 0 && c.image_type != 1) px[3] = p[3];  // the fourth byte is alpha
        if (c.above != 0)
            for (int k = 0; k < 3; ++k) px[k] = ref::premultiply(px[k], px[3]);
        out.insert(out.end(), px, px + 4);
    }
    return out;
}

class TgaClaim : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(TgaClaim, EveryEntryPointLevelAndThreadCountReadsItAlike) {
    const ClaimCase &c = GetParam();
    const Bytes file = claim_file(c);
    const Bytes expect = expected_pixels(c);
    for (size_t i = 0; i < expect.size(); i += 4)
        ASSERT_TRUE(expect[i] <= expect[i + 3] && expect[i + 1] <= expect[i + 3] && expect[i + 2] <= expect[i + 3]);
    TempDir dir;
    const std::string path = dir.file("claim.tga");
    ASSERT_TRUE(write_bytes(path, file));
    for (int level : vector_levels()) {
        for (unsigned threads : {1u, 0u}) {
            tga_detail::CodecOptions options;
            options.vector_level = level;
            options.threads = threads;
            options.read_thread_bytes = 1;  // a second thread for any image
            const tga_detail::UseCodecOptions use(options);
            for (unsigned format : {unsigned(TGA_RGBA32), unsigned(TGA_RGB24)}) {
                for (int entry = 0; entry < 3; ++entry) {
                    SCOPED_TRACE(testing::Message() << level_name(level) << " threads " << threads << " format "
                                                    << format << " entry " << entry);
                    int w = 0, h = 0;
                    unsigned char *img = nullptr;
                    if (entry == 0) img = tga_read_memory(file.data(), file.size(), &w, &h, format, 0);
                    if (entry == 1) img = tga_read_image_ex(path.c_str(), &w, &h, format, 0);
                    if (entry == 2) {
                        std::FILE *f = std::fopen(path.c_str(), "rb");
                        ASSERT_NE(f, nullptr);
                        img = tga_read_stream(f, &w, &h, format, 0);
                        std::fclose(f);
                    }
                    ASSERT_NE(img, nullptr) << tga_error_message(tga_error_code());
                    Bytes got(img, img + size_t(w) * h * format);
                    buffer_free(img);
                    Bytes want;
                    for (size_t i = 0; i < expect.size(); i += 4)
                        want.insert(want.end(), expect.begin() + long(i), expect.begin() + long(i + format));
                    EXPECT_EQ(got, want);
                    TgaPremultipliedClaim found{};
                    const bool warned = tga_premultiplied_claim(&found) != 0;
                    EXPECT_EQ(warned, c.above != 0);
                    EXPECT_EQ(tga_warning_code(), c.above != 0 ? TGA_WARN_NOT_PREMULTIPLIED : TGA_WARN_NONE);
                    if (warned) {
                        EXPECT_EQ(found.above, c.above);
                        EXPECT_EQ(found.pixels, c.pixels.size());
                    }
                }
            }
        }
    }
}

// A pipe does not show the footer: the file reads by its header, as straight
// alpha, which is what a false claim reads as from a file too.
TEST_P(TgaClaim, APipeReadsByTheHeader) {
    const ClaimCase &c = GetParam();
    // (the header alone reads no alpha from 16 bits or under 0 alpha bits)
    if (c.above == 0 || c.descriptor == 0 || c.depth != 32) return;
    const Bytes file = claim_file(c);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], file.data(), file.size()), ssize_t(file.size()));
    close(fds[1]);
    std::FILE *f = fdopen(fds[0], "rb");
    int w = 0, h = 0;
    unsigned char *img = tga_read_stream(f, &w, &h, TGA_RGBA32, 0);
    std::fclose(f);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(Bytes(img, img + size_t(w) * h * 4), expected_pixels(c));
    buffer_free(img);
    EXPECT_EQ(tga_premultiplied_claim(nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Reader, TgaClaim, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The count against its plain form at every level, on bytes of every kind
// and every length up to a few vectors.
TEST(TgaClaimCount, EveryLevelCountsAsThePlainLoop) {
    std::mt19937 gen(40);
    for (size_t n = 0; n < 70; ++n) {
        for (int round = 0; round < 20; ++round) {
            Bytes px(n * 4);
            for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(gen() % 4 == 0 ? 255 : gen() % 3 == 0 ? 0 : gen());
            uint64_t plain = 0;
            for (size_t i = 0; i < n; ++i)
                plain += px[4 * i] > px[4 * i + 3] || px[4 * i + 1] > px[4 * i + 3] || px[4 * i + 2] > px[4 * i + 3];
            for (int level : vector_levels()) {
                UseVectorLevel use(level);
                ASSERT_EQ(tga_detail::colours_above_alpha(px.data(), n), plain) << level_name(level) << " n " << n;
            }
        }
    }
}

// A false claim that also ends early warns of the end, and still tells of
// the claim; the next read clears it.
TEST(TgaClaimCount, AFileThatEndsEarlyStillTellsOfTheClaim) {
    TgaHeader hd;
    hd.width = 400;  // more than the stored pixels and the TGA 2.0 parts hold
    hd.depth = 32;
    hd.descriptor = 8;
    TgaExtensionFields ext;
    ext.attributes_type = TGA_ATTR_PREMULTIPLIED;
    const Bytes file = with_tga2_footer(tga_file(hd, {}, Bytes{0, 0, 70, 0, 1, 1, 1, 1}), &ext);
    int w = 0, h = 0;
    unsigned char *img = tga_read_memory(file.data(), file.size(), &w, &h, TGA_RGBA32, 0);
    ASSERT_NE(img, nullptr);
    for (size_t i = 0; i < size_t(w) * h * 4; i += 4)
        ASSERT_TRUE(img[i] <= img[i + 3] && img[i + 1] <= img[i + 3] && img[i + 2] <= img[i + 3]) << i / 4;
    buffer_free(img);
    EXPECT_EQ(tga_warning_code(), TGA_WARN_TRUNCATED);
    TgaPremultipliedClaim found{};
    ASSERT_EQ(tga_premultiplied_claim(&found), 1);
    EXPECT_GE(found.above, 1u);
    EXPECT_EQ(found.pixels, 400u);
    img = tga_read_memory(file.data(), 18 + 8, &w, &h, TGA_RGBA32, 0);
    buffer_free(img);
    EXPECT_EQ(tga_premultiplied_claim(nullptr), 0);
}

}  // namespace
