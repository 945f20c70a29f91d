// A file whose attributes type says premultiplied while colours are above
// their alpha, through the real pixquill-batch: read as straight alpha with
// the warning from a file, the same pixels from standard input (which never
// shows the footer), and --check names it from a file and from a pipe.
#include <gtest/gtest.h>

#include "batch_test_util.h"
#include "ops/reference/reference.h"
#include "tga/tga_meta.h"
#include "tga_bytes.h"

using namespace batch_test;

namespace {

// 2 x 1, 32 bits, 8 alpha bits, attributes type 4: (R 100, G 150, B 200,
// A 50) and (30, 20, 10, 255).
std::vector<uint8_t> false_claim_file() {
    TgaHeader hd;
    hd.width = 2;
    hd.depth = 32;
    hd.descriptor = 8;
    TgaExtensionFields ext;
    ext.attributes_type = TGA_ATTR_PREMULTIPLIED;
    return with_tga2_footer(tga_file(hd, {}, {200, 150, 100, 50, 10, 20, 30, 255}), &ext);
}

TEST(PremultipliedClaim, ReadAsStraightAlphaWithTheWarning) {
    TempDir dir;
    write_bytes(dir / "f.tga", false_claim_file());
    RunResult r = run_batch(dir, {"--premultiplied", "f.tga", "f.pam"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "pixquill-batch: f.tga: warning: f.tga says its colours are premultiplied, but 1 pixel has colours "
              "above its alpha; read as straight alpha\n");
    const std::vector<uint8_t> model = {ref::premultiply(100, 50), ref::premultiply(150, 50), ref::premultiply(200, 50),
                                        50, 30, 20, 10, 255};
    EXPECT_EQ(pam_samples(read_bytes(dir / "f.pam")), model);
    // from standard input the footer is not seen: the same pixels, and the
    // warning that a footer could have said otherwise
    r = run_batch(dir, {"--premultiplied", "-", "p.pam"}, dir / "f.tga");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "pixquill-batch: -: warning: " + std::string(kPipeFooterWarning) + "\n");
    // unless --alpha says how to read it
    r = run_batch(dir, {"--premultiplied", "--alpha", "header", "-", "h.pam"}, dir / "f.tga");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_bytes(dir / "p.pam"), read_bytes(dir / "f.pam"));
    // written as PNG: the straight colours that read back as the model's
    r = run_batch(dir, {"f.tga", "f.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_batch(dir, {"--premultiplied", "f.png", "back.pam"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pam_samples(read_bytes(dir / "back.pam")), model);
}

// The same through a colour map: 2 x 1, 8-bit indices into two 32-bit
// entries with 8 alpha bits, the second (R 100, G 150, B 200, A 50) above.
std::vector<uint8_t> false_claim_mapped_file() {
    TgaHeader hd;
    hd.image_type = 1;
    hd.map_type = 1;
    hd.map_length = 2;
    hd.entry_size = 32;
    hd.width = 2;
    hd.depth = 8;
    hd.descriptor = 8;
    TgaExtensionFields ext;
    ext.attributes_type = TGA_ATTR_PREMULTIPLIED;
    return with_tga2_footer(tga_file(hd, {10, 20, 30, 255, 200, 150, 100, 50}, {1, 0}), &ext);
}

TEST(PremultipliedClaim, CheckNamesItFromAFileAndFromAPipe) {
    const struct {
        const char *what;
        std::vector<uint8_t> file;
    } cases[] = {{"true-colour", false_claim_file()}, {"colour-mapped", false_claim_mapped_file()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_bytes(dir / "f.tga", c.file);
        const std::string finding = "the file says its colours are premultiplied, but 1 pixel has colours above its "
                                    "alpha; read as straight alpha (attributes type 4, byte " +
                                    std::to_string(c.file.size() - 26 - 495 + 494) + ")";
        RunResult r = run_batch(dir, {"--check", "f.tga"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "f.tga: " + finding + "\nf.tga: FAILED (1 finding)\n");
        r = run_batch(dir, {"--check", "-"}, dir / "f.tga");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "-: " + finding + "\n-: FAILED (1 finding)\n");
        // the reader's warning names the same count
        r = run_batch(dir, {"f.tga", "f.pam"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err,
                  "pixquill-batch: f.tga: warning: f.tga says its colours are premultiplied, but 1 pixel has "
                  "colours above its alpha; read as straight alpha\n");
    }
}

}  // namespace
