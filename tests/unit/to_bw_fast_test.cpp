// The table-driven dithering kernel against the plain reference on shapes
// and contents that reach each of its paths: every narrow width (vector
// blocks and remainders of the grey rows, both edge columns, the register
// window over the next row) and images that saturate often.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "ops/reference/reference.h"
#include "ops/to_bw.h"
#include "test_util.h"

namespace {

std::vector<uint8_t> dither(const std::vector<uint8_t> &img, uint32_t w, uint32_t h, unsigned threads = 1) {
    KernelOptions options;
    options.threads = threads;
    std::vector<uint8_t> out(img.size()), scratch(to_bw_scratch_bytes(w, h, options) + 1);
    to_bw_rgba(img.data(), out.data(), w, h, scratch.data(), options);
    return out;
}

TEST(ToBwKernel, GreyRowEqualsTheFormulaForEveryColour) {
    const uint32_t w = 4099;  // not a whole number of vector blocks
    std::vector<uint8_t> row(size_t(w) * 4), grey(w);
    uint32_t colour = 0;
    while (colour < (1u << 24)) {
        uint32_t n = 0;
        for (; n < w && colour < (1u << 24); ++n, ++colour) {
            row[n * 4] = uint8_t(colour >> 16);
            row[n * 4 + 1] = uint8_t(colour >> 8);
            row[n * 4 + 2] = uint8_t(colour);
            row[n * 4 + 3] = uint8_t(colour * 7);
        }
        bw_grey_row(row.data(), grey.data(), n);
        for (uint32_t j = 0; j < n; ++j)
            ASSERT_EQ(grey[j], ref::grey(row[j * 4], row[j * 4 + 1], row[j * 4 + 2])) << colour;
    }
}

TEST(ToBwKernel, MatchesReferenceForEveryNarrowWidth) {
    for (uint32_t w = 1; w <= 40; ++w)
        for (uint32_t h = 1; h <= 6; ++h) {
            std::vector<uint8_t> img = random_rgba(w, h, w * 16 + h);
            std::vector<uint8_t> expected = ref::to_bw(img, int(w), int(h));
            for (unsigned threads : {1u, 2u, 3u})
                ASSERT_EQ(dither(img, w, h, threads), expected) << w << "x" << h << " threads " << threads;
        }
}

// Rows split into pieces on several threads, pieces shorter and longer than
// the steps a piece runs before its own, rows of odd and even count. Noise
// lets the chain of a piece meet the true one within a few pixels; one flat
// grey keeps it apart for long stretches, often to the end of a piece.
TEST(ToBwKernel, SameBytesOnEveryThreadCount) {
    for (bool flat : {false, true})
        for (uint32_t w : {5u, 66u, 255u, 513u, 1000u})
            for (uint32_t h : {2u, 3u, 8u, 17u}) {
                std::vector<uint8_t> img = random_rgba(w, h, w + 7 * h);
                if (flat)
                    for (size_t k = 0; k < img.size(); ++k) img[k] = uint8_t(k % 4 == 0 ? 180 : k % 4 == 1 ? 120 : 60);
                std::vector<uint8_t> expected = ref::to_bw(img, int(w), int(h));
                for (unsigned threads : {1u, 2u, 3u, 4u, 8u, 0u})
                    ASSERT_EQ(dither(img, w, h, threads), expected)
                        << w << "x" << h << (flat ? " flat" : "") << " threads " << threads;
            }
}

// Near-black and near-white noise: shares push targets past 0 and 255 all
// the time, so each saturation must happen in the order of the shares.
TEST(ToBwKernel, MatchesReferenceWhenSaturating) {
    std::mt19937 gen(3);
    for (uint32_t w : {2u, 3u, 9u, 33u, 100u}) {
        const uint32_t h = 21;
        std::vector<uint8_t> img(size_t(w) * h * 4);
        for (size_t k = 0; k < img.size(); ++k) {
            int band = int((k / 4 / w) % 3);
            int v = int(gen() % 24);
            img[k] = uint8_t(band == 0 ? v : band == 1 ? 255 - v : (v & 1 ? 127 : 128));
        }
        for (unsigned threads : {1u, 2u})
            ASSERT_EQ(dither(img, w, h, threads), ref::to_bw(img, int(w), int(h))) << w << " threads " << threads;
    }
}

// All threads on one processor: the pieces wait for each other asleep, and
// after some rows one thread takes over the rest of the image.
TEST(ToBwKernel, SameBytesWhenThePiecesShareOneProcessor) {
#if defined(__linux__)
    cpu_set_t before, one;
    if (sched_getaffinity(0, sizeof before, &before) != 0) GTEST_SKIP() << "no affinity mask to narrow";
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &before)) {
            CPU_SET(c, &one);
            break;
        }
    if (sched_setaffinity(0, sizeof one, &one) != 0) GTEST_SKIP() << "cannot run on one processor";
    // the pieces judge every 64 rows whether one thread takes over; with 130
    // and 129 rows the judgement at row 128 falls on the last rows, where
    // nothing is left to take over
    const uint32_t w = 300;
    for (uint32_t h : {200u, 130u, 129u}) {
        std::vector<uint8_t> img = random_rgba(w, h, 77);
        std::vector<uint8_t> expected = ref::to_bw(img, int(w), int(h));
        for (unsigned threads : {2u, 3u})
            EXPECT_EQ(dither(img, w, h, threads), expected) << h << " rows, threads " << threads;
    }
    sched_setaffinity(0, sizeof before, &before);
#else
    GTEST_SKIP() << "needs Linux affinity masks";
#endif
}

// From a megapixel on the default options split the rows between the
// processors (as many as there are, up to the limit): the bytes stay the
// reference's.
TEST(ToBwKernel, MatchesReferenceOnAMegapixelWithTheDefaultThreads) {
    const uint32_t w = 2048, h = 512;
    std::vector<uint8_t> img = random_rgba(w, h, 21);
    ASSERT_EQ(dither(img, w, h, 0), ref::to_bw(img, int(w), int(h)));
}

TEST(ToBwKernel, MatchesReferenceOnALargerPhoto) {
    const uint32_t w = 301, h = 203;
    std::vector<uint8_t> img(size_t(w) * h * 4);
    std::mt19937 gen(8);
    for (uint32_t i = 0; i < h; ++i)
        for (uint32_t j = 0; j < w; ++j)
            for (int c = 0; c < 4; ++c)
                img[(size_t(i) * w + j) * 4 + c] = uint8_t((i * (c + 1) + j * (3 - c) + gen() % 9) & 255);
    std::vector<uint8_t> expected = ref::to_bw(img, int(w), int(h));
    for (unsigned threads : {1u, 2u, 3u}) ASSERT_EQ(dither(img, w, h, threads), expected) << "threads " << threads;
}

}  // namespace
