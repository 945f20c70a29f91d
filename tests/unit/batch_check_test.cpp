// pixquill-batch --check and the codec's header call: sound files of every
// image type without findings, each kind of fault named with its offset, and
// the same answers from memory, from a file and from a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "batch/check.h"
#include "batch/info.h"
#include "batch_test_util.h"
#include "tga/tga_info.h"
#include "tga_bytes.h"
#include "temp_dir.h"

namespace {

using tga_bytes::cat;
using Lines = std::vector<std::string>;

// Fills in just the fields the cases vary and leaves the rest at TgaHeader's defaults: no image
// ID, no colour map, entry size 0. Nothing ties the header to the bytes that follow it, so a case
// can declare more pixels than it supplies, and a sound case has to supply exactly the right
// number itself.
TgaHeader header(uint8_t type, uint16_t w, uint16_t h, uint8_t depth, uint8_t descriptor = 0) {
    TgaHeader hd;
    hd.image_type = type;
    hd.width = w;
    hd.height = h;
    hd.depth = depth;
    hd.descriptor = descriptor;
    return hd;
}

// A one-row image of 8-bit indices with a colour map. first is the index of the first stored
// entry, length the number of entries and entry their size in bits. mapped(1, 3, 2, 16) thus takes
// four map bytes, which serve pixel values 3 and 4; entries 0 to 2 are not in the file.
TgaHeader mapped(uint8_t type, uint16_t first, uint16_t length, uint8_t entry, uint16_t w = 2) {
    TgaHeader hd = header(type, w, 1, 8);
    hd.map_type = 1;
    hd.first_entry = first;
    hd.map_length = length;
    hd.entry_size = entry;
    return hd;
}

// A colour-mapped header with descriptor (its alpha bits).
TgaHeader mapped32(TgaHeader hd, uint8_t descriptor) {
    hd.descriptor = descriptor;
    return hd;
}

// Sound files: one of every image type and pixel kind, 2 x 2 unless said.
std::vector<std::pair<std::string, Bytes>> sound_files() {
    // Two 24-bit entries, blue byte first: entry 0 is red, entry 1 is green.
    const Bytes map24 = {0, 0, 255, 0, 255, 0};
    // Two bytes a pixel, grey then alpha; the descriptor's 8 declares the alpha byte, so two
    // pixels take four data bytes.
    TgaHeader grey16 = header(3, 2, 1, 16, 8);
    // In the run-length files the top bit of a packet's first byte marks a run and the low seven
    // bits hold the count less one: 0x81 is a run of two pixels, 0x01 is two pixels written out.
    // In the file of two rows each packet stops at the row end, because a packet that crosses it
    // is a finding of its own.
    return {
        {"type 1, 24-bit entries", tga_file(mapped(1, 0, 2, 24), map24, {0, 1})},
        {"type 1, 16-bit entries, first index 3", tga_file(mapped(1, 3, 2, 16), {1, 2, 3, 4}, {3, 4})},
        {"type 1, 32-bit entries, 8 alpha bits",
         tga_file([] { TgaHeader h = mapped(1, 0, 1, 32); h.descriptor = 8; return h; }(), {1, 2, 3, 4}, {0, 0})},
        {"type 2, 24 bits", tga_file(header(2, 2, 1, 24), {}, {1, 2, 3, 4, 5, 6})},
        {"type 2, 32 bits, 8 alpha bits, top-left", tga_file(header(2, 1, 1, 32, 8 | 0x20), {}, {1, 2, 3, 4})},
        {"type 2, 16 bits, 1 alpha bit", tga_file(header(2, 1, 1, 16, 1), {}, {1, 2})},
        {"type 2, 15 bits", tga_file(header(2, 1, 1, 15), {}, {1, 2})},
        {"type 3, 8 bits", tga_file(header(3, 2, 1, 8), {}, {7, 8})},
        {"type 3, 16 bits, 8 alpha bits", tga_file(grey16, {}, {7, 8, 9, 10})},
        {"type 9, 24-bit entries", tga_file(mapped(9, 0, 2, 24), map24, {0x81, 1})},
        {"type 10, 24 bits, two rows", tga_file(header(10, 2, 2, 24), {}, {0x81, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9})},
        {"type 10, 32 bits", tga_file(header(10, 3, 1, 32, 8), {}, {0x82, 1, 2, 3, 4})},
        {"type 11, 8 bits", tga_file(header(11, 4, 1, 8), {}, {0x81, 5, 0x01, 6, 7})},
        {"with an image ID", [] {
             TgaHeader h = header(2, 1, 1, 24);
             // tga_file writes id_length as given and does not derive it from the ID bytes, so it
             // must match the three bytes passed below. Otherwise the pixel data would be looked
             // for at the wrong offset.
             h.id_length = 3;
             return tga_file(h, {}, {1, 2, 3}, {'a', 'b', 'c'});
         }()},
    };
}

// Each file is checked three times: bare, with a footer whose two offsets are 0, and with a footer
// that points at an extension area and stamp. An empty list is expected each time, so a new
// finding that fires on ordinary files shows up here first.
TEST(TgaCheck, SoundFilesOfEveryTypeHaveNoFindings) {
    TgaExtensionFields ext;
    ext.software = "pixquill tests";
    ext.attributes_type = TGA_ATTR_ALPHA;
    // The vector must hold these two bytes: with_tga2_footer takes an empty one to mean no stamp
    // and would write a stamp offset of 0.
    ext.stamp = {0, 0};  // an empty stamp: its size bytes alone
    for (const auto &[name, file] : sound_files()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(check_memory(file.data(), file.size()), Lines{});
        // TGA 2.0: the footer alone, and with an extension area and a stamp
        EXPECT_EQ(check_memory(with_tga2_footer(file).data(), with_tga2_footer(file).size()), Lines{});
        // The stamp goes straight after the file's own bytes and the extension area after the
        // stamp, so the pixels, stamp, area and footer leave no gap that could be reported as
        // unaccounted bytes.
        const Bytes two = with_tga2_footer(file, &ext);
        EXPECT_EQ(check_memory(two.data(), two.size()), Lines{});
    }
}

// b with the 4 bytes at at replaced by v, little-endian.
Bytes patch32(Bytes b, size_t at, uint32_t v) {
    // b is a copy, so one base file can serve several cases. The caller must keep at + 4 within
    // the file, as the index is not checked.
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
    return b;
}

// Each case compares the whole list of findings, order and wording included, so an extra finding
// fails as surely as a missing one. Changing a message or the order of the checks means changing
// the lines here.
TEST(TgaCheck, EachFaultIsNamedWithItsOffset) {
    // One 24-bit pixel. After the 18 header bytes it ends the image at byte 21, the offset many of
    // the expected lines name.
    const Bytes px1 = {1, 2, 3};
    TgaExtensionFields ext;
    ext.software = "s";
    const Bytes two = with_tga2_footer(tga_file(header(2, 1, 1, 24), {}, px1), &ext);  // extension at 21
    // The footer is 26 bytes: extension offset, developer offset, then the 18-byte signature with
    // its NUL. Here 21 bytes of image and 495 of extension area put it at byte 516 of 542. The
    // cases patch the extension offset at footer_at and the developer offset at footer_at + 4.
    const size_t footer_at = two.size() - 26;
    TgaExtensionFields short_ext = ext;
    // Changes the number written in the size field alone; the area still takes 495 bytes, so the
    // footer and the offsets stay right and the size is the one finding.
    short_ext.size = 400;
    Bytes bad_signature = with_tga2_footer(tga_file(header(2, 1, 1, 24), {}, px1));
    // The last byte is the NUL, so size() - 2 is the signature's closing full stop. Without a
    // recognised footer its 26 bytes also count as unexplained data after the pixels, hence two
    // findings for one changed byte.
    bad_signature[bad_signature.size() - 2] = '!';
    // Offsets in the findings count from the start of the file. In "packets across rows", two
    // pixels wide, the packet at byte 18 holds one pixel, the one at 22 holds pixels 2 and 3 and
    // the one at 26 pixels 4 and 5. Both of the latter cross a row end, so the count is 2 and the
    // first is at byte 22. In "index out of range" six map bytes put the pixels at byte 24, and
    // the second, value 5, is the first bad one, at 25.
    const struct {
        const char *what;
        Bytes file;
        Lines findings;
    } cases[] = {
        {"truncated", tga_file(header(2, 2, 1, 24), {}, {1, 2, 3, 4}),
         {"truncated: the pixel data ends at byte 22 with 1 of 2 pixels"}},
        {"truncated run-length", tga_file(header(10, 4, 1, 24), {}, {0x81, 1, 2, 3, 0x01, 4}),
         {"truncated: the pixel data ends at byte 24 with 2 of 4 pixels"}},
        {"bytes after the pixels", tga_file(header(2, 1, 1, 24), {}, {1, 2, 3, 9, 9, 9}),
         {"3 bytes after the pixels at byte 21 that no footer accounts for"}},
        {"packet across rows", tga_file(header(10, 2, 2, 24), {}, {0x83, 1, 2, 3}),
         {"1 run-length packet crosses a row end, the first at byte 18"}},
        {"packets across rows",
         tga_file(header(10, 2, 3, 24), {}, {0x80, 1, 2, 3, 0x81, 4, 5, 6, 0x81, 7, 8, 9, 0x80, 1, 1, 1}),
         {"2 run-length packets cross a row end, the first at byte 22"}},
        {"alpha bits of 24-bit pixels", tga_file(header(2, 1, 1, 24, 8), {}, px1),
         {"8 alpha bits declared for 24-bit pixels, which hold none (byte 17)"}},
        {"32-bit pixels without alpha bits", tga_file(header(2, 1, 1, 32, 0), {}, {1, 2, 3, 4}),
         {"32-bit pixels whose header declares no alpha bits (byte 17)"}},
        {"alpha bits of 16-bit pixels", tga_file(header(2, 1, 1, 16, 8), {}, {1, 2}),
         {"8 alpha bits declared for 16-bit pixels, which hold 1 (byte 17)"}},
        {"alpha bits of colour map entries",
         tga_file([] { TgaHeader h = mapped(1, 0, 1, 24, 1); h.descriptor = 8; return h; }(), {1, 2, 3}, {0}),
         {"8 alpha bits declared for colour map entries of 24 bits, which hold none (byte 17)"}},
        {"hidden fourth byte", tga_file(header(2, 3, 1, 32, 0), {}, {1, 2, 3, 0, 4, 5, 6, 9, 7, 8, 9, 255}),
         {"32-bit pixels whose header declares no alpha bits (byte 17)",
          "the header declares no alpha, but the fourth byte varies (2 of 3 pixels below 255); read as opaque "
          "(--alpha use reads it as alpha)"}},
        {"hidden fourth byte of runs", tga_file(header(10, 5, 1, 32, 0), {}, {0x83, 1, 2, 3, 0, 0x00, 4, 5, 6, 255}),
         {"32-bit pixels whose header declares no alpha bits (byte 17)",
          "the header declares no alpha, but the fourth byte varies (4 of 5 pixels below 255); read as opaque "
          "(--alpha use reads it as alpha)"}},
        {"hidden top bit", tga_file(header(2, 2, 1, 16, 1), {}, {0xFF, 0x7F, 0xFF, 0xFF}),
         {"the header's 1 alpha bit is not read, but the top bit varies (1 of 2 pixels have it clear); read as "
          "opaque (--alpha use reads it as alpha)"}},
        {"hidden fourth byte that is all 0", tga_file(header(2, 2, 1, 32, 0), {}, {1, 2, 3, 0, 4, 5, 6, 0}),
         {"32-bit pixels whose header declares no alpha bits (byte 17)"}},
        {"reserved descriptor bits", tga_file(header(2, 1, 1, 24, 0xC0), {}, px1),
         {"reserved bits 6 and 7 of the image descriptor are set (byte 17: 0xc0)"}},
        {"colour-mapped without a map", tga_file(header(1, 1, 1, 8), {}, {0}),
         {"error: no colormap for a colormapped image: image type 1 is colour-mapped, but the colour map type is 0"}},
        {"a depth the type cannot have", [] { TgaHeader h = mapped(1, 0, 1, 24, 1); h.depth = 24; return tga_file(h, {1, 2, 3}, {0, 0, 0}); }(),
         {"error: unsupported pixel depth for the image type: pixel depth 24 for image type 1 (colour-mapped): it "
          "takes 8 or 16 bits"}},
        {"colour map type 2", [] { TgaHeader h = mapped(1, 0, 1, 24, 1); h.map_type = 2; return tga_file(h, {1, 2, 3}, {0}); }(),
         {"colour map type 2 is reserved; 0 and 1 are defined (byte 1)"}},
        {"colour map fields without a map", [] { TgaHeader h = header(2, 1, 1, 24); h.map_length = 5; return tga_file(h, {}, {1, 2, 3}); }(),
         {"no colour map, but the header gives its first index 0, length 5 and entry size 0 (bytes 3 to 7)"}},
        {"index out of range", tga_file(mapped(1, 0, 2, 24, 3), {1, 2, 3, 4, 5, 6}, {0, 5, 7}),
         {"2 pixels index outside the colour map (indices 0 to 1), the first at byte 25"}},
        {"index below the first", tga_file(mapped(9, 4, 2, 24, 3), {1, 2, 3, 4, 5, 6}, {0x82, 1}),
         {"3 pixels index outside the colour map (indices 4 to 5), the first at byte 25"}},
        {"map past what 8-bit pixels index", tga_file(mapped(1, 200, 100, 16, 1), Bytes(200, 0), {200}),
         {"colour map first index 200 and length 100 reach past the 256 indices of 8-bit pixels (bytes 3 to 6)"}},
        {"extension size field", with_tga2_footer(tga_file(header(2, 1, 1, 24), {}, px1), &short_ext),
         {"extension area size field is 400, not 495 (byte 21)"}},
        {"extension offset past the end", patch32(two, footer_at, 100000),
         {"495 bytes after the pixels at byte 21 that no footer accounts for",
          "extension area offset 100000 lies past the end of the file (542 bytes)"}},
        {"extension overlapping the footer", patch32(two, footer_at, uint32_t(footer_at - 100)),
         {"495 bytes after the pixels at byte 21 that no footer accounts for",
          "extension area at byte 416 overlaps the footer (bytes 516 to 541)"}},
        {"developer directory past the end", patch32(two, footer_at + 4, 9999),
         {"developer directory offset 9999 lies past the end of the file (542 bytes)"}},
        {"postage stamp past the end", patch32(two, 21 + 486, 7777),
         {"postage stamp offset 7777 lies past the end of the file (542 bytes)"}},
        {"malformed signature", bad_signature,
         {"26 bytes after the pixels at byte 21 that no footer accounts for",
          "malformed footer signature: the last 26 bytes are no \"TRUEVISION-XFILE.\" footer"}},
        {"refused by the reader", tga_file(header(7, 1, 1, 24), {}, px1), {"error: unknown image type"}},
    };
    // A mismatch is recorded and the loop goes on, so one run shows every case that fails, each
    // under its name.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check_memory(c.file.data(), c.file.size()), c.findings);
    }
}

// Attributes type 4 over colours above their alpha: the reader's warning
// with its count, from memory and from a file, the count the reader's own;
// a claim that holds, or the same pixels under type 3, is no finding.
TEST(TgaCheck, APremultipliedClaimWithColoursAboveAlphaIsAFinding) {
    const struct {
        const char *what;
        Bytes file;
        // How many pixels have at least one colour greater than their alpha. Equality does not
        // count: in "a few above" 1, 1, 1 under alpha 1 is fine and just the first pixel is
        // counted. Mapped images count pixels, not entries: with first index 2, the pixels 3, 2, 3
        // use the bad entry twice, giving 2. An index outside the map adds nothing.
        uint64_t above;
    } cases[] = {
        {"valid", tga_file(header(2, 3, 1, 32, 8), {}, {1, 2, 3, 4, 0, 0, 0, 0, 255, 255, 255, 255}), 0},
        {"a few above", tga_file(header(2, 3, 1, 32, 8), {}, {200, 150, 100, 50, 1, 1, 1, 1, 10, 20, 30, 255}), 1},
        {"all above, runs", tga_file(header(10, 5, 1, 32, 8), {}, {0x83, 9, 9, 9, 8, 0x00, 1, 1, 2, 1}), 5},
        {"alpha 0 with colour", tga_file(header(2, 2, 1, 32, 8), {}, {70, 0, 0, 0, 0, 0, 0, 0}), 1},
        {"alpha 0 with colour, 0 alpha bits", tga_file(header(2, 2, 1, 32, 0), {}, {70, 0, 0, 0, 0, 0, 0, 0}), 1},
        {"16 bits, a clear top bit with colour", tga_file(header(2, 3, 1, 16, 1), {}, {1, 0, 0, 0, 0xFF, 0xFF}), 1},
        // colour-mapped: each pixel as its entry holds it
        {"mapped, one entry above", tga_file(mapped32(mapped(1, 0, 2, 32), 8), {1, 2, 3, 4, 200, 150, 100, 50}, {0, 1}),
         1},
        {"mapped, run-length, 16-bit entries", tga_file(mapped32(mapped(9, 0, 2, 16, 4), 1), {1, 0, 0xFF, 0xFF},
                                                        {0x82, 0, 0x00, 1}),
         3},
        {"mapped, first index 2", tga_file(mapped32(mapped(1, 2, 2, 32, 3), 8), {1, 2, 3, 4, 9, 9, 9, 8}, {3, 2, 3}),
         2},
        {"mapped, an index outside the map", tga_file(mapped32(mapped(1, 0, 1, 32), 8), {9, 9, 9, 8}, {0, 5}), 1},
        {"mapped, alpha 0 with colour, 0 alpha bits", tga_file(mapped(1, 0, 1, 32), {70, 0, 0, 0}, {0, 0}), 2},
        {"mapped, 24-bit entries", tga_file(mapped(1, 0, 2, 24), {0, 0, 255, 0, 255, 0}, {0, 1}), 0},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Type 3 is the control: the same pixels without the premultiplied claim must give no such
        // finding.
        for (unsigned type : {unsigned(TGA_ATTR_PREMULTIPLIED), unsigned(TGA_ATTR_ALPHA)}) {
            TgaExtensionFields ext;
            ext.attributes_type = type;
            const Bytes file = with_tga2_footer(c.file, &ext);
            int w = 0, h = 0;
            // This decode comes first because tga_premultiplied_claim takes no file: it reports on
            // the read before it. The pixels themselves are not needed, so they are freed at once.
            unsigned char *img = tga_read_memory(file.data(), file.size(), &w, &h, TGA_RGBA32, 0);
            ASSERT_NE(img, nullptr);
            buffer_free(img);
            TgaPremultipliedClaim claim{};
            // Nonzero means that the file makes the claim and its pixels contradict it. A claim
            // that holds gives 0, as does a file that makes none.
            const bool false_claim = tga_premultiplied_claim(&claim) != 0;
            ASSERT_EQ(false_claim, type == TGA_ATTR_PREMULTIPLIED && c.above != 0);
            Lines expect;
            // The expected line is built from the case's own count, with its wording for one pixel
            // or several. No stamp is added, so the extension area starts at c.file.size(), and
            // its last byte, 494 further on, is the attributes type. For "a few above", 18 header
            // and 12 pixel bytes give byte 524.
            if (false_claim) {
                EXPECT_EQ(claim.above, c.above);
                expect.push_back("the file says its colours are premultiplied, but " + std::to_string(c.above) +
                                 (c.above == 1 ? " pixel has colours above its alpha"
                                               : " pixels have colours above their alpha") +
                                 "; read as straight alpha (attributes type 4, byte " +
                                 std::to_string(c.file.size() + 494) + ")");
            }
            Lines found = check_memory(file.data(), file.size());
            // the other findings (the descriptor's alpha bits) stay as they are
            found.erase(std::remove_if(found.begin(), found.end(),
                                       [](const std::string &l) { return l.find("premultiplied") == std::string::npos; }),
                        found.end());
            // When the claim holds or is not made, expect is empty, so this also proves that no
            // line about premultiplied colours is left after the filter.
            EXPECT_EQ(found, expect);
            // The one path is written again for each case and type; check_file must see the bytes
            // just written.
            const std::string path = dir / "claim.tga";
            batch_test::write_bytes(path, file);
            Lines from_file = check_file(path);
            from_file.erase(std::remove_if(from_file.begin(), from_file.end(),
                                           [](const std::string &l) { return l.find("premultiplied") == std::string::npos; }),
                            from_file.end());
            EXPECT_EQ(from_file, expect);
        }
    }
}

// The header call gives the same answers from memory, a file and a stream.
TEST(TgaInfo, MemoryFileAndStreamAgree) {
    TgaExtensionFields ext;
    ext.author = "A. Painter";
    ext.software = "pixquill tests";
    ext.software_version = 123;
    ext.software_letter = 'b';
    ext.attributes_type = TGA_ATTR_PREMULTIPLIED;
    // Width 2 and height 1 in a byte each, then two 24-bit pixels, six bytes.
    ext.stamp = {2, 1, 1, 2, 3, 4, 5, 6};
    // 0x83 is a run of four pixels, the whole row, so the pixel data is four bytes and ends at 18
    // + 4 = 22, the data_end expected below.
    const Bytes file = with_tga2_footer(tga_file(header(10, 4, 1, 24), {}, {0x83, 1, 2, 3}), &ext, 0);
    TempDir dir;
    const std::string path = dir / "two.tga";
    batch_test::write_bytes(path, file);
    TgaInfo from_memory, from_file, from_stream;
    ASSERT_EQ(tga_info_memory(file.data(), file.size(), &from_memory, nullptr, nullptr), 1);
    ASSERT_EQ(tga_info(path.c_str(), &from_file, nullptr, nullptr), 1);
    // fmemopen takes a non-const pointer, but mode "rb" only reads, so the cast does not let the
    // bytes be changed. The stream uses the vector's memory without owning it; file must stay
    // alive and unresized until fclose.
    std::FILE *f = fmemopen(const_cast<uint8_t *>(file.data()), file.size(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(tga_info_stream(f, &from_stream, nullptr, nullptr), 1);
    std::fclose(f);
    for (const TgaInfo *t : {&from_memory, &from_file, &from_stream}) {
        EXPECT_EQ(t->width, 4u);
        EXPECT_TRUE(t->complete);
        EXPECT_EQ(t->data_end, 22u);
        EXPECT_EQ(t->file_size, file.size());
        // The stamp, extension area and footer follow the pixels, and 0 here shows that all of
        // them are recognised rather than counted as stray bytes.
        EXPECT_EQ(t->unaccounted, 0u);
        // An assertion that stops the test, as the fields of meta.ext below mean something only
        // when an extension area was found.
        ASSERT_TRUE(t->meta.has_extension);
        EXPECT_STREQ(t->meta.ext.software, "pixquill tests");
        EXPECT_EQ(t->meta.ext.attributes_type, unsigned(TGA_ATTR_PREMULTIPLIED));
        EXPECT_EQ(t->meta.stamp_width, 2u);
    }
    FileInfo info;
    describe_file(path, info);
    ASSERT_TRUE(info.ok);
    // The name printed is the first argument, not the path that was read, so the text does not
    // depend on the temporary folder. Software version 123 with letter b is shown as 1.23b.
    EXPECT_EQ(info_prose("two.tga", info),
              "two.tga: TGA 4 x 1, image type 10 (true-colour, run-length), 24 bits, 0 alpha bits, origin bottom-left, "
              "no colour map, ID \"\", data complete, TGA 2.0 footer, author \"A. Painter\", software \"pixquill tests\", "
              "software version 1.23b, postage stamp 2 x 1, attributes type 4 (premultiplied alpha)");
    // Looks for single fields in the JSON, so other fields and their order may change without
    // failing here.
    const std::string json = info_json("two.tga", info);
    for (const char *field : {"\"software\":\"pixquill tests\"", "\"attributes_type\":4",
                              "\"attributes\":\"premultiplied alpha\"", "\"software_version\":\"1.23b\"",
                              "\"postage_stamp\":{\"width\":2,\"height\":1}", "\"developer_area\":false"})
        EXPECT_NE(json.find(field), std::string::npos) << field << " in " << json;
}

// Refusals in the reader's order and words; a header declaring gigabytes
// that holds nothing is described, not decoded.
TEST(TgaInfo, RefusesAsTheReaderRefuses) {
    // Some headers are wrong in two ways and so fix the order of the checks: the second has image
    // type 0 and width 0, and the zero size must be the one reported. The colour map cases differ
    // in the same spirit: 8-bit entries are a size that is refused, while four 24-bit entries need
    // 12 bytes where the file holds 3.
    const struct {
        Bytes file;
        int error;
    } cases[] = {
        {{1, 2, 3}, TGA_ERR_HEADER},
        {tga_file(header(0, 0, 1, 24)), TGA_ERR_ZERO_SIZE},
        {tga_file(header(0, 1, 1, 24)), TGA_ERR_NO_DATA},
        {tga_file([] { TgaHeader h = header(3, 1, 1, 8); h.map_type = 1; h.entry_size = 24; return h; }()),
         TGA_ERR_GRAY_COLORMAP},
        {tga_file(mapped(1, 0, 1, 8)), TGA_ERR_COLORMAP_SIZE},
        {tga_file(mapped(1, 0, 4, 24), {1, 2, 3}), TGA_ERR_COLORMAP_READ},
        {tga_file(header(12, 1, 1, 24)), TGA_ERR_IMAGE_TYPE},
    };
    for (const auto &c : cases) {
        TgaInfo t;
        EXPECT_EQ(tga_info_memory(c.file.data(), c.file.size(), &t, nullptr, nullptr), 0);
        // Read before the decode below, which records an error of its own.
        EXPECT_EQ(tga_error_code(), c.error);
        tga_bytes::Read r = tga_bytes::read_memory(c.file);
        EXPECT_FALSE(r.ok);
        // The header call and the decoder must refuse with the same code; a check added to one has
        // to be added to the other, in the same place in the order.
        EXPECT_EQ(r.error, c.error);
    }
    // a header of gigabytes over nothing is refused in the reader's words;
    // a file missing a tail within the allowance is described as short
    const Bytes huge = tga_file(header(2, 32768, 32768, 32, 8));
    TgaInfo t;
    EXPECT_EQ(tga_info_memory(huge.data(), huge.size(), &t, nullptr, nullptr), 0);
    EXPECT_EQ(tga_error_code(), TGA_ERR_EOF);
    EXPECT_STREQ(tga_error_detail(), "declares 32768 x 32768 but holds at most 0 of its pixels");
    // Nine tenths of the data, rounded down: 11324620 of 12582912 bytes. That is 3774873 whole
    // pixels and one byte over, and the count expected below, 4194304 * 9 / 10, rounds down to the
    // same 3774873. Changing the size or the fraction can make the two roundings differ.
    Bytes cut = tga_file(header(2, 2048, 2048, 24), {}, Bytes(size_t(2048) * 2048 * 3 * 9 / 10, 7));
    // Success here means that the file could be described, not that it is whole; a caller has to
    // look at complete as well.
    ASSERT_EQ(tga_info_memory(cut.data(), cut.size(), &t, nullptr, nullptr), 1);
    EXPECT_FALSE(t.complete);
    EXPECT_EQ(t.pixels_present, uint64_t(2048) * 2048 * 9 / 10);
    // The decoder accepts the same short file, so the two agree on what is let through as well as
    // on what is refused.
    tga_bytes::Read r = tga_bytes::read_memory(cut);
    EXPECT_TRUE(r.ok);
}

}  // namespace
