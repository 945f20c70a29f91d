// The PNG and netpbm seeds of the fuzzers through every entry point of
// pixquill-batch's readers, the real binary's standard input among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/check.h"
#include "batch/info.h"
#include "batch/run.h"
#include "batch_test_util.h"
#include "formats/png.h"
#include "tga_bytes.h"
#include "base/alloc.h"

namespace {

namespace fs = std::filesystem;

// The PNG and netpbm seeds (fuzz/seeds/png, fuzz/seeds/pam: every kind the
// tool reads, damaged and hostile files) through every entry point of
// pixquill-batch's readers: from memory by content, from the file, through
// standard input, --info (the header) and --check. They agree on the verdict, and the model's
// pixels are the file's premultiplied as the TGA reader premultiplies.
TEST(SeedRegression, EveryPngAndNetpbmSeedReadsAlikeThroughEveryEntryPoint) {
    std::vector<std::string> seeds;
    for (const char *sub : {"png", "pam"})
        for (const auto &e : fs::directory_iterator(fs::path(PIXQUILL_SOURCE_DIR) / "fuzz" / "seeds" / sub))
            seeds.push_back(e.path().string());
    std::sort(seeds.begin(), seeds.end());
    ASSERT_GE(seeds.size(), 30u);
    TempDir dir;
    for (const std::string &path : seeds) {
        std::string name = fs::path(path).filename().string();
        SCOPED_TRACE(name);
        Bytes file = batch_test::read_bytes(path);
        uint32_t w = 0, h = 0;
        std::string error;
        Pixels decoded = decode_image(file.data(), file.size(), w, h, error);
        if (fs::path(path).extension() == ".png") {
            uint32_t pw = 0, ph = 0;
            std::string perror;
            Pixels png = png_read_memory(file.data(), file.size(), pw, ph, perror);
            EXPECT_EQ(png != nullptr, decoded != nullptr);
            EXPECT_EQ(perror, error);
            if (png && decoded) {
                EXPECT_EQ(Bytes(png.get(), png.get() + size_t(w) * h * 4),
                          Bytes(decoded.get(), decoded.get() + size_t(w) * h * 4));
            }
        }
        // --info reads the header and the chunk lengths without inflating
        // the image data: damage inside it is --check's to find, with the
        // reader's words
        const bool damaged_image_data = name == "code-bad-filter.png" || name == "code-interlaced-damaged.png" ||
                                        name == "code-too-little-data.png";
        bool info_ok = false;
        std::string line = info_line(name, file.data(), file.size(), info_ok);
        EXPECT_EQ(info_ok, decoded != nullptr || damaged_image_data) << line;
        if (!decoded && !damaged_image_data) {
            EXPECT_EQ(line, name + ": error: " + error);
        }
        const std::vector<std::string> findings = check_memory(file.data(), file.size());
        if (!decoded) {
            EXPECT_EQ(findings, std::vector<std::string>{"error: " + error});
        } else {
            EXPECT_TRUE(findings.empty() || findings[0].rfind("truncated:", 0) == 0) << findings[0];
        }
        ImageModel model;
        std::string model_error;
        bool ok = read_input(path.c_str(), model, false, model_error);
        EXPECT_EQ(ok, decoded != nullptr);
        EXPECT_EQ(model_error, error);
        if (!ok || !decoded) continue;
        Bytes expected(decoded.get(), decoded.get() + size_t(w) * h * 4);
        tga_premultiply(expected.data(), size_t(w) * h);
        ASSERT_EQ(model.width(), w);
        ASSERT_EQ(model.height(), h);
        EXPECT_EQ(Bytes(model.pixels(), model.pixels() + expected.size()), expected);
        // through a pipe, into the model's own bytes: with --premultiplied a
        // netpbm file's samples as they stand, a PNG file's premultiplied
        batch_test::RunResult r = batch_test::run_batch(dir, {"-", "--premultiplied", "--format", "pam", "-"}, path);
        EXPECT_EQ(r.status, 0) << r.err;
        const bool png = fs::path(path).extension() == ".png";
        EXPECT_EQ(batch_test::pam_samples(batch_test::bytes_of(r.out)),
                  png ? expected : Bytes(decoded.get(), decoded.get() + expected.size()));
    }
}

}  // namespace
