// The codec's pixel loops under every vector level against the rules they
// implement: every (value, alpha) pair through the premultiplication and its
// inverse, every length up to a few vectors (the tails), in place where the
// reader works in place, and the run-length helpers on rows full of runs.
#include <gtest/gtest.h>

#include <random>

#include "tga_test_util.h"

using namespace tga_detail;

namespace {

// Every (value, alpha) pair, the value in each colour byte: stored pixels
// blue c, green 255 - c, red (c * 7) % 256, alpha a.
Bytes every_pair() {
    Bytes b;
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned c = 0; c < 256; ++c) b.insert(b.end(), {uint8_t(c), uint8_t(255 - c), uint8_t(c * 7), uint8_t(a)});
    return b;
}

Bytes random_bytes(std::mt19937 &gen, size_t n) {
    Bytes b(n);
    for (auto &v : b) v = uint8_t(gen());
    return b;
}

// Lengths: every one up to 70 (all tails of every vector width), then a few
// long ones.
std::vector<size_t> lengths() {
    std::vector<size_t> n;
    for (size_t k = 0; k <= 70; ++k) n.push_back(k);
    for (size_t k : {127, 128, 129, 1000, 4097}) n.push_back(k);
    return n;
}

}  // namespace

TEST(TgaKernels, PremultiplyEveryPairOnEveryLevel) {
    const Bytes src = every_pair();
    for (int level : vector_levels()) {
        UseVectorLevel use(level);
        Bytes out(src.size()), in_place = src;
        bgra_to_rgba(src.data(), out.data(), 65536);
        bgra_to_rgba(in_place.data(), in_place.data(), 65536);
        ASSERT_TRUE(out == in_place) << level_name(level);
        for (size_t i = 0; i < 65536; ++i) {
            const uint8_t *s = &src[i * 4], *d = &out[i * 4];
            const unsigned a = s[3];
            ASSERT_EQ(d[0], ref::premultiply(s[2], a)) << level_name(level) << " " << i;
            ASSERT_EQ(d[1], ref::premultiply(s[1], a)) << level_name(level) << " " << i;
            ASSERT_EQ(d[2], ref::premultiply(s[0], a)) << level_name(level) << " " << i;
            ASSERT_EQ(d[3], a);
        }
    }
}

TEST(TgaKernels, UnpremultiplyEveryPairOnEveryLevel) {
    Bytes src = every_pair();
    // in buffer order: red, green, blue, alpha
    for (size_t i = 0; i < src.size(); i += 4) std::swap(src[i], src[i + 2]);
    for (int level : vector_levels()) {
        UseVectorLevel use(level);
        Bytes out(src.size());
        rgba_to_file(src.data(), out.data(), 65536);
        for (size_t i = 0; i < 65536; ++i) {
            const uint8_t *s = &src[i * 4], *d = &out[i * 4];
            const unsigned a = s[3];
            ASSERT_EQ(d[0], ref::unpremultiply(s[2], a)) << level_name(level) << " " << i;
            ASSERT_EQ(d[1], ref::unpremultiply(s[1], a)) << level_name(level) << " " << i;
            ASSERT_EQ(d[2], ref::unpremultiply(s[0], a)) << level_name(level) << " " << i;
            ASSERT_EQ(d[3], uint8_t(float(a) / 255.0f * 255.0f));
        }
    }
}

// Every conversion of every length, from a separate buffer and in place as
// the reader uses it, against the plain loops; opaque stretches and pixels
// that need the table mixed in.
TEST(TgaKernels, ConversionsOfEveryLengthMatchThePlainLoops) {
    std::mt19937 gen(17);
    uint32_t lut[256];
    for (auto &v : lut) v = uint32_t(gen());
    for (size_t n : lengths()) {
        Bytes s4 = random_bytes(gen, n * 4 + 16), s3 = random_bytes(gen, n * 3 + 16), s1 = random_bytes(gen, n + 16);
        for (size_t i = 0; i < n; ++i)
            if (gen() % 3 != 0) s4[i * 4 + 3] = 255;  // mostly opaque, as photos are
        struct Run {
            const char *name;
            Bytes out, in_place;
        };
        std::vector<Run> plain;
        for (int level : vector_levels()) {
            UseVectorLevel use(level);
            std::vector<Run> runs;
            // in place: the stored pixels at the end of the row's 4 * n bytes
            auto run = [&](const char *name, auto convert, const Bytes &src, unsigned bpp) {
                Run r{name, Bytes(n * 4), Bytes(n * 4)};
                convert(src.data(), r.out.data());
                const size_t offset = n * (4 - bpp);
                if (n > 0) std::memcpy(r.in_place.data() + offset, src.data(), n * bpp);
                convert(r.in_place.data() + offset, r.in_place.data());
                runs.push_back(r);
            };
            run("bgra", [&](const uint8_t *s, uint8_t *d) { bgra_to_rgba(s, d, n); }, s4, 4);
            run("bgrx", [&](const uint8_t *s, uint8_t *d) { bgrx_to_rgba(s, d, n); }, s4, 4);
            run("bgr", [&](const uint8_t *s, uint8_t *d) { bgr_to_rgba(s, d, n); }, s3, 3);
            run("index", [&](const uint8_t *s, uint8_t *d) { index_to_rgba(s, d, n, lut); }, s1, 1);
            run("grey", [&](const uint8_t *s, uint8_t *d) { grey_to_rgba(s, d, n); }, s1, 1);
            for (const Run &r : runs) ASSERT_TRUE(r.out == r.in_place) << r.name << " " << n << " " << level_name(level);
            if (level == VEC_PLAIN) {
                plain = runs;
                // the plain loops against the rules
                for (size_t i = 0; i < n; ++i) {
                    const uint8_t *p = &s4[i * 4];
                    ASSERT_EQ(plain[0].out[i * 4], ref::premultiply(p[2], p[3]));
                    ASSERT_EQ(plain[1].out[i * 4 + 3], 255);
                    ASSERT_EQ(plain[2].out[i * 4], s3[i * 3 + 2]);
                    uint32_t v;
                    std::memcpy(&v, &plain[3].out[i * 4], 4);
                    ASSERT_EQ(v, lut[s1[i]]);
                    ASSERT_EQ(plain[4].out[i * 4 + 1], s1[i]);
                }
            }
            for (size_t k = 0; k < runs.size(); ++k)
                ASSERT_TRUE(runs[k].out == plain[k].out) << runs[k].name << " " << n << " " << level_name(level);
        }
    }
}

TEST(TgaKernels, FileFormsOfEveryLengthMatchThePlainLoops) {
    std::mt19937 gen(23);
    for (size_t n : lengths()) {
        Bytes s4 = random_bytes(gen, n * 4), s3 = random_bytes(gen, n * 3);
        for (size_t i = 0; i < n; ++i)
            if (gen() % 3 != 0) s4[i * 4 + 3] = 255;
        Bytes plain4, plain3;
        for (int level : vector_levels()) {
            UseVectorLevel use(level);
            Bytes d4(n * 4), d3(n * 3);
            rgba_to_file(s4.data(), d4.data(), n);
            rgb_to_file(s3.data(), d3.data(), n);
            if (level == VEC_PLAIN) {
                plain4 = d4, plain3 = d3;
                for (size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(d3[i * 3], s3[i * 3 + 2]);
                    ASSERT_EQ(d4[i * 4], ref::unpremultiply(s4[i * 4 + 2], s4[i * 4 + 3]));
                }
            }
            ASSERT_TRUE(d4 == plain4) << n << " " << level_name(level);
            ASSERT_TRUE(d3 == plain3) << n << " " << level_name(level);
        }
    }
}

TEST(TgaKernels, EqualNeighboursOfRowsFullOfRuns) {
    std::mt19937 gen(29);
    for (unsigned bpp : {3u, 4u}) {
        for (size_t n : lengths()) {
            // runs of 1 to 9 pixels of few values, some differing in one byte only
            Bytes row;
            while (row.size() < n * bpp) {
                Bytes px(bpp);
                for (auto &b : px) b = uint8_t(gen() % 2);
                for (unsigned k = 1 + gen() % 9; k > 0; --k) row.insert(row.end(), px.begin(), px.end());
            }
            row.resize(n * bpp);
            std::vector<uint64_t> expect((n + 63) / 64);
            for (size_t j = 1; j < n; ++j)
                if (std::memcmp(&row[j * bpp], &row[(j - 1) * bpp], bpp) == 0) expect[j / 64] |= uint64_t(1) << (j % 64);
            for (int level : vector_levels()) {
                UseVectorLevel use(level);
                std::vector<uint64_t> bits((n + 63) / 64, ~uint64_t(0));
                equal_pixels(row.data(), n, bpp, bits.data());
                ASSERT_TRUE(bits == expect) << bpp << " " << n << " " << level_name(level);
            }
        }
    }
}

// Packet streams of every length and kind, opaque and not: the pixels
// placed, the bytes read and where the helper stops agree on every level,
// and the pixels are the packets' pixels.
TEST(TgaKernels, RunLengthPacketsMatchThePlainLoop) {
    std::mt19937 gen(31);
    for (int trial = 0; trial < 200; ++trial) {
        const bool opaque_kind = trial % 2 == 0;
        Bytes stream, pixels;  // pixels: the stored pixels the packets stand for
        while (stream.size() < 3000) {
            const unsigned n = gen() % 4 == 0 ? 1 + gen() % 128 : 1 + gen() % 40;
            const bool run = gen() % 2 == 0;
            stream.push_back(uint8_t((run ? 0x80 : 0) | (n - 1)));
            for (unsigned k = 0; k < (run ? 1 : n); ++k) {
                Bytes px = random_bytes(gen, 4);
                if (trial % 4 < 2 && gen() % 8 != 0) px[3] = 255;
                stream.insert(stream.end(), px.begin(), px.end());
                for (unsigned r = 0; r < (run ? n : 1); ++r) pixels.insert(pixels.end(), px.begin(), px.end());
            }
        }
        const size_t room = 50 + gen() % 700;
        Bytes expect_row;
        size_t expect_placed = 0, expect_read = 0;
        for (int level : vector_levels()) {
            UseVectorLevel use(level);
            Bytes row(room * 4, 0xAB);
            const uint8_t *s = stream.data();
            const size_t placed = rle_packets_4(&s, stream.data() + stream.size(), row.data(), room, opaque_kind);
            const size_t read = size_t(s - stream.data());
            ASSERT_LE(placed, room);
            row.resize(placed * 4);  // past the pixels placed anything may be written
            if (level == VEC_PLAIN) {
                expect_row = row, expect_placed = placed, expect_read = read;
                Bytes converted(placed * 4);
                opaque_kind ? bgrx_to_rgba(pixels.data(), converted.data(), placed)
                            : bgra_to_rgba(pixels.data(), converted.data(), placed);
                ASSERT_TRUE(row == converted) << trial;
            }
            ASSERT_EQ(placed, expect_placed) << trial << " " << level_name(level);
            ASSERT_EQ(read, expect_read) << trial << " " << level_name(level);
            ASSERT_TRUE(row == expect_row) << trial << " " << level_name(level);
        }
    }
}
