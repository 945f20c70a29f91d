// The vector, row-parallel edge painter against a plain edge map, for every
// thread count, on widths around the vector blocks and heights spanning
// several row blocks, with thresholds beyond both ends of the grey range.
#include <gtest/gtest.h>

#include <vector>

#include "ops/edges.h"
#include "ops/reference/reference.h"
#include "test_util.h"

namespace {

TEST(EdgesKernel, MatchesPlainEdgeMapForEveryThreadCount) {
    struct Size {
        uint32_t w, h;
    };
    const Size sizes[] = {{3, 3}, {9, 4}, {17, 5}, {18, 7}, {19, 3}, {40, 66}, {67, 130}, {200, 9}};
    uint32_t seed = 40;
    for (Size s : sizes) {
        std::vector<uint8_t> img = random_rgba(s.w, s.h, seed++);
        // a band of near-flat grey, where small thresholds decide
        for (size_t k = 0; k < img.size() / 2; ++k) img[k] = uint8_t(100 + img[k] % 5);
        for (int threshold : {-300, -1, 0, 2, 40, 252, 253, 300}) {
            std::vector<uint8_t> expected = ref::edges(img, int(s.w), int(s.h), threshold);
            for (unsigned threads : {1u, 2u, 3u, 0u}) {
                const KernelOptions options{threads};
                std::vector<uint8_t> out(img.size(), 7);
                std::vector<uint8_t> scratch(edge_scratch_bytes(s.w, s.h, options) + 1);
                paint_edges_rgba(img.data(), out.data(), s.w, s.h, threshold, scratch.data(), options);
                ASSERT_EQ(out, expected) << s.w << "x" << s.h << " threshold " << threshold << " threads " << threads;
            }
        }
    }
}

}  // namespace
