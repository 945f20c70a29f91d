// Red reduction: the test value, the rectangle as the corner fields give it,
// the Undo image, and random images against a plain reference.
#include <cmath>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

#include "op_check.h"
#include "ops/reduce_red.h"
#include "base/alloc.h"

namespace {

// A plain red reduction over the rectangle of the corner fields, each pixel
// tested for lying inside the image.
std::vector<uint8_t> reference_reduce(const std::vector<uint8_t> &img, uint32_t w, uint32_t h,
                                      int32_t x0, int32_t y0, int32_t x1, int32_t y1, float ratio) {
    // The result starts as a copy, so pixels outside the rectangle, and each alpha byte, come
    // through unchanged.
    std::vector<uint8_t> out = img;
    // Both ends are inclusive, so x0 == x1 is one column and x0 > x1 runs no pass at all. The
    // counters are 64 bits wide so that stepping past a corner at the int32_t maximum cannot
    // overflow.
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x) {
            // This must come before the index is formed: a negative x or y cast to size_t would
            // become a huge offset.
            if (x < 0 || y < 0 || x >= int64_t(w) || y >= int64_t(h)) continue;
            uint8_t *p = &out[(size_t(y) * w + size_t(x)) * 4];
            // Storing through a volatile float forces rounding to single precision at this step,
            // where a compiler might otherwise carry extra digits and tip a quotient that lies
            // right at the ratio.
            volatile float half = (float(p[1]) + float(p[2])) / 2.0f;
            // A red of 0 divides by zero: 0/0 gives NaN and anything else over 0 gives infinity.
            // Neither is less than a finite ratio, so such a pixel stays as it is.
            volatile float q = half / float(p[0]);
            // The quarter is worked out from the old red before any of the three writes, and the
            // division drops the fraction: red 203 gives 50 in all three channels.
            if (q < ratio) p[0] = p[1] = p[2] = uint8_t(p[0] / 4);
        }
    return out;
}

// A model holding img with a box drawn from (x0, y0) to (x1, y1).
void with_box(ImageModel &m, const std::vector<uint8_t> &img, uint32_t w, uint32_t h, int x0, int y0,
              int x1, int y1) {
    // The ASSERT macros need a function returning void, and a failure here leaves this helper
    // while the calling test goes on.
    ASSERT_TRUE(m.set_image(img.data(), w, h));
    ASSERT_TRUE(m.press(x0, y0));
    ASSERT_TRUE(m.release(x1, y1));
    ASSERT_TRUE(box_drawn(m));
}

// An opaque image of one colour.
std::vector<uint8_t> plain(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    std::vector<uint8_t> img(size_t(w) * h * 4);
    for (size_t i = 0; i < img.size(); i += 4) {
        img[i] = r;
        img[i + 1] = g;
        img[i + 2] = b;
        img[i + 3] = a;
    }
    return img;
}

}  // namespace

TEST(RedTest, StrictlyBelowTheRatioInSinglePrecision) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { unsigned r, g, b; float ratio; bool red; };
    const Case cases[] = {
        {100, 50, 50, 0.5f, false},  // q = 0.5 is not less
        {100, 49, 50, 0.5f, true},   // q = 0.495
        {0, 0, 0, 1.0f, false},      // undefined
        {0, 255, 255, 1e30f, false}, // infinite
        {0, 0, 1, 1.0f, false},
        {200, 0, 0, 0.0f, false},    // q is never negative
        {200, 0, 0, 1e-30f, true},
        {10, 9, 10, 1.0f, true},     // half-sum 9.5
        {10, 10, 10, 1.0f, false},
        {255, 254, 255, 1.0f, true},
        {3, 1, 0, 0.17f, true},      // q = 0.1666667
        {3, 1, 0, 0.1666667f, true},
        {3, 0, 1, float(1.0 / 6.0), false},  // the quotient rounds to this float
        {255, 255, 255, 2.0f, true},
        {100, 49, 50, nan, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(is_reddish(c.r, c.g, c.b, c.ratio), c.red) << c.r << "," << c.g << "," << c.b << " at " << c.ratio;
}

// Runs the command on one-colour images whose box leaves a border of one pixel, so each case
// checks changed pixels and untouched neighbours together. With 203, 100, 120 the half-sum is 110,
// the quotient about 0.54, and 203 / 4 gives 50.
TEST(ReduceRed, Examples) {
    struct Case {
        const char *what;
        uint8_t r, g, b, a;
        float ratio;
        uint8_t out_r, out_g, out_b;
    };
    const Case cases[] = {
        {"q 0.5 at ratio 0.5 stays", 100, 50, 50, 255, 0.5f, 100, 50, 50},
        {"q 0.495 at ratio 0.5 changes, alpha kept", 100, 49, 50, 77, 0.5f, 25, 25, 25},
        {"R 0 never changes", 0, 0, 0, 255, 1.0f, 0, 0, 0},
        {"R 0 with colour never changes", 0, 200, 3, 255, 1.0f, 0, 200, 3},
        {"ratio 0 changes nothing", 255, 0, 0, 255, 0.0f, 255, 0, 0},
        {"ratio 1: mean below red", 203, 100, 120, 200, 1.0f, 50, 50, 50},
        {"ratio 1: mean equal to red stays", 100, 90, 110, 255, 1.0f, 100, 90, 110},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> img = plain(8, 6, c.r, c.g, c.b, c.a);
        ImageModel m;
        with_box(m, img, 8, 6, 1, 1, 6, 4);
        ASSERT_TRUE(m.reduce_red(c.ratio)) << c.what;
        std::vector<uint8_t> px = pixels_of(m);
        for (uint32_t y = 0; y < 6; ++y)
            for (uint32_t x = 0; x < 8; ++x) {
                const uint8_t *p = &px[(y * 8 + x) * 4];
                // The outline belongs to the rectangle, so both bounds count: 6 columns by 4 rows,
                // 24 of the 48 pixels.
                bool in = x >= 1 && x <= 6 && y >= 1 && y <= 4;
                uint8_t want[4] = {in ? c.out_r : c.r, in ? c.out_g : c.g, in ? c.out_b : c.b, c.a};
                ASSERT_TRUE(std::equal(p, p + 4, want)) << c.what << " at " << x << "," << y;
            }
        EXPECT_FALSE(box_drawn(m)) << c.what;
        EXPECT_EQ(prev_pixels_of(m), img) << c.what;
    }
}

// Clicks that draw no new box still move the corner fields, and the command works on those fields.
// A press at 60,45 sets the first corner; the release at 80,10 lies outside the 70-pixel width and
// leaves the second at 50,40, so the rectangle is unordered and the reference changes nothing.
TEST(ReduceRed, TheRectangleComesFromTheCornerFieldsAsTheyStand) {
    const uint32_t w = 70, h = 50;
    std::vector<uint8_t> img = random_rgba(w, h, 21);
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> clicks;  // press, release, press, release, ...
        int32_t x0, y0, x1, y1;                   // the rectangle then tested
    };
    const Case cases[] = {
        {"the box itself, its outline included", {}, 10, 20, 50, 40},
        {"a click inside: the single pixel", {{30, 30}, {30, 30}}, 30, 30, 30, 30},
        {"a one-column release: that column", {{60, 30}, {60, 35}}, 60, 30, 60, 35},
        {"a one-row release: that row", {{5, 7}, {45, 7}}, 5, 7, 45, 7},
        {"a release outside: the new press with the old release, unordered", {{60, 45}, {80, 10}}, 60, 45, 50, 40},
        {"a release outside: the new press with the old release, ordered", {{12, 22}, {-1, 10}}, 12, 22, 50, 40},
    };
    for (const Case &c : cases) {
        ImageModel m;
        // Dragged from the bottom right to the top left, so the first case, which has no clicks,
        // also shows that the corners get put in order.
        with_box(m, img, w, h, 50, 40, 10, 20);
        for (size_t i = 0; i + 1 < c.clicks.size(); i += 2) {
            m.press(c.clicks[i].first, c.clicks[i].second);
            m.release(c.clicks[i + 1].first, c.clicks[i + 1].second);
        }
        ASSERT_TRUE(box_drawn(m)) << c.what;
        // The fields are checked before the command runs, so a wrong corner is not mistaken for a
        // wrong reduction.
        ASSERT_EQ(m.selection().x0, c.x0) << c.what;
        ASSERT_EQ(m.selection().y0, c.y0) << c.what;
        ASSERT_EQ(m.selection().x1, c.x1) << c.what;
        ASSERT_EQ(m.selection().y1, c.y1) << c.what;
        ASSERT_TRUE(m.reduce_red(0.9f));
        EXPECT_EQ(pixels_of(m), reference_reduce(img, w, h, c.x0, c.y0, c.x1, c.y1, 0.9f)) << c.what;
        EXPECT_FALSE(box_drawn(m)) << c.what;
        EXPECT_EQ(prev_pixels_of(m), img) << c.what;
        // the fields keep their values
        EXPECT_EQ(m.selection().x0, c.x0) << c.what;
        EXPECT_EQ(m.selection().y1, c.y1) << c.what;
    }
}

// The colour 200, 0, 0 has quotient 0 and would turn to 50 wherever it was processed, so an
// unchanged image proves that no pixel was visited. The command still succeeds, records the Undo
// image and takes the box away.
TEST(ReduceRed, AnUnorderedRectangleChangesNoPixelYetRecordsUndo) {
    std::vector<uint8_t> img = plain(70, 50, 200, 0, 0);
    ImageModel m;
    with_box(m, img, 70, 50, 10, 20, 50, 40);
    m.press(60, 45);
    m.release(100, 100);  // outside: x0 60 > x1 50, y0 45 > y1 40
    ASSERT_TRUE(m.reduce_red(1.0f));
    EXPECT_EQ(pixels_of(m), img);
    EXPECT_EQ(prev_pixels_of(m), img);
    EXPECT_FALSE(box_drawn(m));
}

TEST(ReduceRed, CornerFieldsOutsideTheImageAreClipped) {
    const uint32_t w = 13, h = 9;
    std::vector<uint8_t> img = random_rgba(w, h, 5);
    // The extreme values catch arithmetic on a corner, such as adding 1 to x1, that would overflow
    // before clipping.
    const int32_t big = std::numeric_limits<int32_t>::max(), small = std::numeric_limits<int32_t>::min();
    struct Case { int32_t x0, y0, x1, y1; };
    // The first four overlap the 13 x 9 image, the second of these being the whole of it and the
    // third the single pixel 12,8. The last four hold no pixel: they start at x 13 or y 9, end at
    // -1, or are reversed.
    const Case cases[] = {
        {-5, -5, 100, 100}, {small, small, big, big}, {12, 8, big, big}, {small, 3, 4, 4},
        {13, 0, 20, 8}, {0, 9, 12, 20}, {-3, -3, -1, -1}, {big, big, small, small},
    };
    for (const Case &c : cases) {
        ImageModel m;
        with_box(m, img, w, h, 1, 1, 5, 5);
        m.select_region(c.x0, c.y0, c.x1, c.y1);
        ASSERT_TRUE(m.reduce_red(1.5f));
        // The corners are clamped first because the reference walks each coordinate it is given,
        // and the full int32_t range would take about 2^64 steps. Clamping keeps empty rectangles
        // empty: -3 to -1 becomes 0 to -1.
        std::vector<uint8_t> clipped = reference_reduce(
            img, w, h, std::max(c.x0, 0), std::max(c.y0, 0), std::min<int32_t>(c.x1, w - 1),
            std::min<int32_t>(c.y1, h - 1), 1.5f);
        EXPECT_EQ(pixels_of(m), clipped) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
    }
}

TEST(ReduceRed, RandomImagesAgainstTheReference) {
    struct Case { uint32_t w, h, seed; int x0, y0, x1, y1; float ratio; };
    const Case cases[] = {
        {37, 23, 1, 0, 0, 36, 22, 0.5f}, {23, 37, 2, 20, 30, 3, 4, 1.0f},
        {41, 19, 3, 5, 5, 6, 18, 0.25f}, {2, 2, 4, 0, 0, 1, 1, 0.99f},
        {101, 67, 5, 99, 1, 2, 65, 0.75f}, {64, 3, 6, 63, 0, 0, 2, 0.01f},
    };
    for (const Case &c : cases) {
        // premultiplied-looking pixels: colours no brighter than alpha
        std::vector<uint8_t> img = random_rgba(c.w, c.h, c.seed);
        // Scaling by alpha rounds down: a colour of 200 at alpha 128 becomes 100.
        for (size_t i = 0; i < img.size(); i += 4)
            for (int k = 0; k < 3; ++k) img[i + k] = uint8_t(img[i + k] * img[i + 3] / 255);
        ImageModel m;
        with_box(m, img, c.w, c.h, c.x0, c.y0, c.x1, c.y1);
        ASSERT_TRUE(m.reduce_red(c.ratio));
        // Some cases drag backwards, such as 20,30 to 3,4. The model orders the corners of a drawn
        // box, but the reference would see an empty rectangle, so they are sorted here.
        EXPECT_EQ(pixels_of(m), reference_reduce(img, c.w, c.h, std::min(c.x0, c.x1), std::min(c.y0, c.y1),
                                                 std::max(c.x0, c.x1), std::max(c.y0, c.y1), c.ratio))
            << c.w << "x" << c.h;
        EXPECT_EQ(prev_pixels_of(m), img);
        m.undo();
        EXPECT_EQ(pixels_of(m), img);
        EXPECT_FALSE(box_drawn(m));
    }
}

// Equal addresses show that the old buffer is handed over to Undo and not copied. The pointer and
// the allocation count must both be taken before the command, after the setup has done its own
// allocating.
TEST(ReduceRed, TheCleanImageItselfBecomesTheUndoImage) {
    std::vector<uint8_t> img = random_rgba(20, 10, 3);
    ImageModel m;
    with_box(m, img, 20, 10, 2, 2, 15, 8);
    const unsigned char *clean = m.clean_pixels();
    long allocations = alloc_count();
    ASSERT_TRUE(m.reduce_red(0.5f));
    EXPECT_EQ(m.previous_pixels(), clean);
    EXPECT_EQ(alloc_count() - allocations, 1);  // the result alone
}

// The image is one that ratio 1 would change, so a command that ran by mistake would show. A
// refusal returns false, leaves the compared state as it was and prints nothing.
TEST(ReduceRed, WithoutABoxNothingHappens) {
    std::vector<uint8_t> img = plain(10, 10, 200, 0, 0);
    ImageModel m;
    Report report;
    m.set_model_output(ModelOutput(report.file()));
    ASSERT_TRUE(m.set_image(img.data(), 10, 10));
    // corners without a box: a drag along one column draws none
    m.press(0, 0);
    m.release(0, 9);
    ModelState before = state_of(m);
    EXPECT_FALSE(m.reduce_red(1.0f));
    EXPECT_TRUE(state_of(m) == before);
    EXPECT_EQ(report.text(), "");
    // nor after the box was taken away by another command
    m.press(1, 1);
    m.release(8, 8);
    m.undo();
    // Taken after the undo, so that the comparison covers the refused command alone.
    ModelState after_undo = state_of(m);
    EXPECT_FALSE(m.reduce_red(1.0f));
    EXPECT_TRUE(state_of(m) == after_undo);
}

