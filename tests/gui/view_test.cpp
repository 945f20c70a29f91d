// Looking at big images: the main window capped to the work area, scrolling,
// zoom and its mapping back to image pixels, the outline of a drag, the
// drawing of the visible part, and files dropped on the main window.
#include "gui/gui_support.h"

#include <FL/fl_draw.H>

namespace {

using gui::Editor;
using gui::send_key;
using gui::send_mouse;
using gui::settle;

// A cheap opaque image whose pixels tell where they are.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
    std::vector<uint8_t> img(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t *p = &img[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t((x >> 8) * 16 + (y >> 8)), p[3] = 255;
        }
    return img;
}

void work_area(int &x, int &y, int &w, int &h) { Fl::screen_work_area(x, y, w, h, 100, 100); }

TEST(ViewGeometry, ZoomStepsAndTheirMapping) {
    struct Case { int step, mul, div; int64_t n, shown, d, pixel, start; };
    const Case cases[] = {
        // step, zoom, n image pixels shown as, screen pixel d lies on pixel, pixel d's first screen pixel
        {0, 1, 1, 10, 10, 7, 7, 7},   {1, 2, 1, 10, 20, 7, 3, 6},   {7, 8, 1, 3, 24, 23, 2, 16},
        {-1, 1, 2, 11, 6, 5, 10, 5},  {-7, 1, 8, 17, 3, 2, 16, 2},  {-2, 1, 3, 9, 3, 1, 3, 1},
        {9, 8, 1, 1, 8, 0, 0, 0},     {-9, 1, 8, 8, 1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        Zoom z = zoom_of_step(c.step);
        EXPECT_EQ(z.mul, c.mul) << c.step;
        EXPECT_EQ(z.div, c.div) << c.step;
        EXPECT_EQ(zoomed(c.n, z), c.shown) << c.step;
        EXPECT_EQ(unzoomed(c.d, z), c.pixel) << c.step;
        EXPECT_EQ(zoomed_start(c.pixel, z), c.start) << c.step;
    }
    // every screen pixel of a pixel's block maps back to it, at every step
    for (int s = kMinZoomStep; s <= kMaxZoomStep; ++s) {
        Zoom z = zoom_of_step(s);
        for (int64_t i = 0; i < 40; ++i)
            for (int64_t d = zoomed_start(i, z); d < zoomed_start(i + 1, z); ++d) EXPECT_EQ(unzoomed(d, z), i) << s;
    }
}

TEST(ViewGeometry, FitStepAndViewSize) {
    struct Fit { int64_t w, h, max_w, max_h; int step; };
    const Fit fits[] = {{4000, 3000, 1910, 1130, -2}, {100, 50, 1910, 1130, 7}, {1910, 1130, 1910, 1130, 0},
                        {1911, 10, 1910, 1130, -1}, {65535, 1, 1910, 1130, -7}};
    for (const Fit &f : fits) EXPECT_EQ(fit_zoom_step(f.w, f.h, f.max_w, f.max_h), f.step) << f.w << "x" << f.h;

    struct Size { int64_t cw, ch; int max_w, max_h, w, h; bool scrolls; };
    const Size sizes[] = {
        {300, 200, 1910, 1130, 300, 200, false},   {1910, 1130, 1910, 1130, 1910, 1130, false},
        {4000, 3000, 1910, 1130, 1910, 1130, true}, {65535, 1, 1910, 1130, 1910, 17, true},
        {1, 65535, 1910, 1130, 17, 1130, true},     {1900, 2000, 1910, 1130, 1910, 1130, true},
        {1800, 2000, 1910, 1130, 1816, 1130, true},
    };
    for (const Size &s : sizes) {
        ViewSize v = view_size_for(s.cw, s.ch, s.max_w, s.max_h, 16);
        EXPECT_EQ(v.w, s.w) << s.cw << "x" << s.ch;
        EXPECT_EQ(v.h, s.h) << s.cw << "x" << s.ch;
        EXPECT_EQ(v.scrolls, s.scrolls) << s.cw << "x" << s.ch;
        Bars b = bars_for(s.cw, s.ch, v.w, v.h, 16);
        EXPECT_EQ(b.horizontal, s.cw > v.w - (b.vertical ? 16 : 0)) << s.cw << "x" << s.ch;
        EXPECT_EQ(b.vertical, s.ch > v.h - (b.horizontal ? 16 : 0)) << s.cw << "x" << s.ch;
    }
}

// An image bigger than the screen: the window takes the work area, resizable,
// and the view scrolls inside it with both bars.
TEST_F(Editor, ABigImageGetsAWindowThatFitsTheScreen) {
    int ax, ay, aw, ah;
    work_area(ax, ay, aw, ah);
    show(4000, 3000, pattern(4000, 3000));
    EXPECT_EQ(main_window->x(), ax);
    EXPECT_EQ(main_window->y(), ay);
    EXPECT_EQ(main_window->w(), aw);
    EXPECT_EQ(main_window->h(), ah);
    EXPECT_TRUE(view->scrolls());
    EXPECT_EQ(view->x(), 5);
    EXPECT_EQ(view->y(), 60);
    EXPECT_EQ(view->w(), aw - 10);
    EXPECT_EQ(view->h(), ah - 70);
    ASSERT_NE(view->horizontal_bar(), nullptr);
    ASSERT_NE(view->vertical_bar(), nullptr);
    EXPECT_TRUE(view->horizontal_bar()->visible());
    EXPECT_TRUE(view->vertical_bar()->visible());
    int bar = Fl::scrollbar_size();
    EXPECT_EQ(view->area_w(), aw - 10 - bar);
    EXPECT_EQ(view->area_h(), ah - 70 - bar);
    // the user may resize it; the view takes the room, the toolbar stays
    main_window->resize(main_window->x(), main_window->y(), 1000, 700);
    EXPECT_EQ(view->w(), 990);
    EXPECT_EQ(view->h(), 630);
    EXPECT_EQ(toolbar->undo.x(), kToolPlaces[7].x);
    EXPECT_EQ(toolbar->undo.w(), kToolPlaces[7].w);
    // scrolled to the far corner, the last pixel is under the last point
    view->scroll_to(1 << 30, 1 << 30);
    EXPECT_EQ(view->scroll_x(), 4000 - view->area_w());
    EXPECT_EQ(view->scroll_y(), 3000 - view->area_h());
    int ix = -1, iy = -1;
    EXPECT_TRUE(view->to_image(view->area_w() - 1, view->area_h() - 1, ix, iy));
    EXPECT_EQ(ix, 3999);
    EXPECT_EQ(iy, 2999);
    EXPECT_FALSE(view->to_image(view->area_w(), 5, ix, iy)) << "the scrollbar is no image";
    // back to a small image: exactly the fitted size, no bar, where it was
    int x = main_window->x(), y = main_window->y();
    show(400, 300, pattern(400, 300));
    EXPECT_FALSE(view->scrolls());
    EXPECT_EQ(main_window->x(), x);
    EXPECT_EQ(main_window->y(), y);
    EXPECT_EQ(main_window->w(), 410);
    EXPECT_EQ(main_window->h(), 390);
    EXPECT_EQ(view->w(), 400);
    EXPECT_EQ(view->h(), 300);
    EXPECT_FALSE(view->horizontal_bar()->visible());
    EXPECT_FALSE(view->vertical_bar()->visible());
    settle();
}

// The widest image a TGA file can hold (65535, past 16-bit sums): the toolbar
// keeps its room.
TEST_F(Editor, AVeryWideImageScrollsSideways) {
    int ax, ay, aw, ah;
    work_area(ax, ay, aw, ah);
    show(65535, 1, pattern(65535, 1));
    EXPECT_EQ(main_window->w(), aw);
    EXPECT_EQ(main_window->h(), 390);
    EXPECT_EQ(view->w(), aw - 10);
    EXPECT_EQ(view->h(), 1 + Fl::scrollbar_size());
    EXPECT_TRUE(view->horizontal_bar()->visible());
    EXPECT_TRUE(view->vertical_bar() == nullptr || !view->vertical_bar()->visible());
    settle();
}

// A box dragged at any zoom and scroll selects the image pixels under the
// pointer, the same as at zoom 1.
TEST_F(Editor, BoxesAtEveryZoomSelectThePixelsUnderThePointer) {
    const uint32_t w = 3000, h = 2500;
    std::vector<uint8_t> img = pattern(w, h);
    show(w, h, img);
    struct Case { int step; int64_t scroll_x, scroll_y; int x0, y0, x1, y1; };
    const Case cases[] = {
        {0, 0, 0, 10, 20, 300, 200},          {0, 1000, 900, 1500, 1000, 1100, 1800},
        {-1, 0, 500, 100, 800, 2990, 2480},      {-1, 300, 100, 1000, 600, 2000, 1500},
        {1, 2000, 1500, 1010, 760, 1300, 900}, {3, 4000, 4000, 1005, 1003, 1100, 1080},
        {-7, 0, 0, 0, 0, 2992, 2496},
    };
    for (const Case &c : cases) {
        view->drop_selection_box();
        view->set_zoom_step(c.step, 0, 0);
        view->scroll_to(c.scroll_x, c.scroll_y);
        Zoom z = view->zoom();
        auto at = [&](int ix, int iy, int &vx, int &vy) {
            vx = int(zoomed_start(ix, z) - view->scroll_x());
            vy = int(zoomed_start(iy, z) - view->scroll_y());
            ASSERT_TRUE(vx >= 0 && vy >= 0 && vx < view->area_w() && vy < view->area_h())
                << "step " << c.step << ": pixel " << ix << "," << iy << " is not shown";
        };
        int px, py, rx, ry;
        at(c.x0, c.y0, px, py);
        at(c.x1, c.y1, rx, ry);
        EXPECT_EQ(send_mouse(*main_window, FL_PUSH, 5 + px, 60 + py), 1);
        send_mouse(*main_window, FL_DRAG, 5 + rx, 60 + ry);
        EXPECT_TRUE(view->dragging());
        EXPECT_EQ(view->drag_x(), c.x1) << c.step;
        EXPECT_EQ(view->drag_y(), c.y1) << c.step;
        EXPECT_FALSE(box_drawn(*view)) << "only the outline shows during the drag";
        EXPECT_EQ(send_mouse(*main_window, FL_RELEASE, 5 + rx, 60 + ry), 1);
        EXPECT_FALSE(view->dragging());
        ASSERT_TRUE(box_drawn(*view)) << c.step;
        // the box orders its corners
        EXPECT_EQ(view->selection().x0, std::min(c.x0, c.x1)) << c.step;
        EXPECT_EQ(view->selection().y0, std::min(c.y0, c.y1)) << c.step;
        EXPECT_EQ(view->selection().x1, std::max(c.x0, c.x1)) << c.step;
        EXPECT_EQ(view->selection().y1, std::max(c.y0, c.y1)) << c.step;
        ImageModel expected;
        ASSERT_TRUE(expected.set_image(img.data(), w, h));
        ASSERT_TRUE(expected.select(c.x0, c.y0, c.x1, c.y1));
        EXPECT_TRUE(pixels_of(*view) == pixels_of(expected)) << c.step;
    }
    // operations and Undo work on the image as at zoom 1
    ASSERT_TRUE(view->reduce_red(0.5f));
    EXPECT_EQ(view->width(), w);
    view->undo();
    EXPECT_TRUE(pixels_of(*view) == img);
    settle();
}

// The keys step the zoom, and the window follows the shown image.
TEST_F(Editor, ZoomKeysAndTheWindowAroundTheShownImage) {
    show(100, 80, pattern(100, 80));
    struct Step { const char *key; int step; int view_w, view_h, win_w, win_h; };
    const Step steps[] = {
        {"+", 1, 200, 160, 355, 390}, {"+", 2, 300, 240, 355, 390}, {"+", 3, 400, 320, 410, 390},
        {"1", 0, 100, 80, 355, 390},  {"-", -1, 50, 40, 355, 390},  {"-", -2, 34, 27, 355, 390},
        {"0", 7, 800, 640, 810, 710}, {"1", 0, 100, 80, 355, 390},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(send_key(*main_window, s.key[0], 0, s.key), 1) << s.key;
        EXPECT_EQ(view->zoom_step(), s.step) << s.key;
        EXPECT_EQ(view->w(), s.view_w) << s.key << " to " << s.step;
        EXPECT_EQ(view->h(), s.view_h) << s.key << " to " << s.step;
        EXPECT_EQ(main_window->w(), s.win_w) << s.key << " to " << s.step;
        EXPECT_EQ(main_window->h(), s.win_h) << s.key << " to " << s.step;
        EXPECT_EQ(main_window->x(), 100);
        EXPECT_EQ(main_window->y(), 100);
    }
    // the zoom stops at its ends; the image itself never changes
    for (int i = 0; i < 20; ++i) send_key(*main_window, '-', 0, "-");
    EXPECT_EQ(view->zoom_step(), kMinZoomStep);
    for (int i = 0; i < 20; ++i) send_key(*main_window, '+', 0, "+");
    EXPECT_EQ(view->zoom_step(), kMaxZoomStep);
    EXPECT_TRUE(pixels_of(*view) == pattern(100, 80));
    // with Ctrl the keys are not the zoom's (Ctrl+Z undoes)
    EXPECT_EQ(send_key(*main_window, '1', FL_CTRL, "1"), 0);
    EXPECT_EQ(view->zoom_step(), kMaxZoomStep);
    // a new image starts at actual pixels
    show(30, 20, pattern(30, 20));
    EXPECT_EQ(view->zoom_step(), 0);
    EXPECT_EQ(view->w(), 30);
    settle();
}

// A wheel event at (x, y) of the main window with the given modifiers.
int wheel(int dx, int dy, int state, int x = 400, int y = 400) {
    Fl::e_x = x, Fl::e_y = y;
    Fl::e_x_root = main_window->x() + x, Fl::e_y_root = main_window->y() + y;
    Fl::e_dx = dx, Fl::e_dy = dy;
    Fl::e_state = state;
    int used = Fl::handle(FL_MOUSEWHEEL, main_window);
    Fl::e_state = 0;
    Fl::e_dx = Fl::e_dy = 0;
    return used;
}

TEST_F(Editor, TheWheelScrollsAndZooms) {
    show(4000, 3000, pattern(4000, 3000));
    EXPECT_EQ(wheel(0, 2, 0), 1);
    EXPECT_EQ(view->scroll_x(), 0);
    EXPECT_GT(view->scroll_y(), 0);
    int y = view->scroll_y();
    EXPECT_EQ(wheel(0, 3, FL_SHIFT), 1);
    EXPECT_EQ(view->scroll_y(), y);
    EXPECT_GT(view->scroll_x(), 0);
    EXPECT_EQ(wheel(0, -100, 0), 1);
    EXPECT_EQ(view->scroll_y(), 0);
    // the scrollbars show where the view is
    EXPECT_EQ(view->horizontal_bar()->value(), view->scroll_x());
    EXPECT_EQ(view->vertical_bar()->value(), 0);
    // Ctrl+wheel zooms, keeping the pixel under the pointer there
    int ix0, iy0, ix1, iy1;
    ASSERT_TRUE(view->to_image(400 - 5, 400 - 60, ix0, iy0));
    EXPECT_EQ(wheel(0, -1, FL_CTRL), 1);
    EXPECT_EQ(view->zoom_step(), 1);
    ASSERT_TRUE(view->to_image(400 - 5, 400 - 60, ix1, iy1));
    EXPECT_NEAR(ix1, ix0, 1);
    EXPECT_NEAR(iy1, iy0, 1);
    EXPECT_EQ(wheel(0, 1, FL_CTRL), 1);
    EXPECT_EQ(wheel(0, 1, FL_CTRL), 1);
    EXPECT_EQ(view->zoom_step(), -1);
    EXPECT_EQ(view->shown_w(), 2000);
    settle();
}

// Held near an edge, a drag scrolls the view and its end follows.
TEST_F(Editor, ADragNearTheEdgeScrolls) {
    show(4000, 3000, pattern(4000, 3000));
    int right = view->area_w() - 2, bottom = view->area_h() - 2;
    EXPECT_EQ(send_mouse(*main_window, FL_PUSH, 5 + 100, 60 + 100), 1);
    send_mouse(*main_window, FL_DRAG, 5 + right, 60 + bottom);
    for (int i = 0; i < 100 && view->scroll_x() < 300; ++i) Fl::wait(0.02);
    EXPECT_GT(view->scroll_x(), 0);
    EXPECT_GT(view->scroll_y(), 0);
    int ix, iy;
    ASSERT_TRUE(view->to_image(right, bottom, ix, iy));
    send_mouse(*main_window, FL_RELEASE, 5 + right, 60 + bottom);
    EXPECT_EQ(view->selection().x0, 100);
    EXPECT_EQ(view->selection().y0, 100);
    EXPECT_GE(view->selection().x1, ix);  // the last tick may have scrolled on
    EXPECT_GE(view->selection().y1, iy);
    EXPECT_TRUE(box_drawn(*view));
    int x = view->scroll_x();
    for (int i = 0; i < 5; ++i) Fl::wait(0.02);
    EXPECT_EQ(view->scroll_x(), x) << "scrolling ends with the drag";
    settle();
}

// What is on the screen is the visible part, zoomed as asked.
TEST_F(Editor, DrawsTheVisiblePartAtItsZoom) {
    const uint32_t w = 3000, h = 2000;
    std::vector<uint8_t> img = pattern(w, h);
    show(w, h, img);
    struct Case { int step; int64_t sx, sy; };
    const Case cases[] = {{0, 1234, 567}, {2, 5000, 3000}, {-2, 37, 11}};
    for (const Case &c : cases) {
        view->set_zoom_step(c.step, 0, 0);
        view->scroll_to(c.sx, c.sy);
        Zoom z = view->zoom();
        const int n = 24;
        std::vector<uchar> rgb(n * n * 3);
        // zoomed in the pixel under it, zoomed out the mean of its block
        auto expected = [&](int vx, int vy, int ch) {
            int64_t ix = unzoomed(vx + view->scroll_x(), z), iy = unzoomed(vy + view->scroll_y(), z);
            if (z.div == 1) return img[(size_t(iy) * w + size_t(ix)) * 4 + ch];
            unsigned sum = 0, count = 0;
            for (int64_t y = iy; y < iy + z.div && y < int64_t(h); ++y)
                for (int64_t x = ix; x < ix + z.div && x < int64_t(w); ++x, ++count)
                    sum += img[(size_t(y) * w + size_t(x)) * 4 + ch];
            return uint8_t((2 * sum + count) / (2 * count));
        };
        bool drawn = false;
        for (int attempt = 0; attempt < 200 && !drawn; ++attempt) {
            settle();
            view->make_current();
            ASSERT_NE(fl_read_image(rgb.data(), 0, 0, n, n), nullptr);
            drawn = true;
            for (int i = 0; i < n * n * 3; ++i) drawn = drawn && rgb[i] == expected(i / 3 % n, i / 3 / n, i % 3);
        }
        EXPECT_TRUE(drawn) << "step " << c.step;
    }
}

TEST(DroppedFile, TakesTheFirstFileOfTheList) {
    struct Case { const char *list; const char *file; };
    const Case cases[] = {
        {"file:///home/u/a.tga\r\n", "/home/u/a.tga"},
        {"file:///home/u/with%20space%25.tga\r\nfile:///b.tga\r\n", "/home/u/with space%.tga"},
        {"# a comment\r\nfile://localhost/x/y.tga", "/x/y.tga"},
        {"file:/x/z.tga\n", "/x/z.tga"},
        {"/plain/path.tga", "/plain/path.tga"},
        {"http://example/a.tga\r\nfile:///c.tga", "/c.tga"},
        {"file:///bad%2", "/bad%2"},
        {"", ""},
        {"not a path", ""},
        {"file:///x/a.tga%00.png\r\n", ""},
        {"/x/b.tga%00", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(dropped_file(c.list), c.file) << c.list;
}

// A drop as the toolkit delivers it: enter, drag, release, then the text.
int dnd(int event, const char *text = "") {
    Fl::e_x = 200, Fl::e_y = 200;
    Fl::e_x_root = main_window->x() + 200, Fl::e_y_root = main_window->y() + 200;
    static std::string buffer;
    buffer = text;
    Fl::e_text = &buffer[0];
    Fl::e_length = int(buffer.size());
    return Fl::handle(event, main_window);
}

TEST_F(Editor, AFileDroppedOnTheWindowLoadsAsLoadDoes) {
    const uint32_t w = 420, h = 350;
    std::vector<uint8_t> img = gui::opaque_rgba(w, h, 61);
    std::string path = tmp.file("dropped file%.tga");
    gui::write_tga(path, w, h, img);
    const std::string uri = "file://" + tmp.path() + "/dropped%20file%25.tga\r\n";
    auto drop = [&](const std::string &list) {
        EXPECT_EQ(dnd(FL_DND_ENTER), 1);
        EXPECT_EQ(dnd(FL_DND_DRAG), 1);
        EXPECT_EQ(dnd(FL_DND_RELEASE), 1);
        EXPECT_EQ(dnd(FL_PASTE, list.c_str()), 1);
        settle();  // the load runs once the drop's events are over
    };
    std::vector<uint8_t> small = gui::opaque_rgba(10, 10, 62);
    show(10, 10, small);
    view->set_zoom_step(2, 0, 0);
    // unsaved changes: the question of "load" comes first; Cancel keeps them
    ASSERT_TRUE(view->to_black_white());
    std::vector<uint8_t> changed = pixels_of(*view);
    answers = {0};
    drop(uri);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Unsaved changes");
    EXPECT_EQ(questions[0].buttons, "&Cancel|&Save|&Discard");
    EXPECT_EQ(view->width(), 10u);
    EXPECT_TRUE(pixels_of(*view) == changed);
    // Discard: the dropped file opens, at actual pixels, the window around it
    answers = {2};
    drop(uri);
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(view->width(), w);
    EXPECT_TRUE(pixels_of(*view) == img);
    EXPECT_TRUE(prev_pixels_of(*view) == img);
    EXPECT_EQ(view->zoom_step(), 0);
    EXPECT_EQ(main_window->w(), 430);
    EXPECT_EQ(main_window->h(), 420);
    // a file that does not load says so, as "load" does, and nothing changes
    std::string before = report();
    size_t alerts_before = alerts.size();
    drop("file://" + tmp.path() + "/nothing.tga");
    EXPECT_EQ(report().substr(before.size()), "Error trying to set image!\ncannot open file\n");
    EXPECT_EQ(alerts.size(), alerts_before + 1);
    EXPECT_EQ(view->width(), w);
    // a list without a file opens nothing
    before = report();
    drop("http://example/a.tga\r\n");
    EXPECT_EQ(report(), before);
    EXPECT_EQ(view->width(), w);
    settle();
}

}  // namespace
