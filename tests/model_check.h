// Helpers for the tests of the model core and of the painting and red
// reduction operations: whole-model snapshots and a captured report stream.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"
#include "tga/alloc.h"

// Everything a model holds, to check that a failing call changed nothing.
struct ModelSnapshot {
    uint32_t width, height, prev_width, prev_height;
    int32_t sel_x0, sel_x1, sel_y0, sel_y1, has_box;
    std::vector<uint8_t> pixels, prev, clean;

    explicit ModelSnapshot(const ImageModel &m)
        : width(m.width), height(m.height), prev_width(m.prev_width),
          prev_height(m.prev_height), sel_x0(m.sel_x0), sel_x1(m.sel_x1), sel_y0(m.sel_y0),
          sel_y1(m.sel_y1), has_box(m.has_box), pixels(pixels_of(m)), prev(prev_pixels_of(m)) {
        if (m.has_box) {
            const uint8_t *c = m.clean_pixels.get();
            clean.assign(c, c + size_t(m.width) * m.height * 4);
        }
    }
    bool operator==(const ModelSnapshot &o) const {
        return width == o.width && height == o.height && prev_width == o.prev_width &&
               prev_height == o.prev_height && sel_x0 == o.sel_x0 && sel_x1 == o.sel_x1 &&
               sel_y0 == o.sel_y0 && sel_y1 == o.sel_y1 && has_box == o.has_box &&
               pixels == o.pixels && prev == o.prev && clean == o.clean;
    }
};

// A report stream for a model whose text the test reads back.
class CapturedReport {
public:
    CapturedReport() : file_(std::tmpfile()) {}
    ~CapturedReport() {
        if (file_) std::fclose(file_);
    }
    CapturedReport(const CapturedReport &) = delete;
    CapturedReport &operator=(const CapturedReport &) = delete;

    std::FILE *file() const { return file_; }
    // Everything written so far.
    std::string text() const {
        std::fflush(file_);
        long end = std::ftell(file_);
        std::string s(size_t(end < 0 ? 0 : end), '\0');
        std::rewind(file_);
        size_t got = std::fread(&s[0], 1, s.size(), file_);
        s.resize(got);
        std::fseek(file_, 0, SEEK_END);
        return s;
    }
    // Number of newline-terminated lines written so far.
    size_t lines() const {
        std::string s = text();
        size_t n = 0;
        for (char c : s) n += c == '\n';
        return n;
    }

private:
    std::FILE *file_;
};

// Runs op once per allocation it makes, with that allocation failing; each
// time op must report failure, change nothing and print exactly one line.
// setup builds the model afresh. Returns the number of allocations op makes
// when none fails.
template <class Setup, class Op>
long check_every_allocation_failure(Setup setup, Op op) {
    long needed;
    {
        ImageModel m;
        setup(m);
        long before = tga_alloc_count();
        EXPECT_TRUE(op(m));
        needed = tga_alloc_count() - before;
    }
    for (long n = 1; n <= needed; ++n) {
        ImageModel m;
        setup(m);
        CapturedReport report;
        m.report = report.file();
        ModelSnapshot before(m);
        tga_fail_alloc_at(n);
        EXPECT_FALSE(op(m)) << "allocation " << n;
        tga_fail_alloc_at(0);
        EXPECT_TRUE(ModelSnapshot(m) == before) << "allocation " << n;
        EXPECT_EQ(report.lines(), 1u) << "allocation " << n << ": " << report.text();
    }
    return needed;
}
