// Start-up: the choice of the file, the window tree, the toolbar and the fit
// of the main window around the view.
#include "gui/gui_support.h"

#include <FL/Fl_Button.H>
#include <FL/fl_draw.H>


namespace {

using gui::Editor;
using gui::settle;

// One argument array serves all the cases and only argc varies. For argc 2 the entry argv[2] is
// still "b.tga", not null, so the count decides and not a search for the terminating null. With
// two arguments the second is ignored; from three on the answer is null.
TEST(PickFile, TakesTheFirstOfOneOrTwoArgumentsAndNothingFromMore) {
    char prog[] = "pixquill", a[] = "a.tga", b[] = "b.tga", c[] = "c.tga";
    struct Case { int argc; const char *expected; };
    const Case cases[] = {{2, "a.tga"}, {3, "a.tga"}, {4, nullptr}, {5, nullptr}};
    for (const Case &k : cases) {
        char *argv[] = {prog, a, b, c, c, nullptr};
        const char *got = pick_file(k.argc, argv);
        if (k.expected == nullptr)
            EXPECT_EQ(got, nullptr) << k.argc;
        else
            EXPECT_STREQ(got, k.expected) << k.argc;
    }
}

TEST(PickFile, NoArgumentAsksTheChooserAndItsCancelGivesNothing) {
    // If no driver ever answers the chooser, pick_file would wait for good; SIGALRM then ends the
    // process after 30 seconds. The alarm(0) at the end takes the timer back so that it cannot
    // strike a later test.
    alarm(30);
    TempDir tmp;
    setenv("HOME", tmp.path().c_str(), 1);
    std::string title, pattern;
    // Set up before pick_file is called, because that call returns only once the chooser has been
    // answered. A failed ASSERT in here leaves only the lambda, with the chooser still open, and
    // the alarm has to end the wait.
    gui::Driver cancel(gui::titled("Pick a targa file"), [&](Fl_Window &w) {
        title = w.label();
        Fl_Button *b = gui::find_widget<Fl_Button>(w, "Cancel");
        ASSERT_NE(b, nullptr);
        b->do_callback();
    }, /*again=*/true);  // the stock chooser can show itself anew after a quick answer
    char prog[] = "pixquill";
    char *argv[] = {prog, nullptr};
    EXPECT_EQ(pick_file(1, argv), nullptr);
    EXPECT_TRUE(cancel.fired());
    settle();
    alarm(0);
}

// The width is the view's plus 10 but at least 355, the height the view's plus 70 but at least
// 390. 345 x 320 just reaches both minimums and 346 x 321 is one past them. The sides are
// independent: 451 x 300 widens the window to 461 and leaves its height at 390.
TEST(FitMainWindow, SizesAroundTheView) {
    struct Case { int view_w, view_h, win_w, win_h; };
    const Case cases[] = {
        {20, 20, 355, 390}, {345, 320, 355, 390}, {346, 321, 356, 391},
        {800, 600, 810, 670}, {0, 0, 355, 390},   {451, 300, 461, 390},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fit_width(c.view_w), c.win_w) << c.view_w;
        EXPECT_EQ(fit_height(c.view_h), c.win_h) << c.view_h;
    }
}

// The failed start-up file: both lines printed, the window at its minimum.
TEST_F(Editor, StartsWithAFileThatFailsAtTheMinimumSize) {
    EXPECT_EQ(report(), "Error trying to set image!\ncannot open file\n");
    EXPECT_TRUE(main_window->shown());
    EXPECT_TRUE(view->shown());
    EXPECT_EQ(main_window->x(), 100);
    EXPECT_EQ(main_window->y(), 100);
    EXPECT_EQ(main_window->w(), 355);
    EXPECT_EQ(main_window->h(), 390);
    EXPECT_STREQ(main_window->label(), "pixquill");  // no image, only the program's name
    // 5 pixels to the left and 60 above for the toolbar; with 5 more to the right and 10 below
    // these make up the 10 and 70 that the window adds to the view.
    EXPECT_EQ(view->x(), 5);
    EXPECT_EQ(view->y(), 60);
    EXPECT_EQ(view->color(), FL_BLACK);
}

TEST_F(Editor, LaysOutTheToolbarAfterTheView) {
    // the places are kToolPlaces, stated once; here what goes with them
    struct Tool { const char *label; Fl_Callback *cb; int shortcut; };
    const Tool tools[] = {
        {"Save", on_save, FL_CTRL + 's'},  {"load", on_load, FL_CTRL + 'o'},
        {"To BW", on_to_bw, 0},            {"Paint Image", on_paint, 0},
        {"Scale Up", on_scale_up, 0},      {"Scale Down", on_scale_down, 0},
        {"Reduce Red", on_reduce_red, 0},  {"Undo", on_undo, FL_CTRL + 'z'},
    };
    ASSERT_EQ(kToolCount, 8);
    // The view comes first and the eight buttons follow in table order, which is why button i is
    // child i + 1 below.
    ASSERT_EQ(main_window->children(), 9);
    EXPECT_EQ(main_window->child(0), view);
    EXPECT_EQ(view->children(), 0);
    for (int i = 0; i < 8; ++i) {
        const Tool &t = tools[i];
        const ToolPlace &at = kToolPlaces[i];
        ToolButton *b = dynamic_cast<ToolButton *>(main_window->child(i + 1));
        ASSERT_NE(b, nullptr) << t.label;
        EXPECT_STREQ(b->label(), t.label);
        EXPECT_STREQ(at.label, t.label);
        EXPECT_EQ(b->x(), at.x) << t.label;
        EXPECT_EQ(b->y(), at.y) << t.label;
        EXPECT_EQ(b->w(), at.w) << t.label;
        EXPECT_EQ(b->h(), at.h) << t.label;
        EXPECT_EQ(b->command, t.cb) << t.label;
        // The button carries the view as its user data, so a callback can reach the image from its
        // argument.
        EXPECT_EQ(b->user_data(), static_cast<void *>(view)) << t.label;
        EXPECT_EQ(b->type(), FL_NORMAL_BUTTON) << t.label;
        EXPECT_EQ(b->shortcut(), t.shortcut) << t.label;
    }
}

TEST_F(Editor, ViewTakesTheImageSizeAndTheWindowFollows) {
    struct Case { uint32_t w, h; int win_w, win_h; };
    // The order matters: 7 x 3 comes after 800 x 600, so the last case shows that the window also
    // shrinks back to its minimum.
    const Case cases[] = {{345, 320, 355, 390}, {346, 321, 356, 391}, {800, 600, 810, 670}, {7, 3, 355, 390}};
    for (const Case &c : cases) {
        show(c.w, c.h, gui::opaque_rgba(c.w, c.h, c.w));
        EXPECT_EQ(view->w(), int(c.w));
        EXPECT_EQ(view->h(), int(c.h));
        EXPECT_EQ(view->x(), 5);
        EXPECT_EQ(view->y(), 60);
        EXPECT_EQ(main_window->w(), c.win_w);
        EXPECT_EQ(main_window->h(), c.win_h);
        EXPECT_EQ(main_window->x(), 100);
        EXPECT_EQ(main_window->y(), 100);
        // the buttons stay where they were
        EXPECT_EQ(toolbar->undo.x(), kToolPlaces[7].x);
        EXPECT_EQ(toolbar->undo.y(), kToolPlaces[7].y);
    }
}

// The drawn view shows the image's colours, alpha ignored.
TEST_F(Editor, DrawsTheImage) {
    // The second pixel has alpha 0 and the third 128; a view that blended or skipped by alpha
    // would not show them as full green and blue.
    std::vector<uint8_t> img = {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128, 10, 20, 30, 255};
    show(2, 2, img);
    uchar rgb[2 * 2 * 3];
    // a loaded machine (the sanitizer build) may take a while to draw
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Makes the view the current drawing target, so that (0, 0) below is the view's corner and
        // not the main window's.
        view->make_current();
        ASSERT_NE(fl_read_image(rgb, 0, 0, 2, 2), nullptr);
        bool drawn = true;
        // Three read bytes stand against four image bytes a pixel: i = 4 is pixel 1, channel 1, so
        // it is compared with img[1 * 4 + 1] = img[5].
        for (int i = 0; i < 12; ++i) drawn = drawn && rgb[i] == img[i / 3 * 4 + i % 3];
        if (drawn) break;
        settle();
    }
    // Compared once more outside the loop, so that a picture that never came right fails with its
    // pixel and channel.
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb[i * 3 + c], img[i * 4 + c]) << i << "," << c;
}

}  // namespace
