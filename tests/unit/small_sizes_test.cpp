// Every operation on every small size, from 1 x 1 to 17 x 5, on both vector
// widths and one or several threads: the edges of each kernel (vector tails,
// the first and last column and row, strips narrower than a vector) are where
// an index runs out of its row. The sanitizer build runs this too.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel_config.h"
#include "op_check.h"
#include "ops/reference/reference.h"
#include "test_util.h"

namespace {

struct Op {
    const char *name;
    std::function<bool(ImageModel &)> run;
    // the plain result, where the tests have one; empty otherwise
    std::function<std::vector<uint8_t>(const std::vector<uint8_t> &, int, int)> expected;
};

const Op kOps[] = {
    {"smooth", [](ImageModel &m) { return m.smooth(); },
     [](const std::vector<uint8_t> &img, int w, int h) { return ref::smooth(img, w, h); }},
    {"to_bw", [](ImageModel &m) { return m.to_black_white(); },
     [](const std::vector<uint8_t> &img, int w, int h) { return ref::to_bw(img, w, h); }},
    {"scale_up_2", [](ImageModel &m) { return m.scale_up(2); },
     [](const std::vector<uint8_t> &img, int w, int h) { return ref::scale_up(img, w, h, 2); }},
    {"scale_up_3", [](ImageModel &m) { return m.scale_up(3); },
     [](const std::vector<uint8_t> &img, int w, int h) { return ref::scale_up(img, w, h, 3); }},
    {"scale_down_2", [](ImageModel &m) { return m.scale_down(2); }, nullptr},
    {"scale_down_3", [](ImageModel &m) { return m.scale_down(3); }, nullptr},
    {"strokes", [](ImageModel &m) { return m.paint_strokes(3, 4, BRUSH_SLOPE_ONE, 5); }, nullptr},
    {"strokes_vertical", [](ImageModel &m) { return m.paint_strokes(1, 9, BRUSH_VERTICAL, 5); }, nullptr},
    {"edges", [](ImageModel &m) { return m.paint_edges(12); }, nullptr},
    {"reduce_red", [](ImageModel &m) {
         // a box needs two columns and two rows; without one the ratio applies as it does
         if (m.width() > 1 && m.height() > 1) draw_box(m, 0, 0, int(m.width()) - 1, int(m.height()) - 1);
         return m.reduce_red(0.5f);
     }, nullptr},
};

const KernelConfig kConfigs[] = {{1, 0, false}, {1, 0, true}, {3, 0, false}, {3, 2, true}};

TEST(SmallSizes, EveryOperationOnEverySizeAndVectorWidth) {
    FILE *quiet = std::tmpfile();
    uint32_t seed = 9000;
    for (uint32_t h = 1; h <= 5; ++h) {
        for (uint32_t w = 1; w <= 17; ++w) {
            const std::vector<uint8_t> img = random_rgba(w, h, seed++);
            for (const Op &op : kOps) {
                std::vector<uint8_t> first;
                bool first_ok = false;
                for (const KernelConfig &c : kConfigs) {
                    ImageModel m;
                    m.set_kernel_options(c);
                    m.set_model_output(ModelOutput(quiet));
                    load(m, img, w, h);
                    const bool ok = op.run(m);
                    const std::string what = std::string(op.name) + " " + std::to_string(w) + "x" +
                                             std::to_string(h) + " " + config_name(c);
                    std::vector<uint8_t> out = ok ? pixels_of(m) : std::vector<uint8_t>();
                    if (&c == kConfigs) {
                        first = out;
                        first_ok = ok;
                        if (ok && op.expected) {
                            ASSERT_EQ(out, op.expected(img, int(w), int(h))) << what;
                        }
                    } else {
                        ASSERT_EQ(ok, first_ok) << what;
                        ASSERT_EQ(out, first) << what;
                    }
                }
            }
        }
    }
    std::fclose(quiet);
}

}  // namespace
