// The parameter dialogs, opened through their toolbar buttons and driven
// inside their own modal loops: "Set Integer Scale", "Configure Painter" and
// "Set Threshold".
#include "gui/gui_support.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Value_Slider.H>

#include <cmath>

#include "app/busy_cursor.h"

namespace {

using gui::Driver;
using gui::Editor;
using gui::find_widget;
using gui::settle;
using gui::titled;

// How a dialog is ended.
enum class End { Confirm, Enter, Cancel, Close };
// Gives SCOPED_TRACE a readable name for the way a dialog was ended. The return after the switch
// covers a value outside the enum, so the function has a result on each path.
const char *end_name(End e) {
    switch (e) {
    case End::Confirm: return "confirm button";
    case End::Enter: return "Enter key";
    case End::Cancel: return "cancel";
    case End::Close: return "window closed";
    }
    return "";
}

// Ends the open dialog from inside its modal loop, so the toolbar callback that opened it can
// return. Confirm and Cancel run the button's callback directly, while Enter goes through a key
// event and so also tests that the return button takes the key. Cancel is looked up by label
// because Fl_Return_Button derives from Fl_Button, and the type alone would fit both buttons.
void end_dialog(Fl_Window &w, End how) {
    switch (how) {
    case End::Confirm: find_widget<Fl_Return_Button>(w)->do_callback(); break;
    case End::Enter: gui::send_key(w, FL_Enter, 0, "\r"); break;
    case End::Cancel: find_widget<Fl_Button>(w, "cancel")->do_callback(); break;
    // what the toolkit does when the window manager asks to close
    case End::Close: w.do_callback(); break;
    }
}

// Splits the four endings in two: these must apply the dialog's values, and the other two must
// leave image, box and cursor as they were. The tests use it both to build the expected result and
// to choose the checks.
bool confirms(End e) { return e == End::Confirm || e == End::Enter; }

// The geometry, label and class of a widget.
void expect_widget(Fl_Widget *w, int x, int y, int width, int height, const char *label) {
    // A fatal assertion in a helper returns from the helper alone, so the caller goes on with its
    // next check. The label is streamed to tell which widget failed.
    ASSERT_NE(w, nullptr) << label;
    EXPECT_EQ(w->x(), x) << label;
    EXPECT_EQ(w->y(), y) << label;
    EXPECT_EQ(w->w(), width) << label;
    EXPECT_EQ(w->h(), height) << label;
    // EXPECT_STREQ treats a null pointer as different from any text. Replacing it with "(null)"
    // keeps the failure message readable.
    EXPECT_STREQ(w->label() ? w->label() : "(null)", label);
}

// Cancel is a plain button, confirm a return button; both of the normal type.
void expect_buttons(Fl_Widget *cancel, Fl_Widget *confirm) {
    // Both casts are needed: a return button would pass the Fl_Button cast as well, so a plain
    // button is one that passes that cast and fails this one.
    EXPECT_EQ(dynamic_cast<Fl_Return_Button *>(cancel), nullptr);
    EXPECT_NE(dynamic_cast<Fl_Button *>(cancel), nullptr);
    EXPECT_NE(dynamic_cast<Fl_Return_Button *>(confirm), nullptr);
    EXPECT_EQ(cancel->type(), FL_NORMAL_BUTTON);
    EXPECT_EQ(confirm->type(), FL_NORMAL_BUTTON);
}

// Checks range, starting value, step and style of a value slider. Limits and value are whole
// numbers or 0.5, which a double holds exactly, so they are compared with ==; the step can be
// 0.01, which it cannot hold, and gets a tolerance.
void expect_slider(Fl_Widget *w, double lo, double hi, double value, double step, int type) {
    Fl_Value_Slider *s = dynamic_cast<Fl_Value_Slider *>(w);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->minimum(), lo);
    EXPECT_EQ(s->maximum(), hi);
    EXPECT_EQ(s->value(), value);
    EXPECT_NEAR(s->step(), step, 1e-12);  // precision p gives steps of 10^-p
    EXPECT_EQ(s->type(), type);
}

// The dialog opened with "cancel" under the mouse pointer, and is modal.
void expect_hotspot_on_cancel(Fl_Window &w, Fl_Widget &cancel) {
    // Must run while the dialog is open and before the pointer moves. A child's position is
    // relative to its window, so the window's own position is added. For a cancel button at 10, 50
    // of 80 x 25 the expected point is 50, 62 inside the window; the tolerance of 1 absorbs the
    // halving of odd sizes.
    EXPECT_TRUE(w.modal());
    int mx = 0, my = 0;
    Fl::get_mouse(mx, my);
    EXPECT_NEAR(w.x() + cancel.x() + cancel.w() / 2, mx, 1);
    EXPECT_NEAR(w.y() + cancel.y() + cancel.h() / 2, my, 1);
}

// Records each cursor the main window gets, with the view's size then.
struct CursorLog {
    // The pixels are copied at the moment of the cursor change. The view goes on to change its
    // image, so looking at it later could not show whether the cursor was set before or after the
    // work.
    struct Entry { Fl_Cursor cursor; uint32_t w, h; std::vector<uint8_t> pixels; };
    static std::vector<Entry> entries;
    static ImageView *view;
    // Static, and so are the list and the view it reads, because it is installed as a plain
    // function with no object behind it. Two logs alive at the same time would therefore share one
    // list.
    static void watch(Fl_Cursor c) { entries.push_back({c, view->width(), view->height(), pixels_of(*view)}); }
    // Create the log after the starting image and box are in place, so that it holds just the
    // changes made by the command under test. Entries of an earlier test are dropped first, and
    // the view is stored before the hook can call watch.
    explicit CursorLog(ImageView *v) {
        entries.clear();
        view = v;
        main_window_cursor_watch = watch;
    }
    // Unhooks when the test body ends, also after a failed ASSERT, so that a later cursor change
    // does not read a view that is gone.
    ~CursorLog() { main_window_cursor_watch = nullptr; }
};
std::vector<CursorLog::Entry> CursorLog::entries;
ImageView *CursorLog::view = nullptr;

// ---- Set Integer Scale ----------------------------------------------------

struct ScaleCase {
    // True for the "scale up" toolbar button, false for "scale down"; both open a dialog with the
    // same title.
    bool up;
    End end;
    int factor;  // set on the slider before ending; 0 leaves it at 2
};

class ScaleDialog : public Editor, public ::testing::WithParamInterface<ScaleCase> {};

// Runs the same operation twice: directly on a model copied from the editor, and through toolbar,
// dialog and view. The model's current and previous images are then the reference for a confirmed
// dialog, and the snapshots taken before opening are the reference for the other endings.
TEST_P(ScaleDialog, AppliesTheFactorOnlyWhenConfirmed) {
    const ScaleCase &c = GetParam();
    const uint32_t w = 200, h = 171;
    show(w, h, gui::opaque_rgba(w, h, 5));
    view->press(3, 4);
    view->release(40, 30);  // a box, which a confirmed scale drops first
    ASSERT_TRUE(box_drawn(*view));
    ImageModel expected;
    copy_into(expected);
    if (confirms(c.end)) {
        // The slider starts at 2, so a case that leaves it alone expects a factor of 2.
        int n = c.factor ? c.factor : 2;
        ASSERT_TRUE(c.up ? expected.scale_up(n) : expected.scale_down(n));
    }
    std::vector<uint8_t> before = pixels_of(*view), prev_before = prev_pixels_of(*view);
    // The log has to exist before the toolbar callback runs, since the whole dialog and the
    // scaling happen inside that call.
    CursorLog log(view);

    Driver driver(titled("Set Integer Scale"), [&](Fl_Window &d) {
        // A factor of 3 is set as 3.7 and must act as 3; rounding would give 4 and another image
        // size. The slider takes a value set by code without clamping it, so 50.7 also gets
        // through and must act as 50.
        if (c.factor) find_widget<Fl_Value_Slider>(d)->value(c.factor + 0.7);  // cut toward zero
        end_dialog(d, c.end);
    });
    (c.up ? toolbar->scale_up : toolbar->scale_down).do_callback();
    // Without this check a dialog that did not open would pass the cancel cases, because nothing
    // would have changed. The damage is read before settle(), as drawing the view clears it.
    ASSERT_TRUE(driver.fired());
    EXPECT_NE(view->damage(), 0) << "the view is redrawn in every case";
    settle();

    if (confirms(c.end)) {
        EXPECT_EQ(view->width(), expected.width());
        EXPECT_EQ(view->height(), expected.height());
        EXPECT_EQ(pixels_of(*view), pixels_of(expected));
        EXPECT_EQ(prev_pixels_of(*view), prev_pixels_of(expected));
        EXPECT_FALSE(box_drawn(*view));
        EXPECT_EQ(view->w(), int(expected.width()));
        EXPECT_EQ(view->h(), int(expected.height()));
        // The view takes the exact image size, while the window takes the fitted size, which has a
        // minimum. The window's position must stay where it was at 100, 100.
        EXPECT_EQ(main_window->w(), fit_width(int(expected.width())));
        EXPECT_EQ(main_window->h(), fit_height(int(expected.height())));
        EXPECT_EQ(main_window->x(), 100);
        EXPECT_EQ(main_window->y(), 100);
        // busy while scaling: set on the old image, reset on the new one
        ASSERT_EQ(log.entries.size(), 2u);
        EXPECT_EQ(log.entries[0].cursor, FL_CURSOR_WAIT);
        EXPECT_EQ(log.entries[0].w, w);
        EXPECT_EQ(log.entries[1].cursor, FL_CURSOR_DEFAULT);
        EXPECT_EQ(log.entries[1].w, expected.width());
        // Undo brings back the unsmoothed image without the box
        toolbar->undo.do_callback();
        EXPECT_EQ(view->width(), w);
        EXPECT_EQ(main_window->w(), fit_width(int(w)));
        EXPECT_EQ(main_window->h(), fit_height(int(h)));
        EXPECT_EQ(pixels_of(*view), prev_pixels_of(expected));
    } else {
        // Cancel and close must leave the box drawn and both images equal to the snapshots. An
        // empty log shows that the busy cursor is not set merely for opening the dialog.
        EXPECT_EQ(view->width(), w);
        EXPECT_EQ(view->height(), h);
        EXPECT_TRUE(box_drawn(*view));
        EXPECT_EQ(pixels_of(*view), before);
        EXPECT_EQ(prev_pixels_of(*view), prev_before);
        EXPECT_TRUE(log.entries.empty());
    }
    EXPECT_EQ(main_window_cursor(), FL_CURSOR_DEFAULT);
}

// Builds the test's name from its parameters, for example "DownScale50" for a confirmed scale down
// by 50. googletest needs unique names of letters, digits and underscores, so two cases with equal
// direction, ending and factor would clash.
std::string scale_case_name(const ::testing::TestParamInfo<ScaleCase> &i) {
    std::string s = i.param.up ? "Up" : "Down";
    switch (i.param.end) {
    case End::Confirm: s += "Scale"; break;
    case End::Enter: s += "Enter"; break;
    case End::Cancel: s += "Cancel"; break;
    case End::Close: s += "Closed"; break;
    }
    return s + std::to_string(i.param.factor);
}

// A factor of 0 tests the slider's starting value. The cancel and close cases for scaling up move
// the slider to 4 first, so they also show that a changed value is dropped. 50 is the upper limit
// for scaling down and turns a width of 200 into 4.
INSTANTIATE_TEST_SUITE_P(Gui, ScaleDialog,
                         ::testing::Values(ScaleCase{true, End::Confirm, 0}, ScaleCase{true, End::Enter, 0},
                                           ScaleCase{true, End::Confirm, 3}, ScaleCase{true, End::Cancel, 4},
                                           ScaleCase{true, End::Close, 4}, ScaleCase{false, End::Confirm, 0},
                                           ScaleCase{false, End::Enter, 3}, ScaleCase{false, End::Confirm, 50},
                                           ScaleCase{false, End::Cancel, 0}, ScaleCase{false, End::Close, 0}),
                         scale_case_name);

// Opens both variants on a 30 x 20 image and checks the layout from inside the modal loop. The
// expected child indexes fix the order in which the dialog adds its widgets: cancel, confirm,
// slider.
TEST_F(Editor, ScaleDialogsHaveTheirWidgets) {
    show(30, 20, gui::opaque_rgba(30, 20, 1));
    for (bool up : {true, false}) {
        SCOPED_TRACE(up ? "Scale Up" : "Scale Down");
        Driver driver(titled("Set Integer Scale"), [&](Fl_Window &d) {
            EXPECT_EQ(d.w(), 200);
            EXPECT_EQ(d.h(), 80);
            EXPECT_EQ(d.parent(), nullptr);
            ASSERT_EQ(d.children(), 3);
            expect_widget(d.child(0), 10, 50, 80, 25, "cancel");
            expect_widget(d.child(1), 110, 50, 80, 25, "Scale");
            expect_buttons(d.child(0), d.child(1));
            // the slider's label is the size the image would get
            expect_widget(d.child(2), 10, 10, 180, 20, up ? "\u2192 60 x 40" : "\u2192 15 x 10");
            // The upper limit differs by direction: 15 for enlarging this image, 50 for shrinking.
            expect_slider(d.child(2), 2, up ? 15 : 50, 2, 1, FL_HOR_NICE_SLIDER);
            auto *slider = static_cast<Fl_Value_Slider *>(d.child(2));
            // Setting a value from code does not run the slider's callback, so it is called by
            // hand to refresh the label. Up by 15 gives 30 * 15 = 450 and 20 * 15 = 300; down by 7
            // uses integer division, 30 / 7 = 4 and 20 / 7 = 2.
            slider->value(up ? 15 : 7);
            slider->do_callback();
            EXPECT_STREQ(slider->label(), up ? "\u2192 450 x 300" : "\u2192 4 x 2");
            slider->value(2);
            slider->do_callback();
            expect_hotspot_on_cancel(d, *d.child(0));
            end_dialog(d, End::Cancel);
        });
        (up ? toolbar->scale_up : toolbar->scale_down).do_callback();
        EXPECT_TRUE(driver.fired());
        settle();
        // A dialog that was merely left open, or hidden too late, would be counted here as a third
        // window.
        EXPECT_EQ(gui::shown_windows().size(), 2u) << "only the main window and the view are left";
    }
}

// Widgets other than the two buttons, queued while the dialog runs, are
// passed over; the slider's value at confirmation counts.
TEST_F(Editor, ScaleDialogPassesOverOtherWidgets) {
    show(30, 20, gui::opaque_rgba(30, 20, 2));
    ImageModel expected;
    copy_into(expected);
    ASSERT_TRUE(expected.scale_up(4));
    Driver driver(titled("Set Integer Scale"), [&](Fl_Window &d) {
        Fl_Value_Slider *s = find_widget<Fl_Value_Slider>(d);
        // The callback runs while the slider is at 9, and the value then changes to 4 without one.
        // If the dialog had ended on the slider or kept the value from its callback, the width
        // would not be 30 * 4 = 120 but, for 9, 270.
        s->value(9);
        s->do_callback();  // queued and passed over
        s->value(4);
        find_widget<Fl_Return_Button>(d)->do_callback();
    });
    toolbar->scale_up.do_callback();
    ASSERT_TRUE(driver.fired());
    EXPECT_EQ(view->width(), 120u);
    EXPECT_EQ(pixels_of(*view), pixels_of(expected));
}

// Shrinking past the image's sides leaves an empty image in a window of the
// minimum size; Undo brings the image back.
TEST_F(Editor, ScaleDownToNothingAndBack) {
    // The sides are chosen so that one vanishes and one does not: 40 / 50 = 0 and 100 / 50 = 2.
    // The view must accept an image with no pixels and still hold the previous one for Undo.
    show(40, 100, gui::opaque_rgba(40, 100, 3));
    Driver driver(titled("Set Integer Scale"), [&](Fl_Window &d) {
        find_widget<Fl_Value_Slider>(d)->value(50);
        end_dialog(d, End::Confirm);
    });
    toolbar->scale_down.do_callback();
    ASSERT_TRUE(driver.fired());
    settle();
    EXPECT_EQ(view->width(), 0u);
    EXPECT_EQ(view->height(), 2u);
    // 355 x 390 is the smallest size the window is fitted to, whatever the image.
    EXPECT_EQ(main_window->w(), 355);
    EXPECT_EQ(main_window->h(), 390);
    toolbar->undo.do_callback();
    settle();
    EXPECT_EQ(view->width(), 40u);
    EXPECT_EQ(view->h(), 100);
}

// ---- Configure Painter ----------------------------------------------------

// The starting state of every opening.
void expect_painter_start(Fl_Window &d) {
    // Called at the start of each painter dialog in these tests, also right after one that was
    // changed and cancelled, so it shows that no setting is carried over. It must run before the
    // test touches a control.
    EXPECT_EQ(d.w(), 400);
    EXPECT_EQ(d.h(), 340);
    ASSERT_EQ(d.children(), 7);
    expect_widget(d.child(0), 10, 30, 300, 30, "Select Style:");
    expect_widget(d.child(1), 90, 80, 20, 180, "Threshold");
    expect_slider(d.child(1), 0, 255, 0, 1, FL_VERT_NICE_SLIDER);
    expect_widget(d.child(2), 210, 80, 180, 20, "Brush Size");
    expect_slider(d.child(2), 1, 40, 1, 1, FL_HOR_NICE_SLIDER);
    expect_widget(d.child(3), 210, 115, 180, 20, "Stroke Length");
    expect_slider(d.child(3), 2, 30, 2, 1, FL_HOR_NICE_SLIDER);
    expect_widget(d.child(4), 210, 190, 180, 140, "Brush Direction:");
    expect_widget(d.child(5), 60, 300, 80, 25, "cancel");
    expect_widget(d.child(6), 150, 300, 80, 25, "OK");
    expect_buttons(d.child(5), d.child(6));
    // as_group() gives null for a widget that is not a group, hence the fatal checks before the
    // radios are reached through these pointers.
    Fl_Group *style = d.child(0)->as_group();
    Fl_Group *direction = d.child(4)->as_group();
    ASSERT_NE(style, nullptr);
    ASSERT_NE(direction, nullptr);
    // One row per radio button: its group, its index there, its place, and whether it starts
    // selected. Exactly one row in each group has set = 1, which is the default choice.
    struct Radio { Fl_Group *group; int index; int x, y, w, h; const char *label; int set; };
    const Radio radios[] = {
        {style, 0, 20, 40, 100, 20, "Edged", 1},           {style, 1, 210, 40, 100, 20, "Stroked", 0},
        {direction, 0, 220, 190, 160, 20, "Horizontal", 1}, {direction, 1, 220, 215, 160, 20, "Vertical", 0},
        {direction, 2, 220, 240, 160, 20, "Slope = 1", 0},  {direction, 3, 220, 265, 160, 20, "Slope = -1", 0},
    };
    ASSERT_EQ(style->children(), 2);
    ASSERT_EQ(direction->children(), 4);
    for (const Radio &r : radios) {
        Fl_Widget *b = r.group->child(r.index);
        expect_widget(b, r.x, r.y, r.w, r.h, r.label);
        Fl_Round_Button *rb = dynamic_cast<Fl_Round_Button *>(b);
        ASSERT_NE(rb, nullptr) << r.label;
        // The radio type is what makes FLTK clear the other buttons of the same group, so the two
        // groups keep separate choices.
        EXPECT_EQ(rb->type(), FL_RADIO_BUTTON) << r.label;
        EXPECT_EQ(rb->value(), r.set) << r.label;
    }
    expect_hotspot_on_cancel(d, *d.child(5));
    // Tab walks the widgets in the order they are laid out: by their top
    // edge, then their left edge
    std::vector<Fl_Widget *> walk;
    // Flattens the dialog: a group is replaced by its children at the place where the group
    // stands, and other widgets are taken as they are. The result is the sequence Tab follows.
    for (int i = 0; i < d.children(); ++i) {
        Fl_Group *g = d.child(i)->as_group();
        if (g == nullptr) walk.push_back(d.child(i));
        for (int j = 0; g && j < g->children(); ++j) walk.push_back(g->child(j));
    }
    // Compares neighbours, which is enough to prove the whole sequence is sorted. "Edged" and
    // "Stroked" share y = 40 and are ordered by x, 20 before 210; "Brush Size" at y = 80 comes
    // before "Stroke Length" at y = 115.
    for (size_t i = 1; i < walk.size(); ++i)
        EXPECT_TRUE(walk[i - 1]->y() < walk[i]->y() || (walk[i - 1]->y() == walk[i]->y() && walk[i - 1]->x() < walk[i]->x()))
            << walk[i - 1]->label() << " before " << walk[i]->label();
}

// One painter run: the controls to change before OK, and the arguments the model must then
// receive. The two halves are written separately so that ignored or defaulted settings can be
// stated.
struct PaintCase {
    const char *name;
    const char *style;      // radio set before OK ("" leaves "Edged")
    const char *direction;  // radio set before OK ("" leaves "Horizontal")
    int size, length, threshold;  // slider values set before OK (0: untouched)
    // Chooses the reference operation: paint_strokes with size, length and code, or paint_edges
    // with the threshold. The expected fields of the other operation are not read and stay 0.
    bool strokes;
    int expected_size, expected_length, expected_code, expected_threshold;
};

// The codes do not follow the order on screen: "Horizontal" is 0, "Slope = -1" is 1, "Vertical" is
// 2 and "Slope = 1" is 3. Untouched sliders give size 1 and length 2, their minimums. The second
// row sets stroke controls that edge painting must ignore, and the last sets a threshold that
// stroking must ignore.
const PaintCase kPaintCases[] = {
    {"OkAtOnceGivesEdgesAtZero", "", "", 0, 0, 0, false, 0, 0, 0, 0},
    {"EdgesAtTheChosenThreshold", "", "Vertical", 7, 9, 100, false, 0, 0, 0, 100},
    {"StrokedUntouched", "Stroked", "", 0, 0, 0, true, 1, 2, 0, 0},
    {"StrokedSlopeMinusOne", "Stroked", "Slope = -1", 0, 0, 0, true, 1, 2, 1, 0},
    {"StrokedVertical", "Stroked", "Vertical", 0, 0, 0, true, 1, 2, 2, 0},
    {"StrokedSlopeOne", "Stroked", "Slope = 1", 0, 0, 0, true, 1, 2, 3, 0},
    {"StrokedHorizontalSized", "Stroked", "Horizontal", 3, 5, 200, true, 3, 5, 0, 0},
};

class PainterDialog : public Editor, public ::testing::WithParamInterface<PaintCase> {};

TEST_P(PainterDialog, AppliesTheChosenStyle) {
    const PaintCase &c = GetParam();
    show(37, 23, gui::opaque_rgba(37, 23, 11));
    // The view and the reference model must use the same seed, 1234, or their strokes would differ
    // even with equal settings.
    view->stroke_seed = 1234;
    ImageModel expected;
    copy_into(expected);
    if (c.strokes)
        ASSERT_TRUE(expected.paint_strokes(c.expected_size, c.expected_length, BrushDirection(c.expected_code), 1234));
    else
        ASSERT_TRUE(expected.paint_edges(c.expected_threshold));
    CursorLog log(view);

    Driver driver(titled("Configure Painter"), [&](Fl_Window &d) {
        expect_painter_start(d);
        // setonly() selects the radio and clears the others in its group, as a click would;
        // value(1) would leave two selected. An empty string in the table skips the step and keeps
        // the default.
        if (*c.style) find_widget<Fl_Round_Button>(d, c.style)->setonly();
        if (*c.direction) find_widget<Fl_Round_Button>(d, c.direction)->setonly();
        // fractions are cut toward zero
        if (c.size) find_widget<Fl_Value_Slider>(d, "Brush Size")->value(c.size + 0.5);
        if (c.length) find_widget<Fl_Value_Slider>(d, "Stroke Length")->value(c.length + 0.5);
        if (c.threshold) find_widget<Fl_Value_Slider>(d, "Threshold")->value(c.threshold + 0.5);
        end_dialog(d, End::Confirm);
    });
    toolbar->paint.do_callback();
    ASSERT_TRUE(driver.fired());
    EXPECT_NE(view->damage(), 0);
    EXPECT_EQ(pixels_of(*view), pixels_of(expected));
    EXPECT_EQ(prev_pixels_of(*view), prev_pixels_of(expected));
    // An image 37 pixels wide is far below the minimum, so the window stays at 355.
    EXPECT_EQ(main_window->w(), 355);
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].cursor, FL_CURSOR_WAIT);
    // The pixels seen with the wait cursor equal the previous image kept for Undo, so the cursor
    // was set before painting began. Those seen with the default cursor equal the finished
    // picture.
    EXPECT_EQ(log.entries[0].pixels, prev_pixels_of(expected));
    EXPECT_EQ(log.entries[1].cursor, FL_CURSOR_DEFAULT);
    EXPECT_EQ(log.entries[1].pixels, pixels_of(expected));
}

INSTANTIATE_TEST_SUITE_P(Gui, PainterDialog, ::testing::ValuesIn(kPaintCases),
                         [](const ::testing::TestParamInfo<PaintCase> &i) { return std::string(i.param.name); });

// The four direction codes paint four different pictures, so the table above
// tells them apart.
TEST(PainterCodes, DirectionsPaintDifferently) {
    // Paints the same image four times with the same seed, size and length, so the direction code
    // is the one difference.
    std::vector<uint8_t> img = gui::opaque_rgba(37, 23, 11);
    std::vector<std::vector<uint8_t>> results;
    for (int code = 0; code < 4; ++code) {
        ImageModel m;
        ASSERT_TRUE(m.set_image(img.data(), 37, 23));
        ASSERT_TRUE(m.paint_strokes(1, 2, BrushDirection(code), 1234));
        // Compares with the pictures of the lower codes, which makes six pairs over the loop. Had
        // two been equal, a dialog that mixed up those codes would still pass the table's tests.
        for (const auto &r : results) EXPECT_NE(r, pixels_of(m)) << code;
        results.push_back(pixels_of(m));
    }
}

TEST_F(Editor, PainterCancelOrCloseChangesNothingAndTheNextOpeningStartsFresh) {
    show(37, 23, gui::opaque_rgba(37, 23, 12));
    std::vector<uint8_t> before = pixels_of(*view);
    // Two openings in a row: the second also proves that the choices left in the first, "Stroked",
    // size 20 and threshold 99, are gone.
    for (End end : {End::Cancel, End::Close}) {
        SCOPED_TRACE(end_name(end));
        view->press(1, 1);
        view->release(9, 9);
        // Taken after the drag, since the box is part of the visible pixels. The previous image is
        // compared with the pixels from before the first drag.
        std::vector<uint8_t> boxed = pixels_of(*view);
        Driver driver(titled("Configure Painter"), [&](Fl_Window &d) {
            expect_painter_start(d);
            find_widget<Fl_Round_Button>(d, "Stroked")->setonly();
            find_widget<Fl_Round_Button>(d, "Slope = 1")->setonly();
            find_widget<Fl_Value_Slider>(d, "Brush Size")->value(20);
            find_widget<Fl_Value_Slider>(d, "Threshold")->value(99);
            end_dialog(d, end);
        });
        toolbar->paint.do_callback();
        ASSERT_TRUE(driver.fired());
        EXPECT_NE(view->damage(), 0);
        settle();
        EXPECT_TRUE(box_drawn(*view));
        EXPECT_EQ(pixels_of(*view), boxed);
        EXPECT_EQ(prev_pixels_of(*view), before);
    }
}

// ---- Set Threshold ----------------------------------------------------------

struct RedCase {
    End end;
    // Zero is a ratio worth testing, so a negative number, not 0, stands for an untouched slider.
    double ratio;  // set on the slider; negative leaves 0.5
};

class ThresholdDialog : public Editor, public ::testing::WithParamInterface<RedCase> {};

TEST_P(ThresholdDialog, ReducesRedInTheBoxOnlyWhenConfirmed) {
    const RedCase &c = GetParam();
    show(60, 50, gui::opaque_rgba(60, 50, 21));
    // Dragged from the lower right to the upper left, so the box's corners arrive in reverse
    // order.
    view->press(50, 40);
    view->release(10, 20);
    ASSERT_TRUE(box_drawn(*view));
    std::vector<uint8_t> boxed = pixels_of(*view), prev_before = prev_pixels_of(*view);
    ImageModel expected;
    copy_into(expected);
    if (confirms(c.end)) {
        // The reference uses the ratio as a float, matching how the dialog's value is read; 0.73
        // would differ slightly as a double.
        ASSERT_TRUE(expected.reduce_red(c.ratio < 0 ? 0.5f : float(c.ratio)));
    }
    CursorLog log(view);

    Driver driver(titled("Set Threshold"), [&](Fl_Window &d) {
        EXPECT_EQ(d.w(), 200);
        EXPECT_EQ(d.h(), 80);
        ASSERT_EQ(d.children(), 3);
        expect_widget(d.child(0), 10, 50, 80, 25, "cancel");
        expect_widget(d.child(1), 110, 50, 80, 25, "Done");
        expect_buttons(d.child(0), d.child(1));
        expect_widget(d.child(2), 10, 10, 180, 20, "Other Colors to Red Ratio");
        expect_slider(d.child(2), 0, 1, 0.5, 0.01, FL_HOR_SLIDER);
        expect_hotspot_on_cancel(d, *d.child(0));
        if (c.ratio >= 0) find_widget<Fl_Value_Slider>(d)->value(c.ratio);
        end_dialog(d, c.end);
    });
    toolbar->reduce_red.do_callback();
    ASSERT_TRUE(driver.fired());
    EXPECT_NE(view->damage(), 0);
    settle();
    if (confirms(c.end)) {
        EXPECT_FALSE(box_drawn(*view));
        EXPECT_EQ(pixels_of(*view), pixels_of(expected));
        EXPECT_EQ(prev_pixels_of(*view), prev_pixels_of(expected));
        ASSERT_EQ(log.entries.size(), 2u);
        EXPECT_EQ(log.entries[0].cursor, FL_CURSOR_WAIT);
        EXPECT_EQ(log.entries[1].cursor, FL_CURSOR_DEFAULT);
        EXPECT_EQ(log.entries[1].pixels, pixels_of(expected));
    } else {
        EXPECT_TRUE(box_drawn(*view));
        EXPECT_EQ(pixels_of(*view), boxed);
        EXPECT_EQ(prev_pixels_of(*view), prev_before);
        EXPECT_TRUE(log.entries.empty());
    }
}

// The ratios include both ends of the slider, 0 and 1. The cancelled cases move it to 0.9, so a
// value applied by mistake would not pass for the default.
INSTANTIATE_TEST_SUITE_P(Gui, ThresholdDialog,
                         ::testing::Values(RedCase{End::Confirm, -1}, RedCase{End::Enter, -1},
                                           RedCase{End::Confirm, 0.73}, RedCase{End::Confirm, 1.0},
                                           RedCase{End::Confirm, 0.0}, RedCase{End::Cancel, 0.9},
                                           RedCase{End::Close, 0.9}));

// The ratio is the slider's value in single precision: 0.7 becomes
// 0.69999999f, so the pixel whose q is 0.7f is not below it (as a double 0.7
// it would be), while q = 0.695f is.
TEST_F(Editor, ThresholdRatioIsReadAsFloat) {
    // Four RGBA pixels, all inside the box. The first has q = 70 / 100 and must stay; the second
    // has q = 69.5 / 100 and turns into 25 in each colour, a quarter of its red. The third has no
    // red and stays, and the last goes from red 8 to 2, 2, 2.
    std::vector<uint8_t> img = {100, 70, 70, 255, 100, 69, 70, 255, 0, 9, 9, 255, 8, 0, 0, 255};
    show(2, 2, img);
    view->press(0, 0);
    view->release(1, 1);
    Driver driver(titled("Set Threshold"), [&](Fl_Window &d) {
        find_widget<Fl_Value_Slider>(d)->value(0.7);
        end_dialog(d, End::Confirm);
    });
    toolbar->reduce_red.do_callback();
    ASSERT_TRUE(driver.fired());
    EXPECT_EQ(pixels_of(*view), (std::vector<uint8_t>{100, 70, 70, 255, 25, 25, 25, 255, 0, 9, 9, 255, 2, 2, 2, 255}));
}

TEST_F(Editor, ReduceRedWithoutABoxOpensNothing) {
    show(20, 20, gui::opaque_rgba(20, 20, 22));
    // Showing the window leaves damage behind. It has to be drawn away first, or the check for
    // zero damage below would say nothing about the command.
    settle();
    std::vector<uint8_t> before = pixels_of(*view);
    bool opened = false;
    // Armed although no dialog is expected: if one did open, it would be noted and cancelled
    // instead of holding the test in its modal loop.
    Driver driver(titled("Set Threshold"), [&](Fl_Window &d) {
        opened = true;
        end_dialog(d, End::Cancel);
    });
    toolbar->reduce_red.do_callback();
    EXPECT_EQ(view->damage(), 0) << "not even a redraw";
    // Runs the event loop ten times, up to about 0.1 seconds, to give a dialog that opens late a
    // chance to be seen.
    for (int i = 0; i < 10; ++i) Fl::wait(0.01);
    EXPECT_FALSE(opened);
    EXPECT_EQ(pixels_of(*view), before);
}

}  // namespace
