// The edges of looking at an image, where a near miss would still pass the
// usual cases: the last screen pixel of a zoomed block, a size where only one
// scrollbar is needed until the other one takes its room, and a dropped name
// whose last characters are an escape.
#include "gui/gui_support.h"

namespace {

using gui::Editor;
using gui::send_mouse;
using gui::settle;

std::vector<uint8_t> grey(uint32_t w, uint32_t h) { return std::vector<uint8_t>(size_t(w) * h * 4, 128); }

// Every screen pixel of a zoomed block lies on that block's image pixel, the
// last one too: a press, a drag and to_image all agree.
TEST_F(Editor, EveryScreenPixelOfAZoomedBlockIsThatImagePixel) {
    const uint32_t w = 40, h = 30;
    show(w, h, grey(w, h));
    for (int step : {1, 2, 3, 7, -1, -3}) {
        view->set_zoom_step(step, 0, 0);
        view->scroll_to(0, 0);
        settle();
        const Zoom z = view->zoom();
        // the first blocks, every screen pixel of each
        for (int d = 0; d < 5 * z.mul; ++d) {
            // a zoomed-in block of mul screen pixels is one image pixel; a
            // zoomed-out screen pixel stands for the first of its div
            const int expected = z.mul > 1 ? d / z.mul : d * z.div;
            int ix = -1, iy = -1;
            ASSERT_TRUE(view->to_image(d, d, ix, iy)) << "step " << step << " screen pixel " << d;
            EXPECT_EQ(ix, expected) << "step " << step << " screen pixel " << d;
            EXPECT_EQ(iy, expected) << "step " << step << " screen pixel " << d;
            ASSERT_EQ(send_mouse(*main_window, FL_PUSH, 5 + d, 60 + d), 1);
            send_mouse(*main_window, FL_DRAG, 5 + d, 60 + d);
            EXPECT_EQ(view->drag_x(), expected) << "step " << step << " screen pixel " << d;
            EXPECT_EQ(view->drag_y(), expected) << "step " << step << " screen pixel " << d;
            send_mouse(*main_window, FL_RELEASE, 5 + d, 60 + d);
        }
    }
    view->set_zoom_step(0, 0, 0);
    settle();
}

// Content that overflows one way and fits the other only without a bar: the
// first bar takes the room, so the other one is needed too.
TEST(ViewGeometry, OneScrollbarCanForceTheOther) {
    const int bar = 15;
    struct Case { int64_t content_w, content_h, view_w, view_h; bool horizontal, vertical; };
    const Case cases[] = {
        {500, 100, 200, 100, true, true},   // fits in height only without the bottom bar
        {500, 86, 200, 100, true, true},
        {500, 85, 200, 100, true, false},   // room for the bottom bar below it
        {100, 500, 100, 200, true, true},   // fits in width only without the side bar
        {86, 500, 100, 200, true, true},
        {85, 500, 100, 200, false, true},
        {100, 100, 100, 100, false, false},
    };
    for (const Case &c : cases) {
        const Bars b = bars_for(c.content_w, c.content_h, c.view_w, c.view_h, bar);
        EXPECT_EQ(b.horizontal, c.horizontal) << c.content_w << "x" << c.content_h << " in " << c.view_w << "x" << c.view_h;
        EXPECT_EQ(b.vertical, c.vertical) << c.content_w << "x" << c.content_h << " in " << c.view_w << "x" << c.view_h;
    }
}

// The same in the editor: an image a little less tall than the room the
// window has, and far wider.
TEST_F(Editor, AWideImageAlmostAsTallAsTheRoomGetsBothBars) {
    int ax, ay, aw, ah;
    Fl::screen_work_area(ax, ay, aw, ah, 100, 100);
    const int bar = Fl::scrollbar_size();
    const uint32_t w = uint32_t(aw) * 2, h = uint32_t(ah - 70 - bar / 2);
    show(w, h, grey(w, h));
    ASSERT_NE(view->horizontal_bar(), nullptr);
    EXPECT_TRUE(view->horizontal_bar()->visible());
    ASSERT_NE(view->vertical_bar(), nullptr);
    EXPECT_TRUE(view->vertical_bar()->visible()) << "the bottom bar hides the last rows";
    EXPECT_EQ(view->area_h(), view->h() - bar);
    // scrolled to the bottom, the last row is under the last point
    view->scroll_to(0, 1 << 30);
    int ix = -1, iy = -1;
    EXPECT_TRUE(view->to_image(0, view->area_h() - 1, ix, iy));
    EXPECT_EQ(iy, int(h) - 1);
    settle();
}

// An escape ends the name: it is decoded like any other.
TEST(DroppedFile, AnEscapeAtTheVeryEndIsDecoded) {
    EXPECT_EQ(dropped_file("file:///home/u/caf%C3%A9"), "/home/u/caf\xC3\xA9");
    EXPECT_EQ(dropped_file("file:///home/u/caf%C3%A9\r\n"), "/home/u/caf\xC3\xA9");
    EXPECT_EQ(dropped_file("file:///x/%41"), "/x/A");
    EXPECT_EQ(dropped_file("file:///x/a%4"), "/x/a%4") << "a cut escape stays as it is";
}

}  // namespace
