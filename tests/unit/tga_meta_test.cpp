// TGA 2.0 footer and extension area, parsed from files built here.
#include <gtest/gtest.h>

#include "tga/tga_meta.h"
#include "tga_bytes.h"

namespace {

// Setting the width to 2 makes the six data bytes exactly two 24-bit pixels, so the image is
// complete before a footer is added.
Bytes plain_file() {
    TgaHeader h;
    h.width = 2;
    return tga_file(h, {}, Bytes(6, 7));
}

// The result of the call itself is not looked at; callers judge the outcome by the has_ flags
// alone.
TgaMeta meta_of(const Bytes &file) {
    TgaMeta meta;
    tga_read_meta(file.data(), file.size(), &meta);
    return meta;
}

TEST(TgaMeta, ExtensionFieldsAndPostageStampAreRead) {
    TgaExtensionFields ext;
    ext.author = "Ann Example";
    ext.software = "texture baker";
    ext.software_version = 213;
    ext.software_letter = 'b';
    ext.attributes_type = TGA_ATTR_PREMULTIPLIED;
    ext.key_color = 0x80FF0102;
    ext.aspect_num = 4;
    ext.aspect_den = 3;
    ext.gamma_num = 22;
    ext.gamma_den = 10;
    // The first two bytes are the stamp's width and height. The resize keeps them and appends 18
    // bytes of value 9, three for each of the 3 x 2 pixels, 20 bytes in all.
    ext.stamp = {3, 2};
    ext.stamp.resize(2 + 3 * 2 * 3, 9);
    const Bytes file = with_tga2_footer(plain_file(), &ext, 0);
    const TgaMeta m = meta_of(file);
    ASSERT_TRUE(m.has_footer);
    ASSERT_TRUE(m.has_extension);
    EXPECT_EQ(m.ext.size, 495u);
    EXPECT_STREQ(m.ext.author, "Ann Example");
    EXPECT_STREQ(m.ext.software, "texture baker");
    EXPECT_EQ(m.ext.software_version, 213u);
    EXPECT_EQ(m.ext.software_letter, 'b');
    EXPECT_EQ(m.ext.attributes_type, unsigned(TGA_ATTR_PREMULTIPLIED));
    EXPECT_EQ(m.ext.key_color, 0x80FF0102u);
    EXPECT_EQ(m.ext.aspect_num, 4u);
    EXPECT_EQ(m.ext.aspect_den, 3u);
    EXPECT_EQ(m.ext.gamma_num, 22u);
    EXPECT_EQ(m.ext.gamma_den, 10u);
    ASSERT_TRUE(m.has_stamp);
    EXPECT_EQ(m.stamp_width, 3u);
    EXPECT_EQ(m.stamp_height, 2u);
    EXPECT_EQ(m.footer.developer_offset, 0u);
}

TEST(TgaMeta, FooterWithoutExtensionOrWithBrokenOffsets) {
    struct Case {
        const char *what;
        Bytes file;
        bool footer, extension;
    };
    Bytes bad_signature = with_tga2_footer(plain_file());
    // The third byte from the end is still inside the signature's text, so one wrong letter must
    // cost the whole footer and not just the extension.
    bad_signature[bad_signature.size() - 3] = 'X';
    Bytes past_end = with_tga2_footer(plain_file());
    // The extension offset is the footer's first field, stored low byte first; 0xF0 makes it at
    // least 240, beyond this small file.
    past_end[past_end.size() - 26] = 0xF0;  // extension offset past the file
    TgaExtensionFields ext;
    Bytes overlapping = with_tga2_footer(plain_file(), &ext);
    // an offset whose 495 bytes run into the footer
    const uint32_t into_footer = uint32_t(overlapping.size() - 26 - 494);
    // This offset leaves 494 bytes before the footer, one fewer than the extension needs, so it
    // tests the bound exactly: 495 bytes from here end one byte inside the footer.
    for (int i = 0; i < 4; ++i) overlapping[overlapping.size() - 26 + i] = uint8_t(into_footer >> (8 * i));
    const Case cases[] = {
        {"a TGA 1.0 file", plain_file(), false, false},
        {"footer only", with_tga2_footer(plain_file()), true, false},
        {"malformed signature", bad_signature, false, false},
        {"extension offset past the end", past_end, true, false},
        {"extension running into the footer", overlapping, true, false},
        {"too short for a footer", Bytes(20, 0), false, false},
    };
    // The checks do not stop the loop, so a failing case does not hide the ones after it; the
    // trace names the case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const TgaMeta m = meta_of(c.file);
        EXPECT_EQ(bool(m.has_footer), c.footer);
        EXPECT_EQ(bool(m.has_extension), c.extension);
    }
}

// Extension and footer add bytes behind the pixel data, which must change neither success nor
// pixels of an ordinary read.
TEST(TgaMeta, ReadersIgnoreTheFooter) {
    TgaExtensionFields ext;
    ext.software = "x";
    const Bytes file = with_tga2_footer(plain_file(), &ext);
    const tga_bytes::Read plain = tga_bytes::read_memory(plain_file()), with = tga_bytes::read_memory(file);
    ASSERT_TRUE(plain.ok);
    ASSERT_TRUE(with.ok);
    EXPECT_EQ(plain.pixels, with.pixels);
}

}  // namespace
