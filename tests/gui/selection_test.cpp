// The selection box, made with mouse events delivered by the toolkit to the
// main window, as a user's presses and releases arrive.
#include "gui/gui_support.h"

namespace {

using gui::Editor;
using gui::send_mouse;
using gui::settle;

// The view sits at (5, 60) in the main window.
int press_at(int x, int y) { return send_mouse(*main_window, FL_PUSH, 5 + x, 60 + y); }
int release_at(int x, int y) { return send_mouse(*main_window, FL_RELEASE, 5 + x, 60 + y); }

// img with the one-pixel outline of columns x0..x1, rows y0..y1 set to 0.
std::vector<uint8_t> outlined(std::vector<uint8_t> img, int w, int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (x == x0 || x == x1 || y == y0 || y == y1)
                for (int c = 0; c < 4; ++c) img[(size_t(y) * w + x) * 4 + c] = 0;
    return img;
}

struct DragCase {
    const char *name;
    int px, py, rx, ry;          // press and release, view coordinates
    bool box;                    // a box is drawn
    int x0, y0, x1, y1;          // the corner fields afterwards
};

const DragCase kDrags[] = {
    {"UpLeftDrag", 50, 40, 10, 20, true, 10, 20, 50, 40},
    {"TwoByTwo", 5, 5, 6, 6, true, 5, 5, 6, 6},
    {"DownRightToTheCorner", 0, 0, 59, 44, true, 0, 0, 59, 44},
    {"Click", 30, 30, 30, 30, false, 30, 30, 30, 30},
    {"AlongARow", 10, 12, 40, 12, false, 10, 12, 40, 12},
    {"AlongAColumn", 60 - 1, 3, 59, 30, false, 59, 3, 59, 30},
};

class Drag : public Editor, public ::testing::WithParamInterface<DragCase> {};

TEST_P(Drag, DrawsTheBoxAtTheRelease) {
    const DragCase &c = GetParam();
    const int w = 60, h = 45;
    std::vector<uint8_t> img = gui::opaque_rgba(w, h, 31);
    show(w, h, img);
    EXPECT_EQ(press_at(c.px, c.py), 1);
    EXPECT_FALSE(box_drawn(*view)) << "nothing follows the mouse before the release";
    EXPECT_EQ(release_at(c.rx, c.ry), 1);
    EXPECT_NE(view->damage(), 0) << "the view is redrawn after every release inside";
    EXPECT_EQ(view->selection().x0, c.x0);
    EXPECT_EQ(view->selection().y0, c.y0);
    EXPECT_EQ(view->selection().x1, c.x1);
    EXPECT_EQ(view->selection().y1, c.y1);
    EXPECT_EQ(box_drawn(*view), c.box);
    if (c.box) {
        EXPECT_EQ(pixels_of(*view), outlined(img, w, c.x0, c.y0, c.x1, c.y1));
        EXPECT_EQ(std::vector<uint8_t>(view->clean_pixels(), view->clean_pixels() + img.size()), img);
    } else {
        EXPECT_EQ(pixels_of(*view), img);
    }
    settle();
}

INSTANTIATE_TEST_SUITE_P(Gui, Drag, ::testing::ValuesIn(kDrags),
                         [](const ::testing::TestParamInfo<DragCase> &i) { return std::string(i.param.name); });

TEST_F(Editor, ASecondBoxReplacesTheFirstAndAClickKeepsIt) {
    const int w = 60, h = 45;
    std::vector<uint8_t> img = gui::opaque_rgba(w, h, 32);
    show(w, h, img);
    press_at(50, 40);
    release_at(10, 20);
    press_at(2, 3);
    release_at(20, 30);
    EXPECT_TRUE(box_drawn(*view));
    EXPECT_EQ(pixels_of(*view), outlined(img, w, 2, 3, 20, 30));
    // a click stores its point in all four fields and leaves the box shown
    press_at(30, 30);
    release_at(30, 30);
    EXPECT_TRUE(box_drawn(*view));
    EXPECT_EQ(pixels_of(*view), outlined(img, w, 2, 3, 20, 30));
    EXPECT_EQ(view->selection().x0, 30);
    EXPECT_EQ(view->selection().x1, 30);
    EXPECT_EQ(view->selection().y0, 30);
    EXPECT_EQ(view->selection().y1, 30);
}

// Outside the image (the view has the image's size, so this is the main
// window's free area) nothing is used.
TEST_F(Editor, PressesAndReleasesOutsideTheImageChangeNothing) {
    const int w = 60, h = 45;
    std::vector<uint8_t> img = gui::opaque_rgba(w, h, 33);
    show(w, h, img);
    press_at(10, 10);
    release_at(20, 20);
    std::vector<uint8_t> boxed = pixels_of(*view);
    // a drag ending outside keeps the old release point; the press is new
    EXPECT_EQ(press_at(40, 30), 1);
    release_at(w + 30, 30);
    EXPECT_EQ(view->selection().x0, 40);
    EXPECT_EQ(view->selection().y0, 30);
    EXPECT_EQ(view->selection().x1, 20);
    EXPECT_EQ(view->selection().y1, 20);
    EXPECT_EQ(pixels_of(*view), boxed);
    // a press outside is not the view's; a release inside still is, and
    // draws a box from the last press inside the image
    press_at(w + 30, 10);
    release_at(5, 5);
    EXPECT_EQ(view->selection().x0, 5);
    EXPECT_EQ(view->selection().y0, 5);
    EXPECT_EQ(view->selection().x1, 40);
    EXPECT_EQ(view->selection().y1, 30);
    EXPECT_EQ(pixels_of(*view), outlined(img, w, 5, 5, 40, 30));
    settle();
}

// The whole road: a drag, "Reduce Red", "Done", and Undo without the box.
TEST_F(Editor, DragThenReduceRedThenUndo) {
    const int w = 60, h = 45;
    std::vector<uint8_t> img = gui::opaque_rgba(w, h, 34);
    show(w, h, img);
    press_at(40, 30);
    release_at(3, 4);
    ImageModel expected;
    copy_into(expected);
    ASSERT_TRUE(expected.reduce_red(0.5f));
    gui::Driver driver(gui::titled("Set Threshold"), [](Fl_Window &d) { gui::send_key(d, FL_Enter, 0, "\r"); });
    toolbar->reduce_red.do_callback();
    ASSERT_TRUE(driver.fired());
    EXPECT_FALSE(box_drawn(*view));
    EXPECT_EQ(pixels_of(*view), pixels_of(expected));
    toolbar->undo.do_callback();
    EXPECT_EQ(pixels_of(*view), img);
    settle();
}

}  // namespace
