// The editor's main window, its toolbar commands and their dialogs.
#pragma once

#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>

class ImageView;

// The top-level window; it adds nothing to Fl_Window and has no title.
class MainWindow : public Fl_Window {
public:
    MainWindow(int x, int y, int w, int h) : Fl_Window(x, y, w, h, nullptr) {}
};

// The one main window, set by the entry function right after creating it.
extern MainWindow *main_window;

// Sizes the main window around the view (at least 355 x 390) at (100, 100).
void fit_main_window(ImageView *view);
// The main window's size for a view of view_w x view_h pixels.
int fit_width(int view_w);
int fit_height(int view_h);

// The program: picks the file, builds the window and runs the event loop.
// Returns the exit status, 1 in every case.
int pixquill_main(int argc, char **argv);

// Toolbar callbacks; the user data is the ImageView.
void on_save(Fl_Widget *w, void *data);
void on_load(Fl_Widget *w, void *data);
void on_to_bw(Fl_Widget *w, void *data);
void on_paint(Fl_Widget *w, void *data);
void on_scale_up(Fl_Widget *w, void *data);
void on_scale_down(Fl_Widget *w, void *data);
void on_reduce_red(Fl_Widget *w, void *data);
void on_undo(Fl_Widget *w, void *data);

// The parameter dialogs: each shows itself modally and applies its operation
// to the view when confirmed.
void scale_up_dialog(ImageView *view);
void scale_down_dialog(ImageView *view);
void painter_dialog(ImageView *view);
void red_ratio_dialog(ImageView *view);
