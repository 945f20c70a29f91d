// Black-and-white dithering: grey weights, worked examples, error shares,
// random images against the reference, the operation contract and its
// refusal without memory.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "op_check.h"
#include "ops/reference/reference.h"
#include "ops/to_bw.h"
#include "test_util.h"

namespace {

// An opaque image of grey pixels (g, g, g, 255), whose grey value is g.
std::vector<uint8_t> greys(const std::vector<int> &values) {
    std::vector<uint8_t> img;
    // The grey weights add up to one, so equal channels give exactly their own value.
    for (int v : values) img.insert(img.end(), {uint8_t(v), uint8_t(v), uint8_t(v), 255});
    return img;
}

// The dithered image of 1 (white) and 0 (black) pixels.
std::vector<uint8_t> bw(const std::vector<int> &bits) {
    std::vector<uint8_t> img;
    // All four bytes are the same, alpha included: a black pixel of the result is fully
    // transparent.
    for (int b : bits) img.insert(img.end(), 4, uint8_t(b ? 255 : 0));
    return img;
}

struct GreyCase {
    int r, g, b, grey;
};
// The weights are 2, 4 and 1 sevenths, rounded to nearest: pure red gives 510 / 7 = 72.9, so 73,
// and (10, 20, 30) gives 130 / 7 = 18.6, so 19.
const GreyCase kGreyCases[] = {{255, 0, 0, 73},     {0, 255, 0, 146},     {0, 0, 255, 36},
                               {10, 20, 30, 19},    {200, 100, 50, 121},  {255, 255, 255, 255},
                               {0, 0, 0, 0},        {128, 128, 128, 128}, {127, 127, 127, 127}};

TEST(ToBw, GreyWeights) {
    for (const GreyCase &c : kGreyCases) {
        EXPECT_EQ(int(bw_grey(c.r, c.g, c.b)), c.grey) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(ref::grey(c.r, c.g, c.b), c.grey);
    }
}

// The rounded integer weights agree with single-precision weights rounded
// half up, for every colour.
TEST(ToBw, GreyEqualsFloatWeightsForEveryColour) {
    int mismatches = 0;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                // The exact sum is a multiple of one seventh and so at least 1/14 away from a
                // rounding tie. Small float errors therefore cannot tip the result.
                float t = 2.0f / 7.0f * float(r) + 4.0f / 7.0f * float(g) + 1.0f / 7.0f * float(b);
                if (int(std::floor(t + 0.5f)) != int(bw_grey(r, g, b))) ++mismatches;
            }
    // Mismatches are counted and reported once, because a wrong weight would otherwise print
    // millions of failures.
    EXPECT_EQ(mismatches, 0);
}

struct ShareCase {
    int e, along, s3, s5, s1, diagonal, down;
};
// Shares are truncated toward zero and one of them takes the remainder, so no error is lost: 127
// gives 23, 39 and 7, which leaves 58 along the row. At an edge, 3/8 goes down (47) and the
// remaining 80 to the diagonal. Negative errors mirror the positive ones.
const ShareCase kShareCases[] = {
    {127, 58, 23, 39, 7, 80, 47},       {100, 45, 18, 31, 6, 63, 37},   {15, 9, 2, 4, 0, 10, 5},
    {1, 1, 0, 0, 0, 1, 0},              {-1, -1, 0, 0, 0, -1, 0},       {-15, -9, -2, -4, 0, -10, -5},
    {-100, -45, -18, -31, -6, -63, -37}, {-127, -58, -23, -39, -7, -80, -47}};

// The reference's share arithmetic reproduces the table of shares.
TEST(ToBw, ReferenceShares) {
    for (const ShareCase &c : kShareCases) {
        EXPECT_EQ(ref::share_along(c.e), c.along) << c.e;
        EXPECT_EQ(ref::share(c.e, 3, 16), c.s3) << c.e;
        EXPECT_EQ(ref::share(c.e, 5, 16), c.s5) << c.e;
        EXPECT_EQ(ref::share(c.e, 1, 16), c.s1) << c.e;
        EXPECT_EQ(ref::edge_diagonal(c.e), c.diagonal) << c.e;
        EXPECT_EQ(ref::edge_down(c.e), c.down) << c.e;
    }
}

struct BwCase {
    const char *name;
    uint32_t w, h;
    std::vector<int> grey;
    std::vector<int> out;
};

// Values from 128 up become white. In the column cases 100 turns black and passes 37 down, so 91
// reaches 128 and turns white while 90 stops at 127. The saturating cases depend on the clamp: 250
// + 47 kept as 297 would pass 15 on and turn the last pixel, 120, white.
const BwCase kBwCases[] = {
    {"grey100_4x3", 4, 3, std::vector<int>(12, 100), {0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 1, 1}},
    {"one_pixel_128", 1, 1, {128}, {1}},
    {"one_pixel_127", 1, 1, {127}, {0}},
    // one row: thresholded only, no error along the row
    {"one_row", 5, 1, {127, 127, 128, 127, 200}, {0, 0, 1, 0, 1}},
    // one column: e*3/8 (37 of 100) reaches the pixel below, the rest is dropped
    {"column_gets_down_share", 1, 2, {100, 91}, {0, 1}},
    {"column_drops_the_rest", 1, 2, {100, 90}, {0, 0}},
    {"column_three", 1, 3, {100, 60, 98}, {0, 0, 1}},
    // two columns: the first pixel passes nothing along the row, all goes down
    {"two_wide", 2, 2, {100, 100, 28, 27}, {0, 0, 1, 0}},
    // shares saturate: 250 + 47 becomes 255 (no error), 5 - 47 becomes 0
    {"saturates_high", 1, 3, {127, 250, 120}, {0, 1, 0}},
    {"saturates_low", 1, 3, {128, 5, 135}, {1, 0, 1}},
};

// test names and failure messages show the case by its name
void PrintTo(const BwCase &c, std::ostream *os) { *os << c.name; }
class BwExample : public ::testing::TestWithParam<BwCase> {};

TEST_P(BwExample, GivesTheWorkedResult) {
    const BwCase &c = GetParam();
    std::vector<uint8_t> in = greys(c.grey), out = bw(c.out);
    // The worked result is held against the reference as well, since the random tests take the
    // reference as their only measure.
    EXPECT_EQ(ref::to_bw(in, int(c.w), int(c.h)), out) << "reference";
    ImageModel m;
    load(m, in, c.w, c.h);
    ASSERT_TRUE(m.to_black_white());
    EXPECT_EQ(pixels_of(m), out);
    // The image from before the operation must be kept unchanged as the previous one, which undo
    // relies on.
    EXPECT_EQ(prev_pixels_of(m), in);
}

INSTANTIATE_TEST_SUITE_P(ToBw, BwExample, ::testing::ValuesIn(kBwCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct Size {
    uint32_t w, h;
};
// Widths of 1 and 2 have no column with neighbours on both sides, and heights of 1 have no row
// below to take the error.
const Size kOddSizes[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {1, 9}, {9, 1}, {2, 9}, {9, 2}, {3, 3},
                          {3, 4}, {4, 3}, {17, 5}, {5, 17}, {31, 3}, {3, 31}, {64, 47}};

TEST(ToBw, MatchesReferenceOnRandomImages) {
    uint32_t seed = 11;
    for (Size s : kOddSizes) {
        std::vector<uint8_t> img = random_rgba(s.w, s.h, seed++);
        CountingModel m;
        load(m, img, s.w, s.h);
        // Noted after loading, so that only resizes made by the operation itself count.
        int resized = m.resized;
        ASSERT_TRUE(m.to_black_white());
        EXPECT_EQ(pixels_of(m), ref::to_bw(img, int(s.w), int(s.h))) << s.w << "x" << s.h;
        EXPECT_EQ(prev_pixels_of(m), img);
        EXPECT_EQ(m.width(), s.w);
        EXPECT_EQ(m.height(), s.h);
        EXPECT_EQ(m.prev_width(), s.w);
        EXPECT_EQ(m.prev_height(), s.h);
        EXPECT_EQ(m.resized, resized);
        EXPECT_EQ(m.damaged, 0);
    }
}

// Photo-like input: smooth ramps, where most errors are small and the
// serpentine order matters for every pixel.
TEST(ToBw, MatchesReferenceOnRamps) {
    const uint32_t w = 37, h = 23;
    std::vector<uint8_t> img;
    // The largest values are 252, 242 and 174, so no channel wraps and the ramps stay smooth.
    for (uint32_t i = 0; i < h; ++i)
        for (uint32_t j = 0; j < w; ++j)
            img.insert(img.end(), {uint8_t(j * 7), uint8_t(i * 11), uint8_t((i + j) * 3), 255});
    ImageModel m;
    load(m, img, w, h);
    ASSERT_TRUE(m.to_black_white());
    EXPECT_EQ(pixels_of(m), ref::to_bw(img, int(w), int(h)));
}

// Pure white and black leave no error to spread, so nothing may change at any size. The black
// input is opaque but the result is zero in all four bytes, because alpha is set along with the
// colour.
TEST(ToBw, WhiteAndBlackStayAndAlphaFollowsColour) {
    for (Size s : kOddSizes) {
        ImageModel white, black;
        load(white, std::vector<uint8_t>(size_t(s.w) * s.h * 4, 255), s.w, s.h);
        load(black, greys(std::vector<int>(size_t(s.w) * s.h, 0)), s.w, s.h);
        ASSERT_TRUE(white.to_black_white());
        ASSERT_TRUE(black.to_black_white());
        EXPECT_EQ(pixels_of(white), std::vector<uint8_t>(size_t(s.w) * s.h * 4, 255));
        EXPECT_EQ(pixels_of(black), std::vector<uint8_t>(size_t(s.w) * s.h * 4, 0));
    }
}

// The first result holds only 0 and 255, whose error is zero, so the second pass has nothing to
// spread. The previous image becomes the first result, not the original.
TEST(ToBw, SecondApplicationChangesNothing) {
    ImageModel m;
    load(m, random_rgba(17, 5, 4), 17, 5);
    ASSERT_TRUE(m.to_black_white());
    std::vector<uint8_t> first = pixels_of(m);
    ASSERT_TRUE(m.to_black_white());
    EXPECT_EQ(pixels_of(m), first);
    EXPECT_EQ(prev_pixels_of(m), first);
}

TEST(ToBw, SourceAlphaHasNoInfluence) {
    std::vector<uint8_t> img = random_rgba(13, 9, 5), other = img;
    std::vector<uint8_t> alphas = random_rgba(13, 9, 6);
    // Only the fourth byte of each pixel is replaced; the colours of both images stay the same.
    for (size_t k = 3; k < other.size(); k += 4) other[k] = alphas[k];
    ImageModel a, b;
    load(a, img, 13, 9);
    load(b, other, 13, 9);
    ASSERT_TRUE(a.to_black_white());
    ASSERT_TRUE(b.to_black_white());
    EXPECT_EQ(pixels_of(a), pixels_of(b));
}

TEST(ToBw, DropsTheBoxFirst) {
    std::vector<uint8_t> img = random_rgba(12, 10, 8);
    CountingModel m;
    load(m, img, 12, 10);
    // The expected result is computed from img, which has no box, so the box's pixels must be gone
    // before the dithering reads them.
    draw_box(m, 2, 3, 9, 8);
    ASSERT_TRUE(m.to_black_white());
    EXPECT_FALSE(box_drawn(m));
    EXPECT_EQ(m.clean_pixels(), m.pixels());  // no copy beside it
    EXPECT_EQ(pixels_of(m), ref::to_bw(img, 12, 10));
    EXPECT_EQ(prev_pixels_of(m), img);
}

TEST(ToBw, UndoBringsTheImageBack) {
    std::vector<uint8_t> img = random_rgba(7, 6, 12);
    ImageModel m;
    load(m, img, 7, 6);
    ASSERT_TRUE(m.to_black_white());
    std::vector<uint8_t> result = pixels_of(m);
    // Undo exchanges the current and the previous image, so the second call brings the dithered
    // result back.
    m.undo();
    EXPECT_EQ(pixels_of(m), img);
    m.undo();
    EXPECT_EQ(pixels_of(m), result);
}

TEST(ToBw, EmptyImageTouchesNoPixelMemory) {
    const Size empty[] = {{0, 0}, {0, 5}, {5, 0}};
    for (Size s : empty) {
        CountingModel m;
        // An image with one side zero still keeps its other side, which the size checks below
        // confirm.
        m.adopt(Pixels(), s.w, s.h, true);  // no buffer at all: any access would fault
        const int resized = m.resized;
        ASSERT_TRUE(m.to_black_white());
        EXPECT_EQ(m.width(), s.w);
        EXPECT_EQ(m.height(), s.h);
        EXPECT_EQ(m.prev_width(), s.w);
        EXPECT_EQ(m.prev_height(), s.h);
        EXPECT_FALSE(box_drawn(m));
        EXPECT_EQ(m.resized, resized);
        // The kernel itself must also return without using the source, target or scratch pointer
        // when either side is zero.
        to_bw_rgba(nullptr, nullptr, s.w, s.h, nullptr, KernelOptions());
    }
}

}  // namespace
