// One pass of the 1-2-1 blur: worked examples, random images against the
// reference, the fields it leaves alone and its refusal without memory.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "op_check.h"
#include "ops/reference/reference.h"
#include "ops/smooth.h"
#include "test_util.h"

namespace {

// An image whose four channels all hold the given value per pixel.
std::vector<uint8_t> flat_channels(const std::vector<int> &values) {
    std::vector<uint8_t> img;
    for (int v : values)
        for (int c = 0; c < 4; ++c) img.push_back(uint8_t(v));
    return img;
}

struct SmoothCase {
    const char *name;
    uint32_t w, h;
    std::vector<int> in, out;
};

const SmoothCase kSmoothCases[] = {
    {"white_5x5", 5, 5,
     std::vector<int>(25, 255),
     {254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254,
      254, 254, 254, 254, 254, 255, 255, 255, 255, 255}},
    {"grey_3x3", 3, 3, {0, 100, 200, 40, 80, 120, 255, 0, 255}, {96, 96, 173, 96, 96, 173, 255, 0, 255}},
    {"row_5x1", 5, 1, {10, 20, 30, 40, 50}, {20, 20, 30, 40, 50}},
    {"rows_4x2", 4, 2, {255, 255, 255, 255, 0, 100, 0, 100}, {254, 254, 254, 255, 50, 50, 50, 100}},
    // rows less than three wide keep their values, the vertical half still runs
    // and feeds on its own output (122 = (50 + 200) / 4 + 120 / 2)
    {"column_1x3", 1, 3, {0, 100, 200}, {100, 100, 200}},
    {"narrow_2x4", 2, 4, {0, 8, 40, 80, 120, 160, 200, 240}, {50, 82, 50, 82, 122, 160, 200, 240}},
};

// test names and failure messages show the case by its name
void PrintTo(const SmoothCase &c, std::ostream *os) { *os << c.name; }
class SmoothExample : public ::testing::TestWithParam<SmoothCase> {};

TEST_P(SmoothExample, GivesTheWorkedResult) {
    const SmoothCase &c = GetParam();
    std::vector<uint8_t> in = flat_channels(c.in), out = flat_channels(c.out);
    EXPECT_EQ(ref::smooth(in, int(c.w), int(c.h)), out) << "reference";
    ImageModel m;
    load(m, in, c.w, c.h);
    ASSERT_TRUE(m.smooth());
    EXPECT_EQ(pixels_of(m), out);
}

INSTANTIATE_TEST_SUITE_P(Smooth, SmoothExample, ::testing::ValuesIn(kSmoothCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct Size {
    uint32_t w, h;
};
const Size kOddSizes[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {1, 7}, {7, 1}, {2, 9}, {9, 2},
                          {3, 3}, {3, 4}, {4, 3}, {17, 5}, {5, 17}, {31, 3}, {3, 31}, {33, 29}};

TEST(Smooth, MatchesReferenceOverSeveralPasses) {
    uint32_t seed = 1;
    for (Size s : kOddSizes) {
        std::vector<uint8_t> img = random_rgba(s.w, s.h, seed++);
        ImageModel m;
        load(m, img, s.w, s.h);
        std::vector<uint8_t> expected = img;
        for (int pass = 1; pass <= 4; ++pass) {
            ASSERT_TRUE(m.smooth());
            expected = ref::smooth(expected, int(s.w), int(s.h));
            ASSERT_EQ(pixels_of(m), expected) << s.w << "x" << s.h << " pass " << pass;
        }
    }
}

TEST(Smooth, KernelRunsSeveralPassesAtOnce) {
    uint32_t seed = 100;
    for (Size s : kOddSizes) {
        for (int passes = 0; passes <= 5; ++passes) {
            std::vector<uint8_t> img = random_rgba(s.w, s.h, seed++);
            std::vector<uint8_t> scratch(smooth_scratch_bytes(s.w, s.h, passes, {}) + 1);
            std::vector<uint8_t> expected = ref::smooth_times(img, int(s.w), int(s.h), passes);
            smooth_rgba(img.data(), s.w, s.h, passes, scratch.data(), {});
            ASSERT_EQ(img, expected) << s.w << "x" << s.h << " passes " << passes;
        }
    }
}

// Every width up to a few vector blocks, so that each split of a row into
// blocks and a remainder is met.
TEST(Smooth, KernelMatchesReferenceForEveryNarrowWidth) {
    for (uint32_t w = 1; w <= 70; ++w) {
        for (uint32_t h = 1; h <= 5; ++h) {
            std::vector<uint8_t> img = random_rgba(w, h, w * 8 + h);
            std::vector<uint8_t> scratch(smooth_scratch_bytes(w, h, 2, {}) + 1);
            std::vector<uint8_t> expected = ref::smooth_times(img, int(w), int(h), 2);
            smooth_rgba(img.data(), w, h, 2, scratch.data(), {});
            ASSERT_EQ(img, expected) << w << "x" << h;
        }
    }
}

TEST(Smooth, BottomRowNeverChanges) {
    std::vector<uint8_t> img = random_rgba(11, 6, 7);
    std::vector<uint8_t> bottom(img.end() - 11 * 4, img.end());
    ImageModel m;
    load(m, img, 11, 6);
    for (int pass = 0; pass < 6; ++pass) ASSERT_TRUE(m.smooth());
    std::vector<uint8_t> now = pixels_of(m);
    EXPECT_EQ(std::vector<uint8_t>(now.end() - 11 * 4, now.end()), bottom);
}

// Smoothing is a step of other operations: it keeps the box, the Undo image
// and the sizes, and tells the view nothing.
TEST(Smooth, LeavesOtherFieldsAlone) {
    CountingModel m;
    load(m, random_rgba(9, 7, 3), 9, 7);
    ASSERT_TRUE(m.scale_down(1));  // a previous image of its own
    draw_box(m, 1, 1, 6, 5);
    ModelState before = state_of(m);
    std::vector<uint8_t> boxed = pixels_of(m);
    int resized = m.resized, damaged = m.damaged;
    ASSERT_TRUE(m.smooth());
    ModelState after = state_of(m);
    EXPECT_EQ(after.pixels, ref::smooth(boxed, 9, 7));
    after.pixels = before.pixels;
    EXPECT_TRUE(after == before);
    EXPECT_EQ(m.resized, resized);
    EXPECT_EQ(m.damaged, damaged);
}

TEST(Smooth, EmptyImageTouchesNoPixelMemory) {
    const Size empty[] = {{0, 0}, {0, 5}, {5, 0}};
    for (Size s : empty) {
        ImageModel m;
        m.adopt(Pixels(), s.w, s.h, false);  // no buffer at all: any access would fault
        ASSERT_TRUE(m.smooth());
        EXPECT_EQ(m.pixels(), nullptr);
        EXPECT_EQ(m.width(), s.w);
        EXPECT_EQ(m.height(), s.h);
        smooth_rgba(nullptr, s.w, s.h, 3, nullptr, {});
    }
}

}  // namespace
