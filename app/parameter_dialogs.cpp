// The parameter dialogs: "Set Integer Scale", "Configure Painter" and
// "Set Threshold". Each builds its window and widgets as automatic objects
// (destroyed in reverse order, the window last, which hides it), runs the
// modal loop and applies its operation on confirmation while it still exists.
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/Fl_Window.H>

#include <cstdint>
#include <ctime>
#include <string>

#include "app/busy_cursor.h"
#include "app/commands.h"
#include "app/modal_dialog.h"
#include "app/work.h"
#include "view/image_view.h"

namespace {

// Range and bounds to the same two values, then value, precision and type.
void set_slider(Fl_Value_Slider &slider, double lo, double hi, double value, int precision, uchar type) {
    slider.range(lo, hi);
    slider.bounds(lo, hi);
    slider.value(value);
    slider.precision(precision);
    slider.type(type);
}

// Made the only set button of its group, then added to the group.
void set_radio(Fl_Round_Button &button, Fl_Group &group) {
    button.type(FL_RADIO_BUTTON);
    button.setonly();
    group.add(button);
}

// What the scale dialog's slider shows under it: the image's size after
// scaling by its factor.
struct ScaleResult {
    const ImageView *view;
    bool up;
};

void show_scale_result(Fl_Widget *w, void *data) {
    auto &slider = *static_cast<Fl_Value_Slider *>(w);
    const ScaleResult &r = *static_cast<const ScaleResult *>(data);
    const uint64_t n = uint64_t(slider.value());
    const uint64_t rw = r.up ? r.view->width() * n : r.view->width() / n;
    const uint64_t rh = r.up ? r.view->height() * n : r.view->height() / n;
    slider.copy_label(("\u2192 " + std::to_string(rw) + " x " + std::to_string(rh)).c_str());
    if (slider.window()) slider.window()->redraw();
}

// "Set Integer Scale" with factors 2..max_factor; on "Scale" the view is
// scaled up or down by the chosen factor and the main window refitted.
void scale_dialog(ImageView *view, int max_factor, bool up) {
    Fl_Window dialog(200, 80, "Set Integer Scale");
    Fl_Button cancel(10, 50, 80, 25, "cancel");
    cancel.type(FL_NORMAL_BUTTON);
    Fl_Return_Button confirm(110, 50, 80, 25, "Scale");
    confirm.type(FL_NORMAL_BUTTON);
    Fl_Value_Slider factor(10, 10, 180, 20, "");
    factor.range(2, max_factor);
    factor.bounds(2, max_factor);
    factor.minimum(2);
    factor.value(2);
    factor.precision(0);
    factor.type(FL_HOR_NICE_SLIDER);
    ScaleResult result{view, up};
    factor.callback(show_scale_result, &result);
    factor.when(FL_WHEN_CHANGED);
    show_scale_result(&factor, &result);
    if (!run_modal_dialog(dialog, cancel, confirm)) return;
    int n = int(factor.value());  // cut toward zero
    const WorkEnd end = run_work(
        *view, up ? "Scale Up" : "Scale Down", [view, n, up] { return up ? view->scale_up(n) : view->scale_down(n); },
        true, &dialog);
    if (end == WorkEnd::Done) fit_main_window(view);
}

}  // namespace

void scale_up_dialog(ImageView *view) { scale_dialog(view, 15, true); }

void scale_down_dialog(ImageView *view) { scale_dialog(view, 50, false); }

void painter_dialog(ImageView *view) {
    // created in the order of the layout, top to bottom and left to right,
    // which is the order Tab walks
    Fl_Window dialog(400, 340, "Configure Painter");
    // a new group becomes the current group, so each is placed explicitly
    Fl_Group style(10, 30, 300, 30, "Select Style:");
    dialog.add(style);
    Fl_Round_Button edged(20, 40, 100, 20, "Edged");
    set_radio(edged, style);
    Fl_Round_Button stroked(210, 40, 100, 20, "Stroked");
    set_radio(stroked, style);
    Fl_Value_Slider threshold(90, 80, 20, 180, "Threshold");
    set_slider(threshold, 0, 255, 0, 0, FL_VERT_NICE_SLIDER);
    dialog.add(threshold);
    Fl_Value_Slider brush_size(210, 80, 180, 20, "Brush Size");
    set_slider(brush_size, 1, 40, 1, 0, FL_HOR_NICE_SLIDER);
    dialog.add(brush_size);
    Fl_Value_Slider stroke_length(210, 115, 180, 20, "Stroke Length");
    set_slider(stroke_length, 2, 30, 2, 0, FL_HOR_NICE_SLIDER);
    dialog.add(stroke_length);
    Fl_Group direction(210, 190, 180, 140, "Brush Direction:");
    dialog.add(direction);
    Fl_Round_Button horizontal(220, 190, 160, 20, "Horizontal");
    set_radio(horizontal, direction);
    Fl_Round_Button vertical(220, 215, 160, 20, "Vertical");
    set_radio(vertical, direction);
    Fl_Round_Button slope_one(220, 240, 160, 20, "Slope = 1");
    set_radio(slope_one, direction);
    Fl_Round_Button slope_minus_one(220, 265, 160, 20, "Slope = -1");
    set_radio(slope_minus_one, direction);
    Fl_Button cancel(60, 300, 80, 25, "cancel");
    cancel.type(FL_NORMAL_BUTTON);
    dialog.add(cancel);
    Fl_Return_Button confirm(150, 300, 80, 25, "OK");
    confirm.type(FL_NORMAL_BUTTON);
    dialog.add(confirm);
    // the choices it starts with: edges, horizontal strokes
    edged.setonly();
    horizontal.setonly();
    if (!run_modal_dialog(dialog, cancel, confirm)) return;

    int size = int(brush_size.value());
    int length = int(stroke_length.value());
    int level = int(threshold.value());
    BrushDirection code = horizontal.value() ? BRUSH_HORIZONTAL
             : vertical.value()   ? BRUSH_VERTICAL
             : slope_one.value()  ? BRUSH_SLOPE_ONE
                                  : BRUSH_SLOPE_MINUS_ONE;
    const bool edges = edged.value() != 0;
    const uint32_t seed = view->stroke_seed ? *view->stroke_seed : uint32_t(std::time(nullptr));
    run_work(
        *view, "Paint Image",
        [=] { return edges ? view->paint_edges(level) : view->paint_strokes(size, length, code, seed); }, true,
        &dialog);
}

void red_ratio_dialog(ImageView *view) {
    Fl_Window dialog(200, 80, "Set Threshold");
    Fl_Button cancel(10, 50, 80, 25, "cancel");
    cancel.type(FL_NORMAL_BUTTON);
    Fl_Return_Button confirm(110, 50, 80, 25, "Done");
    confirm.type(FL_NORMAL_BUTTON);
    Fl_Value_Slider ratio(10, 10, 180, 20, "Other Colors to Red Ratio");
    set_slider(ratio, 0, 1, 0.5, 2, FL_HOR_SLIDER);
    if (!run_modal_dialog(dialog, cancel, confirm)) return;
    float r = float(ratio.value());
    run_work(*view, "Reduce Red", [view, r] { return view->reduce_red(r); }, true, &dialog);
}
