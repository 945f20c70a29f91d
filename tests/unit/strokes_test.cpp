// Stroke painting: the random source, the pass plan, the geometry of the
// lines, and whole paintings against a plain reference.
#include <algorithm>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "batch/run.h"
#include "op_check.h"
#include "ops/smooth.h"
#include "ops/reference/reference.h"
#include "ops/strokes.h"
#include "base/alloc.h"
#include "tga/tga.h"

namespace {

using Point = std::pair<int64_t, int64_t>;

// Every pixel a stroke centred at (x, y) covers in a w x h image.
std::set<Point> stroke_pixels(uint32_t w, uint32_t h, int64_t x, int64_t y, int brush,
                              int64_t half, int direction) {
    std::set<Point> out;
    // A stroke is `brush` parallel lines, one for each t, and the set holds their union, so a
    // pixel that two lines share counts once. The test of the spans below checks for repeated
    // pixels on its own.
    for (int t = 0; t < brush; ++t) {
        ref::StrokeSpan s = ref::stroke_line_span(w, h, x, y, t, half, direction);
        // A line clipped away entirely has a count of zero or less, and the loop then adds
        // nothing, so x0 and y0 are not used for it.
        for (int64_t k = 0; k < s.count; ++k) out.insert({s.x0 + k * s.dx, s.y0 + k * s.dy});
    }
    return out;
}

// The image after two passes of the model's own smoothing.
bool twice_smoothed(const std::vector<uint8_t> &img, uint32_t w, uint32_t h,
                    std::vector<uint8_t> &out) {
    ImageModel m;
    // The && chain stops at the first step that fails, so `out` is written only when the image was
    // set and both passes ran. The kernel options stay at their defaults here, whatever the caller
    // paints with.
    if (!m.set_image(img.data(), w, h) || !m.smooth() || !m.smooth()) return false;
    out = pixels_of(m);
    return true;
}

// A macro and not a function: ASSERT_TRUE returns from the function it stands in, so a failed
// smoothing has to end the test itself. It fits only functions that return void;
// paints_as_reference calls twice_smoothed directly for that reason.
#define REQUIRE_SMOOTH(img, w, h, out) ASSERT_TRUE(twice_smoothed(img, w, h, out))

}  // namespace

// The reference painter and the model can only agree stroke for stroke if the same seed gives the
// same draws, so the sequence is pinned by value. Seeds 0 and 0xFFFFFFFF are the two ends of the
// 32-bit range.
TEST(StrokeRandom, FifteenBitDrawsOfTheGenerator) {
    struct Case { uint32_t seed; std::vector<int> draws; };
    const Case cases[] = {
        {0, {38, 7719, 21238, 2437, 8855}},
        {1, {41, 18467, 6334, 26500, 19169}},
        {0xFFFFFFFFu, {35, 29739, 3374, 11141, 31308}},
    };
    for (const Case &c : cases) {
        StrokeRandom r(c.seed);
        // Each next() moves the generator on, and EXPECT_EQ evaluates it once, so draw i is
        // compared with entry i even after a mismatch.
        for (size_t i = 0; i < c.draws.size(); ++i) EXPECT_EQ(r.next(), c.draws[i]) << c.seed << " draw " << i;
    }
    StrokeRandom r(12345);
    // A long run checks the range alone: fifteen bits give 0 to 32767, both ends included. ASSERT
    // stops at the first draw outside it instead of reporting thousands.
    for (int i = 0; i < 100000; ++i) {
        int v = r.next();
        ASSERT_TRUE(v >= 0 && v <= 32767);
    }
}

TEST(StrokeLines, OffsetsAlternateAroundTheCentre) {
    // An odd t gives -(t + 1) / 2 and an even t gives t / 2. A brush of 4 takes t = 0 to 3 and so
    // covers offsets -2 to 1, one more line on the negative side; an odd brush is symmetric.
    const int64_t expected[] = {0, -1, 1, -2, 2, -3, 3, -4};
    for (int64_t t = 0; t < 8; ++t) EXPECT_EQ(ref::stroke_line_offset(t), expected[t]) << t;
}

// The first pass has w x h / (length x brush) strokes, rounded down: 160 x 120 / (10 x 4) = 480.
// Each later pass has half as many, rounded down, and a half length one shorter that stops at 1,
// as the 10 x 10 case shows with 2, 1, 1, 1. Every case lists as many passes as its brush size.
TEST(StrokePlan, PassesHalveTheCountAndShortenTheLines) {
    struct Case { uint32_t w, h; int brush, length; std::vector<std::pair<uint64_t, int64_t>> passes; };
    const Case cases[] = {
        {160, 120, 4, 10, {{480, 10}, {240, 9}, {120, 8}, {60, 7}}},
        {160, 120, 1, 10, {{1920, 10}}},
        {10, 10, 4, 2, {{12, 2}, {6, 1}, {3, 1}, {1, 1}}},
        {3, 3, 2, 5, {{0, 5}, {0, 4}}},  // fewer pixels than length x size
        {7, 5, 3, 1, {{11, 1}, {5, 1}, {2, 1}}},
    };
    for (const Case &c : cases) {
        StrokePlan plan = stroke_plan_start(c.w, c.h, c.brush, c.length);
        // The plan advances in the loop's step, after the checks, so entry 0 is compared with the
        // plan exactly as stroke_plan_start returned it.
        for (size_t i = 0; i < c.passes.size(); ++i, plan.advance()) {
            EXPECT_EQ(plan.strokes, c.passes[i].first) << c.w << "x" << c.h << " pass " << i;
            EXPECT_EQ(plan.half, c.passes[i].second) << c.w << "x" << c.h << " pass " << i;
        }
    }
}

TEST(StrokeLines, GeometryOfEachDirection) {
    // `half` is the half length of each line and (x, y) the centre of the stroke. `pixels` is the
    // whole covered set, so a missing pixel and an extra one both fail.
    struct Case {
        const char *what;
        int direction, brush;
        int64_t half, x, y;
        std::set<Point> pixels;
    };
    // A horizontal line runs from x - half to x + half, 2 x half + 1 pixels. The other directions
    // run from step 1 - half to step half, 2 x half pixels, so a vertical line of half 2 at y = 10
    // covers rows 9 to 12. A brush wider than one shifts horizontal lines by rows and all others
    // by columns, diagonals included. An unknown direction covers nothing.
    const Case cases[] = {
        {"horizontal, size 3: rows y-1..y+1", 0, 3, 1, 10, 10,
         {{9, 9}, {10, 9}, {11, 9}, {9, 10}, {10, 10}, {11, 10}, {9, 11}, {10, 11}, {11, 11}}},
        {"horizontal, size 4: rows y-2..y+1", 0, 4, 0, 10, 10, {{10, 8}, {10, 9}, {10, 10}, {10, 11}}},
        {"horizontal, half 2: 5 pixels", 0, 1, 2, 10, 10, {{8, 10}, {9, 10}, {10, 10}, {11, 10}, {12, 10}}},
        {"vertical, half 2: rows y-1..y+2", 2, 1, 2, 10, 10, {{10, 9}, {10, 10}, {10, 11}, {10, 12}}},
        {"vertical, size 3, half 1: columns side by side, rows y..y+1", 2, 3, 1, 10, 10,
         {{9, 10}, {10, 10}, {11, 10}, {9, 11}, {10, 11}, {11, 11}}},
        {"slope 1, half 2", 3, 1, 2, 10, 10, {{9, 11}, {10, 10}, {11, 9}, {12, 8}}},
        {"slope -1, half 2", 1, 1, 2, 10, 10, {{9, 9}, {10, 10}, {11, 11}, {12, 12}}},
        {"slope -1, size 2: shifted along the row", 1, 2, 1, 10, 10, {{10, 10}, {11, 11}, {9, 10}, {10, 11}}},
        {"slope 1, size 3, half 2", 3, 3, 2, 10, 10,
         {{9, 11}, {10, 10}, {11, 9}, {12, 8}, {8, 11}, {9, 10}, {10, 9}, {11, 8},
          {10, 11}, {11, 10}, {12, 9}, {13, 8}}},
        {"clipped at the left border", 0, 1, 2, 0, 5, {{0, 5}, {1, 5}, {2, 5}}},
        {"clipped at the right border", 0, 1, 3, 18, 5, {{15, 5}, {16, 5}, {17, 5}, {18, 5}, {19, 5}}},
        {"clipped at the bottom", 2, 1, 2, 3, 19, {{3, 18}, {3, 19}}},
        {"lines off the image are dropped", 0, 4, 0, 3, 0, {{3, 0}, {3, 1}}},
        {"diagonal clipped in the corner", 3, 1, 2, 0, 0, {{0, 0}}},
        {"diagonal clipped at the bottom-right", 1, 1, 3, 18, 18, {{16, 16}, {17, 17}, {18, 18}, {19, 19}}},
        {"unknown direction", 4, 3, 2, 10, 10, {}},
        {"negative direction", -1, 3, 2, 10, 10, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(stroke_pixels(20, 20, c.x, c.y, c.brush, c.half, c.direction), c.pixels) << c.what;
}

TEST(StrokeLines, SpansMatchTheTableEverywhere) {
    // every centre of a small image, every kind, lines far past the border
    const uint32_t w = 7, h = 5;
    // Half 9 is longer than both sides of the 7 x 5 image, and t = 11 gives an offset of -6, so
    // lines are met that are cut at both ends and lines that miss the image altogether.
    for (int d = 0; d < 4; ++d)
        for (int64_t half : {1, 2, 4, 9})
            for (int t = 0; t < 12; ++t)
                for (int64_t y = 0; y < h; ++y)
                    for (int64_t x = 0; x < w; ++x) {
                        std::set<Point> expected;
                        // The table gives the line without regard to the image. Clipping it here
                        // pixel by pixel is the slow, plain way to reach what the span computes
                        // directly as a start and a count.
                        for (Point p : ref::stroke_table_line(x, y, ref::stroke_line_offset(t), half, d))
                            if (p.first >= 0 && p.first < w && p.second >= 0 && p.second < h) expected.insert(p);
                        ref::StrokeSpan s = ref::stroke_line_span(w, h, x, y, t, half, d);
                        std::set<Point> got;
                        for (int64_t k = 0; k < s.count; ++k) got.insert({s.x0 + k * s.dx, s.y0 + k * s.dy});
                        ASSERT_EQ(got, expected) << "d " << d << " half " << half << " t " << t << " at " << x << "," << y;
                        // The set hides repeats, so the count is compared too: a span that visits
                        // a pixel twice would pass the line above and fail here. A negative count
                        // means no pixels, the same as zero.
                        ASSERT_EQ(size_t(std::max<int64_t>(s.count, 0)), expected.size());
                    }
}

// Stroke painting through the model under the given options: the image
// smoothed twice by the model, then the strokes of the plain painter.
::testing::AssertionResult paints_as_reference(const std::vector<uint8_t> &img, uint32_t w, uint32_t h,
                                               int brush, int length, int direction, uint32_t seed,
                                               const KernelOptions &options) {
    std::vector<uint8_t> expected;
    // This helper returns an AssertionResult, so a failure travels back as a value and the caller
    // adds the case's parameters to the message.
    if (!twice_smoothed(img, w, h, expected)) return ::testing::AssertionFailure() << "no smoothing";
    // `expected` goes in as the smoothed canvas and comes out painted. The painter gets the
    // unsmoothed image as a separate argument, so the two must not be swapped.
    ref::paint_strokes(img, expected, w, h, brush, length, direction, seed);
    ImageModel m;
    // The expected bytes came from a model with default options, so a match also shows that bands,
    // chunks and threads do not change the result.
    m.set_kernel_options(options);
    if (!m.set_image(img.data(), w, h)) return ::testing::AssertionFailure() << "no image";
    if (!m.paint_strokes(brush, length, BrushDirection(direction), seed)) return ::testing::AssertionFailure() << "not painted";
    if (pixels_of(m) != expected) return ::testing::AssertionFailure() << "pixels differ";
    // Undo has to bring back the image from before the smoothing, not the smoothed canvas, so it
    // is compared with the input itself.
    if (prev_pixels_of(m) != img) return ::testing::AssertionFailure() << "Undo image differs";
    return ::testing::AssertionSuccess();
}

// Laid over the finished canvas in chunks of one stroke and of the default
// size, and inside the sweep, for every direction code, known or not.
TEST(StrokeKernel, RandomImagesAgainstTheReference) {
    struct Case { uint32_t w, h; int brush, length; uint32_t seed; };
    // The cases include a single pixel, strips three pixels wide or high, and a brush and length
    // so large for 13 x 11 that 143 / (40 x 30) leaves no strokes at all.
    const Case cases[] = {
        {1, 1, 1, 1, 3}, {31, 17, 1, 2, 7}, {17, 31, 3, 4, 99}, {45, 29, 5, 3, 0xDEADBEEFu},
        {64, 3, 2, 7, 1}, {3, 64, 6, 2, 2}, {13, 11, 40, 30, 5}, {29, 23, 4, 1, 11},
    };
    for (const Case &c : cases)
        for (int d = -1; d <= 4; ++d)
            for (uint32_t chunk : {1u, 0u}) {
                KernelOptions options;
                options.stroke_chunk = chunk;
                std::vector<uint8_t> img = random_rgba(c.w, c.h, c.seed);
                EXPECT_TRUE(paints_as_reference(img, c.w, c.h, c.brush, c.length, d, c.seed, options))
                    << c.w << "x" << c.h << " direction " << d << " chunks of " << chunk;
            }
}

// Bands of every height, chunks of every size and any thread count give the
// bytes of the plain painter: every direction, brush sizes 1 to 6 and 40, odd
// sizes, strokes crossing band borders and chunk borders.
TEST(StrokeKernel, BandsChunksAndThreadsAgainstTheReference) {
    struct Tiling { uint32_t band_rows, chunk; };
    // A chunk of 0 stands for the default size. With more than one thread only the tilings with
    // chunk 0 or 64 remain after the skip below.
    const Tiling tilings[] = {{0, 0}, {1, 0}, {2, 3}, {3, 1}, {7, 5}, {5, 64}};
    struct Size { uint32_t w, h; int length; };
    const Size sizes[] = {{37, 29, 5}, {1, 23, 3}, {23, 1, 2}, {61, 9, 30}, {9, 61, 2}};
    const int brushes[] = {1, 2, 3, 4, 5, 6, 40};
    uint32_t seed = 17;
    for (unsigned threads : {1u, 2u, 3u, 0u})
        for (const Tiling &t : tilings)
            for (const Size &z : sizes)
                for (int brush : brushes)
                    for (int d = 0; d < 4; ++d) {
                        // tiny chunks start the threads once per chunk: one thread is enough for them
                        if (threads != 1 && t.chunk != 0 && t.chunk < 64) continue;
                        // The seed moves on only for combinations that run. It picks both the
                        // random image and the strokes, so each painting differs from the last,
                        // and adding a size or brush shifts the seeds of all later ones.
                        ++seed;
                        std::vector<uint8_t> img = random_rgba(z.w, z.h, seed);
                        KernelOptions options{threads};
                        options.stroke_band_rows = t.band_rows;
                        options.stroke_chunk = t.chunk;
                        ASSERT_TRUE(paints_as_reference(img, z.w, z.h, brush, z.length, d, seed, options))
                            << z.w << "x" << z.h << " brush " << brush << " direction " << d << " threads "
                            << threads << " bands of " << t.band_rows << " chunks of " << t.chunk;
                    }
}

// Every allocation of the painting laid chunk by chunk fails cleanly.
TEST(StrokeKernel, AFailedAllocationLeavesTheImageAlone) {
    std::vector<uint8_t> img = random_rgba(19, 13, 2);
    KernelOptions options;
    options.stroke_chunk = 1;
    bool painted = false;
    // n is the allocation that is made to fail. It rises until a painting gets through, which
    // means that fewer than n allocations were needed. The limit of 20 ends the loop if that never
    // happens.
    long n = 1;
    for (; !painted && n <= 20; ++n) {
        ImageModel m;
        // A refused painting has somewhere to report other than the test's own output. The test
        // opens this file and closes it again below, once per attempt.
        m.set_model_output(ModelOutput(std::tmpfile()));
        m.set_kernel_options(options);
        ASSERT_TRUE(m.set_image(img.data(), 19, 13));
        // Armed only after set_image, so that the count starts with the painting's own
        // allocations, and disarmed with 0 straight after, before pixels_of and the next model
        // allocate.
        alloc_fail_at(n);
        painted = m.paint_strokes(3, 2, BrushDirection(1), 5);
        alloc_fail_at(0);
        std::fclose(m.model_output().report);
        if (!painted) {
            EXPECT_EQ(pixels_of(m), img) << n;
        }
    }
    EXPECT_TRUE(painted);
    // The loop's step still runs after the painting that succeeds, so n ends one past that
    // attempt.
    EXPECT_GT(n, 3);  // the canvas, the scratch rows and the chunk's buffers
}

TEST(StrokeKernel, HugeParametersStayInsideTheImage) {
    std::vector<uint8_t> img = random_rgba(9, 7, 1);
    for (uint32_t chunk : {1u, 0u}) {
        KernelOptions options;
        options.stroke_chunk = chunk;
        // 63 pixels / (60 x 1) leaves one stroke, whose line reaches 60 pixels to each side of its
        // centre in an image 9 wide. Nearly all of it has to be clipped.
        EXPECT_TRUE(paints_as_reference(img, 9, 7, 1, 60, 0, 4, options)) << chunk;
        // no stroke at all: the count is 0, the result the smoothed image
        std::vector<uint8_t> smoothed;
        REQUIRE_SMOOTH(img, 9, 7, smoothed);
        struct Params { int brush, length, direction; };
        // The product of the two largest ints needs 62 bits, so a stroke count worked out in 32
        // bits would go wrong here. Length 64 is the nearest case, just above the 63 pixels.
        for (Params p : {Params{2147483647, 2147483647, 0}, Params{1, 64, 1}}) {  // 63 / 64 strokes: 0
            ImageModel m;
            m.set_kernel_options(options);
            ASSERT_TRUE(m.set_image(img.data(), 9, 7));
            ASSERT_TRUE(m.paint_strokes(p.brush, p.length, BrushDirection(p.direction), 4));
            EXPECT_EQ(pixels_of(m), smoothed) << chunk << " brush " << p.brush;
        }
    }
}

TEST(PaintStrokes, FixedSeedAgainstTheReference) {
    struct Case { uint32_t w, h; int brush, length, direction; uint32_t seed; };
    // The last case has direction 9, which names no direction: the painting succeeds and adds no
    // strokes.
    const Case cases[] = {
        {37, 23, 4, 10, 0, 1}, {23, 37, 3, 2, 1, 2}, {41, 19, 1, 5, 2, 3},
        {19, 41, 5, 3, 3, 4}, {2, 9, 2, 2, 3, 5}, {33, 31, 2, 4, 9, 6},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> img = random_rgba(c.w, c.h, c.seed), expected;
        REQUIRE_SMOOTH(img, c.w, c.h, expected);
        ref::paint_strokes(img, expected, c.w, c.h, c.brush, c.length, c.direction, c.seed);
        ImageModel m;
        ASSERT_TRUE(m.set_image(img.data(), c.w, c.h));
        ASSERT_TRUE(m.paint_strokes(c.brush, c.length, BrushDirection(c.direction), c.seed));
        EXPECT_EQ(pixels_of(m), expected) << c.w << "x" << c.h;
        EXPECT_EQ(prev_pixels_of(m), img);
        EXPECT_EQ(m.width(), c.w);
        EXPECT_EQ(m.height(), c.h);
        EXPECT_EQ(m.prev_width(), c.w);
        EXPECT_EQ(m.prev_height(), c.h);
        // Checked after the Undo image itself, since undo() has to make that image the current one
        // again.
        m.undo();
        EXPECT_EQ(pixels_of(m), img);
    }
}

// The whole operation, laid inside the smoothing sweep or over the finished
// canvas, on strips of any width and any thread count, against the model's
// own smoothing and the plain painter.
TEST(PaintStrokes, StripsBandsChunksAndThreadsAgainstTheReference) {
    struct Tiling { uint32_t strip, band_rows, chunk; };
    // A chunk of 1000 is larger than any pass here, the largest being 9 x 61 / (1 x 2) = 274
    // strokes, so a whole pass fits in one chunk.
    const Tiling tilings[] = {{0, 0, 0}, {2, 0, 0}, {5, 3, 0}, {0, 2, 3}, {4, 5, 1000}};
    struct Size { uint32_t w, h; int length; };
    const Size sizes[] = {{37, 29, 5}, {1, 23, 3}, {23, 1, 2}, {2, 2, 2}, {61, 9, 30}, {9, 61, 2}};
    const int brushes[] = {1, 2, 3, 6, 40};
    uint32_t seed = 40;
    for (unsigned threads : {1u, 2u, 3u, 0u})
        for (const Tiling &t : tilings)
            for (const Size &z : sizes)
                for (int brush : brushes)
                    for (int d = 0; d < 4; ++d) {
                        if (threads != 1 && t.chunk != 0 && t.chunk < 64) continue;
                        ++seed;
                        std::vector<uint8_t> img = random_rgba(z.w, z.h, seed), expected;
                        REQUIRE_SMOOTH(img, z.w, z.h, expected);
                        ref::paint_strokes(img, expected, z.w, z.h, brush, z.length, d, seed);
                        ImageModel m;
                        ASSERT_TRUE(m.set_image(img.data(), z.w, z.h));
                        // The braces fill the first two options in order, threads and then strip
                        // width; the stroke options are set by name.
                        KernelOptions options{threads, t.strip};
                        options.stroke_band_rows = t.band_rows;
                        options.stroke_chunk = t.chunk;
                        m.set_kernel_options(options);
                        bool painted = m.paint_strokes(brush, z.length, BrushDirection(d), seed);
                        ASSERT_TRUE(painted);
                        ASSERT_EQ(pixels_of(m), expected)
                            << z.w << "x" << z.h << " brush " << brush << " direction " << d << " threads "
                            << threads << " strips of " << t.strip << " bands of " << t.band_rows
                            << " chunks of " << t.chunk;
                        // The canvas may reuse the Undo image's buffer, so this makes sure that
                        // the original still ends up as the Undo image under every tiling.
                        ASSERT_EQ(prev_pixels_of(m), img);
                    }
}

// The Undo image's buffer serves as the canvas only when it has the size of
// the image; otherwise a new one is taken and the painting is the same.
TEST(PaintStrokes, AnUndoImageOfAnotherSizeIsLeftAlone) {
    std::vector<uint8_t> img = random_rgba(11, 7, 9);
    ImageModel m;
    ASSERT_TRUE(m.set_image(img.data(), 11, 7));
    // Scaling leaves an 11 x 7 Undo image behind a 22 x 14 image, which is the mismatch of sizes
    // this test needs.
    ASSERT_TRUE(m.scale_up(2));
    std::vector<uint8_t> scaled = pixels_of(m), expected;
    REQUIRE_SMOOTH(scaled, 22, 14, expected);
    ref::paint_strokes(scaled, expected, 22, 14, 3, 4, 1, 8);
    ASSERT_TRUE(m.paint_strokes(3, 4, BrushDirection(1), 8));
    EXPECT_EQ(pixels_of(m), expected);
    EXPECT_EQ(prev_pixels_of(m), scaled);
    // and again, now over an Undo image of the same size
    std::vector<uint8_t> again = expected;
    REQUIRE_SMOOTH(expected, 22, 14, again);
    ref::paint_strokes(expected, again, 22, 14, 2, 3, 3, 9);
    // The first painting left a 22 x 14 Undo image, so sizes match now. The old Undo pixels must
    // not show through in the canvas, and the Undo image must become the result of the first
    // painting.
    ASSERT_TRUE(m.paint_strokes(2, 3, BrushDirection(3), 9));
    EXPECT_EQ(pixels_of(m), again);
    EXPECT_EQ(prev_pixels_of(m), expected);
    m.undo();
    EXPECT_EQ(pixels_of(m), expected);
}

// The model takes its seed from the caller; pixquill-batch without --seed
// passes the clock, as the editor does.
TEST(PaintStrokes, WithoutASeedTheClockSeeds) {
    std::vector<uint8_t> img = random_rgba(40, 30, 8), smoothed;
    REQUIRE_SMOOTH(img, 40, 30, smoothed);
    // No seed is set on the operation, which is what makes apply_operation turn to the clock.
    Operation op;
    op.entry = find_operation("--paint-strokes");
    op.brush_size = 2;
    op.stroke_length = 3;
    op.direction = BRUSH_HORIZONTAL;
    for (int attempt = 0; attempt < 5; ++attempt) {
        ImageModel m;
        ASSERT_TRUE(m.set_image(img.data(), 40, 30));
        std::string problem;
        // The clock is read before and after the painting. If both give the same second, the seed
        // taken in between was that second too, and the reference can be given it; otherwise the
        // attempt proves nothing and is repeated.
        time_t before = time(nullptr);
        ASSERT_EQ(apply_operation(m, op, problem), ApplyResult::Done);
        if (time(nullptr) != before) continue;  // the second turned meanwhile
        std::vector<uint8_t> expected = smoothed;
        ref::paint_strokes(img, expected, 40, 30, 2, 3, 0, uint32_t(before));
        EXPECT_EQ(pixels_of(m), expected);
        return;
    }
}

TEST(PaintStrokes, UnknownDirectionGivesTheTwiceSmoothedImage) {
    std::vector<uint8_t> img = random_rgba(21, 13, 3), smoothed;
    REQUIRE_SMOOTH(img, 21, 13, smoothed);
    // The codes just outside the known 0 to 3 and one far away. Such a direction is no error: the
    // call succeeds, smooths, and stores the Undo image as usual.
    for (int d : {4, -1, 1000}) {
        ImageModel m;
        ASSERT_TRUE(m.set_image(img.data(), 21, 13));
        ASSERT_TRUE(m.paint_strokes(3, 2, BrushDirection(d), 1));
        EXPECT_EQ(pixels_of(m), smoothed) << d;
        EXPECT_EQ(prev_pixels_of(m), img);
    }
}

TEST(PaintStrokes, TheBoxIsDroppedFirst) {
    std::vector<uint8_t> img = random_rgba(30, 20, 4), expected;
    REQUIRE_SMOOTH(img, 30, 20, expected);
    // The expected image is built from pixels that never had a box, so any trace of the box in the
    // painting or in the Undo image fails the comparison.
    ref::paint_strokes(img, expected, 30, 20, 2, 3, 2, 77);
    ImageModel m;
    ASSERT_TRUE(m.set_image(img.data(), 30, 20));
    m.press(3, 4);
    m.release(25, 15);
    // Without this check a press and release that drew nothing would let the test pass for no
    // reason.
    ASSERT_TRUE(box_drawn(m));
    ASSERT_TRUE(m.paint_strokes(2, 3, BrushDirection(2), 77));
    EXPECT_FALSE(box_drawn(m));
    EXPECT_EQ(pixels_of(m), expected);
    EXPECT_EQ(prev_pixels_of(m), img);
}

TEST(PaintStrokes, SizesBelowOneAreRefused) {
    std::vector<uint8_t> img = random_rgba(5, 4, 1);
    struct Case { int brush, length; };
    // The smallest int is written as a difference because 2147483648 does not fit an int. Each
    // case has one bad value beside a good one, so both parameters are checked separately.
    const Case cases[] = {{0, 5}, {5, 0}, {-3, 2}, {2, -2147483647 - 1}};
    for (const Case &c : cases) {
        ImageModel m;
        Report report;
        m.set_model_output(ModelOutput(report.file()));
        ASSERT_TRUE(m.set_image(img.data(), 5, 4));
        m.press(1, 1);
        m.release(3, 3);
        // Taken with the box drawn: a refusal has to come before the painting drops the box or
        // touches the Undo image, and it reports exactly one line.
        ModelState before = state_of(m);
        EXPECT_FALSE(m.paint_strokes(c.brush, c.length, BrushDirection(0), 1));
        EXPECT_TRUE(state_of(m) == before);
        EXPECT_EQ(report.lines(), 1u);
    }
}

TEST(PaintStrokes, EmptyImagesStayEmpty) {
    for (auto size : {std::pair<uint32_t, uint32_t>{0, 0}, {0, 7}, {7, 0}}) {
        ImageModel m;
        // With a side of zero there are no pixels, so a null pointer is accepted. Width and height
        // are still kept as given: 0 x 7 must not turn into 0 x 0.
        ASSERT_TRUE(m.set_image(nullptr, size.first, size.second));
        std::vector<uint8_t> ignored;
        ASSERT_TRUE(twice_smoothed({}, size.first, size.second, ignored));
        // An empty image is painted successfully, unlike a brush or length below one, and it still
        // becomes the Undo image with its own sizes.
        EXPECT_TRUE(m.paint_strokes(3, 2, BrushDirection(0), 1));
        EXPECT_EQ(m.width(), size.first);
        EXPECT_EQ(m.height(), size.second);
        EXPECT_EQ(m.prev_width(), size.first);
        EXPECT_EQ(m.prev_height(), size.second);
    }
}

