// What a save keeps: every premultiplied colour under every alpha, written by
// each writer (TGA plain and run-length at every vector level, PNG, PAM) and
// read back, is the colour that was saved, and the straight colour in the
// file is the middle of the straight colours that read as it.
#include <gtest/gtest.h>

#include "formats/image_file.h"
#include "ops/reference/reference.h"
#include "tga_test_util.h"

namespace {

// 256 x 256 pixels, top first: row a holds alpha a, column c the
// premultiplied forms of the straight colours c, 255 - c and c ^ 0x5A, so
// that every premultiplied value of every alpha is there.
Bytes every_colour_under_every_alpha() {
    Bytes px;
    px.reserve(256 * 256 * 4);
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned c = 0; c < 256; ++c)
            px.insert(px.end(), {ref::premultiply(c, a), ref::premultiply(255 - c, a), ref::premultiply(c ^ 0x5A, a),
                                 uint8_t(a)});
    return px;
}

// Whether s, the straight colour stored for premultiplied p under alpha a, is
// the middle (rounding down) of the straight colours that read as p.
bool middle_of_its_run(unsigned s, unsigned p, unsigned a) {
    int lowest = 256, highest = -1;
    for (int v = 0; v < 256; ++v) {
        if (ref::premultiply(unsigned(v), a) != p) continue;
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    return highest >= 0 && int(s) == (lowest + highest) / 2;
}

TEST(SaveKeeps, TgaGivesBackEveryPremultipliedColourAndStoresTheMiddle) {
    const Bytes px = every_colour_under_every_alpha();
    for (int level : vector_levels()) {
        UseVectorLevel use(level);
        SCOPED_TRACE(level_name(level));
        for (unsigned flags : {0u, unsigned(TGA_RLE)}) {
            TempDir dir;
            const std::string path = dir.file("all.tga");
            ASSERT_EQ(tga_save_ex(path.c_str(), 256, 256, px.data(), TGA_RGBA32, flags | TGA_TOP_FIRST), 1);
            int w = 0, h = 0;
            unsigned char *back = tga_read_image_ex(path.c_str(), &w, &h, TGA_RGBA32, TGA_TOP_FIRST);
            ASSERT_NE(back, nullptr);
            const bool same = std::equal(px.begin(), px.end(), back);
            buffer_free(back);
            ASSERT_TRUE(same) << "flags " << flags;
            if (flags) continue;
            // the file holds the rows bottom first, blue, green, red, alpha
            const Bytes file = read_bytes(path);
            for (unsigned a = 0; a < 256; ++a) {
                for (unsigned c = 0; c < 256; ++c) {
                    const uint8_t *f = &file[39 + ((255 - a) * 256 + c) * 4];
                    const uint8_t *p = &px[(a * 256 + c) * 4];
                    ASSERT_EQ(f[3], a);
                    if (a == 0 || a == 255) {
                        // as stored: opaque colours and those of alpha 0
                        ASSERT_EQ(f[2], p[0]);
                        ASSERT_EQ(f[1], p[1]);
                        ASSERT_EQ(f[0], p[2]);
                        continue;
                    }
                    ASSERT_TRUE(middle_of_its_run(f[2], p[0], a)) << "colour " << c << " alpha " << a;
                    ASSERT_TRUE(middle_of_its_run(f[1], p[1], a)) << "colour " << c << " alpha " << a;
                    ASSERT_TRUE(middle_of_its_run(f[0], p[2], a)) << "colour " << c << " alpha " << a;
                }
            }
        }
    }
}

TEST(SaveKeeps, PngAndPamGiveBackEveryPremultipliedColour) {
    const Bytes px = every_colour_under_every_alpha();
    for (const char *name : {"all.png", "all.pam"}) {
        TempDir dir;
        const std::string path = dir.file(name);
        std::string error;
        const FileFormat *writer = writer_for_name(name);
        ASSERT_NE(writer, nullptr) << name;
        WriteTarget target;
        target.path = path.c_str();
        FileError failure;
        ASSERT_TRUE(write_image(*writer, target, Picture{px.data(), 256, 256}, WriteOptions(), failure))
            << failure.line();
        uint32_t w = 0, h = 0;
        const FileFormat *format = nullptr;
        Pixels back = read_image_file(path.c_str(), w, h, format, error);
        ASSERT_TRUE(back) << error;
        ASSERT_EQ(w, 256u);
        ASSERT_EQ(h, 256u);
        ASSERT_TRUE(std::equal(px.begin(), px.end(), back.get())) << path;
        // the straight colours the file holds are the TGA writer's
        uint32_t fw = 0, fh = 0;
        const Bytes file = read_bytes(path);
        Pixels straight = decode_image(file.data(), file.size(), fw, fh, error);
        ASSERT_TRUE(straight) << error;
        for (size_t i = 0; i < px.size(); i += 4) {
            const unsigned a = px[i + 3];
            ASSERT_EQ(straight[i + 3], a);
            for (int k = 0; k < 3; ++k) ASSERT_EQ(straight[i + k], ref::unpremultiply(px[i + k], a)) << i;
        }
    }
}

// The plain rule against its definition: every premultiplied value of every
// alpha, and the codec's own conversion against the plain rule.
TEST(SaveKeeps, ThePlainRuleIsTheMiddleAndTheCodecFollowsIt) {
    for (unsigned a = 1; a < 255; ++a)
        for (unsigned p = 0; p <= a; ++p) {
            const unsigned s = ref::unpremultiply(p, a);
            ASSERT_EQ(ref::premultiply(s, a), p) << p << " " << a;
            ASSERT_TRUE(middle_of_its_run(s, p, a)) << p << " " << a;
        }
    Bytes px;
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned c = 0; c < 256; ++c) px.insert(px.end(), {uint8_t(c), uint8_t(c), uint8_t(c), uint8_t(a)});
    tga_unpremultiply(px.data(), px.size() / 4);
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned c = 0; c < 256; ++c) {
            const uint8_t *q = &px[(a * 256 + c) * 4];
            ASSERT_EQ(q[0], ref::unpremultiply(c, a)) << c << " " << a;
            ASSERT_EQ(q[3], a);
        }
}

}  // namespace
