// Edge painting: grey levels, the examples as a table, and random images
// against a plain reference.
#include <climits>
#include <functional>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "op_check.h"
#include "ops/edges.h"

namespace {

using Point = std::pair<uint32_t, uint32_t>;

// A plain edge map: the grey image first, then the eight differences of
// every interior pixel one by one; frame and non-edges (0, 0, 0, 0).
std::vector<uint8_t> reference_edges(const std::vector<uint8_t> &img, uint32_t w, uint32_t h,
                                     int threshold) {
    // Only the first three bytes of a pixel count; alpha is never read. Each weighted term is
    // divided on its own, so white gives 72 + 145 + 36 = 253, not 255. Differences therefore lie
    // between -253 and 253.
    std::vector<int> grey(size_t(w) * h);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = (2 * img[i * 4]) / 7 + (4 * img[i * 4 + 1]) / 7 + img[i * 4 + 2] / 7;
    // The zero fill already holds the answer for the frame and for non-edges, so only edge pixels
    // are written below.
    std::vector<uint8_t> out(img.size(), 0);
    // Written as y + 1 < h because the sizes are unsigned: with h = 0, h - 1 would wrap to a huge
    // bound.
    for (uint32_t y = 1; y + 1 < h; ++y)
        for (uint32_t x = 1; x + 1 < w; ++x) {
            int c = grey[size_t(y) * w + x];
            bool edge = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // The centre's difference to itself is 0, which would pass a negative
                    // threshold: at -1, a black pixel surrounded by white would be marked although
                    // its eight real differences are all -253.
                    if (dx == 0 && dy == 0) continue;
                    // The difference is signed and the comparison strict, so only the brighter
                    // side of a step is marked. A negative dy or dx is converted to unsigned and
                    // wraps, but the sum still comes out one lower because x and y start at 1. The
                    // threshold is only compared, never added to, so INT_MIN and INT_MAX cannot
                    // overflow.
                    if (c - grey[size_t(y + dy) * w + (x + dx)] > threshold) edge = true;
                }
            if (edge)
                for (int k = 0; k < 4; ++k) out[(size_t(y) * w + x) * 4 + k] = 255;
        }
    return out;
}

// An opaque image whose pixel (x, y) has grey components value(x, y).
std::vector<uint8_t> grey_image(uint32_t w, uint32_t h, std::function<int(uint32_t, uint32_t)> value) {
    std::vector<uint8_t> img(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t *p = &img[(size_t(y) * w + x) * 4];
            // The resulting grey level is usually a little below the component: 20 gives 5 + 11 +
            // 2 = 18, and 200 gives 57 + 114 + 28 = 199.
            p[0] = p[1] = p[2] = uint8_t(value(x, y));
            p[3] = 255;
        }
    return img;
}

// The white pixels of an edge map; fails the test on any pixel that is
// neither (255, 255, 255, 255) nor (0, 0, 0, 0).
std::set<Point> white_pixels(const std::vector<uint8_t> &map, uint32_t w, uint32_t h) {
    std::set<Point> out;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t *p = &map[(size_t(y) * w + x) * 4];
            bool white = p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255;
            bool black = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
            // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
            // value. The scan goes on, and a mixed pixel is reported but left out of the set.
            EXPECT_TRUE(white || black) << x << "," << y;
            if (white) out.insert({x, y});
        }
    return out;
}

// Both corners are included: (4, 1, 4, 3) is a column of three points.
std::set<Point> rectangle(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    std::set<Point> out;
    for (uint32_t y = y0; y <= y1; ++y)
        for (uint32_t x = x0; x <= x1; ++x) out.insert({x, y});
    return out;
}

}  // namespace

// (3, 1, 6) tells the two roundings apart: 6/7, 4/7 and 6/7 each truncate to 0, while one division
// of the sum, 16/7, would give 2.
TEST(EdgeGrey, EachTermIsTruncatedOnItsOwn) {
    struct Case { int r, g, b, grey; };
    const Case cases[] = {
        {6, 6, 6, 4}, {255, 255, 255, 253}, {0, 0, 0, 0}, {255, 0, 0, 72},
        {0, 255, 0, 145}, {0, 0, 255, 36}, {3, 1, 6, 0}, {4, 2, 7, 3},
    };
    for (const Case &c : cases) EXPECT_EQ(edge_grey(c.r, c.g, c.b), c.grey) << c.r << "," << c.g << "," << c.b;
}

TEST(PaintEdges, Examples) {
    // The eight interior neighbours of a black pixel at (2, 2) in a white 5x5 image. Each is
    // brighter by 253, so they are marked at threshold 252 and not at 253.
    std::set<Point> ring = rectangle(1, 1, 3, 3);
    ring.erase({2, 2});
    struct Case {
        const char *what;
        uint32_t w, h;
        std::function<int(uint32_t, uint32_t)> value;
        int threshold;
        std::set<Point> white;
    };
    const Case cases[] = {
        {"uniform image, threshold 0", 6, 5, [](uint32_t, uint32_t) { return 128; }, 0, {}},
        {"uniform image, threshold -1: every interior pixel", 6, 5, [](uint32_t, uint32_t) { return 9; }, -1,
         rectangle(1, 1, 4, 3)},
        {"black pixel in white, threshold 252", 5, 5,
         [](uint32_t x, uint32_t y) { return x == 2 && y == 2 ? 0 : 255; }, 252, ring},
        {"black pixel in white, threshold 253", 5, 5,
         [](uint32_t x, uint32_t y) { return x == 2 && y == 2 ? 0 : 255; }, 253, {}},
        {"white pixel in black, threshold 252", 5, 5,
         [](uint32_t x, uint32_t y) { return x == 2 && y == 2 ? 255 : 0; }, 252, {{2, 2}}},
        {"vertical step: the bright side", 8, 5, [](uint32_t x, uint32_t) { return x < 4 ? 20 : 200; }, 100,
         rectangle(4, 1, 4, 3)},
        // grey levels 18 and 199: a difference of 181
        {"vertical step at the threshold", 8, 5, [](uint32_t x, uint32_t) { return x < 4 ? 20 : 200; }, 181, {}},
        {"vertical step just below it", 8, 5, [](uint32_t x, uint32_t) { return x < 4 ? 20 : 200; }, 180,
         rectangle(4, 1, 4, 3)},
        {"ramp, threshold 0: brighter than its left neighbour", 6, 4,
         [](uint32_t x, uint32_t) { return int(x) * 7; }, 0, rectangle(1, 1, 4, 2)},
        // grey level 7x: steps of 7
        {"ramp, threshold 7: a difference of 7 is not more", 6, 4,
         [](uint32_t x, uint32_t) { return int(x) * 7; }, 7, {}},
        {"ramp, threshold 6", 6, 4, [](uint32_t x, uint32_t) { return int(x) * 7; }, 6, rectangle(1, 1, 4, 2)},
        {"bright frame is never marked", 4, 4,
         [](uint32_t x, uint32_t y) { return x == 0 || y == 0 || x == 3 || y == 3 ? 255 : 0; }, 0, {}},
        {"dark pixel in the interior's corner: its interior neighbours", 5, 5,
         [](uint32_t x, uint32_t y) { return x == 3 && y == 3 ? 0 : 100; }, 10, {{2, 2}, {3, 2}, {2, 3}}},
        {"two columns: no interior", 2, 6, [](uint32_t x, uint32_t) { return x * 255; }, -1000, {}},
        {"two rows: no interior", 6, 2, [](uint32_t, uint32_t y) { return y * 255; }, -1000, {}},
        {"one pixel", 1, 1, [](uint32_t, uint32_t) { return 255; }, INT_MIN, {}},
        {"threshold INT_MIN", 3, 3, [](uint32_t, uint32_t) { return 0; }, INT_MIN, {{1, 1}}},
        {"threshold INT_MAX", 3, 3, [](uint32_t x, uint32_t) { return x == 1 ? 255 : 0; }, INT_MAX, {}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> img = grey_image(c.w, c.h, c.value);
        ImageModel m;
        ASSERT_TRUE(m.set_image(img.data(), c.w, c.h));
        ASSERT_TRUE(m.paint_edges(c.threshold)) << c.what;
        EXPECT_EQ(white_pixels(pixels_of(m), c.w, c.h), c.white) << c.what;
        // Painting must also keep the untouched source as the previous image, even when nothing is
        // marked.
        EXPECT_EQ(prev_pixels_of(m), img) << c.what;
    }
}

TEST(PaintEdges, RandomImagesAgainstTheReference) {
    struct Case { uint32_t w, h; uint32_t seed; };
    const Case cases[] = {{1, 1, 1}, {3, 3, 2}, {37, 23, 3}, {23, 37, 4}, {3, 41, 5}, {41, 3, 6}, {64, 1, 7}, {131, 67, 8}};
    // -254 lies just below the smallest possible difference, so every interior pixel is marked;
    // 252 is the last threshold that can mark anything. Sizes with a side of 1 have no interior
    // and must come out all zero.
    for (const Case &c : cases)
        for (int threshold : {INT_MIN, -254, -1, 0, 1, 17, 100, 252, 253, INT_MAX}) {
            std::vector<uint8_t> img = random_rgba(c.w, c.h, c.seed);
            ImageModel m;
            ASSERT_TRUE(m.set_image(img.data(), c.w, c.h));
            ASSERT_TRUE(m.paint_edges(threshold));
            EXPECT_EQ(pixels_of(m), reference_edges(img, c.w, c.h, threshold))
                << c.w << "x" << c.h << " threshold " << threshold;
            EXPECT_EQ(prev_pixels_of(m), img);
            EXPECT_EQ(m.width(), c.w);
            EXPECT_EQ(m.height(), c.h);
            EXPECT_EQ(m.prev_width(), c.w);
            EXPECT_EQ(m.prev_height(), c.h);
        }
}

TEST(PaintEdges, SmoothGreyImagesAgainstTheReference) {
    // random noise makes almost every pixel an edge at low thresholds; a
    // gentle field exercises both outcomes
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        std::vector<uint8_t> noise = random_rgba(29, 31, seed);
        std::vector<uint8_t> img = grey_image(29, 31, [&](uint32_t x, uint32_t y) {
            // The sum reaches 3 * 28 + 5 * 30 = 234, so the remainder adds a sharp drop from about
            // 199 to 0. Elsewhere neighbours differ by at most 8 plus up to 7 of noise, close to
            // the thresholds below. The largest value, 206, still fits a byte.
            return int((x * 3 + y * 5) % 200) + noise[(size_t(y) * 29 + x) * 4] % 8;
        });
        for (int threshold : {0, 3, 6, 9}) {
            ImageModel m;
            ASSERT_TRUE(m.set_image(img.data(), 29, 31));
            ASSERT_TRUE(m.paint_edges(threshold));
            EXPECT_EQ(pixels_of(m), reference_edges(img, 29, 31, threshold)) << seed << " " << threshold;
        }
    }
}

TEST(PaintEdges, UndoRestoresTheColourImageWithoutTheBox) {
    std::vector<uint8_t> img = random_rgba(20, 15, 9);
    ImageModel m;
    ASSERT_TRUE(m.set_image(img.data(), 20, 15));
    m.press(15, 12);
    m.release(2, 3);
    // Without a box on screen before painting, the checks that it is gone afterwards would prove
    // nothing.
    ASSERT_TRUE(box_drawn(m));
    ASSERT_TRUE(m.paint_edges(30));
    EXPECT_FALSE(box_drawn(m));
    // The expected map is built from the image without the box, so box pixels leaking into the
    // grey levels would show up as a mismatch.
    EXPECT_EQ(pixels_of(m), reference_edges(img, 20, 15, 30));
    EXPECT_EQ(prev_pixels_of(m), img);
    m.undo();
    EXPECT_EQ(pixels_of(m), img);
}

TEST(PaintEdges, EmptyImagesStayEmpty) {
    for (auto size : {std::pair<uint32_t, uint32_t>{0, 0}, {0, 5}, {5, 0}}) {
        ImageModel m;
        // No pixels are needed when a side is 0. Painting still reports success, and the non-zero
        // side is kept: 0x5 does not collapse to 0x0.
        ASSERT_TRUE(m.set_image(nullptr, size.first, size.second));
        EXPECT_TRUE(m.paint_edges(0));
        EXPECT_EQ(m.width(), size.first);
        EXPECT_EQ(m.height(), size.second);
    }
}

