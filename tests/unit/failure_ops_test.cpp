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
#include "test_util.h"
#include "tga/alloc.h"

namespace {

struct OpCase {
    const char *name;
    std::function<bool(ImageModel &)> run;
    const char *line;  // the failure line it prints
    bool needs_box = false;
};

const OpCase kOps[] = {
    {"Smooth", [](ImageModel &m) { return m.smooth(); }, "Not enough memory to smooth the image!\n"},
    {"ToBlackWhite", [](ImageModel &m) { return m.to_black_white(); },
     "Not enough memory to convert the image to black and white!\n"},
    {"ScaleUp1", [](ImageModel &m) { return m.scale_up(1); }, "Not enough memory to scale the image!\n"},
    {"ScaleUp2", [](ImageModel &m) { return m.scale_up(2); }, "Not enough memory to scale the image!\n"},
    {"ScaleUp3", [](ImageModel &m) { return m.scale_up(3); }, "Not enough memory to scale the image!\n"},
    {"ScaleDown1", [](ImageModel &m) { return m.scale_down(1); }, "Not enough memory to scale the image!\n"},
    {"ScaleDown2", [](ImageModel &m) { return m.scale_down(2); }, "Not enough memory to scale the image!\n"},
    {"ScaleDown5", [](ImageModel &m) { return m.scale_down(5); }, "Not enough memory to scale the image!\n"},
    {"FlipRows", [](ImageModel &m) { return m.flip_rows(); }, "Not enough memory to flip the image!\n"},
    {"PaintEdges0", [](ImageModel &m) { return m.paint_edges(0); },
     "Not enough memory to paint the edges of the image!\n"},
    {"PaintEdges255", [](ImageModel &m) { return m.paint_edges(255); },
     "Not enough memory to paint the edges of the image!\n"},
    {"ReduceRed", [](ImageModel &m) { return m.reduce_red(0.8f); },
     "Not enough memory to reduce red in the image!\n", true},
};

void PrintTo(const OpCase &c, std::ostream *os) { *os << c.name; }

struct Shape {
    uint32_t w, h;
    bool box;
};

// One pixel, one row, one column, a tiny square, an odd rectangle with and
// without a box, and images with no pixels at all.
const Shape kShapes[] = {{1, 1, false}, {9, 1, false}, {1, 8, false}, {2, 2, false},
                         {13, 9, false}, {13, 9, true}, {4, 17, true}, {0, 5, false},
                         {6, 0, false}};

class OpFailure : public ::testing::TestWithParam<OpCase> {};

TEST_P(OpFailure, EveryAllocationFailureChangesNothing) {
    const OpCase &op = GetParam();
    for (const Shape &s : kShapes) {
        if (op.needs_box && !s.box) continue;
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + (s.box ? " with box" : ""));
        long used = sweep_alloc_failures(
            [&](ImageModel &m) {
                load(m, random_rgba(s.w, s.h, s.w * 31 + s.h), s.w, s.h);
                if (s.box) draw_box(m, 1, 2, int(s.w) - 2, int(s.h) - 3);
            },
            op.run, op.line);
        EXPECT_GE(used, 0);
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
    m.report = report.file();
    tga_fail_alloc_at(1);
    bool ok = op.run(m);
    tga_fail_alloc_at(0);
    if (!ok) {
        EXPECT_EQ(report.text(), op.line);
    }
    ASSERT_TRUE(op.run(m));
    EXPECT_EQ(m.width, clean.width);
    EXPECT_EQ(m.height, clean.height);
    EXPECT_EQ(pixels_of(m), pixels_of(clean));
    EXPECT_EQ(prev_pixels_of(m), prev_pixels_of(clean));
}

INSTANTIATE_TEST_SUITE_P(Ops, OpFailure, ::testing::ValuesIn(kOps),
                         [](const auto &info) { return std::string(info.param.name); });

// Stroke painting smooths its canvas twice on the way, so a failure may come
// from either smoothing pass, and the restored image may sit in a buffer of
// its own: here the contents must be as before, whichever buffer holds them,
// and the one line says what ran out.
TEST(StrokeFailure, EveryAllocationFailureChangesNothing) {
    auto contents = [](const ImageModel &m) {
        ModelState s = state_of(m);
        s.pixels_at = s.prev_at = s.clean_at = nullptr;
        return s;
    };
    for (int direction = BRUSH_HORIZONTAL; direction <= BRUSH_SLOPE_ONE; ++direction) {
        for (const Shape &s : kShapes) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + (s.box ? " with box" : "") +
                         " direction " + std::to_string(direction));
            bool succeeded = false;
            for (long n = 1; n < 64 && !succeeded; ++n) {
                CountingModel m;
                Report report;
                load(m, random_rgba(s.w, s.h, 17), s.w, s.h);
                if (s.box) draw_box(m, 1, 2, int(s.w) - 2, int(s.h) - 3);
                m.report = report.file();
                int resized = m.resized;
                ModelState before = contents(m);
                tga_fail_alloc_at(n);
                bool ok = m.paint_strokes(3, 4, direction, 9);
                tga_fail_alloc_at(0);
                if (ok) {
                    succeeded = true;
                    EXPECT_EQ(report.text(), "");
                    break;
                }
                EXPECT_TRUE(contents(m) == before) << "allocation " << n << " failed";
                std::string line = report.text();
                EXPECT_TRUE(line == "Not enough memory to paint the image!\n" ||
                            line == "Not enough memory to smooth the image!\n")
                    << "allocation " << n << ": " << line;
                EXPECT_EQ(m.resized, resized);
            }
            EXPECT_TRUE(succeeded);
        }
    }
}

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
