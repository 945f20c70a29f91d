// A cancelled operation keeps nothing of its work: the image, the box, the
// Undo image and the unsaved state stay as they were, whether it was asked
// to stop before it began or at its first progress report.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "op_check.h"
#include "ops/image_model.h"
#include "ops/progress.h"

namespace {

std::vector<uint8_t> noise(uint32_t w, uint32_t h, uint32_t seed) {
    std::vector<uint8_t> img(size_t(w) * h * 4);
    for (size_t i = 0; i < img.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        img[i] = uint8_t(seed >> 24);
    }
    for (size_t i = 3; i < img.size(); i += 4) img[i] = 255;
    return img;
}

struct Op {
    const char *name;
    std::function<bool(ImageModel &)> run;
    bool reports;  // reports progress, so it can be stopped in its kernel
};

void cancel_at_first_report(void *, double) { set_cancelled(true); }

TEST(Cancel, ACancelledOperationChangesNothing) {
    const Op ops[] = {
        {"scale_up", [](ImageModel &m) { return m.scale_up(3); }, true},
        {"scale_up 12", [](ImageModel &m) { return m.scale_up(12); }, true},
        {"scale_down", [](ImageModel &m) { return m.scale_down(2); }, true},
        {"paint_strokes", [](ImageModel &m) { return m.paint_strokes(3, 5, BRUSH_SLOPE_ONE, 7); }, true},
        {"paint_edges", [](ImageModel &m) { return m.paint_edges(10); }, true},
        {"to_black_white", [](ImageModel &m) { return m.to_black_white(); }, false},
        {"reduce_red", [](ImageModel &m) { return m.reduce_red(0.5f); }, false},
    };
    set_cancel_allowed(true);
    for (const Op &op : ops) {
        for (bool in_kernel : {false, true}) {
            if (in_kernel && !op.reports) continue;
            SCOPED_TRACE(std::string(op.name) + (in_kernel ? " at its first report" : " before it began"));
            CountingModel m;
            Report report;
            m.set_model_output(ModelOutput(report.file(), nullptr));
            const uint32_t w = 200, h = 150;
            // one thread: the reports, and so the cancel, come at the same point on any machine
            KernelOptions one;
            one.threads = 1;
            m.set_kernel_options(one);
            ASSERT_TRUE(m.set_image(noise(w, h, 1).data(), w, h));
            ASSERT_TRUE(m.to_black_white());  // an Undo image of its own
            ASSERT_TRUE(m.select(10, 12, 150, 100));  // and a box
            const ModelState before = state_of(m);
            const bool unsaved = m.unsaved_changes();
            if (in_kernel)
                set_progress_hook(cancel_at_first_report, nullptr);
            else
                set_cancelled(true);
            EXPECT_FALSE(op.run(m));
            set_progress_hook(nullptr, nullptr);
            EXPECT_TRUE(progress_cancelled());
            set_cancelled(false);
            EXPECT_TRUE(state_of(m) == before);
            EXPECT_EQ(m.unsaved_changes(), unsaved);
            // and the next one runs
            EXPECT_TRUE(op.run(m));
        }
    }
    set_cancel_allowed(false);
}

}  // namespace
