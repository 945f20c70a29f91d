// PAM files of pixquill-batch: the headers read and refused, RGB widened to
// RGBA, round trips, and writes that never damage the file that was there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "formats/pam.h"
#include "batch_test_util.h"
#include "test_util.h"
#include "base/alloc.h"

using namespace batch_test;

namespace {

// Reads and writes small image files and compares the pixels, the bytes on disk and the error
// texts exactly or in part. read_pam() puts a file image behind a stream, hands it to pam_read and
// gathers size, pixels and error in a Read, and the tables of good and bad files go through it.
// The write tests call pam_write_file in a temporary folder of their own, then look at the bytes,
// the permissions or the link left there. Later tests cover the plain text kinds, the limits on
// comments, reading from a pipe and reading straight from memory.
struct Read {
    bool ok = false;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    std::string error;
};

Read read_pam(const std::vector<uint8_t> &file) {
    Read r;
    // fmemopen takes a buffer that is not const, so the test's bytes are copied.
    std::vector<uint8_t> copy = file;
    if (copy.empty()) copy.push_back(0);  // fmemopen needs a buffer
    // The length is that of the original and not of the copy, so the byte added above does not
    // become part of an empty file.
    std::FILE *f = fmemopen(copy.data(), file.size(), "rb");
    if (!f) return r;
    // The size and the error text are written straight into the result; the pixels come back as an
    // owning pointer, null on failure.
    Pixels p = pam_read(f, r.w, r.h, r.error);
    std::fclose(f);
    if (p) {
        r.ok = true;
        // One factor is widened to size_t first, so the product is not computed in 32 bits. The
        // pixels are always four bytes each, whatever the depth of the file.
        r.rgba.assign(p.get(), p.get() + size_t(r.w) * r.h * 4);
    }
    return r;
}

// Used both as input and as the exact header that pam_write_file must produce, so its field order
// and line breaks matter. It has to stand above kGoodReads, which copies it while the file's
// globals are set up in order.
const std::string kRgbaHeader = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
// Eight different samples, low and high, so that swapped channels or pixels show up. Read as RGB,
// the first six make two pixels and the last two are left over.
const std::vector<uint8_t> kTwoPixels = {1, 2, 3, 4, 250, 251, 252, 253};

struct GoodRead {
    const char *name;
    std::vector<uint8_t> file;
    uint32_t w, h;
    std::vector<uint8_t> rgba;
};

// Each row is a whole file with the size and RGBA it must give. Where WIDTH appears twice, the
// later line counts: 9 and then 2 reads as 2. Samples are scaled by 255/MAXVAL and rounded, so at
// MAXVAL 9 a 1 gives 28.3, or 28, and a 2 gives 56.7, or 57. Samples above MAXVAL 255 take two
// bytes, the high one first: 0x01 0xF4 is 500, which at MAXVAL 1000 becomes 128. In the headers of
// P1 to P6 a comment may follow a field directly.
const GoodRead kGoodReads[] = {
    {"rgba", pam_file(kRgbaHeader, kTwoPixels), 2, 1, kTwoPixels},
    {"rgb gets alpha 255",
     pam_file("P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
     2, 2, {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}},
    {"fields in any order, comments, blanks",
     pam_file("P7\n# made by hand\nTUPLTYPE RGB_ALPHA\n\n  MAXVAL   255  \nDEPTH 4\r\nHEIGHT 1\nWIDTH 9\nWIDTH 2\n"
              "ENDHDR\n",
              kTwoPixels),
     2, 1, kTwoPixels},
    {"bytes after the image are ignored", pam_file(kRgbaHeader, {1, 2, 3, 4, 250, 251, 252, 253, 9, 9, 9}), 2, 1,
     kTwoPixels},
    {"samples that look like a header",
     pam_file("P7\nWIDTH 1\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", bytes_of("\n\n#\nENDH")), 1,
     2, bytes_of("\n\n#\nENDH")},
    // netpbm's other kinds: grey spread to the colours, no alpha made opaque,
    // every MAXVAL scaled to 0..255 and rounded
    {"grey", pam_file("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n", {1, 200}), 2, 1,
     {1, 1, 1, 255, 200, 200, 200, 255}},
    {"grey and alpha", pam_file("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n",
                                {1, 2, 200, 128}),
     2, 1, {1, 1, 1, 2, 200, 200, 200, 128}},
    {"black and white", pam_file("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", {0, 1}),
     2, 1, {0, 0, 0, 255, 255, 255, 255, 255}},
    {"MAXVAL 15", pam_file("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 15\nTUPLTYPE RGB_ALPHA\nENDHDR\n", {0, 1, 7, 15}),
     1, 1, {0, 17, 119, 255}},
    // 1 and 50 of 100 are 2.55 and 127.5 of 255: rounded, not cut
    {"MAXVAL 100", pam_file("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 100\nTUPLTYPE GRAYSCALE\nENDHDR\n", {1, 50}), 2, 1,
     {3, 3, 3, 255, 128, 128, 128, 255}},
    {"P6 of MAXVAL 100", pam_file("P6 1 1 100\n", {1, 50, 100}), 1, 1, {3, 128, 255, 255}},
    {"MAXVAL 1000", pam_file("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 1000\nTUPLTYPE RGB\nENDHDR\n",
                             {0x00, 0x02, 0x01, 0xF4, 0x03, 0xE8}),
     1, 1, {1, 128, 255, 255}},  // 2, 500, 1000 of 1000
    {"16 bits", pam_file("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                         {0x00, 0xFF, 0x7F, 0x80, 0x80, 0xFF, 0xFF, 0xFF}),
     1, 1, {1, 127, 128, 255}},  // 255, 32640, 33023, 65535 of 65535
    {"P6", pam_file("P6\n2 1\n255\n", kTwoPixels), 2, 1, {1, 2, 3, 255, 4, 250, 251, 255}},
    {"P6 with comments and blanks", pam_file("P6 # made by hand\n#\n 2\t1 #x\n255\r", {1, 2, 3, 4, 5, 6}), 2, 1,
     {1, 2, 3, 255, 4, 5, 6, 255}},
    {"P5 of 16 bits", pam_file("P5 1 2 65535\n", {0xFF, 0xFF, 0x00, 0x80}), 1, 2, {255, 255, 255, 255, 0, 0, 0, 255}},
    {"P5 of MAXVAL 3", pam_file("P5 3 1 3\n", {0, 2, 3}), 3, 1, {0, 0, 0, 255, 170, 170, 170, 255, 255, 255, 255, 255}},
    // PBM: 1 is black; P4's rows are bits, the first pixel highest, each row
    // begun in a byte of its own
    {"P4", pam_file("P4\n10 2\n", {0xA0, 0x40, 0xFF, 0xC0}), 10, 2,
     [] {
         std::vector<uint8_t> v;
         // The pixels of the two rows, one bit each. 0xA0 0x40 is 10100000 01000000, of which the
         // first ten bits count and the last six only fill the byte; 0xFF 0xC0 gives ten ones in
         // the same way.
         const int bits[20] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
         // A set bit is black, so 1 becomes 0 in all three colours and 0 becomes 255; alpha is 255
         // for both.
         for (int b : bits) v.insert(v.end(), {uint8_t(b ? 0 : 255), uint8_t(b ? 0 : 255), uint8_t(b ? 0 : 255), 255});
         return v;
     }()},
    {"P1", bytes_of("P1\n3 2\n1 0 1\n0 1 0\n"), 3, 2,
     {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
    {"P1 digits without blanks, comments anywhere", bytes_of("P1#c\n3#x\n1\n1#0 0\n0#\n1"), 3, 1,
     {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
    {"P2", bytes_of("P2\n2 1\n100\n1 50\n"), 2, 1, {3, 3, 3, 255, 128, 128, 128, 255}},
    // a comment splits a number, as netpbm reads it: 1#x then 2 is 1 and 2
    {"P2 with a comment inside a number", bytes_of("P2 2 1 9 1#x\n2"), 2, 1, {28, 28, 28, 255, 57, 57, 57, 255}},
    {"P3 of 16 bits", bytes_of("P3 1 1 65535 0 32768\n65535"), 1, 1, {0, 128, 255, 255}},
    {"P3 samples over lines", bytes_of("P3\n2 1 255\n1\n2 3\t4 5\r\n6 \n"), 2, 1, {1, 2, 3, 255, 4, 5, 6, 255}},
    {"P5 comment before the raster's blank", pam_file("P5 1 1 255#x\n", {7}), 1, 1, {7, 7, 7, 255}},
};

TEST(BatchPam, ReadsGoodFiles) {
    for (const GoodRead &c : kGoodReads) {
        Read r = read_pam(c.file);
        // Fatal, because after a failed read there is no image to compare; the row's name and the
        // reader's reason tell which file it was.
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_EQ(r.w, c.w) << c.name;
        EXPECT_EQ(r.h, c.h) << c.name;
        // Comparing the vectors also compares their lengths, so missing or extra pixels fail as
        // well as wrong ones.
        EXPECT_EQ(r.rgba, c.rgba) << c.name;
    }
}

// A file that must be refused. The same eight bytes follow each header, so the header alone
// decides whether they are too few, out of range or not reached at all.
struct BadRead {
    std::string header;  // followed by kTwoPixels
    std::string error;   // a part of the reason
};

// Many rows count on the eight bytes that follow. A P4 of 9 by 5 needs two bytes a row, ten in
// all, and a P5 of 3 by 3 needs nine, so both end early. At MAXVAL 65535 two RGBA pixels need
// sixteen bytes. At MAXVAL 15 the fifth byte, 250, is the first one above the limit. In the row
// whose comment has no newline, the eight bytes hold none either, so the comment swallows them and
// the header never ends. Repeated TUPLTYPE lines are joined with a blank, which gives 'RGB
// _ALPHA'.
const BadRead kBadReads[] = {
    {"", "not a PAM file"},
    {"P3\n2 1\n255\n", "PNM plain data has a bad sample"},
    {"P8\n2 1\n255\n", "not a PAM file"},
    {"P7", "not a PAM file"},
    {"P7x\n", "not a PAM file"},
    {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n", "PAM header ends early"},
    {"P7\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", "lacks WIDTH"},
    {"P7\nWIDTH 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", "lacks HEIGHT"},
    {"P7\nWIDTH 2\nHEIGHT 1\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", "lacks DEPTH"},
    {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nTUPLTYPE RGB_ALPHA\nENDHDR\n", "lacks MAXVAL"},
    {"P7\nWIDTH 0\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", "image has size 0 width or height (or both)"},
    {"P7\nWIDTH 2\nHEIGHT -1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", "bad HEIGHT '-1'"},
    {"P7\nWIDTH 2x\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", "bad WIDTH"},
    {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nCOLOR 1\nENDHDR\n", "unknown field 'COLOR'"},
    {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n", "PAM image data ends early"},
    {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 65536\nTUPLTYPE RGB_ALPHA\nENDHDR\n", "MAXVAL 65536 (1 to 65535"},
    {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 15\nTUPLTYPE RGB_ALPHA\nENDHDR\n", "PAM sample 250 above MAXVAL 15"},
    {"P6\n3 1\n255\n", "PNM image data ends early"},
    {"P4\n9 5\n", "PNM image data ends early"},
    {"P4 0 1\n", "image has size 0 width or height (or both)"},
    {"P1 1 1\n", "PNM plain data has a bad sample"},  // the bytes of kTwoPixels
    {"P2 1 1 255\n", "PNM plain data has a bad sample"},
    {"P5\n3 3\n255\n", "PNM image data ends early"},
    {"P6\n2 1\n# the rest of the file", "PNM header ends early"},
    {"P6\n2 1 x\n", "PNM header has a bad maxval"},
    {"P6\n2x 1 255\n", "PNM header has a bad width"},
    {"P6\n0 1 255\n", "image has size 0 width or height (or both)"},
    {"P5\n2 1 0\n", "PNM header has a bad maxval"},
    {"P5\n2 1 70000\n", "unsupported PNM: MAXVAL 70000"},
    {"P5\n2147483648 1 255\n", "PNM image too large"},
    {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", "DEPTH 3 with TUPLTYPE 'RGB_ALPHA'"},
    {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", "DEPTH 4 with TUPLTYPE 'RGB'"},
    {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n", "DEPTH 2 with TUPLTYPE 'GRAYSCALE'"},
    {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", "TUPLTYPE 'CMYK'"},
    {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\n", "TUPLTYPE ''"},
    {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nTUPLTYPE _ALPHA\nENDHDR\n", "'RGB _ALPHA'"},
    {"P7\nWIDTH 3\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", "PAM image data ends early"},
    {"P7\nWIDTH 2147483648\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", "too large"},
    // a short file whose header declares a huge image is refused before
    // its buffer is allocated
    {"P7\nWIDTH 2147483647\nHEIGHT 2147483647\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
     "PAM image data ends early"},
};

TEST(BatchPam, RefusesBadFiles) {
    for (const BadRead &c : kBadReads) {
        Read r = read_pam(pam_file(c.header, kTwoPixels));
        EXPECT_FALSE(r.ok) << c.header;
        // Only a part of the reason is asked for; the whole of it is printed when that part is
        // missing.
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.header << ": " << r.error;
    }
}

TEST(BatchPam, HeaderWithoutEndIsRefusedAtItsLimit) {
    // A single comment line that never meets its newline, longer than the 64 KiB a header may
    // take.
    std::string header = "P7\n" + std::string(100000, '#');
    Read r = read_pam(bytes_of(header));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "PAM header ends early");
}

TEST(BatchPam, AllocationFailureIsReported) {
    // Armed before the call, so the file's bytes and their copy are also built while the failure
    // waits. The test relies on those vectors not being counted, so that the first counted
    // allocation is one of pam_read's.
    alloc_fail_at(1);
    Read r = read_pam(pam_file(kRgbaHeader, kTwoPixels));
    // Switched off right after the read, so that nothing later in the program can run into the
    // failure.
    alloc_fail_at(0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "out of memory");
}

TEST(BatchPam, WritesTheHeaderAndTheBytesAsTheyStand) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(pam_write_file((dir / "a.pam").c_str(), 2, 1, kTwoPixels.data(), error)) << error;
    // Compares the whole file byte by byte. Any change to the order of the fields, the blanks or
    // the line ends of the written header fails here, even if the result could still be read.
    EXPECT_EQ(read_bytes(dir / "a.pam"), pam_file(kRgbaHeader, kTwoPixels));
}

TEST(BatchPam, RoundTripsRandomImagesOfOddSizes) {
    TempDir dir;
    // Single pixels, single rows and single columns, and both orders of the same two lengths, so
    // that a mix-up of width and height shows.
    const uint32_t sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 5}, {5, 2}, {3, 3}, {17, 5}, {129, 3}};
    uint32_t seed = 1;
    for (const auto &s : sizes) {
        // Each size gets a seed of its own. All rounds write the same path, and with different
        // pictures a file left from an earlier round cannot pass for the new one.
        std::vector<uint8_t> img = random_rgba(s[0], s[1], seed++);
        std::string error;
        ASSERT_TRUE(pam_write_file((dir / "r.pam").c_str(), s[0], s[1], img.data(), error)) << error;
        Read r = read_pam(read_bytes(dir / "r.pam"));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.w, s[0]);
        EXPECT_EQ(r.h, s[1]);
        // The picture has random alpha as well, so this also shows that no channel is changed on
        // the way out and back.
        EXPECT_EQ(r.rgba, img) << s[0] << "x" << s[1];
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"r.pam"});  // no temporary file left
}

TEST(BatchPam, KeepsPermissionsOfAnExistingFile) {
    TempDir dir;
    std::string path = dir / "p.pam";
    write_bytes(path, {1, 2, 3});
    // 0640 differs from the 0644 that a new file gets under the common umask of 022, so a file
    // simply created anew would be noticed.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    std::string error;
    ASSERT_TRUE(pam_write_file(path.c_str(), 2, 1, kTwoPixels.data(), error));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits with the set-id and sticky bits and drops the file type,
    // which st_mode holds too.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(BatchPam, NewFileGetsTheUsualPermissions) {
    TempDir dir;
    std::string path = dir / "n.pam";
    // The umask belongs to the whole process. It is set to a known value so that the result does
    // not depend on the shell that started the test.
    mode_t old = umask(022);
    std::string error;
    bool ok = pam_write_file(path.c_str(), 2, 1, kTwoPixels.data(), error);
    // Put back before the first ASSERT, because a failed ASSERT leaves the function and would
    // leave the changed umask to the tests that follow.
    umask(old);
    ASSERT_TRUE(ok);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // A new file asks for 0666, and the umask of 022 takes the write bits from group and others,
    // which leaves 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(BatchPam, WritesThroughASymbolicLink) {
    TempDir dir;
    write_bytes(dir / "real.pam", {1});
    // The link's target is relative, and the system resolves it from the folder of the link, not
    // from the working directory of the test.
    ASSERT_EQ(symlink("real.pam", (dir / "link.pam").c_str()), 0);
    std::string error;
    ASSERT_TRUE(pam_write_file((dir / "link.pam").c_str(), 2, 1, kTwoPixels.data(), error));
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report the file behind it.
    ASSERT_EQ(lstat((dir / "link.pam").c_str(), &st), 0);
    // A writer that renamed its new file over the given path would replace the link by a regular
    // file. The link has to survive, and the new bytes must land in the file it points to.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_bytes(dir / "real.pam"), pam_file(kRgbaHeader, kTwoPixels));
}

TEST(BatchPam, MissingFolderFailsToOpen) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(pam_write_file((dir / "no/such/x.pam").c_str(), 2, 1, kTwoPixels.data(), error));
    // The division binds before the additions, so the path is joined first and then set into the
    // message. The message names the folder that should hold the file, although its parent is
    // missing as well.
    EXPECT_EQ(error, "cannot open file: its directory '" + dir / "no/such" +
                         "' cannot be reached: No such file or directory");
    // A failed write leaves nothing behind: neither the missing folders nor a temporary file.
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

TEST(BatchPam, FullDeviceFailsToWrite) {
    // A device that can be opened but fails each write with "no space left"; systems without it
    // skip the test.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    std::string error;
    EXPECT_FALSE(pam_write_file("/dev/full", 2, 1, kTwoPixels.data(), error));
    // The text after the colon is the system's own for ENOSPC, so the cause has to be kept from
    // the failed write up to the report.
    EXPECT_EQ(error, "cannot write to file: No space left on device");
}

}  // namespace

namespace {

// What pam_read makes of a plain file, read from memory.
Read read_plain(const std::string &text) { return read_pam(bytes_of(text)); }

TEST(BatchPam, PlainFilesEndWhereTheirSamplesDo) {
    struct Case { std::string file; bool ok; std::string error; };
    // The end of the file may end the last number, but not come before a sample that is still due.
    // A P1 sample is a single digit, so "12" is a 1 followed by a bad 2. 256 is a proper number
    // above MAXVAL, while 1234567 is refused as a sample altogether. In "1x 2" the x stands where
    // the next sample is looked for; in "9x" the image is already complete.
    const Case cases[] = {
        {"P2 2 1 255 7 8", true, ""},
        {"P2 2 1 255 7", false, "PNM image data ends early"},
        {"P2 1 1 255 256", false, "PNM sample 256 above MAXVAL 255"},
        {"P3 1 1 255 1 2", false, "PNM image data ends early"},
        {"P1 2 1 1", false, "PNM image data ends early"},
        {"P1 2 1 12", false, "PNM plain data has a bad sample"},
        {"P2 1 1 255 -1", false, "PNM plain data has a bad sample"},
        {"P2 2 1 255 1x 2", false, "PNM plain data has a bad sample"},
        {"P2 1 1 255 1234567", false, "PNM plain data has a bad sample"},
        // after the last sample anything may follow
        {"P2 1 1 255 9x", true, ""},
    };
    for (const Case &c : cases) {
        Read r = read_plain(c.file);
        EXPECT_EQ(r.ok, c.ok) << c.file << ": " << r.error;
        // A good row has no error to compare, so the text is checked for refused files only, and
        // then as a whole.
        if (!c.ok) {
            EXPECT_EQ(r.error, c.error) << c.file;
        }
    }
}

// Headers and the gaps of a plain raster are bounded: a comment of 64 KiB
// reads, one of more is refused at the limit.
TEST(BatchPam, CommentsAreBoundedLikeAPamHeader) {
    for (char kind : {'1', '4', '5', '6', '2', '3'}) {
        SCOPED_TRACE(kind);
        const bool colour = kind == '3' || kind == '6', bitmap = kind == '1' || kind == '4';
        // P1 and P4 have no MAXVAL in their header; a third number there would already belong to
        // the raster.
        const std::string fields = bitmap ? " 1 1\n" : " 1 1 255\n";
        // The smallest raster of each kind for one pixel: digits for the plain kinds, one byte for
        // P4 and P5, and three bytes for P6.
        const std::string raster = kind == '1' ? "1" : kind == '2' ? "7" : kind == '3' ? "1 2 3" : colour ? "abc" : "a";
        // 60000 bytes of comment stay under the limit of 65536, and the 70000 further down go over
        // it. The two files are otherwise alike, so only the length can decide.
        const std::string fits = std::string("P") + kind + "\n#" + std::string(60000, 'x') + "\n" + fields + raster;
        Read ok = read_plain(fits);
        EXPECT_TRUE(ok.ok) << ok.error;
        const std::string long_comment = std::string("P") + kind + "\n#" + std::string(70000, 'x') + "\n" + fields + raster;
        Read refused = read_plain(long_comment);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, "PNM header ends early");
        // In a plain raster comments and blanks may stand between samples, so a gap needs a bound
        // of its own there. In P5 and P6 the same bytes would be taken as samples.
        if (kind == '2' || kind == '3') {
            // The long comment now comes after the last header field, so the header itself is
            // short and it is the gap before the first sample that goes over the limit.
            Read gap = read_plain(std::string("P") + kind + fields + "#" + std::string(70000, 'x') + "\n" + raster);
            EXPECT_FALSE(gap.ok);
            // The message also holds a number of bytes, so only its fixed part is looked for.
            EXPECT_NE(gap.error.find("bytes of blanks and comments between two samples"), std::string::npos) << gap.error;
            // Blanks alone count towards the limit just as comments do.
            Read blanks = read_plain(std::string("P") + kind + fields + std::string(70000, ' ') + raster);
            EXPECT_FALSE(blanks.ok);
        }
    }
}

// From a pipe the reader takes no byte past the image: what follows it is
// left for the next reader, for every kind.
TEST(BatchPam, AStreamIsNotReadPastTheImage) {
    // The plain files end in a newline, some with a blank before it. The reader has to take that
    // rest of the line along with the last sample, yet stop before "NEXT". The raw files have no
    // line end: their size alone says where the image stops, for P4 of width 3 after a single
    // byte.
    const std::string files[] = {
        "P1 3 1\n101\n", "P1 2 1 1 0 \n", "P2 2 1 255\n1 255\n", "P3 1 1 9 1 2 9\n", "P4 3 1\n\xA0",
        "P5 1 1 255\n\x07", "P6 2 1 255\nabcdef", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\nz",
    };
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        int fds[2];
        // A pipe cannot be wound back, so bytes taken too early are lost to whoever reads next.
        ASSERT_EQ(pipe(fds), 0);
        const std::string both = file + "NEXT";
        // Everything is written before anyone reads. That works without a second thread only
        // because these few bytes fit into the pipe's own buffer; a large file would block here.
        ASSERT_EQ(write(fds[1], both.data(), both.size()), ssize_t(both.size()));
        // With the writing end closed, the fread below meets the end of the data after "NEXT";
        // otherwise it would wait for more bytes for ever.
        close(fds[1]);
        std::FILE *f = fdopen(fds[0], "rb");
        ASSERT_NE(f, nullptr);
        // Without a buffer, stdio takes no more from the pipe than is asked for. This has to be
        // set before the first read from the stream.
        std::setvbuf(f, nullptr, _IONBF, 0);
        uint32_t w = 0, h = 0;
        std::string error;
        Pixels p = pam_read(f, w, h, error);
        EXPECT_NE(p, nullptr) << error;
        // Zeroed and larger than the four bytes expected, so the text is terminated for the
        // comparison and any surplus bytes would be counted.
        char rest[8] = {};
        EXPECT_EQ(std::fread(rest, 1, sizeof rest, f), 4u);
        EXPECT_STREQ(rest, "NEXT");
        // Also closes the reading end of the pipe, which fdopen handed to the stream.
        std::fclose(f);
    }
}

// A file image in memory reads as the same file from a stream.
TEST(BatchPam, MemoryReadsAsAStream) {
    // The same table as for the stream, so a new row there tests both ways of reading.
    for (const GoodRead &c : kGoodReads) {
        uint32_t w = 0, h = 0;
        std::string error;
        // The bytes are passed as pointer and length without the detour over a stream, so the
        // reader must keep to the given length by itself.
        Pixels p = pam_read_memory(c.file.data(), c.file.size(), w, h, error);
        ASSERT_NE(p, nullptr) << c.name << ": " << error;
        EXPECT_EQ(std::vector<uint8_t>(p.get(), p.get() + size_t(w) * h * 4), c.rgba) << c.name;
    }
}

}  // namespace
