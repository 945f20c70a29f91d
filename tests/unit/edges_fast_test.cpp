// The vector, row-parallel edge painter against a plain edge map, for every
// thread count, on widths around the vector blocks and heights spanning
// several row blocks, with thresholds beyond both ends of the grey range.
#include <gtest/gtest.h>

#include <vector>

#include "ops/edges.h"
#include "ops/parallel.h"
#include "test_util.h"

namespace {

std::vector<uint8_t> plain_edges(const std::vector<uint8_t> &src, int w, int h, int threshold) {
    std::vector<int> g(size_t(w) * h);
    for (int k = 0; k < w * h; ++k) g[k] = edge_grey(src[k * 4], src[k * 4 + 1], src[k * 4 + 2]);
    std::vector<uint8_t> out(src.size(), 0);
    for (int i = 1; i + 1 < h; ++i)
        for (int j = 1; j + 1 < w; ++j) {
            bool edge = false;
            for (int di = -1; di <= 1; ++di)
                for (int dj = -1; dj <= 1; ++dj)
                    if ((di != 0 || dj != 0) && g[i * w + j] - g[(i + di) * w + j + dj] > threshold) edge = true;
            if (edge)
                for (int c = 0; c < 4; ++c) out[(size_t(i) * w + j) * 4 + c] = 255;
        }
    return out;
}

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
            std::vector<uint8_t> expected = plain_edges(img, int(s.w), int(s.h), threshold);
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
