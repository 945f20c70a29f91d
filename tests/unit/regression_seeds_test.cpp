// Every file of the fuzzers' seed corpus (fuzz/seeds: every kind of TGA the
// reader takes, damaged files, and the inputs that once broke the codec,
// kept as regress-*.tga) read through every entry point, so that the
// sanitizer build catches a regression without a fuzzing run. The reads
// must agree: 24-bit is 32-bit without alpha, top-first is bottom-first
// upside down, a file reads as the same bytes in memory; and what reads
// must survive both writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/check.h"
#include "batch/info.h"
#include "formats/png.h"
#include "batch/run.h"
#include "batch_test_util.h"
#include "tga_bytes.h"
#include "base/alloc.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> seed_files() {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(fs::path(PIXQUILL_SOURCE_DIR) / "fuzz" / "seeds"))
        if (e.path().extension() == ".tga") names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SeedRegression, EverySeedReadsAlikeThroughEveryEntryPoint) {
    std::vector<std::string> seeds = seed_files();
    ASSERT_GE(seeds.size(), 40u);
    TempDir dir;
    alloc_set_limit(size_t(64) << 20);  // the huge-header seeds ask for gigabytes
    for (const std::string &path : seeds) {
        SCOPED_TRACE(fs::path(path).filename().string());
        Bytes file = batch_test::read_bytes(path);
        tga_bytes::Read rgba = tga_bytes::read_memory(file, TGA_RGBA32);
        tga_bytes::Read rgb = tga_bytes::read_memory(file, TGA_RGB24);
        tga_bytes::Read top = tga_bytes::read_memory(file, TGA_RGBA32, TGA_TOP_FIRST);
        EXPECT_EQ(rgba.error, top.error);
        if (fs::path(path).filename().string().rfind("code-huge", 0) == 0) {
            // headers of gigabytes over a few bytes of data
            EXPECT_EQ(rgba.error, TGA_ERR_EOF);
            continue;
        }
        EXPECT_EQ(rgba.error, rgb.error);
        int w = -1, h = -1;
        tga_last_error = TGA_ERR_NONE;
        unsigned char *from_file = tga_read_image(path.c_str(), &w, &h, TGA_RGBA32);
        EXPECT_EQ(from_file != nullptr, rgba.ok);
        if (!rgba.ok) {
            EXPECT_EQ(tga_last_error, rgba.error);
            continue;
        }
        ASSERT_NE(from_file, nullptr);
        EXPECT_EQ(Bytes(from_file, from_file + rgba.pixels.size()), rgba.pixels);
        buffer_free(from_file);
        size_t row = size_t(rgba.width) * 4;
        for (int y = 0; y < rgba.height; ++y) {
            auto bottom = rgba.pixels.begin() + long(size_t(rgba.height - 1 - y) * row);
            EXPECT_TRUE(std::equal(bottom, bottom + long(row), top.pixels.begin() + long(size_t(y) * row)));
        }
        for (size_t i = 0; i * 4 < rgba.pixels.size(); ++i)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(rgb.pixels[i * 3 + c], rgba.pixels[i * 4 + c]);
        // both writers take what the reader gave and give it back
        for (unsigned flags : {0u, unsigned(TGA_RLE)}) {
            std::string out = dir / "seed.tga";
            ASSERT_EQ(tga_save_ex(out.c_str(), unsigned(rgba.width), unsigned(rgba.height),
                                  rgb.pixels.data(), TGA_RGB24, flags), 1);
            tga_bytes::Read back = tga_bytes::read_memory(batch_test::read_bytes(out), TGA_RGB24);
            EXPECT_EQ(back.pixels, rgb.pixels);
        }
    }
    alloc_set_limit(0);
}

}  // namespace
