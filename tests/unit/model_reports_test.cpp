// Where the model's failures go when it has no stream for their details,
// and what a load gives under every thread count of the kernels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "op_check.h"
#include "temp_dir.h"
#include "base/alloc.h"
#include "base/budget.h"

namespace {

struct Limit {
    explicit Limit(uint64_t bytes) { set_memory_limit(bytes, "the test's limit"); }
    ~Limit() { set_memory_limit(0, nullptr); }
};

// A failure with a detail prints its line on the report and, when there is
// a stream for details, "program: detail" there; without one the line alone.
TEST(ModelReports, TheDetailGoesOnlyWhereThereIsAStreamForIt) {
    TempDir dir;
    const std::string missing = dir.file("missing.tga");
    const std::vector<uint8_t> img = random_rgba(300, 300, 5);
    struct Case {
        const char *what;
        std::string line;  // the start of the report's lines
        size_t lines;
        bool (*run)(ImageModel &, const std::vector<uint8_t> &, const std::string &);
    };
    const Case cases[] = {
        {"set_image beyond the memory limit", "Not enough memory", 1,
         [](ImageModel &m, const std::vector<uint8_t> &px, const std::string &) {
             Limit limit(4096);
             return m.set_image(px.data(), 300, 300);
         }},
        {"load of a missing file", "Error trying to set image!", 2,
         [](ImageModel &m, const std::vector<uint8_t> &, const std::string &file) {
             return m.load_file(file.c_str());
         }},
    };
    for (const Case &c : cases)
        for (bool with_details : {true, false}) {
            Report report, details;
            ImageModel m(ModelOutput(report.file(), with_details ? details.file() : nullptr, "pq"));
            EXPECT_FALSE(c.run(m, img, missing)) << c.what;
            EXPECT_EQ(report.lines(), c.lines) << c.what << ": " << report.text();
            EXPECT_EQ(report.text().rfind(c.line, 0), 0u) << c.what << ": " << report.text();
            if (with_details) {
                EXPECT_EQ(details.lines(), 1u) << c.what << ": " << details.text();
                EXPECT_EQ(details.text().rfind("pq: ", 0), 0u) << c.what << ": " << details.text();
            }
            EXPECT_EQ(m.width(), 0u) << c.what;
        }
}

// The codec's thread count follows the kernels' (one thread when they have
// one); the pixels do not depend on it: every count gives what one thread
// reads.
TEST(ModelReports, ALoadGivesTheSamePixelsOnEveryThreadCount) {
    TempDir dir;
    const std::string file = dir.file("photo.tga");
    const uint32_t w = 257, h = 300;
    const std::vector<uint8_t> img = random_rgba(w, h, 9);
    {
        ImageModel writer;
        ASSERT_TRUE(writer.set_image(img.data(), w, h));
        ASSERT_TRUE(writer.save_file(file.c_str()));
    }
    std::vector<uint8_t> one_thread;
    for (unsigned threads : {1u, 0u, 2u, 5u}) {
        ImageModel m;
        KernelOptions options;
        options.threads = threads;
        m.set_kernel_options(options);
        ASSERT_TRUE(m.load_file(file.c_str())) << "threads " << threads;
        ASSERT_EQ(m.width(), w);
        ASSERT_EQ(m.height(), h);
        if (threads == 1)
            one_thread = pixels_of(m);
        else
            EXPECT_EQ(pixels_of(m), one_thread) << "threads " << threads;
    }
}

}  // namespace
