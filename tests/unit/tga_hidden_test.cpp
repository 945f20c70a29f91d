// The channel that a header leaves unread: the fourth byte of 32-bit pixels
// and colour map entries under 0 alpha bits, the top bit of 16-bit ones. The
// default read keeps the header's rule and warns when the channel varies;
// TGA_ALPHA_USE and TGA_ALPHA_AUTO read it as alpha; a TGA 2.0 attributes
// type of 3 or 4 says it is alpha. Every entry point, vector level and
// thread count gives the same pixels and counts.
#include <gtest/gtest.h>

#include <random>

#include "tga/tga_hidden.h"
#include "tga/tga_meta.h"
#include "tga_test_util.h"

using tga_bytes::cat;

namespace {

TgaHeader header(uint8_t type, uint16_t w, uint16_t h, uint8_t depth, uint8_t descriptor = 0) {
    TgaHeader t;
    t.image_type = type;
    t.width = w;
    t.height = h;
    t.depth = depth;
    t.descriptor = descriptor;
    return t;
}

TgaHeader mapped(uint8_t type, uint16_t w, uint16_t length, uint8_t entry_size, uint8_t descriptor = 0) {
    TgaHeader t = header(type, w, 1, 8, descriptor);
    t.map_type = 1;
    t.map_length = length;
    t.entry_size = entry_size;
    return t;
}

// A read's pixels, warning and finding.
struct Outcome {
    Bytes pixels;
    int warning = TGA_WARN_NONE;
    bool found = false;
    TgaHiddenAlpha hidden{};
};

Outcome read_with(const Bytes &file, unsigned flags, unsigned format = TGA_RGBA32) {
    Outcome o;
    int w = 0, h = 0;
    unsigned char *img = tga_read_memory(file.data(), file.size(), &w, &h, format, flags);
    EXPECT_NE(img, nullptr);
    if (!img) return o;
    o.pixels.assign(img, img + size_t(w) * h * format);
    buffer_free(img);
    o.warning = tga_warning_code();
    o.found = tga_hidden_alpha(&o.hidden) != 0;
    return o;
}

Bytes alphas(const Bytes &rgba) {
    Bytes a;
    for (size_t i = 3; i < rgba.size(); i += 4) a.push_back(rgba[i]);
    return a;
}

struct Case {
    const char *name;
    Bytes file;
    bool warns;          // the default read warns, with these counts
    uint64_t below, pixels;
    unsigned bits;
    Bytes use_alpha;     // the alpha of TGA_ALPHA_USE (as ImageMagick reads it)
    Bytes auto_alpha;    // the alpha of TGA_ALPHA_AUTO
};

// 32-bit stored pixels (blue, green, red, fourth byte).
Bytes px32(std::initializer_list<uint8_t> fourth) {
    Bytes b;
    uint8_t c = 10;
    for (uint8_t a : fourth) {
        b.insert(b.end(), {c, uint8_t(c + 1), uint8_t(c + 2), a});
        c = uint8_t(c + 30);
    }
    return b;
}

std::vector<Case> cases() {
    const Bytes opaque4(4, 255);
    return {
        {"plain_32_varies", tga_file(header(2, 4, 1, 32), {}, px32({0, 128, 255, 255})), true, 2, 4, 8,
         Bytes{0, 128, 255, 255}, Bytes{0, 128, 255, 255}},
        {"rle_32_varies",  // a run of 3 at 0, then 128 and 255 raw
         tga_file(header(10, 5, 1, 32), {}, cat(cat({0x82}, px32({0})), cat({0x01}, px32({128, 255})))), true, 4, 5, 8,
         Bytes{0, 0, 0, 128, 255}, Bytes{0, 0, 0, 128, 255}},
        {"map_32_entries_vary", tga_file(mapped(1, 4, 3, 32), px32({0, 255, 77}), Bytes{0, 1, 2, 1}), true, 2, 4, 8,
         Bytes{0, 255, 77, 255}, Bytes{0, 255, 77, 255}},
        {"map_32_rle_entries_vary", tga_file(mapped(9, 4, 2, 32), px32({255, 9}), Bytes{0x82, 1, 0x00, 0}), true, 3,
         4, 8, Bytes{9, 9, 9, 255}, Bytes{9, 9, 9, 255}},
        {"plain_16_bit_varies", tga_file(header(2, 2, 1, 16, 1), {}, Bytes{0xFF, 0x7F, 0xFF, 0xFF}), true, 1, 2, 1,
         Bytes{0, 255}, Bytes{0, 255}},
        {"rle_16_bit_varies", tga_file(header(10, 3, 1, 16, 1), {}, Bytes{0x81, 0x00, 0x80, 0x00, 0x1F, 0x00}), true,
         1, 3, 1, Bytes{255, 255, 0}, Bytes{255, 255, 0}},
        {"map_16_entries_vary", tga_file(mapped(1, 3, 2, 16, 1), Bytes{0xFF, 0x7F, 0xFF, 0xFF}, Bytes{0, 1, 1}), true,
         1, 3, 1, Bytes{0, 255, 255}, Bytes{0, 255, 255}},
        // the same in every pixel: no warning; auto reads it opaque
        {"plain_32_all_0", tga_file(header(2, 4, 1, 32), {}, px32({0, 0, 0, 0})), false, 0, 0, 0, Bytes(4, 0),
         opaque4},
        {"plain_32_all_255", tga_file(header(2, 4, 1, 32), {}, px32({255, 255, 255, 255})), false, 0, 0, 0, opaque4,
         opaque4},
        {"rle_32_all_0", tga_file(header(10, 4, 1, 32), {}, cat(cat({0x81}, px32({0})), cat({0x01}, px32({0, 0})))),
         false, 0, 0, 0, Bytes(4, 0), opaque4},
        {"map_32_entries_all_0", tga_file(mapped(1, 4, 2, 32), px32({0, 0}), Bytes{0, 1, 1, 0}), false, 0, 0, 0,
         Bytes(4, 0), opaque4},
        {"map_32_entries_differ_pixels_use_one", tga_file(mapped(1, 4, 2, 32), px32({0, 7}), Bytes{1, 1, 1, 1}), false,
         0, 0, 0, Bytes(4, 7), opaque4},
        {"plain_16_bit_all_clear", tga_file(header(2, 2, 1, 16, 1), {}, Bytes{0xFF, 0x7F, 0x00, 0x00}), false, 0, 0,
         0, Bytes{0, 0}, Bytes{255, 255}},
        {"map_16_entries_all_set", tga_file(mapped(1, 2, 2, 16, 1), Bytes{0xFF, 0xFF, 0x00, 0x80}, Bytes{0, 1}),
         false, 0, 0, 0, Bytes{255, 255}, Bytes{255, 255}},
        // the header's rule drops the top bit under 0 alpha bits too, but
        // only 1 declared alpha bit warns
        {"plain_16_alpha_bits_0", tga_file(header(2, 2, 1, 16, 0), {}, Bytes{0xFF, 0x7F, 0xFF, 0xFF}), false, 0, 0, 0,
         Bytes{0, 255}, Bytes{0, 255}},
    };
}

}  // namespace

TEST(TgaHidden, DefaultKeepsTheHeaderRuleAndWarnsWhenTheChannelVaries) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const Outcome o = read_with(c.file, 0);
        // the pixels of the header's rule: every alpha 255
        EXPECT_EQ(alphas(o.pixels), Bytes(o.pixels.size() / 4, 255));
        EXPECT_EQ(o.warning, c.warns ? TGA_WARN_HIDDEN_ALPHA : TGA_WARN_NONE);
        EXPECT_EQ(o.found, c.warns);
        if (c.warns) {
            EXPECT_EQ(o.hidden.below, c.below);
            EXPECT_EQ(o.hidden.pixels, c.pixels);
            EXPECT_EQ(o.hidden.bits, c.bits);
        }
        // --alpha header: the same pixels, the same finding
        const Outcome header = read_with(c.file, TGA_ALPHA_HEADER);
        EXPECT_EQ(header.pixels, o.pixels);
        EXPECT_EQ(header.found, c.warns);
    }
}

TEST(TgaHidden, UseAndAutoReadTheChannelAsAlpha) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const Outcome plain = read_with(c.file, 0), use = read_with(c.file, TGA_ALPHA_USE),
                      automatic = read_with(c.file, TGA_ALPHA_AUTO);
        EXPECT_EQ(alphas(use.pixels), c.use_alpha);
        EXPECT_EQ(alphas(automatic.pixels), c.auto_alpha);
        EXPECT_EQ(use.warning, TGA_WARN_NONE);
        EXPECT_FALSE(use.found);
        EXPECT_FALSE(automatic.found);
        // colours: premultiplied by the alpha read, from the header rule's colours
        for (size_t i = 0; i < use.pixels.size(); i += 4)
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(use.pixels[i + k], ref::premultiply(plain.pixels[i + k], use.pixels[i + 3])) << i;
                EXPECT_EQ(automatic.pixels[i + k], ref::premultiply(plain.pixels[i + k], automatic.pixels[i + 3])) << i;
            }
        // as TGA_RGB24: the same colours without alpha
        const Outcome use3 = read_with(c.file, TGA_ALPHA_USE, TGA_RGB24), auto3 = read_with(c.file, TGA_ALPHA_AUTO, TGA_RGB24);
        for (size_t i = 0; i < use.pixels.size() / 4; ++i)
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(use3.pixels[3 * i + k], use.pixels[4 * i + k]);
                EXPECT_EQ(auto3.pixels[3 * i + k], automatic.pixels[4 * i + k]);
            }
    }
}

TEST(TgaHidden, TheWorkedExamplesKeepTheirPixels) {
    // blue 200, green 100, red 50, fourth byte 128 under 0 alpha bits: opaque,
    // and one pixel does not vary
    const Outcome o = read_with(tga_file(header(2, 1, 1, 32), {}, Bytes{200, 100, 50, 128}), 0);
    EXPECT_EQ(o.pixels, (Bytes{50, 100, 200, 255}));
    EXPECT_EQ(o.warning, TGA_WARN_NONE);
    // 0x7FFF with 1 alpha bit: 254, 254, 254, opaque
    EXPECT_EQ(read_with(tga_file(header(2, 1, 1, 16, 1), {}, Bytes{0xFF, 0x7F}), 0).pixels,
              (Bytes{254, 254, 254, 255}));
}

TEST(TgaHidden, AttributesTypeSaysWhatTheFourthByteIs) {
    const Bytes base = tga_file(header(2, 4, 1, 32), {}, px32({0, 128, 255, 255}));
    const Outcome plain = read_with(base, 0), use = read_with(base, TGA_ALPHA_USE);
    // (type 4 says the colours are stored premultiplied, but the first
    // pixel's are above its alpha 0: read as straight alpha, as type 3;
    // tga_claim_test.cpp has the claims that hold)
    const Bytes stored = px32({0, 128, 255, 255});
    const Bytes &straight = use.pixels;
    struct Row {
        unsigned type;
        unsigned flags;
        Bytes expected;
        bool warns;
    };
    const std::vector<Row> rows = {
        {TGA_ATTR_NO_ALPHA, 0, plain.pixels, true},
        {TGA_ATTR_UNDEFINED_IGNORE, 0, plain.pixels, true},
        {TGA_ATTR_UNDEFINED_RETAIN, 0, plain.pixels, true},
        {TGA_ATTR_ALPHA, 0, use.pixels, false},
        {TGA_ATTR_PREMULTIPLIED, 0, straight, false},
        {TGA_ATTR_ALPHA, TGA_ALPHA_HEADER, plain.pixels, true},
        {TGA_ATTR_PREMULTIPLIED, TGA_ALPHA_HEADER, plain.pixels, true},
        {TGA_ATTR_NO_ALPHA, TGA_ALPHA_USE, use.pixels, false},
        {TGA_ATTR_PREMULTIPLIED, TGA_ALPHA_USE, straight, false},
        {TGA_ATTR_PREMULTIPLIED, TGA_ALPHA_AUTO, straight, false},
    };
    TempDir dir;
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << " flags " << row.flags);
        TgaExtensionFields ext;
        ext.attributes_type = row.type;
        const Bytes file = with_tga2_footer(base, &ext);
        const Outcome o = read_with(file, row.flags);
        EXPECT_EQ(o.pixels, row.expected);
        EXPECT_EQ(o.found, row.warns);
        // a file sees its footer as the memory does
        const std::string path = dir / "attributes.tga";
        ASSERT_TRUE(write_bytes(path, file));
        int w = 0, h = 0;
        unsigned char *img = tga_read_image_ex(path.c_str(), &w, &h, TGA_RGBA32, row.flags);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(Bytes(img, img + 16), row.expected);
        buffer_free(img);
    }
    // declared alpha (8 bits) under type 4: the same
    TgaExtensionFields ext;
    ext.attributes_type = TGA_ATTR_PREMULTIPLIED;
    EXPECT_EQ(read_with(with_tga2_footer(tga_file(header(2, 4, 1, 32, 8), {}, stored), &ext), 0).pixels, straight);
    // a missing extension area (a footer without one) leaves the default
    EXPECT_EQ(read_with(with_tga2_footer(base), 0).pixels, plain.pixels);
}

TEST(TgaHidden, StreamsOfNoRegularFileKeepTheDefault) {
    TgaExtensionFields ext;
    ext.attributes_type = TGA_ATTR_ALPHA;
    const Bytes file = with_tga2_footer(tga_file(header(2, 4, 1, 32), {}, px32({0, 128, 255, 255})), &ext);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], file.data(), file.size()), ssize_t(file.size()));
    close(fds[1]);
    std::FILE *f = fdopen(fds[0], "rb");
    int w = 0, h = 0;
    unsigned char *img = tga_read_stream(f, &w, &h, TGA_RGBA32, 0);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(alphas(Bytes(img, img + 16)), Bytes(4, 255));
    EXPECT_EQ(tga_warning_code(), TGA_WARN_HIDDEN_ALPHA);
    buffer_free(img);
    std::fclose(f);
}

TEST(TgaHidden, AFileThatEndsEarlyWarnsSoAndStillTellsOfTheChannel) {
    const Bytes file = tga_file(header(2, 4, 1, 32), {}, px32({0, 128}));
    const Outcome o = read_with(file, 0);
    EXPECT_EQ(o.warning, TGA_WARN_TRUNCATED);
    ASSERT_TRUE(o.found);
    EXPECT_EQ(o.hidden.below, 2u);  // the two stored pixels; the filled ones carry nothing
    EXPECT_EQ(o.hidden.pixels, 4u);
    // the next read clears the finding
    read_with(tga_file(header(2, 1, 1, 24), {}, Bytes{1, 2, 3}), 0);
    EXPECT_EQ(tga_hidden_alpha(nullptr), 0);
}

// Images of every kind with a varying channel, plain and run-length, read
// by one thread and by two (from a file), from memory, a file and a stream:
// every vector level, thread count and entry point gives the same pixels and
// counts.
TEST(TgaHidden, EveryPathThreadCountAndVectorLevelAgrees) {
    std::mt19937 gen(28);
    const uint16_t w = 301, h = 203;
    Bytes plain32, plain16;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const uint32_t r = gen();
        // long stretches of 255 (the vector loops' fast case) and some pixels below
        const uint8_t a = (i / 1000) % 3 == 0 ? uint8_t(r >> 24) : 255;
        plain32.insert(plain32.end(), {uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16), a});
        const uint8_t hi = uint8_t(((r >> 8) & 0x7F) | ((i / 700) % 2 == 0 ? (r >> 31) << 7 : 0x80));
        plain16.insert(plain16.end(), {uint8_t(r), hi});
    }
    // run-length: runs and raw packets in turn, from the same pixels
    // long packets, or (short) packets of 1 to 9 pixels
    auto rle_of = [](const Bytes &px, unsigned bpp, bool short_packets = false) {
        Bytes out;
        const size_t n = px.size() / bpp;
        size_t i = 0, packets = 0;
        bool run = false;
        while (i < n) {
            const size_t len = short_packets ? 1 + packets++ % 9 : run ? 37 : 100;
            const size_t k = std::min<size_t>(n - i, len);
            if (run) {
                out.push_back(uint8_t(0x80 | (k - 1)));
                out.insert(out.end(), px.begin() + i * bpp, px.begin() + (i + 1) * bpp);
            } else {
                out.push_back(uint8_t(k - 1));
                out.insert(out.end(), px.begin() + i * bpp, px.begin() + (i + k) * bpp);
            }
            i += k;
            run = !run;
        }
        return out;
    };
    struct Kind {
        const char *name;
        Bytes file;
    };
    const std::vector<Kind> kinds = {
        {"plain_32", tga_file(header(2, w, h, 32), {}, plain32)},
        {"rle_32", tga_file(header(10, w, h, 32), {}, rle_of(plain32, 4))},
        {"rle_32_short_packets", tga_file(header(10, w, h, 32), {}, rle_of(plain32, 4, true))},
        {"plain_32_top_right", tga_file(header(2, w, h, 32, 0x30), {}, plain32)},
        {"rle_32_top_right", tga_file(header(10, w, h, 32, 0x30), {}, rle_of(plain32, 4))},
        {"plain_16", tga_file(header(2, w, h, 16, 1), {}, plain16)},
        {"rle_16", tga_file(header(10, w, h, 16, 1), {}, rle_of(plain16, 2))},
    };
    TempDir dir;
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string path = dir / "big.tga";
        ASSERT_TRUE(write_bytes(path, k.file));
        Bytes first;
        TgaHiddenAlpha first_found{};
        // the pixels below 255: those that TGA_ALPHA_USE reads so
        uint64_t below = 0;
        {
            const Outcome use = read_with(k.file, TGA_ALPHA_USE);
            for (size_t i = 3; i < use.pixels.size(); i += 4) below += use.pixels[i] != 255;
            ASSERT_GT(below, 0u);
        }
        for (int level : vector_levels()) {
            for (unsigned threads : {1u, 0u}) {
                tga_detail::CodecOptions options;
                options.vector_level = level;
                options.threads = threads;
                options.read_thread_bytes = 1;  // 0: a second thread for any image
                const tga_detail::UseCodecOptions use(options);
                for (unsigned flags : {0u, unsigned(TGA_ALPHA_USE), unsigned(TGA_ALPHA_AUTO)}) {
                    SCOPED_TRACE(testing::Message() << level_name(level) << " threads " << threads << " flags " << flags);
                    for (int entry = 0; entry < 3; ++entry) {
                        int rw = 0, rh = 0;
                        unsigned char *img = nullptr;
                        std::FILE *f = nullptr;
                        if (entry == 0) img = tga_read_memory(k.file.data(), k.file.size(), &rw, &rh, TGA_RGBA32, flags);
                        if (entry == 1) img = tga_read_image_ex(path.c_str(), &rw, &rh, TGA_RGBA32, flags);
                        if (entry == 2) {
                            f = std::fopen(path.c_str(), "rb");
                            img = tga_read_stream(f, &rw, &rh, TGA_RGBA32, flags);
                            std::fclose(f);
                        }
                        ASSERT_NE(img, nullptr);
                        TgaHiddenAlpha found{};
                        const bool warned = tga_hidden_alpha(&found) != 0;
                        ASSERT_EQ(warned, flags == 0);
                        Bytes got(img, img + size_t(w) * h * 4);
                        buffer_free(img);
                        if (flags != 0) continue;
                        if (first.empty()) {
                            first = got;
                            first_found = found;
                            EXPECT_EQ(found.below, below);
                            EXPECT_EQ(found.pixels, uint64_t(w) * h);
                        } else {
                            ASSERT_TRUE(got == first) << "entry " << entry;
                            EXPECT_EQ(found.below, first_found.below) << "entry " << entry;
                        }
                    }
                }
            }
        }
    }
}

TEST(TgaHidden, KernelsAgreeWithThePlainRuleOnEveryLength) {
    std::mt19937 gen(5);
    for (size_t n : {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 33, 100, 1000}) {
        Bytes s(4 * n);
        for (auto &v : s) v = uint8_t(gen() % 3 == 0 ? gen() : 255);
        tga_detail::HiddenSeen want;
        for (size_t i = 0; i < n; ++i) want.add(s[4 * i + 3], 1);
        tga_detail::HiddenSeen want16;
        for (size_t i = 0; i < 2 * n; ++i) want16.add(s[2 * i + 1] & 0x80 ? 255 : 0, 1);
        for (int level : vector_levels()) {
            UseVectorLevel use(level);
            SCOPED_TRACE(testing::Message() << level_name(level) << " n " << n);
            tga_detail::HiddenSeen got, got16;
            tga_detail::hidden_bytes_4(s.data(), n, got);
            tga_detail::hidden_bits_16(s.data(), 2 * n, got16);
            EXPECT_EQ(got.any, want.any);
            EXPECT_EQ(got.all, want.all);
            EXPECT_EQ(got.below, want.below);
            EXPECT_EQ(got.seen, want.seen);
            EXPECT_EQ(got16.any, want16.any);
            EXPECT_EQ(got16.all, want16.all);
            EXPECT_EQ(got16.below, want16.below);
            // the opaque conversion with the gathering, against the plain one
            Bytes g(4 * n), g_in_place = s, want_rgba(4 * n);
            tga_detail::HiddenSeen fused, fused_in_place;
            tga_detail::bgrx_to_rgba_gather(s.data(), g.data(), n, fused);
            tga_detail::bgrx_to_rgba_gather(g_in_place.data(), g_in_place.data(), n, fused_in_place);
            {
                UseVectorLevel plain(tga_detail::VEC_PLAIN);
                tga_detail::bgrx_to_rgba(s.data(), want_rgba.data(), n);
            }
            EXPECT_EQ(g, want_rgba);
            EXPECT_EQ(g_in_place, want_rgba);
            for (const auto *f : {&fused, &fused_in_place}) {
                EXPECT_EQ(f->any, want.any);
                EXPECT_EQ(f->all, want.all);
                EXPECT_EQ(f->below, want.below);
                EXPECT_EQ(f->seen, want.seen);
            }
            Bytes d(4 * n), in_place = s;
            tga_detail::bgra_straight_to_rgba(s.data(), d.data(), n);
            tga_detail::bgra_straight_to_rgba(in_place.data(), in_place.data(), n);
            EXPECT_EQ(d, in_place);
            for (size_t i = 0; i < n; ++i)
                EXPECT_EQ((Bytes{d[4 * i], d[4 * i + 1], d[4 * i + 2], d[4 * i + 3]}),
                          (Bytes{s[4 * i + 2], s[4 * i + 1], s[4 * i], s[4 * i + 3]}));
        }
    }
}
