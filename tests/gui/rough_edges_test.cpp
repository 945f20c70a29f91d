// The desktop's smaller cues: nothing to save claims no unsaved changes,
// Save refuses the names of formats it does not write and offers its
// default selected, the zoom's other keys.
#include "gui/gui_support.h"

#include <FL/Fl_Input.H>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

namespace {

using gui::Driver;
using gui::Editor;
using gui::exists;
using gui::find_widget;
using gui::InDir;
using gui::InputAnswer;
using gui::send_key;
using gui::settle;

// Closing asks nothing when there is nothing that could be saved: the empty
// view after a failed load (the start-up file is missing) changed by an
// operation, and an image scaled down to 0 x 0.
TEST_F(Editor, NothingToSaveAsksNothingOnClosing) {
    struct Case { const char *name; uint32_t w, h; std::function<void()> change; };
    const Case cases[] = {
        {"empty view, To BW", 0, 0, [this] { toolbar->to_bw.do_callback(); }},
        {"empty view, Scale Up", 0, 0, [this] { view->scale_up(2); }},
        {"30 x 20 scaled down 50", 30, 20, [this] { view->scale_down(50); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.w) show(c.w, c.h, gui::opaque_rgba(c.w, c.h, 5));
        c.change();
        changed(view);
        settle();
        EXPECT_FALSE(view->has_pixels());
        EXPECT_STREQ(main_window->label(), "pixquill");
        questions.clear();
        main_window->show();
        Fl::handle(FL_CLOSE, main_window);
        EXPECT_TRUE(questions.empty()) << questions[0].text;
        EXPECT_FALSE(main_window->shown());
        main_window->show();
        settle();
    }
}

// A name whose extension is of a format Save does not write is refused,
// naming what it writes; any other name is still written as TGA.
TEST_F(Editor, SaveRefusesTheNamesOfFormatsItDoesNotWrite) {
    show(6, 4, gui::opaque_rgba(6, 4, 9));
    InDir in(tmp.path());
    struct Case { const char *name, *format; };
    const Case cases[] = {{"x.jpg", "JPEG"}, {"x.JPEG", "JPEG"}, {"x.gif", "GIF"},  {"x.bmp", "BMP"},
                          {"x.webp", "WebP"}, {"x.tif", "TIFF"},  {"x.TIFF", "TIFF"}, {"x.ppm", "PPM"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        {
            InputAnswer answer(c.name);
            toolbar->save.do_callback();
            ASSERT_TRUE(answer.driver.fired());
        }
        EXPECT_FALSE(exists(tmp.file(c.name)));
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].text, std::string(c.name) + " would be a " + c.format +
                                      " file; pixquill saves .png as PNG, .pam as PAM and any other name as TGA");
    }
    for (const char *name : {"x.tga", "x.raw", "jpg", "dir.jpg/x"}) {
        SCOPED_TRACE(name);
        if (std::string(name) == "dir.jpg/x") {
            ASSERT_EQ(mkdir(tmp.file("dir.jpg").c_str(), 0777), 0);
        }
        alerts.clear();
        InputAnswer answer(name);
        toolbar->save.do_callback();
        ASSERT_TRUE(answer.driver.fired());
        EXPECT_TRUE(alerts.empty());
        ASSERT_TRUE(exists(tmp.file(name)));
        EXPECT_EQ(gui::read_saved_tga(tmp.file(name)).w, 6u);
    }
}

// The default name is selected, so that typing replaces it.
TEST_F(Editor, SaveOffersItsDefaultSelected) {
    show(6, 4, gui::opaque_rgba(6, 4, 9));
    int position = -1, mark = -1;
    std::string shown;
    Driver driver(gui::input_dialog("Output Filename?"), [&](Fl_Window &w) {
        Fl_Input *in = find_widget<Fl_Input>(w);
        ASSERT_NE(in, nullptr);
        shown = in->value();
        position = in->position();
        mark = in->mark();
        find_widget<Fl_Button>(w, "Cancel")->do_callback();
    });
    toolbar->save.do_callback();
    ASSERT_TRUE(driver.fired());
    EXPECT_EQ(shown, "out.tga");
    EXPECT_EQ(std::max(position, mark), 7);
    EXPECT_EQ(std::min(position, mark), 0);
}

// = steps the zoom in as + does; Ctrl with plus (or =), minus and 0 as the
// plain keys do; Ctrl with 1 is no zoom key.
TEST_F(Editor, TheZoomsOtherKeys) {
    show(100, 80, gui::opaque_rgba(100, 80, 3));
    struct Key { int keysym, state; const char *text; int used, step; };
    const Key keys[] = {
        {'=', 0, "=", 1, 1},          {'=', FL_CTRL, "", 1, 2},           {'+', FL_CTRL | FL_SHIFT, "", 1, 3},
        {'-', FL_CTRL, "", 1, 2},     {FL_KP + '+', FL_CTRL, "", 1, 3},   {FL_KP + '-', FL_CTRL, "", 1, 2},
        {'0', FL_CTRL, "", 1, -100},  {'1', FL_CTRL, "1", 0, -100},
    };
    for (const Key &k : keys) {
        const int before = view->zoom_step();
        EXPECT_EQ(send_key(*main_window, k.keysym, k.state, k.text), k.used) << k.keysym;
        const int expected = k.step == -100 ? (k.used ? view->fit_step() : before) : k.step;
        EXPECT_EQ(view->zoom_step(), expected) << k.keysym;
    }
    settle();
}

}  // namespace
