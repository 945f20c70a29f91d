// The fused, parallel smoothing and scaling kernels against the plain
// reference, under every thread count, strip width and vector width, for pass
// counts on both sides of the longest fused sweep.
#include <gtest/gtest.h>

#include <vector>

#include "kernel_config.h"
#include "op_check.h"
#include "ops/reference/reference.h"
#include "ops/smooth.h"
#include "ops/sweep.h"
#include "test_util.h"

namespace {

// A picture size in pixels; the tests turn it into w * h * 4 bytes of RGBA.
struct Size {
    uint32_t w, h;
};

// Most of these are smaller than the larger pass counts below, so the columns a strip needs from
// its neighbours often reach past both image edges and have to stop there. One-pixel widths and
// heights leave a pixel without neighbours in that direction.
const Size kSizes[] = {{1, 1}, {2, 1}, {1, 5}, {2, 7}, {3, 3}, {4, 2}, {5, 4},  {6, 9},
                       {9, 6}, {17, 3}, {3, 17}, {37, 11}, {64, 5}, {71, 13}, {130, 4}};

const int kPasses[] = {1, 2, 3, 5, 14, 49, 63, 64, 65, 130};

// Expected results, computed once per size and pass count.
std::vector<uint8_t> expected_smooth(const std::vector<uint8_t> &img, Size s, int passes) {
    // The result does not depend on a kernel config, so callers compute it once, outside their
    // config loop, and compare each config with the same bytes.
    return ref::smooth_times(img, int(s.w), int(s.h), passes);
}

// The byte blur of the sweeps works on complemented bytes; every triple of
// values on every vector width, at every offset of a vector block.
TEST(FusedSmooth, ComplementedBlurIsExactForEveryTriple) {
    // 2^24 is 256 * 256 * 256, so the three low bytes of k run through each triple once. For k =
    // 0x010203 the stored bytes are p = 254, c = 253, q = 252, the complements of 1, 2 and 3; the
    // cast to uint8_t drops the higher bits of the shifted k.
    const size_t n = size_t(1) << 24;
    std::vector<uint8_t> p(n), c(n), q(n), out(n), pass_h(n + 8), pass_v(n);
    for (size_t k = 0; k < n; ++k) {
        p[k] = uint8_t(255 - (k >> 16));
        c[k] = uint8_t(255 - (k >> 8));
        q[k] = uint8_t(255 - k);
    }
    std::vector<unsigned> widths = {0u};  // the default, then each width
    for (unsigned w : vector_widths()) widths.push_back(w);
    for (unsigned width : widths) {
        const BytePrimitives &bytes = byte_primitives(width);
        // Skew 5 moves the three inputs but not the output, so they are aligned differently. The
        // result for triple k then lands in out[k - skew], and the count shrinks by skew to stay
        // inside the buffers.
        for (size_t skew : {0, 5}) {
            bytes.blur(p.data() + skew, c.data() + skew, q.data() + skew, out.data(), n - skew);
            for (size_t k = skew; k < n; ++k)
                ASSERT_EQ(255 - out[k - skew], ref::blur(255 - p[k], 255 - c[k], 255 - q[k]))
                    << k << " vector bytes " << width;
        }
        // blur_pass: the horizontal neighbours are 4 bytes away
        std::vector<uint8_t> in(n + 8);
        // The odd factor 37 walks through all 256 byte values, and k >> 9 shifts the pattern every
        // 512 bytes, so that blocks do not simply repeat.
        for (size_t k = 0; k < n + 8; ++k) in[k] = uint8_t(k * 37 + (k >> 9));
        // pass() works on this row in place: it goes in as the centre row of the vertical blur and
        // comes out as the result. It must be refilled for each width, or the next one would start
        // from blurred bytes.
        pass_v = c;
        // The input starts 4 bytes in because byte k is blurred with the bytes 4 before and 4
        // after it. That makes in[k], in[k + 4] and in[k + 8] the triple, and is why the buffer
        // has n + 8 bytes.
        bytes.pass(in.data() + 4, p.data(), pass_v.data(), pass_h.data(), n);
        for (size_t k = 0; k < n; ++k) {
            // The horizontal result, kept complemented, is also the third row of the vertical blur
            // below, so an error here would show up in both checks.
            int h = 255 - ref::blur(255 - in[k], 255 - in[k + 4], 255 - in[k + 8]);
            ASSERT_EQ(pass_h[k], h) << k;
            ASSERT_EQ(pass_v[k], 255 - ref::blur(255 - p[k], 255 - c[k], 255 - h)) << k;
        }
        bytes.invert(in.data(), out.data(), n);
        for (size_t k = 0; k < n; ++k) ASSERT_EQ(out[k], 255 - in[k]) << k;
        // streaming stores from every alignment of the result
        for (size_t skew : {0, 3, 17}) {
            bytes.invert_to_memory(in.data(), out.data() + skew, n - skew);
            for (size_t k = 0; k + skew < n; ++k) ASSERT_EQ(out[k + skew], 255 - in[k]) << k << " skew " << skew;
        }
    }
}

TEST(FusedSmooth, MatchesReferenceUnderEveryConfig) {
    uint32_t seed = 500;
    for (Size s : kSizes) {
        std::vector<uint8_t> img = random_rgba(s.w, s.h, seed++);
        for (int passes : kPasses) {
            std::vector<uint8_t> expected = expected_smooth(img, s, passes);
            for (const KernelConfig &c : kernel_configs()) {
                std::vector<uint8_t> out = img;
                // The extra byte keeps the vector from being empty, even for a plan that needs no
                // scratch. The image is copied afresh for each config because smoothing overwrites
                // it.
                std::vector<uint8_t> scratch(smooth_scratch_bytes(s.w, s.h, passes, c) + 1);
                smooth_rgba(out.data(), s.w, s.h, passes, scratch.data(), c);
                ASSERT_EQ(out, expected) << s.w << "x" << s.h << " passes " << passes << " " << config_name(c);
            }
        }
    }
}

// A flat image has no edges for a wrong halo to hide in: a band of values
// that the strips must carry across their boundaries.
TEST(FusedSmooth, CarriesSharpEdgesAcrossStrips) {
    const uint32_t w = 50, h = 9;
    std::vector<uint8_t> img(size_t(w) * h * 4, 0);
    for (uint32_t i = 0; i < h; ++i)
        for (uint32_t j = 20; j < 23; ++j)
            for (int c = 0; c < 4; ++c) img[(size_t(i) * w + j) * 4 + c] = 255;
    // A pass carries a value at most one column sideways. After 4 passes the band in columns 20 to
    // 22 can reach columns 16 to 26, after 30 it can reach both sides of the 50-column image.
    for (int passes : {1, 4, 30}) {
        std::vector<uint8_t> expected = ref::smooth_times(img, int(w), int(h), passes);
        for (const KernelConfig &c : kernel_configs()) {
            std::vector<uint8_t> out = img;
            std::vector<uint8_t> scratch(smooth_scratch_bytes(w, h, passes, c) + 1);
            smooth_rgba(out.data(), w, h, passes, scratch.data(), c);
            ASSERT_EQ(out, expected) << "passes " << passes << " " << config_name(c);
        }
    }
}

TEST(FusedSmooth, ModelPassMatchesUnderEveryConfig) {
    std::vector<uint8_t> img = random_rgba(45, 19, 77);
    std::vector<uint8_t> expected = ref::smooth(img, 45, 19);
    for (const KernelConfig &c : kernel_configs()) {
        // A new model for each config, since smooth() replaces the pixels that the next config has
        // to start from.
        ImageModel m;
        m.set_kernel_options(c);
        load(m, img, 45, 19);
        ASSERT_TRUE(m.smooth());
        ASSERT_EQ(pixels_of(m), expected) << config_name(c);
    }
}

// Checks the plan alone, without touching pixels: where strips begin and end, the room for a row,
// and the number of workers.
TEST(SweepPlan, StripsCoverTheImageAndAreAtLeastTwoWide) {
    for (const KernelConfig &c : kernel_configs()) {
        for (uint32_t w : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 15u, 100u, 4096u, 15000u}) {
            for (uint32_t passes : {0u, 1u, 14u, 49u, 64u}) {
                SweepPlan p = plan_sweep(w, 10, passes, c);
                ASSERT_GE(p.strips, 1u);
                ASSERT_EQ(p.strip_begin(0), 0u);
                ASSERT_EQ(p.strip_end(p.strips - 1), w);
                for (uint32_t k = 0; k < p.strips; ++k) {
                    uint32_t width = p.strip_end(k) - p.strip_begin(k);
                    // Only an image one pixel wide may have a strip narrower than two.
                    ASSERT_TRUE(width >= 2 || w < 2) << w << " " << passes << " " << config_name(c);
                    // A row buffer must hold the strip plus one column per pass on either side,
                    // but never needs more than the image's width. With w = 100, a strip of 25 and
                    // 14 passes that is 25 + 28 = 53 pixels, or 212 bytes; with 64 passes it is
                    // capped at 100 pixels, or 400 bytes.
                    ASSERT_LE(uint64_t(std::min<uint64_t>(w, width + 2 * uint64_t(passes))) * 4, p.row_bytes);
                }
                ASSERT_GE(p.workers, 1u);
                ASSERT_LE(p.workers, p.strips);
            }
        }
    }
}

TEST(FusedScaleUp, MatchesReferenceUnderEveryConfig) {
    const Size sizes[] = {{1, 1}, {2, 3}, {3, 2}, {5, 4}, {7, 3}};
    uint32_t seed = 900;
    for (Size s : sizes) {
        std::vector<uint8_t> img = random_rgba(s.w, s.h, seed++);
        for (int n : {1, 2, 3, 4, 7, 15}) {
            std::vector<uint8_t> expected = ref::scale_up(img, int(s.w), int(s.h), n);
            for (const KernelConfig &c : kernel_configs()) {
                ImageModel m;
                m.set_kernel_options(c);
                load(m, img, s.w, s.h);
                ASSERT_TRUE(m.scale_up(n));
                ASSERT_EQ(pixels_of(m), expected) << s.w << "x" << s.h << " by " << n << " " << config_name(c);
                // The Undo image must still be the unscaled original.
                ASSERT_EQ(prev_pixels_of(m), img);
            }
        }
    }
}

// Past the longest fused sweep the remaining passes run in place.
TEST(FusedScaleUp, FactorBeyondOneSweep) {
    std::vector<uint8_t> img = random_rgba(2, 1, 5);
    for (int n : {65, 66, 70}) {
        std::vector<uint8_t> expected = ref::scale_up(img, 2, 1, n);
        for (unsigned threads : {1u, 3u}) {
            ImageModel m;
            m.set_kernel_options(KernelOptions{threads});
            load(m, img, 2, 1);
            ASSERT_TRUE(m.scale_up(n));
            ASSERT_EQ(pixels_of(m), expected) << "by " << n << " threads " << threads;
        }
    }
}

TEST(FusedScaleDown, MatchesReferenceUnderEveryConfig) {
    const Size sizes[] = {{10, 7}, {23, 17}, {64, 9}, {9, 64}, {131, 70}};
    uint32_t seed = 1300;
    for (Size s : sizes) {
        std::vector<uint8_t> img = random_rgba(s.w, s.h, seed++);
        // Factors larger than a side are meant to succeed too: 10x7 by 8 gives 1x0, an image
        // without pixels, while 131x70 by 65 gives 2x1. The division rounds down.
        for (int n : {1, 2, 3, 5, 8, 50, 64, 65, 66}) {
            std::vector<uint8_t> expected = ref::scale_down(img, int(s.w), int(s.h), n);
            for (const KernelConfig &c : kernel_configs()) {
                ImageModel m;
                m.set_kernel_options(c);
                load(m, img, s.w, s.h);
                ASSERT_TRUE(m.scale_down(n));
                ASSERT_EQ(m.width(), s.w / uint32_t(n));
                ASSERT_EQ(m.height(), s.h / uint32_t(n));
                ASSERT_EQ(pixels_of(m), expected) << s.w << "x" << s.h << " by " << n << " " << config_name(c);
                ASSERT_EQ(prev_pixels_of(m), img);
            }
        }
    }
}

}  // namespace
