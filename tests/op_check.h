// The test kit of the image model: a model that counts its view
// notifications, a snapshot of every field and buffer (by content and by
// address), a captured report stream and the allocation-failure sweep.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ops/image_model.h"
#include "test_util.h"
#include "tga/alloc.h"
#include "tga/tga.h"

// A model that records the calls the view would receive.
class CountingModel : public ImageModel {
public:
    int resized = 0;
    int damaged = 0;

protected:
    void image_resized() override { ++resized; }
    void damage_view() override { ++damaged; }
};

// Everything an operation may change, buffers by content and by address.
struct ModelState {
    uint32_t width, height, prev_width, prev_height;
    int32_t sel_x0, sel_x1, sel_y0, sel_y1, has_box;
    const void *pixels_at, *prev_at, *clean_at;
    std::vector<uint8_t> pixels, prev, clean;
    bool prev_shared = false;

    bool operator==(const ModelState &o) const {
        return width == o.width && height == o.height && prev_width == o.prev_width &&
               prev_height == o.prev_height && sel_x0 == o.sel_x0 && sel_x1 == o.sel_x1 &&
               sel_y0 == o.sel_y0 && sel_y1 == o.sel_y1 && has_box == o.has_box &&
               pixels_at == o.pixels_at && prev_at == o.prev_at && clean_at == o.clean_at &&
               pixels == o.pixels && prev == o.prev && clean == o.clean && prev_shared == o.prev_shared;
    }
};

inline std::vector<uint8_t> bytes_of(const unsigned char *p, uint32_t w, uint32_t h) {
    if (p == nullptr) return {};
    return std::vector<uint8_t>(p, p + size_t(w) * h * 4);
}

inline ModelState state_of(const ImageModel &m) {
    ModelState s{m.width, m.height, m.prev_width, m.prev_height, m.sel_x0, m.sel_x1, m.sel_y0,
                 m.sel_y1, m.has_box, m.pixels.get(), m.prev_pixels.get(),
                 m.has_box ? m.clean_pixels.get() : nullptr, {}, {}, {}};
    s.pixels = bytes_of(m.pixels.get(), m.width, m.height);
    s.prev = bytes_of(m.previous_pixels(), m.prev_width, m.prev_height);
    s.prev_shared = m.prev_shared;
    if (m.has_box) s.clean = bytes_of(m.clean_pixels.get(), m.width, m.height);
    return s;
}

// A report stream whose text the test reads back.
class Report {
public:
    Report() : file_(std::tmpfile()) {}
    ~Report() { std::fclose(file_); }
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;
    std::FILE *file() { return file_; }
    std::string text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string s;
        int c;
        while ((c = std::fgetc(file_)) != EOF) s += char(c);
        std::fseek(file_, 0, SEEK_END);
        return s;
    }
    // Number of newline-terminated lines written so far.
    size_t lines() {
        size_t n = 0;
        for (char c : text()) n += c == '\n';
        return n;
    }

private:
    std::FILE *file_;
};

// A model holding the given image with an empty Undo history of its own
// (the previous image is a copy, as after a load).
inline void load(ImageModel &m, const std::vector<uint8_t> &rgba, uint32_t w, uint32_t h) {
    ASSERT_TRUE(m.set_image(rgba.data(), w, h));
}

// Draws a selection box from (x0, y0) to (x1, y1) as the mouse would.
inline void draw_box(ImageModel &m, int x0, int y0, int x1, int y1) {
    ASSERT_TRUE(m.press(x0, y0));
    ASSERT_TRUE(m.release(x1, y1));
    ASSERT_EQ(m.has_box, 1);
}

// Makes the 1st, 2nd, ... allocation of op fail in turn, on a model freshly
// prepared by setup each time: every failure must leave all fields and
// buffers as they were, tell the view nothing and print exactly one of
// `lines`. With same_buffers false a failure may leave the buffers' contents
// in buffers of their own (their addresses are not compared).
// Stops at the first n that op does not reach, where op must succeed.
// Returns the number of allocations op made.
template <class Setup, class Op>
long sweep_alloc_failures(Setup setup, Op op, const std::vector<std::string> &lines,
                          bool same_buffers = true) {
    auto snapshot = [same_buffers](const ImageModel &m) {
        ModelState s = state_of(m);
        if (!same_buffers) s.pixels_at = s.prev_at = s.clean_at = nullptr;
        return s;
    };
    for (long n = 1; n < 64; ++n) {
        CountingModel m;
        Report report;
        setup(m);
        m.report = report.file();
        int resized = m.resized, damaged = m.damaged;
        ModelState before = snapshot(m);
        long start = tga_alloc_count();
        tga_fail_alloc_at(n);
        bool ok = op(m);
        tga_fail_alloc_at(0);
        long used = tga_alloc_count() - start;
        if (ok) {
            EXPECT_LT(used, n) << "succeeded although allocation " << n << " failed";
            EXPECT_EQ(report.text(), "");
            return used;
        }
        EXPECT_TRUE(snapshot(m) == before) << "allocation " << n << " failed";
        std::string text = report.text();
        bool known = false;
        for (const std::string &line : lines) known = known || text == line;
        EXPECT_TRUE(known) << "allocation " << n << " failed: " << text;
        EXPECT_EQ(m.resized, resized);
        EXPECT_EQ(m.damaged, damaged);
    }
    ADD_FAILURE() << "the operation never succeeded";
    return -1;
}

template <class Setup, class Op>
long sweep_alloc_failures(Setup setup, Op op, const std::string &line) {
    return sweep_alloc_failures(setup, op, std::vector<std::string>{line});
}
