// Allocation failures in every image operation: for each operation, on images
// of awkward shapes, with and without a selection box, the 1st, 2nd, ...
// allocation is made to fail in turn. Each failure must leave every field and
// buffer as it was, tell the view nothing and print the operation's one line;
// the ASan build checks that nothing leaks on the way.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "op_check.h"
#include "ops/strokes.h"
#include "test_util.h"
#include "base/alloc.h"

namespace {

const char *const kSmoothLine = "Not enough memory to smooth the image!\n";
const char *const kScaleLine = "Not enough memory to scale the image!\n";
const char *const kEdgesLine = "Not enough memory to paint the edges of the image!\n";
const char *const kRedLine = "Not enough memory to reduce red in the image!\n";
const char *const kPaintLine = "Not enough memory to paint the image!\n";

struct OpCase {
    const char *name;
    std::function<bool(ImageModel &)> run;
    const char *line;  // the failure line it prints
    bool needs_box = false;
    // the allocations it makes on an image with pixels, without and with a
    // box; -1 where that varies
    long allocations = -1, boxed_allocations = -1;
    // it also allocates on an image without pixels
    bool allocates_when_empty = false;
    // a second line it may print instead (stroke painting smooths its canvas
    // on the way, so a failure may come from a smoothing pass)
    const char *other_line = nullptr;
    // a failure may leave the restored image in a buffer of its own: then
    // the contents must be as before, whichever buffer holds them
    bool same_buffers = true;
};

// Stroke painting, optionally laid over the finished canvas chunk by chunk.
std::function<bool(ImageModel &)> strokes(int brush, int length, int direction, uint32_t seed,
                                          uint32_t chunk = 0) {
    return [=](ImageModel &m) {
        KernelOptions options;
        options.stroke_chunk = chunk;
        m.set_kernel_options(options);
        return m.paint_strokes(brush, length, BrushDirection(direction), seed);
    };
}

const OpCase kOps[] = {
    // smoothing takes the scratch rows, and the Undo image's own buffer:
    // after a load it shares the current one, which smoothing changes in place
    {"Smooth", [](ImageModel &m) { return m.smooth(); }, kSmoothLine, false, 2, 2},
    {"ToBlackWhite", [](ImageModel &m) { return m.to_black_white(); },
     "Not enough memory to convert the image to black and white!\n", false, -1, -1, true},
    {"ScaleUp1", [](ImageModel &m) { return m.scale_up(1); }, kScaleLine, false, -1, -1, true},
    {"ScaleUp2", [](ImageModel &m) { return m.scale_up(2); }, kScaleLine, false, -1, -1, true},
    {"ScaleUp3", [](ImageModel &m) { return m.scale_up(3); }, kScaleLine, false, -1, -1, true},
    {"ScaleUp4", [](ImageModel &m) { return m.scale_up(4); }, kScaleLine, false, -1, -1, true},
    {"ScaleDown1", [](ImageModel &m) { return m.scale_down(1); }, kScaleLine, false, -1, -1, true},
    {"ScaleDown2", [](ImageModel &m) { return m.scale_down(2); }, kScaleLine, false, -1, -1, true},
    {"ScaleDown3", [](ImageModel &m) { return m.scale_down(3); }, kScaleLine, false, -1, -1, true},
    {"ScaleDown5", [](ImageModel &m) { return m.scale_down(5); }, kScaleLine, false, -1, -1, true},
    {"ScaleDownToEmpty", [](ImageModel &m) { return m.scale_down(20); }, kScaleLine, false, -1, -1, true},
    {"FlipRows", [](ImageModel &m) { return m.flip_rows(); }, "Not enough memory to flip the image!\n", false, 1, 1},
    {"PaintEdges0", [](ImageModel &m) { return m.paint_edges(0); }, kEdgesLine, false, -1, 2},
    {"PaintEdges5", [](ImageModel &m) { return m.paint_edges(5); }, kEdgesLine, false, -1, 2},
    {"PaintEdges255", [](ImageModel &m) { return m.paint_edges(255); }, kEdgesLine, false, -1, 2},
    {"ReduceRed", [](ImageModel &m) { return m.reduce_red(0.8f); }, kRedLine, true, -1, 1},
    {"ReduceRedFully", [](ImageModel &m) { return m.reduce_red(1.0f); }, kRedLine, true, -1, 1},
    {"PaintStrokes", strokes(2, 2, BRUSH_SLOPE_MINUS_ONE, 3), kPaintLine, false, -1, -1, false, kSmoothLine, false},
    {"PaintStrokesChunked", strokes(2, 2, BRUSH_SLOPE_MINUS_ONE, 3, 4), kPaintLine, false, -1, -1, false, kSmoothLine,
     false},
    {"PaintStrokesHorizontal", strokes(3, 4, BRUSH_HORIZONTAL, 9), kPaintLine, false, -1, -1, false, kSmoothLine,
     false},
    {"PaintStrokesVertical", strokes(3, 4, BRUSH_VERTICAL, 9), kPaintLine, false, -1, -1, false, kSmoothLine, false},
    {"PaintStrokesSlopeMinusOne", strokes(3, 4, BRUSH_SLOPE_MINUS_ONE, 9), kPaintLine, false, -1, -1, false,
     kSmoothLine, false},
    {"PaintStrokesSlopeOne", strokes(3, 4, BRUSH_SLOPE_ONE, 9), kPaintLine, false, -1, -1, false, kSmoothLine,
     false},
};

void PrintTo(const OpCase &c, std::ostream *os) { *os << c.name; }

struct Shape {
    uint32_t w, h;
    bool box;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the box's corners, as the mouse draws them
};

// One pixel, one row, one column, tiny squares and rectangles, odd
// rectangles with and without a box (boxes touching the corner or not),
// and images with no pixels at all.
const Shape kShapes[] = {
    {1, 1, false},          {9, 1, false},          {1, 8, false},           {2, 2, false},
    {2, 5, false},          {2, 6, false},          {6, 2, false},           {13, 9, false},
    {13, 9, true, 1, 2, 11, 6},                     {4, 17, true, 1, 2, 2, 14},
    {5, 4, true, 0, 0, 2, 2},                       {6, 5, true, 1, 1, 3, 3},
    {9, 6, true, 1, 1, 7, 4},                       {9, 8, true, 1, 1, 4, 4},
    {9, 8, true, 1, 1, 6, 5},                       {10, 10, true, 1, 1, 8, 8},
    {12, 9, true, 2, 2, 8, 6},                      {0, 3, false},
    {0, 4, false},          {0, 5, false},          {6, 0, false}};

class OpFailure : public ::testing::TestWithParam<OpCase> {};

TEST_P(OpFailure, EveryAllocationFailureChangesNothing) {
    const OpCase &op = GetParam();
    std::vector<std::string> lines{op.line};
    if (op.other_line) lines.push_back(op.other_line);
    for (const Shape &s : kShapes) {
        if (op.needs_box && !s.box) continue;
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + (s.box ? " with box" : ""));
        long used = sweep_alloc_failures(
            [&](ImageModel &m) {
                load(m, random_rgba(s.w, s.h, s.w * 31 + s.h), s.w, s.h);
                if (s.box) draw_box(m, s.x0, s.y0, s.x1, s.y1);
            },
            op.run, lines, op.same_buffers);
        bool empty = s.w == 0 || s.h == 0;
        long expected = s.box ? op.boxed_allocations : op.allocations;
        if (!empty && expected >= 0) {
            EXPECT_EQ(used, expected);
        } else if (!empty || op.allocates_when_empty) {
            EXPECT_GE(used, 1);
        } else {
            EXPECT_GE(used, 0);
        }
    }
}

// After a failure the model is still sound: the same operation then gives
// exactly the result it gives on a model that never saw a failure.
TEST_P(OpFailure, SucceedsAfterwardsWithTheSameResult) {
    const OpCase &op = GetParam();
    std::vector<uint8_t> img = random_rgba(11, 7, 77);
    ImageModel clean;
    load(clean, img, 11, 7);
    if (op.needs_box) draw_box(clean, 1, 1, 8, 5);
    ASSERT_TRUE(op.run(clean));

    ImageModel m;
    Report report;
    load(m, img, 11, 7);
    if (op.needs_box) draw_box(m, 1, 1, 8, 5);
    m.set_model_output(ModelOutput(report.file()));
    alloc_fail_at(1);
    bool ok = op.run(m);
    alloc_fail_at(0);
    if (!ok) {
        EXPECT_EQ(report.text(), op.line);
    }
    ASSERT_TRUE(op.run(m));
    EXPECT_EQ(m.width(), clean.width());
    EXPECT_EQ(m.height(), clean.height());
    EXPECT_EQ(pixels_of(m), pixels_of(clean));
    EXPECT_EQ(prev_pixels_of(m), prev_pixels_of(clean));
}

INSTANTIATE_TEST_SUITE_P(Ops, OpFailure, ::testing::ValuesIn(kOps),
                         [](const auto &info) { return std::string(info.param.name); });

// Drawing the selection box needs a clean copy; without one the box is not
// drawn and the image, the corners' order and the Undo image stay.
TEST(BoxFailure, DrawingTheBoxWithoutMemoryChangesNothing) {
    for (bool had_box : {false, true}) {
        long used = sweep_alloc_failures(
            [&](ImageModel &m) {
                load(m, random_rgba(10, 8, 3), 10, 8);
                if (had_box) draw_box(m, 1, 1, 3, 3);
            },
            [](ImageModel &m) { return m.select(8, 6, 2, 1); },
            "Not enough memory to draw the selection box!\n");
        EXPECT_EQ(used, 1);
    }
}

// Setting an image takes one buffer, shared by the current and the previous
// image; its failing leaves the model as it was.
TEST(SetImageFailure, EveryAllocationFailureChangesNothing) {
    std::vector<uint8_t> next = random_rgba(5, 3, 8);
    long used = sweep_alloc_failures(
        [&](ImageModel &m) {
            load(m, random_rgba(7, 6, 4), 7, 6);
            draw_box(m, 1, 1, 4, 4);
        },
        [&](ImageModel &m) { return m.set_image(next.data(), 5, 3); },
        "Not enough memory to set the image!\n");
    EXPECT_EQ(used, 1);
}

}  // namespace
