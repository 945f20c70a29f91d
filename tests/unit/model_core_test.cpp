// The model core: the selection box, loading, saving, flipping, Undo and the
// hooks that tell the view to resize and redraw.
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <unistd.h>

#include "op_check.h"
#include "tga_bytes.h"
#include "base/alloc.h"

namespace {

using Point = std::pair<int, int>;

// The pixels of the outline of columns x0..x1 and rows y0..y1.
std::set<Point> outline(int x0, int y0, int x1, int y1) {
    std::set<Point> out;
    // Both loops insert the four corners and the set keeps one of each. Columns 10..50 and rows
    // 20..40 give 82 + 42 - 4 = 120 points.
    for (int x = x0; x <= x1; ++x) out.insert({x, y0}), out.insert({x, y1});
    for (int y = y0; y <= y1; ++y) out.insert({x0, y}), out.insert({x1, y});
    return out;
}

// img with the given pixels set to (0, 0, 0, 0).
std::vector<uint8_t> with_black(std::vector<uint8_t> img, uint32_t w, const std::set<Point> &points) {
    // Each point must lie inside the image, since the index is not checked here. The cast to
    // size_t comes before the multiplication, so the offset is computed in that type: (10, 20) in
    // an image 60 wide starts at byte (20 * 60 + 10) * 4 = 4840. Alpha is cleared along with the
    // colours, and img is a copy, so the caller's image stays as it was.
    for (Point p : points)
        for (int k = 0; k < 4; ++k) img[(size_t(p.second) * w + size_t(p.first)) * 4 + k] = 0;
    return img;
}

// An opaque random image: premultiplying leaves it as it is, so it survives
// a save and a load unchanged.
std::vector<uint8_t> opaque_rgba(uint32_t w, uint32_t h, uint32_t seed) {
    std::vector<uint8_t> img = random_rgba(w, h, seed);
    // Alpha is the fourth byte of a pixel, hence the start at 3 and the step of 4. An empty image
    // skips the loop.
    for (size_t i = 3; i < img.size(); i += 4) img[i] = 255;
    return img;
}

// A file in the temporary folder, removed at the end of the test.
class TempFile {
public:
    // With no bytes given this leaves an empty file under a unique name, which a test can use as
    // the target of a save.
    explicit TempFile(const std::vector<uint8_t> &bytes = {}) {
        // mkstemp writes the unique name over the X's, so this has to be a writable array, and
        // path_ is copied from it only after the call.
        char name[] = "/tmp/pixquill-model-XXXXXX";
        int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) path_.clear();
            close(fd);
        }
    }
    ~TempFile() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    // The pointer belongs to path_ and is good only while this object lives.
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};


}  // namespace

// Every case runs on a fresh model and checks the stored selection, the outline in the current
// pixels, the clean copy, the Undo image and the number of redraws.
TEST(Selection, PressesAndReleases) {
    const uint32_t w = 60, h = 50;
    struct Case {
        const char *what;
        std::vector<Point> clicks;  // press, release, press, release, ...
        // The coordinates are those of selection() after the last click, and need not be the box
        // on screen. After a click at (30, 30) they are 30, 30, 30, 30, while has_box is still 1
        // for the older box.
        int32_t x0, y0, x1, y1, has_box;
        std::set<Point> black;
    };
    // A press stores x0 and y0, a release x1 and y1, and a finished box is stored with its corners
    // sorted. So after the box 10, 20, 50, 40 a press at (40, 5) and a release at (60, 45),
    // outside the 60 columns, leave 40, 5, 50, 40. A press outside keeps the old x0 and y0
    // instead, and the next release inside pairs with them. A box needs at least two columns and
    // two rows.
    const Case cases[] = {
        {"a drag up and to the left", {{50, 40}, {10, 20}}, 10, 20, 50, 40, 1, outline(10, 20, 50, 40)},
        {"a drag down and to the right", {{10, 20}, {50, 40}}, 10, 20, 50, 40, 1, outline(10, 20, 50, 40)},
        {"a drag down and to the left", {{50, 20}, {10, 40}}, 10, 20, 50, 40, 1, outline(10, 20, 50, 40)},
        {"a 2 by 2 block", {{5, 5}, {6, 6}}, 5, 5, 6, 6, 1, {{5, 5}, {6, 5}, {5, 6}, {6, 6}}},
        {"the whole image", {{59, 0}, {0, 49}}, 0, 0, 59, 49, 1, outline(0, 0, 59, 49)},
        {"a click draws nothing", {{30, 30}, {30, 30}}, 30, 30, 30, 30, 0, {}},
        {"a drag along a row draws nothing", {{5, 7}, {45, 7}}, 5, 7, 45, 7, 0, {}},
        {"a drag along a column draws nothing", {{60 - 1, 3}, {59, 30}}, 59, 3, 59, 30, 0, {}},
        {"a click keeps the old box", {{50, 40}, {10, 20}, {30, 30}, {30, 30}}, 30, 30, 30, 30, 1,
         outline(10, 20, 50, 40)},
        {"a one-column release keeps the old box", {{50, 40}, {10, 20}, {55, 30}, {55, 35}}, 55, 30, 55, 35, 1,
         outline(10, 20, 50, 40)},
        {"a release outside keeps the old release point", {{50, 40}, {10, 20}, {40, 5}, {60, 45}}, 40, 5, 50, 40, 1,
         outline(10, 20, 50, 40)},
        {"a release outside with no box", {{40, 5}, {-1, 45}}, 40, 5, 0, 0, 0, {}},
        {"a press outside changes nothing", {{50, 40}, {10, 20}, {60, 10}, {20, 30}}, 10, 20, 20, 30, 1,
         outline(10, 20, 20, 30)},
        {"a second box replaces the first", {{50, 40}, {10, 20}, {2, 3}, {30, 35}}, 2, 3, 30, 35, 1,
         outline(2, 3, 30, 35)},
    };
    std::vector<uint8_t> img = random_rgba(w, h, 7);
    for (const Case &c : cases) {
        CountingModel m;
        ASSERT_TRUE(m.set_image(img.data(), w, h));
        int inside_releases = 0;
        // Clicks are taken in pairs, and release() returns whether its point was inside, so the
        // sum counts the releases that must redraw, including those that draw no box.
        for (size_t i = 0; i + 1 < c.clicks.size(); i += 2) {
            m.press(c.clicks[i].first, c.clicks[i].second);
            inside_releases += m.release(c.clicks[i + 1].first, c.clicks[i + 1].second);
        }
        EXPECT_EQ(box_drawn(m), c.has_box) << c.what;
        EXPECT_EQ(m.selection().x0, c.x0) << c.what;
        EXPECT_EQ(m.selection().y0, c.y0) << c.what;
        EXPECT_EQ(m.selection().x1, c.x1) << c.what;
        EXPECT_EQ(m.selection().y1, c.y1) << c.what;
        // The outline is written into the current pixels themselves, as zero bytes, and an old
        // outline must be gone once a new box replaces it.
        EXPECT_EQ(pixels_of(m), with_black(img, w, c.black)) << c.what;
        // With a box drawn, clean_pixels() must still give the image without the outline, which is
        // what lets the box be removed again.
        if (box_drawn(m)) {
            EXPECT_EQ(std::vector<uint8_t>(m.clean_pixels(), m.clean_pixels() + img.size()), img) << c.what;
        }
        EXPECT_EQ(m.damaged, inside_releases) << c.what;  // every release inside redraws
        // Drawing a box is not a step for Undo: the previous image never receives the outline.
        EXPECT_EQ(prev_pixels_of(m), img) << c.what;
    }
}

TEST(Selection, TheInsideTest) {
    ImageModel m;
    std::vector<uint8_t> img = random_rgba(4, 3, 1);
    EXPECT_FALSE(m.inside(0, 0));  // no image
    ASSERT_TRUE(m.set_image(img.data(), 4, 3));
    struct Case { int x, y; bool in; };
    // The last pixel of a 4 by 3 image is (3, 2). The smallest int is written as a subtraction
    // because 2147483648 does not fit an int. The extremes check that far-off coordinates are
    // refused and do not wrap into the image.
    const Case cases[] = {{0, 0, true}, {3, 2, true}, {4, 0, false}, {0, 3, false}, {-1, 1, false}, {1, -1, false},
                          {-2147483647 - 1, 0, false}, {2147483647, 2, false}};
    for (const Case &c : cases) {
        EXPECT_EQ(m.inside(c.x, c.y), c.in) << c.x << "," << c.y;
        // press() and release() must give the same answer as inside(), so a caller can tell from
        // the result whether the point was taken.
        EXPECT_EQ(m.press(c.x, c.y), c.in) << c.x << "," << c.y;
        EXPECT_EQ(m.release(c.x, c.y), c.in) << c.x << "," << c.y;
    }
}

TEST(Selection, AReleaseAfterTheImageShrankDuringTheDragDrawsNothing) {
    std::vector<uint8_t> big = random_rgba(60, 50, 1), small = random_rgba(20, 20, 2);
    ImageModel m;
    ASSERT_TRUE(m.set_image(big.data(), 60, 50));
    ASSERT_TRUE(m.press(50, 40));
    ASSERT_TRUE(m.set_image(small.data(), 20, 20));
    // The release point lies in the new image, hence true, but the stored press point (50, 40)
    // does not. An outline reaching that point would fall outside the 20 by 20 buffer, so the
    // press point has to be checked again at the release.
    EXPECT_TRUE(m.release(10, 10));
    EXPECT_FALSE(box_drawn(m));
    EXPECT_EQ(pixels_of(m), small);
    // a press that still lies inside the new image makes a box as usual
    ASSERT_TRUE(m.press(15, 15));
    // Setting an image between press and release does not cancel the drag: the press at (15, 15)
    // is still paired with the release below.
    ASSERT_TRUE(m.set_image(big.data(), 60, 50));
    EXPECT_TRUE(m.release(40, 30));
    EXPECT_TRUE(box_drawn(m));
    EXPECT_EQ(pixels_of(m), with_black(big, 60, outline(15, 15, 40, 30)));
}

TEST(Selection, AFailedCleanCopyChangesNothing) {
    std::vector<uint8_t> img = random_rgba(12, 10, 3);
    // Run without and with an earlier box, since in the second round that box and its clean copy
    // must outlast the failure.
    for (bool old_box : {false, true}) {
        ImageModel m;
        Report report;
        m.set_model_output(ModelOutput(report.file()));
        ASSERT_TRUE(m.set_image(img.data(), 12, 10));
        if (old_box) {
            m.press(1, 1);
            m.release(5, 5);
        }
        m.press(3, 2);
        // Taken after the press, so the press point is already part of the state to be kept.
        ModelState before = state_of(m);
        // The next allocation fails, which is the clean copy a new box needs. The failure is
        // switched off again before the state is read.
        alloc_fail_at(1);
        m.release(9, 8);
        alloc_fail_at(0);
        ModelState after = state_of(m);
        // the release point is stored; nothing else changes
        EXPECT_EQ(after.sel_x1, 9);
        EXPECT_EQ(after.sel_y1, 8);
        // The one permitted difference is put back, so that a single comparison covers the rest of
        // the state.
        after.sel_x1 = before.sel_x1;
        after.sel_y1 = before.sel_y1;
        EXPECT_TRUE(after == before);
        EXPECT_EQ(report.lines(), 1u) << report.text();
    }
}

TEST(Selection, EveryOtherCommandDropsTheBox) {
    std::vector<uint8_t> img = random_rgba(16, 12, 4);
    struct Case { const char *what; bool (*run)(ImageModel &); };
    // The save and the load go to a folder that does not exist and are expected to fail, so their
    // results are ignored: the box must go even then. Only the flip passes on a result of its own.
    const Case cases[] = {
        {"undo", [](ImageModel &m) { m.undo(); return true; }},
        {"flip", [](ImageModel &m) { return m.flip_rows(); }},
        {"save", [](ImageModel &m) { m.save_file("/nonexistent-folder/x.tga"); return true; }},
        {"load", [](ImageModel &m) { m.load_file("/nonexistent-folder/x.tga"); return true; }},
        {"drop", [](ImageModel &m) { m.drop_selection_box(); return true; }},
    };
    for (const Case &c : cases) {
        ImageModel m;
        Report report;
        m.set_model_output(ModelOutput(report.file()));
        ASSERT_TRUE(m.set_image(img.data(), 16, 12));
        m.press(2, 2);
        m.release(10, 9);
        ASSERT_TRUE(box_drawn(m));
        ASSERT_TRUE(c.run(m)) << c.what;
        EXPECT_FALSE(box_drawn(m)) << c.what;
        // A second flip puts the rows back in order, so the comparison below serves all the cases.
        // Undo needs no such step, as the previous image equals the current one right after
        // set_image().
        if (std::string(c.what) == "flip") m.flip_rows();
        EXPECT_EQ(pixels_of(m), img) << c.what;
    }
}

TEST(ModelCore, UndoTwiceRestores) {
    std::vector<uint8_t> img = random_rgba(7, 5, 1);
    CountingModel m;
    ASSERT_TRUE(m.set_image(img.data(), 7, 5));
    // Sizes are divided and rounded down: 7 by 5 becomes 3 by 2. The size changes along with the
    // pixels, so Undo has to restore both.
    ASSERT_TRUE(m.scale_down(2));
    std::vector<uint8_t> scaled = pixels_of(m);
    ASSERT_EQ(m.width(), 3u);
    ASSERT_EQ(m.height(), 2u);
    int resized = m.resized;
    // Undo swaps the current and the previous image, which is why a second one brings the scaled
    // image back.
    m.undo();
    EXPECT_EQ(pixels_of(m), img);
    EXPECT_EQ(m.width(), 7u);
    EXPECT_EQ(m.height(), 5u);
    EXPECT_EQ(m.prev_width(), 3u);
    EXPECT_EQ(m.prev_height(), 2u);
    // The view must hear of the new size on Undo too, not only when an operation changes it.
    EXPECT_GT(m.resized, resized);
    m.undo();
    EXPECT_EQ(pixels_of(m), scaled);
    EXPECT_EQ(m.width(), 3u);
    EXPECT_EQ(m.height(), 2u);
    EXPECT_EQ(prev_pixels_of(m), img);
}

TEST(ModelCore, UndoRightAfterSettingAnImageChangesNothing) {
    std::vector<uint8_t> img = random_rgba(7, 5, 2);
    ImageModel m;
    const size_t before = alloc_live_bytes();
    ASSERT_TRUE(m.set_image(img.data(), 7, 5));
    // one buffer for both until the first change
    EXPECT_LT(alloc_live_bytes() - before, 2 * img.size());
    EXPECT_EQ(m.previous_pixels(), m.pixels());
    // Both images share one buffer here, and swapping them must neither free nor change it.
    m.undo();
    EXPECT_EQ(pixels_of(m), img);
    EXPECT_EQ(prev_pixels_of(m), img);
}

TEST(ModelCore, UndoOnAnEmptyModel) {
    ImageModel m;
    m.undo();
    EXPECT_EQ(m.width(), 0u);
    EXPECT_EQ(m.pixels(), nullptr);
}

TEST(ModelCore, SetImageFromItsOwnBuffer) {
    std::vector<uint8_t> a = random_rgba(6, 4, 1), b = random_rgba(6, 4, 2);
    ImageModel m;
    ASSERT_TRUE(m.set_image(a.data(), 6, 4));
    ASSERT_TRUE(m.paint_edges(0));
    b = pixels_of(m);
    // The source is the model's own buffer, so the pixels must be copied before that buffer is
    // released. Afterwards the previous image is the same copy, and the painted-over original is
    // gone.
    ASSERT_TRUE(m.set_image(m.pixels(), 6, 4));
    EXPECT_EQ(pixels_of(m), b);
    EXPECT_EQ(prev_pixels_of(m), b);
}

TEST(ModelCore, FailedSetImageChangesNothing) {
    std::vector<uint8_t> a = random_rgba(6, 4, 1), b = random_rgba(5, 5, 2);
    {
        const long n = 1;  // the one buffer, shared with the previous image
        ImageModel m;
        Report report;
        m.set_model_output(ModelOutput(report.file()));
        ASSERT_TRUE(m.set_image(a.data(), 6, 4));
        m.press(1, 1);
        m.release(4, 3);
        // A box is on the image at this point, so the comparison also shows that a failed call
        // does not drop it.
        ModelState before = state_of(m);
        alloc_fail_at(n);
        EXPECT_FALSE(m.set_image(b.data(), 5, 5));
        alloc_fail_at(0);
        EXPECT_TRUE(state_of(m) == before);
        EXPECT_EQ(report.lines(), 1u);
    }
}

// The image is handed over without a copy, the box dropped first; what
// stays is an empty model holding no buffer.
TEST(ModelCore, TakePixelsHandsOverTheCleanImage) {
    std::vector<uint8_t> img = random_rgba(6, 5, 3);
    const size_t before = alloc_live_bytes();
    ImageModel m;
    load(m, img, 6, 5);
    ASSERT_TRUE(m.scale_up(1));  // the Undo image gets a buffer of its own
    draw_box(m, 1, 1, 4, 3);
    // While the box is drawn the clean image has a buffer of its own. Comparing this address with
    // the one handed over proves that no copy was made.
    const unsigned char *clean = m.clean_pixels();
    uint32_t w = 0, h = 0;
    Pixels taken = m.take_pixels(&w, &h);
    EXPECT_EQ(taken.get(), clean);
    EXPECT_EQ(w, 6u);
    EXPECT_EQ(h, 5u);
    EXPECT_EQ(std::vector<uint8_t>(taken.get(), taken.get() + img.size()), img);
    EXPECT_EQ(m.width(), 0u);
    EXPECT_EQ(m.height(), 0u);
    EXPECT_EQ(m.pixels(), nullptr);
    EXPECT_EQ(m.previous_pixels(), nullptr);
    EXPECT_FALSE(m.has_selection());
    EXPECT_FALSE(m.unsaved_changes());
    // The caller owns the buffer now, so it has to be freed before the live bytes can return to
    // their starting count.
    taken.reset();
    EXPECT_EQ(alloc_live_bytes(), before);
}

TEST(ModelCore, FlipRows) {
    struct Case { uint32_t w, h; };
    // Odd heights have a middle row that stays in place, and images with no columns or no rows
    // must be accepted and flipped without error.
    const Case cases[] = {{5, 1}, {5, 2}, {1, 7}, {13, 8}, {0, 3}, {3, 0}, {0, 0}};
    for (const Case &c : cases) {
        std::vector<uint8_t> img = random_rgba(c.w, c.h, c.w * 31 + c.h), expected(img.size());
        size_t row = size_t(c.w) * 4;
        // Row y comes from row h - 1 - y: with 8 rows, row 0 is filled from row 7.
        for (uint32_t y = 0; y < c.h; ++y)
            std::copy(img.begin() + (c.h - 1 - y) * row, img.begin() + (c.h - y) * row, expected.begin() + y * row);
        ImageModel m;
        ASSERT_TRUE(m.set_image(img.data(), c.w, c.h));
        ASSERT_TRUE(m.flip_rows());
        EXPECT_EQ(pixels_of(m), expected) << c.w << "x" << c.h;
        EXPECT_EQ(prev_pixels_of(m), img);  // flipping is no command of its own
        if (c.h == 1) {
            EXPECT_EQ(pixels_of(m), img);
        }
    }
}

TEST(ModelCore, CopyPixels) {
    // The image needs 60 bytes and dest has 64; the last four are a guard filled with 0xAB.
    std::vector<uint8_t> img = random_rgba(5, 3, 9), dest(5 * 3 * 4 + 4, 0xAB);
    ImageModel m;
    ASSERT_TRUE(m.set_image(img.data(), 5, 3));
    m.copy_pixels(dest.data());
    EXPECT_TRUE(std::equal(img.begin(), img.end(), dest.begin()));
    EXPECT_EQ(dest.back(), 0xAB);  // nothing written past the image
}

TEST(Loading, AFailedLoadKeepsEverything) {
    std::vector<uint8_t> img = random_rgba(8, 6, 5);
    CountingModel m;
    Report report;
    m.set_model_output(ModelOutput(report.file()));
    ASSERT_TRUE(m.set_image(img.data(), 8, 6));
    ASSERT_TRUE(m.paint_edges(10));  // the Undo image differs from the current one
    std::vector<uint8_t> edges = pixels_of(m);
    int resized = m.resized;
    EXPECT_FALSE(m.load_file("/nonexistent-folder/missing.tga"));
    EXPECT_EQ(report.text(), "Error trying to set image!\ncannot open file\n");
    EXPECT_EQ(m.width(), 8u);
    EXPECT_EQ(m.height(), 6u);
    EXPECT_EQ(pixels_of(m), edges);
    EXPECT_EQ(prev_pixels_of(m), img);
    EXPECT_EQ(m.resized, resized);
    // The count runs from the model's creation, so this one redraw is the failed load's, and
    // set_image() and paint_edges() asked for none.
    EXPECT_EQ(m.damaged, 1);  // redrawn all the same
    // a second failure starts a line of its own
    TempFile not_tga({1, 2, 3});
    EXPECT_FALSE(m.load_file(not_tga.path()));
    std::string text = report.text();
    // rfind() from position 0 tests only how the text begins, so the codec's reason for refusing
    // the three bytes is left open.
    EXPECT_EQ(text.rfind("Error trying to set image!\ncannot open file\nError trying to set image!\n", 0), 0u) << text;
    // Neither failed load counted as a step: Undo still goes back to the image before
    // paint_edges().
    m.undo();
    EXPECT_EQ(pixels_of(m), img);
}

TEST(Loading, FailureMessagesArePlainText) {
    // a message is printed as it stands; a file name with % is no format
    ImageModel m;
    Report report;
    m.set_model_output(ModelOutput(report.file()));
    // Used as a printf format, this name would fetch arguments that were not passed, and %n would
    // write through one of them.
    EXPECT_FALSE(m.load_file("/nonexistent-folder/%s%n%d.tga"));
    EXPECT_EQ(report.text(), "Error trying to set image!\ncannot open file\n");
    EXPECT_EQ(m.width(), 0u);
    EXPECT_EQ(m.pixels(), nullptr);
}

TEST(Loading, ALoadReplacesTheImageAndTheUndoImage) {
    std::vector<uint8_t> first = opaque_rgba(30, 20, 1), second = opaque_rgba(17, 9, 2);
    TempFile file(tga32_file(second, 17, 9));
    CountingModel m;
    ASSERT_TRUE(m.set_image(first.data(), 30, 20));
    m.press(25, 15);
    m.release(3, 4);
    ASSERT_TRUE(box_drawn(m));
    int resized = m.resized, damaged = m.damaged;
    ASSERT_TRUE(m.load_file(file.path()));
    EXPECT_FALSE(box_drawn(m));
    EXPECT_EQ(m.width(), 17u);
    EXPECT_EQ(m.height(), 9u);
    EXPECT_EQ(pixels_of(m), second);
    // A load fills the previous image as well, so Undo cannot bring back the image that was open
    // before.
    EXPECT_EQ(prev_pixels_of(m), second);
    EXPECT_EQ(m.resized, resized + 1);
    EXPECT_EQ(m.damaged, damaged + 1);
    m.undo();  // the previous image is the loaded one: the size stays too
    EXPECT_EQ(m.width(), 17u);
    EXPECT_EQ(m.height(), 9u);
    EXPECT_EQ(pixels_of(m), second);
}

TEST(Loading, AFailedCopyOfTheLoadedImageKeepsEverything) {
    std::vector<uint8_t> first = opaque_rgba(10, 10, 1), second = opaque_rgba(4, 4, 2);
    TempFile file(tga32_file(second, 4, 4));
    ImageModel m;
    ASSERT_TRUE(m.set_image(first.data(), 10, 10));
    // A trial load counts the allocations that a successful load makes; the loop then fails them
    // one at a time, from the first to the last.
    long before = alloc_count();
    ASSERT_TRUE(m.load_file(file.path()));
    long needed = alloc_count() - before;
    for (long n = 1; n <= needed; ++n) {
        // A new model for each round keeps one failure from affecting the next.
        ImageModel k;
        Report report;
        k.set_model_output(ModelOutput(report.file()));
        ASSERT_TRUE(k.set_image(first.data(), 10, 10));
        ModelState snapshot = state_of(k);
        alloc_fail_at(n);
        EXPECT_FALSE(k.load_file(file.path()));
        alloc_fail_at(0);
        EXPECT_TRUE(state_of(k) == snapshot) << n;
        EXPECT_EQ(report.text(), "Error trying to set image!\nout of memory\n") << n;
    }
}

TEST(Saving, ASaveDropsTheBoxAndKeepsTheImage) {
    std::vector<uint8_t> img = opaque_rgba(21, 13, 3);
    TempFile file;
    ImageModel m;
    Report report;
    m.set_model_output(ModelOutput(report.file()));
    ASSERT_TRUE(m.set_image(img.data(), 21, 13));
    ASSERT_TRUE(m.paint_edges(300));
    // Copied before the box is drawn, so it is the image that both the model and the file must
    // hold after the save.
    std::vector<uint8_t> current = pixels_of(m);
    m.press(2, 2);
    m.release(15, 10);
    bool saved = m.save_file(file.path());
    // Checked before the result of the save, because the box is dropped whether or not the file
    // could be written.
    EXPECT_FALSE(box_drawn(m));
    EXPECT_EQ(pixels_of(m), current);
    EXPECT_EQ(prev_pixels_of(m), img);
    ASSERT_TRUE(saved);
    EXPECT_EQ(report.text(), "");
    int w = 0, h = 0;
    // The file is read back in the model's own layout, four bytes a pixel with the top row first,
    // so the bytes can be compared directly.
    Pixels back(tga_read_image_ex(file.path(), &w, &h, TGA_RGBA32, TGA_TOP_FIRST));
    ASSERT_TRUE(back);
    // The comparison below reads 21 * 13 * 4 = 1092 bytes from back, so a wrong size has to end
    // the test first.
    ASSERT_EQ(w, 21);
    ASSERT_EQ(h, 13);
    EXPECT_TRUE(std::equal(current.begin(), current.end(), back.get()));  // no trace of the box
}

TEST(Saving, AFailedSaveSaysWhy) {
    std::vector<uint8_t> img = opaque_rgba(4, 4, 3);
    ImageModel m;
    Report report;
    m.set_model_output(ModelOutput(report.file()));
    ASSERT_TRUE(m.set_image(img.data(), 4, 4));
    ModelState before = state_of(m);
    EXPECT_FALSE(m.save_file("/nonexistent-folder/out.tga"));
    EXPECT_TRUE(state_of(m) == before);
    std::string text = report.text();
    EXPECT_EQ(text.rfind("Couldn't write TGA image!\n", 0), 0u) << text;
    // Some reason must follow the first line; its wording is the codec's and is not fixed here.
    EXPECT_GT(text.size(), std::string("Couldn't write TGA image!\n").size());
    EXPECT_EQ(report.lines(), 2u);
    EXPECT_EQ(text.back(), '\n');  // the codec's message ends its line
}
