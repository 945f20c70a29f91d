// The TGA reader: errors in their order, conversions, origins, colour maps,
// run-length packets, short data, and random files of every kind against a
// byte-by-byte reference decoder.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <random>
#include <string>
#include <thread>

#include "tga/tga_header.h"
#include "tga/tga_info.h"
#include "tga/tga_internal.h"
#include "tga_test_util.h"
#include "base/alloc.h"
#include "base/budget.h"

namespace {

// Holds the outcome of one decoding in a form two decoders can be compared by. The error is -1
// rather than 0 on success, so a call that returns null without setting a code still differs from
// success. On failure the size stays 0 and the pixels empty.
struct Decoded {
    int error = -1;  // -1: success
    int width = 0, height = 0;
    Bytes pixels;
};

// Clears the error word first, since a successful call leaves it as it was and an old code could
// otherwise be taken for this call's. The format doubles as the number of bytes per pixel, 3 or 4,
// which is why it appears in the size of the copy.
Decoded from_memory(const Bytes &file, unsigned format = TGA_RGBA32, unsigned flags = 0) {
    Decoded d;
    tga_last_error = TGA_ERR_NONE;
    // No image has a size of -7, so finding it unchanged after a failure shows that the reader
    // stored nothing there.
    int w = -7, h = -7;
    unsigned char *p = tga_read_memory(file.data(), file.size(), &w, &h, format, flags);
    if (!p) {
        d.error = tga_last_error;
        EXPECT_EQ(w, -7) << "size stored on failure";
        EXPECT_EQ(h, -7);
        return d;
    }
    d.width = w;
    d.height = h;
    // The cast makes the whole product a size_t. The pixels are copied out so that the reader's
    // buffer can go back through buffer_free at once.
    d.pixels.assign(p, p + size_t(w) * h * format);
    buffer_free(p);
    return d;
}

// Does the same as from_memory by way of a real file in a temporary directory, so that the two
// results can be compared field by field.
Decoded from_file(const Bytes &file, unsigned format = TGA_RGBA32, unsigned flags = 0) {
    TempDir dir;
    const std::string path = dir.file("in.tga");
    EXPECT_TRUE(write_bytes(path, file));
    Decoded d;
    tga_last_error = TGA_ERR_NONE;
    int w = -7, h = -7;
    // Without flags the plain call is used, so both path-taking entry points get exercised by the
    // tests that vary the flags.
    unsigned char *p = flags ? tga_read_image_ex(path.c_str(), &w, &h, format, flags)
                             : tga_read_image(path.c_str(), &w, &h, format);
    if (!p) {
        d.error = tga_last_error;
        EXPECT_EQ(w, -7);
        EXPECT_EQ(h, -7);
        return d;
    }
    d.width = w;
    d.height = h;
    d.pixels.assign(p, p + size_t(w) * h * format);
    buffer_free(p);
    return d;
}

// Both sources must agree; returns the file's result.
Decoded decode(const Bytes &file, unsigned format = TGA_RGBA32, unsigned flags = 0) {
    const Decoded m = from_memory(file, format, flags);
    // The file is read second, so after decode() the thread's error word and detail are those of
    // the file read. Tests that look at tga_error_detail() afterwards depend on this order.
    const Decoded f = from_file(file, format, flags);
    EXPECT_EQ(m.error, f.error);
    EXPECT_EQ(m.width, f.width);
    EXPECT_EQ(m.height, f.height);
    EXPECT_TRUE(m.pixels == f.pixels) << "memory and file decoding differ";
    return f;
}

// ---- The reference: the byte-by-byte description, one pixel at a time ----

struct RefStream {
    // Held by reference: the file bytes must outlive the stream.
    const Bytes &b;
    size_t pos;
    // At the end it returns false, leaves out untouched and does not advance, so once one read has
    // failed the later ones fail too. The callers rely on that when a pixel is cut in two.
    bool byte(uint8_t &out) {
        if (pos >= b.size()) return false;
        out = b[pos++];
        return true;
    }
};

// Decodes slowly and plainly so that its result can be checked by reading. The refusals come in
// the order the reader must report them, as a file with two faults has to give the code of the
// first. After that the colour map is read, then pixels go through fetch (stored bits, map
// lookup), convert (to premultiplied colour) and place (origin and flags).
Decoded reference(const Bytes &file, unsigned format, unsigned flags) {
    Decoded d;
    // The comma expression stores the code and then returns d, whose size and pixels are still
    // empty.
    if (file.size() < 18) return d.error = TGA_ERR_HEADER, d;
    // Little-endian: the bytes 0x2C 0x01 give 0x2C + 0x01 * 256 = 300.
    auto le16 = [&](int at) { return unsigned(file[at]) | unsigned(file[at + 1]) << 8; };
    const unsigned id = file[0], map_type = file[1], type = file[2], first = le16(3),
                   map_len = le16(5), entry = file[7], w = le16(12), h = le16(14), depth = file[16],
                   desc = file[17];
    // Tested before the image type: a header with width 0 and type 0 reports the size, as the case
    // zero_width_before_type_0 demands.
    if (uint64_t(w) * h == 0) return d.error = TGA_ERR_ZERO_SIZE, d;
    // An ID length reaching past the end is clamped to the end. With 20 bytes and an ID of 200 the
    // position is 20, the pixel reads find nothing, and the image is still decoded.
    RefStream s{file, std::min<size_t>(file.size(), 18 + id)};
    if (type == 0) return d.error = TGA_ERR_NO_DATA, d;
    const bool grey = type == 3 || type == 11;
    // Rounds up to whole bytes: a 15-bit entry takes (15 + 7) / 8 = 2.
    const unsigned eb = (entry + 7) / 8;
    Bytes map;
    // The map's fields are checked whenever a map is declared, even for a true-colour image that
    // makes no use of it, and ahead of the image type.
    if (map_type) {
        if (grey) return d.error = TGA_ERR_GRAY_COLORMAP, d;
        if (entry != 15 && entry != 16 && entry != 24 && entry != 32)
            return d.error = TGA_ERR_COLORMAP_SIZE, d;
    }
    if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11))
        return d.error = TGA_ERR_IMAGE_TYPE, d;
    // the pixels of each kind: an index of 8 or 16 bits into a map that is
    // there; 8 (as grey), 15, 16, 24 or 32 bits of colour; 1, 8 or 16 of grey
    const bool indexed = type == 1 || type == 9;
    // Comes before the depth test, so a mapped type that lacks its map reports that even if its
    // depth is wrong as well.
    if (indexed && !map_type) return d.error = TGA_ERR_NO_COLORMAP, d;
    if (indexed ? depth != 8 && depth != 16
                : grey ? depth != 1 && depth != 8 && depth != 16
                       : depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
        return d.error = TGA_ERR_DEPTH, d;
    // The map is read for true-colour images too, because their pixels start behind it. Running
    // out of bytes is an error here, whereas in the pixel data it merely gives zero values.
    for (unsigned i = 0; map_type && i < map_len * eb; ++i) {
        uint8_t c;
        if (!s.byte(c)) return d.error = TGA_ERR_COLORMAP_READ, d;
        map.push_back(c);
    }
    // A true-colour image may carry a map; its pixels are then still colours and not indices.
    const bool mapped = map_type && (type == 1 || type == 9);
    const unsigned bpp = depth == 0 ? 1 : (depth + 7) / 8;
    // For mapped pixels the colour width is that of the map entry, not of the index: an 8-bit
    // index into 24-bit entries has to take the 24-bit branch of convert.
    const unsigned bits = mapped ? entry : depth;
    const unsigned ab = desc & 15;
    // Reads one stored pixel, low byte first. A byte that is not there resets the value to 0, and
    // as the following reads fail too, a pixel cut in the middle counts as 0 and not as its first
    // bytes. With the data 1 2 3 4 5 at 24 bits, the second pixel reads 4 and 5, fails on the
    // third byte and becomes black.
    auto fetch = [&](bool &black) -> uint32_t {
        uint32_t v = 0;
        for (unsigned k = 0; k < bpp; ++k) {
            uint8_t c;
            if (!s.byte(c)) {
                v = 0;
            } else if (k < 4) {
                v += uint32_t(c) << (8 * k);
            }
        }
        black = false;
        if (!mapped) return v;
        // The test against first comes before the subtraction, which is unsigned and would wrap.
        // With first 5 and 3 entries, 5 to 7 are inside while 4 and 8 are black. A value of 0 from
        // short data goes the same way: entry 0 if the map starts at 0, otherwise black.
        if (v < first || v - first >= map_len) return black = true, 0;
        uint32_t e = 0;
        for (unsigned k = 0; k < eb; ++k) e += uint32_t(map[(v - first) * eb + k]) << (8 * k);
        return e;
    };
    // The order of the branches matters: up to 8 bits the value is a grey level even for
    // true-colour, and 16-bit grey must be caught before the 5-5-5 case. Alpha stays 255 unless a
    // branch sets it, so a value outside the map is opaque black.
    auto convert = [&](uint32_t v, bool black) -> std::array<uint8_t, 4> {
        unsigned r, g, b, a = 255;
        if (black) {
            r = g = b = 0;
        } else if (bits <= 8) {
            r = g = b = v & 255;
        } else if (bits <= 16 && grey) {
            r = g = b = v & 255;
            // Any non-zero alpha count in the descriptor makes the whole upper byte the alpha;
            // with 0 the byte is read and ignored.
            if (ab) a = v >> 8;
        } else if (bits <= 16) {
            // Five bits for each colour with red on top. The 16th bit is not used, whatever the
            // descriptor says about alpha: 0x801F is plain blue, 254 after widening, and opaque.
            r = ref::widen5((v >> 10) & 31);
            g = ref::widen5((v >> 5) & 31);
            b = ref::widen5(v & 31);
        } else {
            r = (v >> 16) & 255;
            g = (v >> 8) & 255;
            b = v & 255;
            if (bits > 24 && ab) a = v >> 24;
        }
        // Colours are premultiplied for RGB24 as well, although the alpha itself is dropped there:
        // stored blue 200, green 100, red 50 with alpha 128 give 25, 50, 100. The fourth byte is
        // then not copied by place.
        return {ref::premultiply(r, a), ref::premultiply(g, a), ref::premultiply(b, a),
                uint8_t(format == TGA_RGBA32 ? a : 0)};
    };
    d.width = int(w);
    d.height = int(h);
    // The decoding loops run until all w * h pixels are placed, so this fill shows in the result
    // only if place sends two pixels to one spot and leaves another out.
    d.pixels.assign(size_t(w) * h * format, 0xEE);
    // Turns the number of a pixel in file order into its place in the result, whose first row is
    // the first stored row unless something flips it. In a 2x2 file with descriptor 0x20, pixel 0
    // goes to row 1; TGA_TOP_FIRST flips it again, back to row 0. The two flips are independent
    // and cancel out.
    auto place = [&](uint64_t i, const std::array<uint8_t, 4> &px) {
        uint64_t col = i % w, row = i / w;
        if (desc & 0x10) col = w - 1 - col;
        if (desc & 0x20) row = h - 1 - row;
        if (flags & TGA_TOP_FIRST) row = h - 1 - row;
        std::copy(px.begin(), px.begin() + format, d.pixels.begin() + (row * w + col) * format);
    };
    const uint64_t n = uint64_t(w) * h;
    bool black;
    // The types let through are 1, 2, 3 and, with run-length packets, 9, 10, 11, so comparing with
    // 9 separates them.
    if (type < 9) {
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t v = fetch(black);
            place(i, convert(v, black));
        }
    } else {
        // i counts over the whole image and not over a row, so packets may cross row ends. Both
        // inner loops also stop at n, which cuts off a packet that says more than the image can
        // take.
        for (uint64_t i = 0; i < n;) {
            uint8_t hb;
            // A header byte past the end acts as a raw packet of two pixels. Their fetches fail as
            // well and give the value 0, so the loop still advances and fills the image to its
            // end.
            if (!s.byte(hb)) hb = 1;
            const unsigned count = (hb & 0x7F) + 1;
            // The top bit marks a run, the low seven bits hold the count less one: 0x83 is one
            // stored pixel repeated 4 times, 0x03 is 4 stored pixels.
            if (hb & 0x80) {
                const uint32_t v = fetch(black);
                const auto px = convert(v, black);
                for (unsigned k = 0; k < count && i < n; ++k) place(i++, px);
            } else {
                for (unsigned k = 0; k < count && i < n; ++k) {
                    const uint32_t v = fetch(black);
                    place(i++, convert(v, black));
                }
            }
        }
    }
    return d;
}

// ---- Errors ----

struct ErrorCase {
    // Becomes part of the test's name, so it has to be unique in its list and made of letters,
    // digits and underscores, as GoogleTest requires.
    const char *name;
    Bytes file;
    int error;
};

// Edits a default header, which describes a valid one-pixel, 24-bit image, so a case spells out
// just what makes it bad. The parameter is a plain function pointer: the lambdas passed in cannot
// capture anything.
TgaHeader with(void (*edit)(TgaHeader &)) {
    TgaHeader h;
    edit(h);
    return h;
}

// Several files have two faults at once. They pin down the order of the checks, so moving a check
// in the reader can break a case although each single fault is still detected.
std::vector<ErrorCase> error_cases() {
    const Bytes map3(6, 7);  // two 24-bit entries
    return {
        {"seventeen_bytes", Bytes(17, 0), TGA_ERR_HEADER},
        {"empty_file", Bytes{}, TGA_ERR_HEADER},
        {"zero_width_before_type_0",
         tga_file(with([](TgaHeader &h) { h.width = 0; h.image_type = 0; })), TGA_ERR_ZERO_SIZE},
        {"zero_height_before_bad_map",
         tga_file(with([](TgaHeader &h) { h.height = 0; h.map_type = 1; h.entry_size = 8; })),
         TGA_ERR_ZERO_SIZE},
        {"type_0", tga_file(with([](TgaHeader &h) { h.image_type = 0; })), TGA_ERR_NO_DATA},
        {"grey_with_map",
         tga_file(with([](TgaHeader &h) { h.image_type = 3; h.map_type = 1; h.entry_size = 8; })),
         TGA_ERR_GRAY_COLORMAP},
        {"grey_rle_with_map",
         tga_file(with([](TgaHeader &h) { h.image_type = 11; h.map_type = 1; h.entry_size = 24; })),
         TGA_ERR_GRAY_COLORMAP},
        {"map_entry_8_bits",
         tga_file(with([](TgaHeader &h) { h.image_type = 1; h.map_type = 1; h.entry_size = 8; })),
         TGA_ERR_COLORMAP_SIZE},
        {"type_12_after_map",
         tga_file(with([](TgaHeader &h) {
                      // The map is complete here, two entries of 3 bytes, so the type is the one
                      // thing left to refuse.
                      h.image_type = 12; h.map_type = 1; h.entry_size = 24; h.map_length = 2;
                  }),
                  map3, Bytes(3, 0)),
         TGA_ERR_IMAGE_TYPE},
        {"type_12_short_map",
         tga_file(with([](TgaHeader &h) {
                      h.image_type = 12; h.map_type = 1; h.entry_size = 24; h.map_length = 3;
                  }),
                  map3),
         TGA_ERR_IMAGE_TYPE},  // the type is refused before the map is read
        {"map_cut_short",
         tga_file(with([](TgaHeader &h) {
                      // Two 32-bit entries take 8 bytes and 7 are there. Type, depth and entry
                      // size are allowed, so the reader gets as far as reading the map.
                      h.image_type = 1; h.map_type = 1; h.entry_size = 32; h.map_length = 2;
                      h.depth = 8;
                  }),
                  Bytes(7, 1)),
         TGA_ERR_COLORMAP_READ},
        // headers that cannot be an image
        {"mapped_type_without_map", tga_file(with([](TgaHeader &h) { h.image_type = 1; h.depth = 8; }), {}, Bytes{77}),
         TGA_ERR_NO_COLORMAP},
        {"mapped_rle_without_map", tga_file(with([](TgaHeader &h) { h.image_type = 9; h.depth = 8; }), {}, Bytes{0, 77}),
         TGA_ERR_NO_COLORMAP},
        {"depth_0", tga_file(with([](TgaHeader &h) { h.image_type = 3; h.depth = 0; }), {}, Bytes{3, 4}), TGA_ERR_DEPTH},
        {"depth_40", tga_file(with([](TgaHeader &h) { h.depth = 40; }), {}, Bytes(10, 1)), TGA_ERR_DEPTH},
        {"depth_255", tga_file(with([](TgaHeader &h) { h.depth = 255; }), {}, Bytes(64, 9)), TGA_ERR_DEPTH},
        {"true_colour_depth_12", tga_file(with([](TgaHeader &h) { h.depth = 12; }), {}, Bytes(4, 1)), TGA_ERR_DEPTH},
        {"grey_depth_24", tga_file(with([](TgaHeader &h) { h.image_type = 11; h.depth = 24; }), {}, Bytes(4, 1)),
         TGA_ERR_DEPTH},
        {"mapped_depth_24",
         tga_file(with([](TgaHeader &h) {
                      // An index of 24 bits is refused although the entries are 24 bits wide: the
                      // limit of 8 or 16 is on the index, not on the colours.
                      h.image_type = 1; h.map_type = 1; h.entry_size = 24; h.map_length = 2; h.depth = 24;
                  }),
                  map3, Bytes(3, 0)),
         TGA_ERR_DEPTH},
        {"type_4", tga_file(with([](TgaHeader &h) { h.image_type = 4; }), {}, Bytes(3)), TGA_ERR_IMAGE_TYPE},
        {"type_8", tga_file(with([](TgaHeader &h) { h.image_type = 8; }), {}, Bytes(3)), TGA_ERR_IMAGE_TYPE},
        {"type_255", tga_file(with([](TgaHeader &h) { h.image_type = 255; }), {}, Bytes(3)),
         TGA_ERR_IMAGE_TYPE},
    };
}

// test names and failure messages show the case by its name
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }
class TgaReadError : public ::testing::TestWithParam<ErrorCase> {};

// A refusal must not depend on the output format or on the source of the bytes. The reference is
// held to the same codes, since the random tests compare its errors with the reader's.
TEST_P(TgaReadError, ReportsItsCode) {
    for (unsigned format : {TGA_RGB24, TGA_RGBA32}) {
        const Decoded d = decode(GetParam().file, format);
        EXPECT_EQ(d.error, GetParam().error);
        EXPECT_EQ(reference(GetParam().file, format, 0).error, GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, TgaReadError, ::testing::ValuesIn(error_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TgaRead, BadFormatBeforeOpening) {
    for (unsigned format : {0u, 2u, 5u, 0xFFFFFFFFu}) {
        tga_last_error = 0;
        // The path leads nowhere, so a reader that opened the file before looking at the format
        // would report TGA_ERR_OPEN here.
        EXPECT_EQ(tga_read_image("no/such/file.tga", nullptr, nullptr, format), nullptr);
        EXPECT_EQ(tga_error_code(), TGA_ERR_FORMAT_ARG);
        // A valid file, so that the format is the one possible reason for the refusal.
        const Bytes ok = tga_file(TgaHeader{}, {}, Bytes(3));
        EXPECT_EQ(decode(ok, format).error, TGA_ERR_FORMAT_ARG);
    }
}

TEST(TgaRead, MissingFileOrNoPath) {
    tga_last_error = 0;
    EXPECT_EQ(tga_read_image("no/such/file.tga", nullptr, nullptr, TGA_RGBA32), nullptr);
    EXPECT_EQ(tga_error_code(), TGA_ERR_OPEN);
    tga_last_error = 0;
    EXPECT_EQ(tga_read_image(nullptr, nullptr, nullptr, TGA_RGBA32), nullptr);
    EXPECT_EQ(tga_error_code(), TGA_ERR_OPEN);
    tga_last_error = 0;
    // Null data with a size of 100 must count as having no header, and the size must not be
    // believed.
    EXPECT_EQ(tga_read_memory(nullptr, 100, nullptr, nullptr, TGA_RGBA32, 0), nullptr);
    EXPECT_EQ(tga_error_code(), TGA_ERR_HEADER);
}

// On Linux a directory can be opened for reading and it is the read that fails, hence the code for
// the header and not the one for opening.
TEST(TgaRead, DirectoryIsABadHeader) {
    TempDir dir;
    tga_last_error = 0;
    EXPECT_EQ(tga_read_image(dir.path().c_str(), nullptr, nullptr, TGA_RGBA32), nullptr);
    EXPECT_EQ(tga_error_code(), TGA_ERR_HEADER);
}

// Uses bare numbers instead of the constants so that renumbering the codes is noticed. 18 and -1
// lie just outside the known range and must get the fallback text.
TEST(TgaRead, MessagesOfEveryCode) {
    EXPECT_STREQ(tga_error_message(0), "no error");
    EXPECT_STREQ(tga_error_message(4), "unexpected end-of-file");
    EXPECT_STREQ(tga_error_message(11), "image has size 0 width or height (or both)");
    EXPECT_STREQ(tga_error_message(12), "cannot write to file");
    EXPECT_STREQ(tga_error_message(13), "image too large for TGA");
    EXPECT_STREQ(tga_error_message(14), "out of memory");
    EXPECT_STREQ(tga_error_message(15), "unsupported pixel depth for the image type");
    EXPECT_STREQ(tga_error_message(16), "no colormap for a colormapped image");
    EXPECT_STREQ(tga_error_message(17), "cancelled");
    EXPECT_STREQ(tga_error_message(18), "unknown error");
    EXPECT_STREQ(tga_error_message(-1), "unknown error");
}

// The error word has a meaning only after a call that returned null. A caller that wants to test
// the word alone has to clear it beforehand, as the helpers above do.
TEST(TgaRead, SuccessKeepsTheLastError) {
    tga_last_error = 0;
    const Bytes bad(17, 0);
    EXPECT_EQ(tga_read_memory(bad.data(), bad.size(), nullptr, nullptr, TGA_RGBA32, 0), nullptr);
    const Bytes ok = tga_file(TgaHeader{}, {}, Bytes(3));
    unsigned char *p = tga_read_memory(ok.data(), ok.size(), nullptr, nullptr, TGA_RGBA32, 0);
    ASSERT_NE(p, nullptr);
    buffer_free(p);
    EXPECT_EQ(tga_error_code(), TGA_ERR_HEADER);
}

// The error word, the warning word and the detail of one thread stay as
// they are while another thread's calls fail, warn and clear their own.
TEST(TgaRead, ErrorWordsBelongToTheirThread) {
    TgaHeader two_pixels;
    two_pixels.width = 2;
    const Bytes short_file = tga_file(two_pixels, {}, Bytes(4));  // 2 bytes short
    // Short pixel data is not a failure: the call returns an image and sets the warning word
    // instead.
    unsigned char *p = tga_read_memory(short_file.data(), short_file.size(), nullptr, nullptr, TGA_RGBA32, 0);
    ASSERT_NE(p, nullptr);
    buffer_free(p);
    ASSERT_EQ(tga_warning_code(), TGA_WARN_TRUNCATED);
    set_memory_limit(uint64_t(1) << 20, "the test's limit");
    // Asking for 1 GiB under a limit of 1 MiB fails without allocating anything, and sets both the
    // error code and a detail that names the limit.
    EXPECT_EQ(memory_check(uint64_t(1) << 30), 0);
    // Taken off before the assertions, because a failing ASSERT leaves the test at once and would
    // leave the limit in place for the tests that follow.
    set_memory_limit(0, nullptr);
    ASSERT_EQ(tga_error_code(), TGA_ERR_NO_MEMORY);
    const std::string detail = tga_error_detail();
    ASSERT_NE(detail.find("the test's limit"), std::string::npos) << detail;

    // Start values that differ from what is expected, so a thread that did not store its results
    // would be noticed.
    int start_error = -1, error = -1, warning = -1;
    std::string other_detail = "unset";
    // Joined at once, so the locals captured by reference are written by one thread and read by
    // the other strictly afterwards.
    std::thread([&] {
        // Read before the thread makes any call: it must start out clean although the main
        // thread's word holds TGA_ERR_NO_MEMORY at this moment.
        start_error = tga_error_code();
        const Bytes bad(17, 0);
        EXPECT_EQ(tga_read_memory(bad.data(), bad.size(), nullptr, nullptr, TGA_RGBA32, 0), nullptr);
        error = tga_error_code();
        warning = tga_warning_code();
        other_detail = tga_error_detail();
    }).join();
    EXPECT_EQ(start_error, TGA_ERR_NONE);
    EXPECT_EQ(error, TGA_ERR_HEADER);
    EXPECT_EQ(warning, TGA_WARN_NONE);
    EXPECT_EQ(other_detail, "");

    // The other thread has set its own error and has no warning or detail; none of that may show
    // up here.
    EXPECT_EQ(tga_error_code(), TGA_ERR_NO_MEMORY);
    EXPECT_EQ(tga_warning_code(), TGA_WARN_TRUNCATED);
    EXPECT_EQ(tga_error_detail(), detail);
}

TEST(TgaRead, NewImage) {
    tga_last_error = 0;
    EXPECT_EQ(tga_new_image(2, 2, 5), nullptr);
    EXPECT_EQ(tga_error_code(), TGA_ERR_FORMAT_ARG);
    unsigned char *p = tga_new_image(3, 5, TGA_RGB24);
    ASSERT_NE(p, nullptr);
    // Writes the last of the 45 bytes, index 44, which a memory checker would report if the buffer
    // were too small.
    p[3 * 5 * 3 - 1] = 1;
    buffer_free(p);
    // With a limit of 1000 bytes the refusal of about 17 GB does not depend on how much memory the
    // machine has. It is set back to 0 before the code is checked.
    alloc_set_limit(1000);
    EXPECT_EQ(tga_new_image(65535, 65535, TGA_RGBA32), nullptr);
    alloc_set_limit(0);
    EXPECT_EQ(tga_error_code(), TGA_ERR_NO_MEMORY);
}

// A stream whose reads and seeks fail on purpose: the ID cannot be skipped
// on a stream that cannot seek, and a read error is not an early end.
struct Faulty {
    Bytes data;
    size_t pos = 0;
    // Counted from the start of the data, header included. size_t(-1) lies beyond any offset
    // reached here and so means that reads do not fail.
    size_t fail_at;  // reads fail from this offset on
};

// Follows the rules for a cookie stream's read function: the number of bytes, 0 at the end of the
// data, or -1 with errno set. A read that would cross fail_at is cut short there, so the bytes
// before it are still delivered and the next call is the one that fails.
ssize_t faulty_read(void *cookie, char *buf, size_t size) {
    auto *f = static_cast<Faulty *>(cookie);
    if (f->pos >= f->fail_at) {
        errno = EIO;
        return -1;
    }
    const size_t n = std::min(size, std::min(f->fail_at, f->data.size()) - f->pos);
    std::memcpy(buf, f->data.data() + f->pos, n);
    f->pos += n;
    return ssize_t(n);
}

// Wraps f in a stdio stream with fopencookie, a glibc extension. If io.seek stays null the stream
// cannot seek. The read position lives in the caller's f and is not reset, so each call needs a
// fresh Faulty.
Decoded from_faulty(Faulty &f, bool seekable) {
    cookie_io_functions_t io{};
    io.read = faulty_read;
    if (seekable) {
        io.seek = [](void *cookie, off64_t *off, int whence) {
            auto *fy = static_cast<Faulty *>(cookie);
            // Relative seeks are enough for skipping the ID; other kinds are refused with -1.
            if (whence != SEEK_CUR) return -1;
            // Added as signed numbers so that a step backwards works too. The resulting position
            // must be handed back through off, as stdio expects.
            fy->pos = size_t(off64_t(fy->pos) + *off);
            *off = off64_t(fy->pos);
            return 0;
        };
    }
    std::FILE *s = fopencookie(&f, "rb", io);
    Decoded d;
    tga_last_error = 0;
    int w = 0, h = 0;
    unsigned char *p = tga_read_stream(s, &w, &h, TGA_RGBA32, 0);
    std::fclose(s);
    if (!p) return d.error = tga_last_error, d;
    d.width = w;
    d.height = h;
    d.pixels.assign(p, p + size_t(w) * h * 4);
    buffer_free(p);
    return d;
}

TEST(TgaRead, IdThatCannotBeSkippedIsEndOfFile) {
    TgaHeader h;
    h.id_length = 3;
    Faulty f{tga_file(h, {}, Bytes(3, 9), Bytes(3, 'x')), 0, size_t(-1)};
    EXPECT_EQ(from_faulty(f, false).error, TGA_ERR_EOF);
    // A new object with the same bytes, as f's position has moved on. The one difference from the
    // first attempt is that this stream can seek, and then the file decodes without error.
    Faulty g{f.data, 0, size_t(-1)};
    EXPECT_EQ(from_faulty(g, true).error, -1);
}

TEST(TgaRead, ReadErrorIsReportedNotFilled) {
    TgaHeader h;
    h.width = 100;
    h.height = 100;
    // The data is complete, 100 * 100 * 3 = 30000 bytes, but reading stops with an error 1000
    // bytes into the pixels. Treating that like short data would return an image that is mostly
    // black without telling the caller.
    Faulty f{tga_file(h, {}, Bytes(30000, 9)), 0, 18 + 1000};
    EXPECT_EQ(from_faulty(f, true).error, TGA_ERR_READ);
}

// Lets the first allocation fail, then the second and so on, until n is larger than the number of
// allocations and the call succeeds, which ends the loop. The file has a colour map and a packet
// (0x82, a run of 3), so the mapped run-length path is the one tested.
TEST(TgaRead, EveryAllocationFailureIsOutOfMemory) {
    TgaHeader h;
    h.image_type = 9;
    h.map_type = 1;
    h.map_length = 2;
    h.entry_size = 24;
    h.depth = 8;
    h.width = 3;
    const Bytes file = tga_file(h, Bytes{1, 2, 3, 4, 5, 6}, Bytes{0x82, 1});
    TempDir dir;
    ASSERT_TRUE(write_bytes(dir.file("a.tga"), file));
    for (bool memory : {true, false}) {
        int failures = 0;
        for (long n = 1;; ++n) {
            tga_last_error = 0;
            alloc_fail_at(n);
            unsigned char *p = memory ? tga_read_memory(file.data(), file.size(), nullptr, nullptr,
                                                        TGA_RGBA32, 0)
                                      : tga_read_image(dir.file("a.tga").c_str(), nullptr, nullptr,
                                                       TGA_RGBA32);
            // Switched off straight after the call, so that neither the checks nor the next
            // round's preparation run with it armed.
            alloc_fail_at(0);
            if (p) {
                buffer_free(p);
                break;
            }
            EXPECT_EQ(tga_error_code(), TGA_ERR_NO_MEMORY);
            ++failures;
        }
        // Guards against a loop that proves nothing: if the failures were not triggered, the first
        // call would succeed and no code would have been checked.
        EXPECT_GE(failures, 2);
    }
}

TEST(TgaRead, HeaderAskingForTooMuchMemory) {
    // 64 MiB of pixels lacking, as much as a file may lack: the allocation
    // is what fails
    TgaHeader h;
    h.width = h.height = 4096;
    h.depth = 32;
    // 16 MiB, a quarter of the 4096 * 4096 * 4 bytes the image needs.
    alloc_set_limit(size_t(16) << 20);
    EXPECT_EQ(from_memory(tga_file(h)).error, TGA_ERR_NO_MEMORY);
    alloc_set_limit(0);
    // far more than the file holds: refused for that first
    h.width = h.height = 65535;
    // The limit is already lifted, so the refusal comes from comparing the header with the file's
    // size.
    EXPECT_EQ(from_memory(tga_file(h)).error, TGA_ERR_EOF);
}

// ---- Pixels ----

struct PixelCase {
    const char *name;
    Bytes file;
    unsigned format;
    unsigned flags;
    int width, height;
    Bytes pixels;
};

// In stored order red, green, blue, white, each written blue first. Four different pixels make any
// flip of rows or columns visible.
Bytes bgr_2x2() { return {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255}; }

// The low four bits of desc are the number of alpha bits, 0x10 means columns from right to left
// and 0x20 rows from top to bottom.
TgaHeader hdr(uint8_t type, uint16_t w, uint16_t h, uint8_t depth, uint8_t desc = 0) {
    TgaHeader t;
    t.image_type = type;
    t.width = w;
    t.height = h;
    t.depth = depth;
    t.descriptor = desc;
    return t;
}

// The index depth is separate from entry, the size of a map entry in bits. The caller has to pass
// tga_file a map of len entries, or the pixels would be read from the wrong place.
TgaHeader mapped(uint8_t type, uint16_t w, uint16_t h, uint16_t first, uint16_t len, uint8_t entry,
                 uint8_t depth = 8) {
    TgaHeader t = hdr(type, w, h, depth);
    t.map_type = 1;
    t.first_entry = first;
    t.map_length = len;
    t.entry_size = entry;
    return t;
}

// The expected bytes are written out by hand and serve as the check on the reader and the
// reference alike. They begin with the bottom row of the picture unless the case passes
// TGA_TOP_FIRST, and colours are already multiplied by alpha.
std::vector<PixelCase> pixel_cases() {
    const Bytes red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255},
        white{255, 255, 255, 255}, black{0, 0, 0, 255};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes map24{10, 20, 30, 40, 50, 60, 70, 80, 90};  // entries as blue, green, red
    TgaHeader with_id = hdr(2, 1, 1, 24);
    with_id.id_length = 4;
    return {
        {"bottom_left_2x2", tga_file(hdr(2, 2, 2, 24), {}, bgr_2x2()), TGA_RGBA32, 0, 2, 2,
         cat({red, green, blue, white})},
        {"top_left_2x2", tga_file(hdr(2, 2, 2, 24, 0x20), {}, bgr_2x2()), TGA_RGBA32, 0, 2, 2,
         cat({blue, white, red, green})},
        {"top_left_2x2_top_first", tga_file(hdr(2, 2, 2, 24, 0x20), {}, bgr_2x2()), TGA_RGBA32,
         TGA_TOP_FIRST, 2, 2, cat({red, green, blue, white})},
        {"bottom_left_2x2_top_first", tga_file(hdr(2, 2, 2, 24), {}, bgr_2x2()), TGA_RGBA32,
         TGA_TOP_FIRST, 2, 2, cat({blue, white, red, green})},
        {"bottom_right_3x2",
         tga_file(hdr(2, 3, 2, 8, 0x10), {}, Bytes{1, 2, 3, 4, 5, 6}), TGA_RGB24, 0, 3, 2,
         Bytes{3, 3, 3, 2, 2, 2, 1, 1, 1, 6, 6, 6, 5, 5, 5, 4, 4, 4}},
        {"rgb24_request", tga_file(hdr(2, 2, 2, 24), {}, bgr_2x2()), TGA_RGB24, 0, 2, 2,
         Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}},
        {"alpha_8_premultiplied", tga_file(hdr(2, 1, 1, 32, 8), {}, Bytes{200, 100, 50, 128}),
         TGA_RGBA32, 0, 1, 1, Bytes{25, 50, 100, 128}},
        {"alpha_bits_0_opaque", tga_file(hdr(2, 1, 1, 32, 0), {}, Bytes{200, 100, 50, 128}),
         TGA_RGBA32, 0, 1, 1, Bytes{50, 100, 200, 255}},
        {"alpha_8_as_rgb24", tga_file(hdr(2, 1, 1, 32, 8), {}, Bytes{200, 100, 50, 128}),
         TGA_RGB24, 0, 1, 1, Bytes{25, 50, 100}},
        {"alpha_0_clears", tga_file(hdr(2, 1, 1, 32, 8), {}, Bytes{200, 100, 50, 0}), TGA_RGBA32,
         0, 1, 1, Bytes{0, 0, 0, 0}},
        {"sixteen_alpha_1", tga_file(hdr(2, 1, 1, 16, 1), {}, Bytes{0xFF, 0x7F}), TGA_RGBA32, 0, 1,
         1, Bytes{254, 254, 254, 255}},
        {"sixteen_alpha_0_is_555", tga_file(hdr(2, 1, 1, 16, 0), {}, Bytes{0xFF, 0x7F}),
         TGA_RGBA32, 0, 1, 1, Bytes{254, 254, 254, 255}},
        {"sixteen_top_bit_ignored", tga_file(hdr(2, 1, 1, 16, 1), {}, Bytes{0x1F, 0x80}),
         TGA_RGBA32, 0, 1, 1, Bytes{0, 0, 254, 255}},
        {"fifteen_fields", tga_file(hdr(2, 1, 1, 15), {}, Bytes{0x21, 0x04}),  // r1 g1 b1
         TGA_RGBA32, 0, 1, 1, Bytes{8, 8, 8, 255}},
        {"five_bit_steps", tga_file(hdr(2, 3, 1, 15), {}, Bytes{0x05, 0x00, 0x06, 0x00, 0x1E, 0}),
         TGA_RGB24, 0, 3, 1, Bytes{0, 0, 41, 0, 0, 49, 0, 0, 246}},
        {"grey_8", tga_file(hdr(3, 2, 1, 8), {}, Bytes{7, 200}), TGA_RGBA32, 0, 2, 1,
         Bytes{7, 7, 7, 255, 200, 200, 200, 255}},
        {"grey_16_with_alpha", tga_file(hdr(3, 1, 1, 16, 8), {}, Bytes{200, 128}), TGA_RGBA32, 0,
         1, 1, Bytes{100, 100, 100, 128}},
        {"grey_16_alpha_bits_0", tga_file(hdr(3, 1, 1, 16, 0), {}, Bytes{200, 128}), TGA_RGBA32,
         0, 1, 1, Bytes{200, 200, 200, 255}},
        {"grey_rle_run", tga_file(hdr(11, 3, 1, 8), {}, Bytes{0x82, 9}), TGA_RGB24, 0, 3, 1,
         Bytes(9, 9)},
        {"map_value_2_third_entry", tga_file(mapped(1, 1, 1, 0, 3, 24), map24, Bytes{2}),
         TGA_RGBA32, 0, 1, 1, Bytes{90, 80, 70, 255}},
        {"map_first_entry_5",
         tga_file(mapped(1, 4, 1, 5, 3, 24), map24, Bytes{5, 7, 4, 8}), TGA_RGBA32, 0, 4, 1,
         cat({Bytes{30, 20, 10, 255}, Bytes{90, 80, 70, 255}, black, black})},
        {"map_value_past_end", tga_file(mapped(1, 1, 1, 0, 2, 24), Bytes(6, 1), Bytes{200}),
         TGA_RGBA32, 0, 1, 1, black},
        {"map_16_bit_index",
         tga_file(mapped(1, 2, 1, 0, 2, 24, 16), Bytes{1, 2, 3, 4, 5, 6}, Bytes{1, 0, 0, 1}),
         TGA_RGBA32, 0, 2, 1, cat({Bytes{6, 5, 4, 255}, black})},
        {"map_32_bit_entries_alpha",
         [] {
             TgaHeader t = mapped(1, 1, 1, 0, 1, 32);
             t.descriptor = 8;
             return tga_file(t, Bytes{200, 100, 50, 128}, Bytes{0});
         }(),
         TGA_RGBA32, 0, 1, 1, Bytes{25, 50, 100, 128}},
        {"map_16_bit_entries", tga_file(mapped(1, 1, 1, 0, 1, 16), Bytes{0xFF, 0x7F}, Bytes{0}),
         TGA_RGBA32, 0, 1, 1, Bytes{254, 254, 254, 255}},
        {"map_rle", tga_file(mapped(9, 3, 1, 0, 3, 24), map24, Bytes{0x81, 1, 0x00, 0}),
         TGA_RGB24, 0, 3, 1, Bytes{60, 50, 40, 60, 50, 40, 30, 20, 10}},
        {"true_colour_ignores_its_map",
         tga_file(mapped(2, 1, 1, 0, 2, 24, 24), Bytes(6, 1), Bytes{3, 2, 1}), TGA_RGBA32, 0, 1, 1,
         Bytes{1, 2, 3, 255}},
        {"rle_0x83_repeats", tga_file(hdr(10, 4, 1, 24), {}, Bytes{0x83, 1, 2, 3}), TGA_RGB24, 0,
         4, 1, Bytes{3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1}},
        {"rle_0x03_raw",
         tga_file(hdr(10, 4, 1, 8), {}, Bytes{0x03, 1, 2, 3, 4}), TGA_RGB24, 0, 4, 1,
         Bytes{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}},
        {"rle_0x80_0x00_one_each", tga_file(hdr(10, 2, 1, 8), {}, Bytes{0x80, 5, 0x00, 6}),
         TGA_RGB24, 0, 2, 1, Bytes{5, 5, 5, 6, 6, 6}},
        {"rle_across_rows_top_right",
         tga_file(hdr(11, 3, 2, 8, 0x30), {}, Bytes{0x83, 1, 0x01, 2, 3}), TGA_RGB24, 0, 3, 2,
         Bytes{3, 3, 3, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"rle_packet_past_the_end", tga_file(hdr(11, 2, 1, 8), {}, Bytes{0xFF, 4}), TGA_RGB24, 0,
         2, 1, Bytes(6, 4)},
        {"rle_raw_past_the_end", tga_file(hdr(11, 2, 1, 8), {}, Bytes{0x05, 4, 5}), TGA_RGB24, 0,
         2, 1, Bytes{4, 4, 4, 5, 5, 5}},
        {"rle_stops_after_first_packet", tga_file(hdr(10, 3, 1, 24), {}, Bytes{0x80, 9, 9, 9}),
         TGA_RGBA32, 0, 3, 1, cat({Bytes{9, 9, 9, 255}, black, black})},
        {"rle_cut_in_run_pixel", tga_file(hdr(10, 3, 1, 24), {}, Bytes{0x82, 9, 9}), TGA_RGBA32,
         0, 3, 1, cat({black, black, black})},
        {"short_24_bit_data", tga_file(hdr(2, 2, 2, 24), {}, Bytes{1, 2, 3, 4, 5}), TGA_RGBA32,
         0, 2, 2, cat({Bytes{3, 2, 1, 255}, black, black, black})},
        {"short_32_alpha_data", tga_file(hdr(2, 2, 1, 32, 8), {}, Bytes{1, 2, 3, 255}),
         TGA_RGBA32, 0, 2, 1, Bytes{3, 2, 1, 255, 0, 0, 0, 0}},
        {"short_mapped_is_entry_0", tga_file(mapped(1, 2, 1, 0, 3, 24), map24, Bytes{2}),
         TGA_RGBA32, 0, 2, 1, Bytes{90, 80, 70, 255, 30, 20, 10, 255}},
        {"short_mapped_first_5_is_black", tga_file(mapped(1, 2, 1, 5, 3, 24), map24, Bytes{6}),
         TGA_RGBA32, 0, 2, 1, cat({Bytes{60, 50, 40, 255}, black})},
        {"image_id_skipped", tga_file(with_id, {}, Bytes{1, 2, 3}, Bytes{9, 9, 9, 9}), TGA_RGBA32,
         0, 1, 1, Bytes{3, 2, 1, 255}},
        {"image_id_past_the_end",
         [] {
             // The ID claims 200 bytes and 2 follow the header. Those two belong to the ID and
             // must not be taken for pixel data, so the pixel is black.
             TgaHeader t = hdr(2, 1, 1, 24);
             t.id_length = 200;
             return tga_file(t, {}, Bytes{1, 2});
         }(),
         TGA_RGBA32, 0, 1, 1, black},
    };
}

// test names and failure messages show the case by its name
void PrintTo(const PixelCase &c, std::ostream *os) { *os << c.name; }
class TgaReadPixels : public ::testing::TestWithParam<PixelCase> {};

// Runs each case through both sources and through the reference. If just the last check fails, the
// reference is what departs from the hand-written bytes.
TEST_P(TgaReadPixels, DecodesTo) {
    const PixelCase &c = GetParam();
    const Decoded d = decode(c.file, c.format, c.flags);
    ASSERT_EQ(d.error, -1) << tga_error_message(d.error);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.pixels, c.pixels);
    EXPECT_EQ(reference(c.file, c.format, c.flags).pixels, c.pixels) << "reference disagrees";
}

INSTANTIATE_TEST_SUITE_P(Reader, TgaReadPixels, ::testing::ValuesIn(pixel_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Plain and run-length files (every pair in raw packets, a run in each row), from a
// file and from memory, under every vector level.
TEST(TgaRead, PremultipliesEveryColourAlphaPair) {
    // Alpha is the row and c the column, with red and blue equal to c and green to 255 - c. So the
    // result at (a * 256 + c) * 4 tells which pair it came from.
    Bytes data, packets;
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned c = 0; c < 256; ++c) data.insert(data.end(), {uint8_t(c), uint8_t(255 - c), uint8_t(c), uint8_t(a)});
    for (size_t i = 0; i < data.size(); i += 4) {
        // a run of 3 of the pixel, then raw packets of 125 and 128
        const size_t pixel = i / 4;
        if (pixel % 256 == 0) packets.insert(packets.end(), {0x82, data[i], data[i + 1], data[i + 2], data[i + 3]});
        // The header holds the count less one: 124 stands for the 125 pixels of columns 3 to 127,
        // and 127 below for the 128 of columns 128 to 255. With the run of 3 that makes exactly
        // 256 a row.
        if (pixel % 256 == 3) packets.push_back(124);
        if (pixel % 256 == 128) packets.push_back(127);
        if (pixel % 256 >= 3) packets.insert(packets.end(), data.begin() + long(i), data.begin() + long(i) + 4);
    }
    for (int level : vector_levels()) {
        UseVectorLevel use(level);
        for (bool rle : {false, true}) {
            const Decoded d = decode(rle ? tga_file(hdr(10, 256, 256, 32, 8), {}, packets)
                                         : tga_file(hdr(2, 256, 256, 32, 8), {}, data));
            ASSERT_EQ(d.error, -1);
            for (unsigned a = 0; a < 256; ++a) {
                // In the run-length file columns 0 to 2 repeat the pixel of column 0, so the
                // formula for c holds from column 3 on.
                for (unsigned c = rle ? 3 : 0; c < 256; ++c) {
                    const uint8_t *p = &d.pixels[(a * 256 + c) * 4];
                    ASSERT_EQ(p[0], ref::premultiply(c, a)) << c << " " << a << " " << level_name(level) << " " << rle;
                    ASSERT_EQ(p[1], ref::premultiply(255 - c, a)) << c << " " << a << " " << level_name(level);
                    ASSERT_EQ(p[3], a);
                }
                // The run's pixel has c = 0, so red is 0 in all three columns whatever the alpha.
                for (unsigned c = 0; rle && c < 3; ++c) {
                    ASSERT_EQ(d.pixels[(a * 256 + c) * 4], ref::premultiply(0, a));
                }
            }
        }
    }
}

TEST(TgaRead, HugeHeaderShortFileCompletesAtOnce) {
    // 16 Mi pixels missing, 64 MiB as RGBA: within what a file may lack
    TgaHeader h = hdr(10, 4096, 4096, 24);
    const auto start = std::chrono::steady_clock::now();
    // Goes through the file alone, as it is reading at end-of-file that could be slow. The data is
    // one run of two pixels.
    const Decoded d = from_file(tga_file(h, {}, Bytes{0x81, 1, 2, 3}));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(d.error, -1);
    // Byte 0 is the red of the run's pixel; byte 8 is the red of the third pixel, the first
    // without data, which is black; the last byte is an alpha and must be opaque.
    EXPECT_EQ(d.pixels[0], 3);
    EXPECT_EQ(d.pixels[8], 0);
    EXPECT_EQ(d.pixels.back(), 255);
    // generous: reading end-of-file once per missing byte takes many seconds
    EXPECT_LT(seconds, 2.0);
}

// ---- Random files of every kind against the reference ----

struct Kind {
    const char *name;
    // The type is the uncompressed one; the test adds 8 for the run-length form. alpha_bits goes
    // into the low bits of the descriptor.
    uint8_t type, depth, alpha_bits, map_type, entry_size;
    uint16_t map_length, first_entry;
};

// The last four kinds and map24_15 have depths their type does not allow. They are there to check
// that the reader refuses them with random contents too.
const Kind kKinds[] = {
    {"bgr24", 2, 24, 0, 0, 0, 0, 0},       {"bgra32", 2, 32, 8, 0, 0, 0, 0},
    {"bgrx32", 2, 32, 0, 0, 0, 0, 0},      {"rgb16", 2, 16, 1, 0, 0, 0, 0},
    {"rgb16_a0", 2, 16, 0, 0, 0, 0, 0},    {"rgb15", 2, 15, 0, 0, 0, 0, 0},
    {"grey8", 3, 8, 0, 0, 0, 0, 0},        {"grey16a", 3, 16, 8, 0, 0, 0, 0},
    {"grey16", 3, 16, 0, 0, 0, 0, 0},      {"map8_24", 1, 8, 0, 1, 24, 200, 0},
    {"map8_32a", 1, 8, 8, 1, 32, 256, 0},  {"map8_16", 1, 8, 0, 1, 16, 100, 3},
    {"map16_24", 1, 16, 0, 1, 24, 300, 2}, {"map24_15", 1, 24, 0, 1, 15, 20, 0},
    {"depth40", 2, 40, 8, 0, 0, 0, 0},     {"depth12", 2, 12, 0, 0, 0, 0, 0},
    {"depth20", 2, 20, 0, 0, 0, 0, 0},     {"depth28", 2, 28, 3, 0, 0, 0, 0},
};

// Random pixel data of n pixels, run-length packed when rle; small values
// for mapped kinds so that most fall inside the map.
Bytes random_data(std::mt19937 &gen, const Kind &k, uint64_t n, bool rle) {
    const unsigned bpp = (k.depth + 7) / 8;
    auto pixel = [&](Bytes &out) {
        for (unsigned b = 0; b < bpp; ++b) {
            uint8_t v = uint8_t(gen());
            // Goes up to three values past the map's end: with 200 entries starting at 0 the byte
            // is 0 to 202, and 200 to 202 must come out black. If first_entry is above 0, the
            // values below it test the other side.
            if (k.map_type && b == 0) v = uint8_t(gen() % (k.map_length + k.first_entry + 3));
            // The upper index byte is 1 about once in eight pixels, otherwise 0, so 16-bit indices
            // reach beyond 255 without mostly missing the map.
            if (k.map_type && b > 0) v = gen() % 8 == 0;
            out.push_back(v);
        }
    };
    Bytes out;
    if (!rle) {
        for (uint64_t i = 0; i < n; ++i) pixel(out);
        return out;
    }
    // Goes on for at least three pixels more than the image has, so the reader must stop by the
    // image's size and not by the end of the data.
    for (uint64_t i = 0; i < n + 3;) {
        // The count as stored, one less than the pixels: a third of the packets draw from the full
        // range up to 128 pixels, the rest have 1 to 6.
        const unsigned count = gen() % 3 == 0 ? gen() % 128 : gen() % 6;
        const bool run = gen() % 2;
        out.push_back(uint8_t((run ? 0x80 : 0) | count));
        for (unsigned c = 0; c < (run ? 1 : count + 1); ++c) pixel(out);
        i += count + 1;
    }
    return out;
}

TEST(TgaRead, RandomFilesOfEveryKindMatchTheReference) {
  for (int level : vector_levels()) {
    UseVectorLevel use(level);
    SCOPED_TRACE(level_name(level));
    // Seeded anew for each level, and no draw depends on the level, so the levels are tested on
    // identical files.
    std::mt19937 gen(1234);
    const struct {
        // Widths 128 and 129 sit on either side of the longest packet, which covers 128 pixels.
        uint16_t w, h;
    } sizes[] = {{1, 1}, {1, 7}, {9, 1}, {13, 11}, {128, 3}, {129, 2}, {301, 300}};
    for (const Kind &k : kKinds) {
        for (const auto &sz : sizes) {
            for (bool rle : {false, true}) {
                for (unsigned origin = 0; origin < 4; ++origin) {
                    // the big size crosses the file reader's blocks; keep it short
                    if (sz.w * sz.h > 1000 && (origin % 3 != 0 || k.map_type || k.depth < 16))
                        continue;
                    // Adding 8 turns types 1, 2, 3 into 9, 10, 11. The two bits of origin land on
                    // 0x10 and 0x20 of the descriptor.
                    TgaHeader h = hdr(uint8_t(k.type + (rle ? 8 : 0)), sz.w, sz.h, k.depth,
                                      uint8_t(k.alpha_bits | origin << 4));
                    h.map_type = k.map_type;
                    h.entry_size = k.entry_size;
                    h.map_length = k.map_length;
                    h.first_entry = k.first_entry;
                    Bytes map(size_t(k.map_length) * ((k.entry_size + 7) / 8));
                    for (auto &b : map) b = uint8_t(gen());
                    Bytes data = random_data(gen, k, uint64_t(sz.w) * sz.h, rle);
                    // Dropping a third of the data leaves the header and map whole, so the file
                    // still decodes and the missing pixels must match the reference's. The cut may
                    // fall inside a pixel or a packet.
                    if (gen() % 4 == 0) data.resize(data.size() * 2 / 3);  // cut short
                    const Bytes file = tga_file(h, map, data);
                    for (unsigned format : {TGA_RGB24, TGA_RGBA32}) {
                        for (unsigned flags : {0u, unsigned(TGA_TOP_FIRST)}) {
                            // the file source for RGBA (whose rows may be read straight
                            // into the image) besides memory, memory alone for the rest
                            const Decoded d = format == TGA_RGBA32
                                                  ? decode(file, format, flags)
                                                  : from_memory(file, format, flags);
                            // Asked with the uncompressed type, also for the run-length files,
                            // whose allowed depths are the same.
                            if (!tga_depth_allowed(k.type, k.depth)) {
                                // a depth no pixel of the type has: refused
                                ASSERT_EQ(d.error, TGA_ERR_DEPTH) << k.name;
                                continue;
                            }
                            const Decoded r = reference(file, format, flags);
                            ASSERT_EQ(d.error, r.error) << k.name;
                            ASSERT_TRUE(d.pixels == r.pixels)
                                << k.name << " " << sz.w << "x" << sz.h << " rle " << rle
                                << " origin " << origin << " format " << format << " flags "
                                << flags;
                        }
                    }
                }
            }
        }
    }
  }
}

// Files of 16 MiB of pixels and more are read on two threads (plain: half
// the rows each; run-length: the second from the middle row on, after
// skipping the packets before it): the same pixels as from memory, also
// when the data ends in either half or inside a packet, for every origin.
TEST(TgaRead, BigFilesReadOnTwoThreadsMatchMemory) {
    std::mt19937 gen(77);
    // 2048 * 2048 pixels of 4 bytes are exactly 16 MiB, the size from which two threads are used.
    // A smaller n would leave this test passing without testing them.
    const uint16_t n = 2048;
    const struct {
        uint8_t type, depth, alpha_bits;
    } kinds[] = {{2, 32, 8}, {2, 24, 0}, {3, 8, 0}, {10, 32, 8}, {10, 24, 0}, {11, 8, 0}};
    for (const auto &k : kinds) {
        const bool rle = k.type >= 9;
        const unsigned bpp = k.depth / 8;
        Bytes data;
        if (!rle) {
            data.resize(size_t(n) * n * bpp);
            // Three bytes in four are 255, which mixes many opaque pixels with some that need
            // premultiplying.
            for (auto &b : data) b = uint8_t(gen() % 4 == 0 ? gen() : 255);
        } else {
            // packets of every kind and length, many across row ends
            for (uint64_t pixels = 0; pixels < uint64_t(n) * n;) {
                const unsigned count = gen() % 3 == 0 ? gen() % 128 : gen() % 8;
                const bool run = gen() % 2 == 0;
                data.push_back(uint8_t((run ? 0x80 : 0) | count));
                for (unsigned p = 0; p < (run ? 1u : count + 1); ++p)
                    for (unsigned b = 0; b < bpp; ++b) data.push_back(uint8_t(gen() % 4 == 0 ? gen() : 255));
                pixels += count + 1;
            }
        }
        for (unsigned origin : {0u, 2u, 3u}) {
            const Bytes whole = tga_file(hdr(k.type, n, n, k.depth, uint8_t(k.alpha_bits | origin << 4)), {}, data);
            // The whole file, an end in the first half, one in the second half, and one just
            // behind the middle. For the plain 32-bit file the last leaves 16777234 * 0.50001 =
            // 8388784 bytes, or 8388766 without the header: 158 past the middle, which is 39
            // pixels and half of another in the second thread's first row.
            for (double cut : {1.0, 0.3, 0.7, 0.50001}) {
                Bytes file = whole;
                file.resize(size_t(double(whole.size()) * cut));
                for (unsigned flags : {0u, unsigned(TGA_TOP_FIRST)}) {
                    const Decoded m = from_memory(file, TGA_RGBA32, flags);
                    // the file's buffer most likely takes this block: pixels
                    // left out would not pass for those of the memory decoding
                    void *poison = buffer_alloc(size_t(n) * n * 4);
                    ASSERT_NE(poison, nullptr);
                    // from_memory has just freed a block holding the right pixels. If the file
                    // read got that block back unchanged, rows it failed to write would still
                    // compare equal.
                    std::memset(poison, 0xA5, size_t(n) * n * 4);
                    buffer_free(poison);
                    const Decoded f = from_file(file, TGA_RGBA32, flags);
                    ASSERT_EQ(f.error, m.error);
                    ASSERT_TRUE(f.pixels == m.pixels) << int(k.type) << " depth " << int(k.depth) << " origin " << origin
                                                      << " cut " << cut << " flags " << flags;
                }
            }
        }
    }
}

TEST(TgaRead, DecodeColorFollowsTheTable) {
    // the 6-bit expansion of the old 5-6-5 reading is gone: 16 bits are 5-5-5
    EXPECT_EQ(tga_decode_color(0x7FFF, 16, 0, TGA_RGBA32, 0), 0xFFFEFEFEu);
    // With 15 bits the alpha count has no effect, and RGB24 leaves the top byte 0.
    EXPECT_EQ(tga_decode_color(0x7FFF, 15, 1, TGA_RGB24, 0), 0x00FEFEFEu);
    // Stored alpha 0x80, red 50, green 100, blue 150 become 25, 50 and 75 after premultiplying.
    // The result has red in its lowest byte and alpha in its highest, so red and blue have changed
    // places.
    EXPECT_EQ(tga_decode_color(0x80326496, 32, 8, TGA_RGBA32, 0), 0x804B3219u);
    // At 24 bits the top byte is not alpha, even with 8 alpha bits declared: the colours stay as
    // stored and the pixel is opaque.
    EXPECT_EQ(tga_decode_color(0x80326496, 24, 8, TGA_RGBA32, 0), 0xFF966432u);
    // The last argument selects grey: level 0x40 with alpha 0x80 gives 64 * 128 / 255, about 32,
    // or 0x20 in each colour.
    EXPECT_EQ(tga_decode_color(0x8040, 16, 8, TGA_RGBA32, 1), 0x80202020u);
    // Unchanged values are what a little-endian machine must give; a big-endian one would have to
    // swap the bytes.
    EXPECT_EQ(tga_le16(0x1234), 0x1234);
    EXPECT_EQ(tga_le32(0x12345678u), 0x12345678u);
}

}  // namespace

// A header that cannot be an image is refused with the fields at fault, the
// same from a file, from memory and by the header call.
TEST(TgaRead, RefusedHeadersNameTheirFields) {
    const struct {
        uint8_t type, map_type, depth;
        int error;
        // Compared as a whole, so a change of wording in the reader has to be made here too.
        const char *detail;
    } cases[] = {
        {2, 0, 0, TGA_ERR_DEPTH, "pixel depth 0 for image type 2 (true-colour): it takes 8, 15, 16, 24 or 32 bits"},
        {10, 0, 31, TGA_ERR_DEPTH, "pixel depth 31 for image type 10 (true-colour): it takes 8, 15, 16, 24 or 32 bits"},
        {3, 0, 15, TGA_ERR_DEPTH, "pixel depth 15 for image type 3 (grey): it takes 1, 8 or 16 bits"},
        {9, 1, 4, TGA_ERR_DEPTH, "pixel depth 4 for image type 9 (colour-mapped): it takes 8 or 16 bits"},
        {1, 0, 8, TGA_ERR_NO_COLORMAP, "image type 1 is colour-mapped, but the colour map type is 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.detail);
        TgaHeader h = hdr(c.type, 2, 2, c.depth);
        Bytes map;
        // The map is well formed where one is declared, which leaves the depth as the only fault
        // of the type 9 case.
        if (c.map_type) {
            h.map_type = 1;
            h.entry_size = 24;
            h.map_length = 2;
            map = Bytes(6, 1);
        }
        // 64 bytes are more than the 16 that 2x2 pixels of up to 32 bits need, so the refusal
        // cannot come from short data.
        const Bytes file = tga_file(h, map, Bytes(64, 1));
        const Decoded d = decode(file, TGA_RGBA32);
        EXPECT_EQ(d.error, c.error);
        EXPECT_STREQ(tga_error_detail(), c.detail);
        // The detail checked above was left by the file read. This call replaces it with the one
        // from memory, and in the other format.
        EXPECT_EQ(from_memory(file, TGA_RGB24).error, c.error);
        EXPECT_STREQ(tga_error_detail(), c.detail);
        TgaInfo info;
        // Returns 0 for a refused header and leaves the same code and detail as the readers do, so
        // a caller can ask for the header first and get the same explanation.
        EXPECT_EQ(tga_info_memory(file.data(), file.size(), &info, nullptr, nullptr), 0);
        EXPECT_EQ(tga_last_error, c.error);
        EXPECT_STREQ(tga_error_detail(), c.detail);
        // Returns the code itself. It is given no length, so the buffer must hold at least the 18
        // bytes of a header.
        EXPECT_EQ(tga_header_problem(file.data(), nullptr, 0), c.error);
    }
}
