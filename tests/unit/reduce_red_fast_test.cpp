// Red reduction in blocks of rows on every core: the same result as one
// plain pass for every thread count, with rectangles that cross blocks.
#include <gtest/gtest.h>

#include <vector>

#include "op_check.h"
#include "ops/reference/reference.h"
#include "ops/reduce_red.h"
#include "test_util.h"

namespace {

TEST(ReduceRedRows, SameResultForEveryThreadCount) {
    const uint32_t w = 37, h = 150;
    std::vector<uint8_t> img = random_rgba(w, h, 61);
    struct Box {
        int x0, y0, x1, y1;
    };
    for (Box b : {Box{3, 10, 30, 140}, Box{0, 0, 36, 149}, Box{5, 63, 20, 64}, Box{1, 70, 35, 128}}) {
        std::vector<uint8_t> expected = ref::reduce_red(img, int(w), int(h), b.x0, b.y0, b.x1, b.y1, 0.7f);
        for (unsigned threads : {1u, 2u, 3u, 0u}) {
            ImageModel m;
            m.set_kernel_options(KernelOptions{threads});
            load(m, img, w, h);
            draw_box(m, b.x0, b.y0, b.x1, b.y1);
            ASSERT_TRUE(m.reduce_red(0.7f));
            ASSERT_EQ(pixels_of(m), expected) << b.x0 << "," << b.y0 << " threads " << threads;
            ASSERT_EQ(prev_pixels_of(m), img);
        }
    }
}

}  // namespace
