// Long random sequences of editing steps (every operation, Undo, selection
// boxes) on two models side by side: one where random allocations fail, one
// where nothing fails and only the steps that succeeded on the first are
// repeated. A failed step must leave its model exactly as it was, and after
// every step both models must hold the same images, sizes and box: so no
// failure, however placed, changes what the user has afterwards.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "op_check.h"
#include "test_util.h"
#include "base/alloc.h"

namespace {

// Everything but the buffers' addresses, which a failure may change.
ModelState contents(const ImageModel &m) {
    ModelState s = state_of(m);
    s.pixels_at = s.prev_at = s.clean_at = nullptr;
    return s;
}

struct Step {
    std::string name;
    std::function<bool(ImageModel &)> run;
    // drawing a box without memory is tested on its own: it moves the
    // corners and leaves the box out, which the comparison here cannot tell
    bool injectable = true;
};

Step random_step(std::mt19937 &gen, const ImageModel &m) {
    auto pick = [&](int n) { return int(gen() % uint32_t(n)); };
    int x0 = pick(int(m.width()) + 2) - 1, y0 = pick(int(m.height()) + 2) - 1;
    int x1 = pick(int(m.width()) + 2) - 1, y1 = pick(int(m.height()) + 2) - 1;
    bool small = m.width() * m.height() <= 400;
    switch (pick(12)) {
        case 0: return {"smooth", [](ImageModel &v) { return v.smooth(); }};
        case 1: return {"to_black_white", [](ImageModel &v) { return v.to_black_white(); }};
        case 2: {
            int f = small ? 1 + pick(3) : 1;
            return {"scale_up " + std::to_string(f), [f](ImageModel &v) { return v.scale_up(f); }};
        }
        case 3: {
            int f = 1 + pick(4);
            return {"scale_down " + std::to_string(f), [f](ImageModel &v) { return v.scale_down(f); }};
        }
        case 4: {
            int b = 1 + pick(4), l = 1 + pick(6), d = pick(4);
            return {"paint_strokes", [b, l, d](ImageModel &v) { return v.paint_strokes(b, l, BrushDirection(d), 1); }};
        }
        case 5: {
            int t = pick(256);
            return {"paint_edges", [t](ImageModel &v) { return v.paint_edges(t); }};
        }
        case 6: {
            float r = float(pick(100)) / 100.0f;
            return {"reduce_red", [r](ImageModel &v) { return v.reduce_red(r); }};
        }
        case 7: return {"undo", [](ImageModel &v) { v.undo(); return true; }};
        case 8: return {"flip_rows", [](ImageModel &v) { return v.flip_rows(); }};
        default:
            return {"box " + std::to_string(x0) + "," + std::to_string(y0) + " " + std::to_string(x1) +
                        "," + std::to_string(y1),
                    [=](ImageModel &v) {
                        v.press(x0, y0);
                        v.release(x1, y1);
                        return true;
                    },
                    false};
    }
}

TEST(FailureSequence, FailuresNeverChangeWhatFollows) {
    long failed_steps = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        std::mt19937 gen(seed);
        uint32_t w = 1 + gen() % 9, h = 1 + gen() % 7;
        std::vector<uint8_t> img = random_rgba(w, h, seed);
        ImageModel failing, clean;
        Report report_failing, report_clean;
        failing.set_model_output(ModelOutput(report_failing.file()));
        clean.set_model_output(ModelOutput(report_clean.file()));
        load(failing, img, w, h);
        load(clean, img, w, h);
        std::string history;
        for (int i = 0; i < 150; ++i) {
            Step step = random_step(gen, failing);
            history += step.name + "; ";
            ModelState before = contents(failing);
            bool inject = gen() % 3 == 0 && step.injectable;
            if (inject) alloc_fail_at(1 + long(gen() % 3));
            bool ok = step.run(failing);
            alloc_fail_at(0);
            if (!ok) {
                ++failed_steps;
                ASSERT_TRUE(contents(failing) == before) << "seed " << seed << ": " << history;
                continue;
            }
            ASSERT_TRUE(step.run(clean)) << "seed " << seed << ": " << history;
            ASSERT_TRUE(contents(failing) == contents(clean)) << "seed " << seed << ": " << history;
        }
    }
    EXPECT_GT(failed_steps, 2000) << "the failures must really happen";
}

}  // namespace
