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
#include "base/alloc.h"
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
    Selection::Kind selection;
    const void *pixels_at, *prev_at, *clean_at;
    std::vector<uint8_t> pixels, prev, clean;
    // The bytes of the live buffer_alloc blocks (0: not compared): whether the
    // previous image shares the current one's buffer shows here.
    size_t live_bytes = 0;

    bool operator==(const ModelState &o) const {
        return width == o.width && height == o.height && prev_width == o.prev_width &&
               prev_height == o.prev_height && sel_x0 == o.sel_x0 && sel_x1 == o.sel_x1 &&
               sel_y0 == o.sel_y0 && sel_y1 == o.sel_y1 && has_box == o.has_box && selection == o.selection &&
               pixels_at == o.pixels_at && prev_at == o.prev_at && clean_at == o.clean_at &&
               pixels == o.pixels && prev == o.prev && clean == o.clean && live_bytes == o.live_bytes;
    }
};

inline std::vector<uint8_t> bytes_of(const unsigned char *p, uint32_t w, uint32_t h) {
    if (p == nullptr) return {};
    return std::vector<uint8_t>(p, p + size_t(w) * h * 4);
}

inline ModelState state_of(const ImageModel &m) {
    const Selection &sel = m.selection();
    const bool box = sel.kind == Selection::Kind::kBox;
    ModelState s{m.width(), m.height(), m.prev_width(), m.prev_height(), sel.x0, sel.x1, sel.y0, sel.y1, box,
                 sel.kind, m.pixels(), m.previous_pixels(), box ? m.clean_pixels() : nullptr, {}, {}, {}};
    s.pixels = bytes_of(m.pixels(), m.width(), m.height());
    s.prev = bytes_of(m.previous_pixels(), m.prev_width(), m.prev_height());
    if (box) s.clean = bytes_of(m.clean_pixels(), m.width(), m.height());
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
    ASSERT_TRUE(box_drawn(m));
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
        if (same_buffers)
            s.live_bytes = alloc_live_bytes();
        else
            s.pixels_at = s.prev_at = s.clean_at = nullptr;
        return s;
    };
    for (long n = 1; n < 64; ++n) {
        CountingModel m;
        Report report;
        setup(m);
        m.set_model_output(ModelOutput(report.file()));
        int resized = m.resized, damaged = m.damaged;
        ModelState before = snapshot(m);
        long start = alloc_count();
        alloc_fail_at(n);
        bool ok = op(m);
        alloc_fail_at(0);
        long used = alloc_count() - start;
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
