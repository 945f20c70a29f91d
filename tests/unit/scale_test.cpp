// Integer scaling: worked examples, random images against the reference,
// the operation contract, refused factors and sizes, and refusal without
// memory.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "op_check.h"
#include "ops/reference/reference.h"
#include "ops/scale.h"
#include "test_util.h"
#include "base/alloc.h"

namespace {

// Sides in pixels, width first. Zero is allowed: the empty image cases below use it for either
// side or both.
struct Size {
    uint32_t w, h;
};

TEST(ScaleUp, ByTwoThenUndoRestoresUnsmoothed) {
    std::vector<uint8_t> img = random_rgba(7, 5, 1);
    CountingModel m;
    load(m, img, 7, 5);
    // Taken after the load, so the check further down counts only what the scaling itself reports:
    // one resize and no damage.
    int resized = m.resized;
    ASSERT_TRUE(m.scale_up(2));
    EXPECT_EQ(m.width(), 14u);
    EXPECT_EQ(m.height(), 10u);
    EXPECT_EQ(pixels_of(m), ref::scale_up(img, 7, 5, 2));
    EXPECT_EQ(m.prev_width(), 7u);
    EXPECT_EQ(m.prev_height(), 5u);
    // Undo must hold the image as loaded, neither replicated nor smoothed, since undo() below has
    // to bring back exactly these bytes.
    EXPECT_EQ(prev_pixels_of(m), img);
    EXPECT_EQ(m.resized, resized + 1);
    EXPECT_EQ(m.damaged, 0);
    m.undo();
    EXPECT_EQ(m.width(), 7u);
    EXPECT_EQ(m.height(), 5u);
    EXPECT_EQ(pixels_of(m), img);
}

TEST(ScaleUp, ReplicatesBlocksBeforeSmoothing) {
    // The rule alone, before any smoothing: every pixel of a 2 x 1 image
    // becomes a 3 x 3 block.
    const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> out = ref::replicate(src, 2, 1, 3);
    // The output is 6 pixels wide and 3 high, and j / 3 picks the source pixel: columns 0 to 2
    // repeat bytes 1 to 4, columns 3 to 5 repeat bytes 5 to 8, the same in all three rows.
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 6; ++j)
            for (size_t c = 0; c < 4; ++c)
                ASSERT_EQ(out[(i * 6 + j) * 4 + c], src[(j / 3) * 4 + c]) << i << "," << j;
}

TEST(ScaleDown, ThreeOfTenBySeven) {
    std::vector<uint8_t> img = random_rgba(10, 7, 2);
    ImageModel m;
    load(m, img, 10, 7);
    ASSERT_TRUE(m.scale_down(3));
    EXPECT_EQ(m.width(), 3u);
    EXPECT_EQ(m.height(), 2u);
    // Factor 3 goes with two smoothing passes over the full-size image, made before any pixel is
    // picked.
    std::vector<uint8_t> smoothed = ref::smooth_times(img, 10, 7, 2);
    std::vector<uint8_t> out = pixels_of(m);
    // One pixel worked by hand, apart from the whole reference: output (1, 1) is smoothed pixel
    // (3, 3), as each output coordinate is multiplied by the factor. The sides round down, 10 / 3
    // to 3 and 7 / 3 to 2.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(out[ref::at(3, 1, 1, c)], smoothed[ref::at(10, 3, 3, c)]);
    EXPECT_EQ(out, ref::scale_down(img, 10, 7, 3));
    EXPECT_EQ(prev_pixels_of(m), img);
}

TEST(ScaleDown, FactorLargerThanASideGivesAnEmptyImage) {
    std::vector<uint8_t> img = random_rgba(40, 100, 3);
    CountingModel m;
    load(m, img, 40, 100);
    ASSERT_TRUE(m.scale_down(50));
    // 40 / 50 is 0 while 100 / 50 is 2, so the result has rows but no pixels. This counts as a
    // success, and Undo must still bring back the full image.
    EXPECT_EQ(m.width(), 0u);
    EXPECT_EQ(m.height(), 2u);
    EXPECT_EQ(prev_pixels_of(m), img);
    m.undo();
    EXPECT_EQ(m.width(), 40u);
    EXPECT_EQ(m.height(), 100u);
    EXPECT_EQ(pixels_of(m), img);
    // The largest factor takes both sides to 0 and must be accepted too: scaling down has no upper
    // limit on the factor.
    ASSERT_TRUE(m.scale_down(INT_MAX));
    EXPECT_EQ(m.width(), 0u);
    EXPECT_EQ(m.height(), 0u);
}

const Size kOddSizes[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {1, 5}, {5, 1}, {2, 7}, {7, 2},
                          {3, 3}, {3, 4}, {4, 3}, {17, 5}, {5, 17}, {13, 11}};

TEST(ScaleUp, MatchesReferenceOnRandomImages) {
    uint32_t seed = 30;
    for (Size s : kOddSizes) {
        // The seed moves on with every case, so each size and factor gets its own image, and a
        // failure repeats with the same pixels.
        for (int n = 1; n <= 5; ++n) {
            std::vector<uint8_t> img = random_rgba(s.w, s.h, seed++);
            ImageModel m;
            load(m, img, s.w, s.h);
            ASSERT_TRUE(m.scale_up(n));
            ASSERT_EQ(m.width(), s.w * n);
            ASSERT_EQ(m.height(), s.h * n);
            ASSERT_EQ(pixels_of(m), ref::scale_up(img, int(s.w), int(s.h), n))
                << s.w << "x" << s.h << " by " << n;
            ASSERT_EQ(prev_pixels_of(m), img);
        }
    }
}

TEST(ScaleDown, MatchesReferenceOnRandomImages) {
    const Size sizes[] = {{1, 1}, {2, 2}, {2, 9}, {9, 2}, {3, 3}, {17, 5}, {5, 17}, {33, 29}, {40, 7}};
    uint32_t seed = 60;
    for (Size s : sizes) {
        // Factors up to 7 pass the short sides of many sizes, so empty results are compared as
        // well: 2 x 9 by 3 gives 0 x 3.
        for (int n = 1; n <= 7; ++n) {
            std::vector<uint8_t> img = random_rgba(s.w, s.h, seed++);
            ImageModel m;
            load(m, img, s.w, s.h);
            ASSERT_TRUE(m.scale_down(n));
            ASSERT_EQ(m.width(), s.w / n);
            ASSERT_EQ(m.height(), s.h / n);
            ASSERT_EQ(pixels_of(m), ref::scale_down(img, int(s.w), int(s.h), n))
                << s.w << "x" << s.h << " by " << n;
            ASSERT_EQ(prev_pixels_of(m), img);
        }
    }
}

struct ScaleOp {
    const char *name;
    bool up;
    int factor;
};
// Factor 1 is here because it commits without changing the size, and 20 because it exceeds both
// sides of the 11 x 9 contract image. The names become part of the test names, so they must be
// unique and hold only letters, digits and underscores.
const ScaleOp kOps[] = {{"up_1", true, 1},     {"up_2", true, 2},       {"up_4", true, 4},
                        {"down_1", false, 1},  {"down_3", false, 3},    {"down_to_empty", false, 20}};

bool apply(ImageModel &m, const ScaleOp &op) {
    return op.up ? m.scale_up(op.factor) : m.scale_down(op.factor);
}

// test names and failure messages show the case by its name
void PrintTo(const ScaleOp &c, std::ostream *os) { *os << c.name; }
class ScaleContract : public ::testing::TestWithParam<ScaleOp> {};

// The box is dropped first: neither the result nor the Undo image has it.
TEST_P(ScaleContract, DropsTheBoxFirstAndKeepsTheStartImage) {
    const ScaleOp &op = GetParam();
    std::vector<uint8_t> img = random_rgba(11, 9, 4);
    CountingModel m;
    load(m, img, 11, 9);
    draw_box(m, 1, 2, 8, 7);
    // Read after the box is drawn, so that whatever loading and drawing reported is left out of
    // the comparison.
    int resized = m.resized, damaged = m.damaged;
    ASSERT_TRUE(apply(m, op));
    EXPECT_FALSE(box_drawn(m));
    EXPECT_EQ(m.clean_pixels(), m.pixels());  // no copy beside it
    EXPECT_EQ(prev_pixels_of(m), img);
    EXPECT_EQ(m.prev_width(), 11u);
    EXPECT_EQ(m.prev_height(), 9u);
    std::vector<uint8_t> expected = op.up ? ref::scale_up(img, 11, 9, op.factor)
                                          : ref::scale_down(img, 11, 9, op.factor);
    EXPECT_EQ(pixels_of(m), expected);
    // At factor 1 the sides stay 11 x 9 and no resize may be reported, yet the Undo image checked
    // above is still replaced.
    bool same_size = op.factor == 1;
    EXPECT_EQ(m.resized, resized + (same_size ? 0 : 1));
    EXPECT_EQ(m.damaged, damaged);
}

// An empty image stays empty (its other side scaled) without any pixel
// memory being read or written, and the commit still takes place.
TEST_P(ScaleContract, EmptyImageTouchesNoPixelMemory) {
    const ScaleOp &op = GetParam();
    const Size empty[] = {{0, 0}, {0, 6}, {6, 0}};
    for (Size s : empty) {
        CountingModel m;
        m.adopt(Pixels(), s.w, s.h, true);  // no buffer at all: any access would fault
        ASSERT_TRUE(apply(m, op));
        uint32_t n = uint32_t(op.factor);
        // The side that isn't zero follows the usual rule: 0 x 6 becomes 0 x 24 by up_4 and 0 x 2
        // by down_3.
        EXPECT_EQ(m.width(), op.up ? s.w * n : s.w / n);
        EXPECT_EQ(m.height(), op.up ? s.h * n : s.h / n);
        EXPECT_EQ(m.prev_width(), s.w);
        EXPECT_EQ(m.prev_height(), s.h);
        EXPECT_FALSE(box_drawn(m));
    }
}

INSTANTIATE_TEST_SUITE_P(Scale, ScaleContract, ::testing::ValuesIn(kOps),
                         [](const auto &info) { return std::string(info.param.name); });

// Refused requests change nothing, tell the view nothing and print one line.
void expect_refused(bool up, int factor, Size s, const std::string &line) {
    CountingModel m;
    Report report;
    load(m, random_rgba(s.w, s.h, 6), s.w, s.h);
    // A scaling that goes through drops the box first, so a drawn one shows whether a refusal
    // comes before that step. Images with a side of 3 or less have no room for these corners and
    // go without.
    if (s.w > 3 && s.h > 3) draw_box(m, 0, 0, 3, 3);
    m.set_model_output(ModelOutput(report.file()));
    ModelState before = state_of(m);
    int resized = m.resized;
    EXPECT_FALSE(up ? m.scale_up(factor) : m.scale_down(factor));
    EXPECT_TRUE(state_of(m) == before);
    EXPECT_EQ(m.resized, resized);
    EXPECT_EQ(report.text(), line) << (up ? "up " : "down ") << factor;
}

TEST(Scale, FactorBelowOneIsRefused) {
    // INT_MIN is included because it can't be negated within an int.
    for (int factor : {0, -1, -2, INT_MIN}) {
        expect_refused(true, factor, {5, 5}, "The scale factor must be at least 1!\n");
        expect_refused(false, factor, {5, 5}, "The scale factor must be at least 1!\n");
    }
}

TEST(ScaleUp, SideAbove65535IsRefused) {
    const std::string line = "Image too large to scale!\n";
    expect_refused(true, 65536, {1, 1}, line);
    expect_refused(true, INT_MAX, {1, 1}, line);
    // 6 times INT_MAX doesn't fit in 32 bits and would wrap to -6 as a signed int, which a plain
    // comparison with 65535 would let through.
    expect_refused(true, INT_MAX, {6, 6}, line);
    expect_refused(true, 32768, {2, 1}, line);
    expect_refused(true, 16384, {1, 4}, line);
    // Just over the limit without a power of two: 15 x 4370 is 65550, while factor 14 would give
    // 61180.
    expect_refused(true, 15, {4370, 1}, line);
}

// 65535 itself is a side a TGA can store: only memory can stand in the way.
TEST(ScaleUp, Side65535IsAttempted) {
    // The limit of 64 MiB makes the failure certain on any machine: the results would need about
    // 17 GB and 3.4 GB at four bytes a pixel.
    alloc_set_limit(size_t(1) << 26);
    expect_refused(true, 65535, {1, 1}, "Not enough memory to scale the image!\n");
    expect_refused(true, 13107, {5, 1}, "Not enough memory to scale the image!\n");
    // Lifts the limit for the tests that follow in this process. The line is reached even after a
    // failed check, because expect_refused uses only EXPECT macros, which don't return early.
    alloc_set_limit(0);
}

TEST(ScaleUp, EmptyImageBeyond65535IsRefused) {
    CountingModel m;
    Report report;
    m.adopt(Pixels(), 0, 3, false);
    m.set_model_output(ModelOutput(report.file()));
    // The height would be 90000. The side limit holds even though a width of 0 means there are no
    // pixels to store.
    EXPECT_FALSE(m.scale_up(30000));
    EXPECT_EQ(m.height(), 3u);
    EXPECT_EQ(report.text(), "Image too large to scale!\n");
}

TEST(Scale, SampleKernelSkipsTheRemainder) {
    // 5 x 3 pixels numbered 0..14 by factor 2: pixels 0 and 2 of row 0.
    std::vector<uint8_t> src;
    for (uint8_t k = 0; k < 15; ++k) src.insert(src.end(), {k, k, k, k});
    // Room for exactly 5 / 2 by 3 / 2 pixels, that is 2 x 1. Column 4 and row 2 are also multiples
    // of the factor, but they start incomplete blocks, and sampling them would write past this
    // buffer.
    std::vector<uint8_t> out(2 * 1 * 4);
    sample_rgba(src.data(), 5, 3, 2, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 0, 2, 2, 2, 2}));
}

}  // namespace
