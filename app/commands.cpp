// The toolbar callbacks: each turns a button press into calls on the view.
#include <FL/Fl_File_Chooser.H>
#include <FL/fl_ask.H>

#include "app/busy_cursor.h"
#include "app/commands.h"
#include "view/image_view.h"

static ImageView *view_of(void *data) { return static_cast<ImageView *>(data); }

void load_image_file(ImageView *view, const char *name) {
    {
        BusyCursor busy;
        view->load_file(name);
        fit_main_window(view);
    }
    view->redraw();
}

void on_load(Fl_Widget *, void *data) {
    ImageView *view = view_of(data);
    const char *name = fl_file_chooser("Pick a targa file", "{*.tga}", "", 0);
    if (name == nullptr) return;
    load_image_file(view, name);
}

void on_save(Fl_Widget *, void *data) {
    const char *name = fl_input("Output Filename?", "out.tga");
    if (name == nullptr) return;
    // name belongs to fl_input and lives only until its next dialog
    BusyCursor busy;
    view_of(data)->save_file(name);
}

void on_undo(Fl_Widget *, void *data) {
    ImageView *view = view_of(data);
    view->undo();
    fit_main_window(view);
    view->redraw();
}

void on_to_bw(Fl_Widget *, void *data) {
    ImageView *view = view_of(data);
    {
        BusyCursor busy;
        view->to_black_white();
    }
    view->redraw();
}

void on_paint(Fl_Widget *, void *data) {
    ImageView *view = view_of(data);
    painter_dialog(view);
    view->redraw();
}

void on_scale_up(Fl_Widget *, void *data) {
    ImageView *view = view_of(data);
    scale_up_dialog(view);
    view->redraw();
}

void on_scale_down(Fl_Widget *, void *data) {
    ImageView *view = view_of(data);
    scale_down_dialog(view);
    view->redraw();
}

void on_reduce_red(Fl_Widget *, void *data) {
    ImageView *view = view_of(data);
    if (!view->has_box) return;
    red_ratio_dialog(view);
    view->redraw();
}
