// The editor's main window, its toolbar commands and their dialogs.
#pragma once

#include <FL/Fl_Button.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>

#include <string>

class ImageView;

// The top-level window; it has no title. It takes files dropped on it
// (handle) and, while its view scrolls, gives the view all its room when the
// user resizes it (resize).
class MainWindow : public Fl_Window {
public:
    MainWindow(int x, int y, int w, int h) : Fl_Window(x, y, w, h, nullptr) {}
    int handle(int event) override;
    void resize(int x, int y, int w, int h) override;
};

// The one main window, set by create_main_window and never cleared.
extern MainWindow *main_window;

// Sizes the main window around the view (at least 355 x 390) where it is.
// When that fits in the work area of the screen the window is on, the view
// shows the image at its zoom whole and the window has exactly that size;
// otherwise the view scrolls and the window is capped to the work area and
// resizable. The window keeps its position, moved only as far as needed to
// lie inside the work area.
void fit_main_window(ImageView *view);
// The main window's size for a view of view_w x view_h pixels.
int fit_width(int view_w);
int fit_height(int view_h);

// Loads the file into the view, refits the main window and redraws: what
// "load" does with the chosen file, and what a file dropped on the main window
// gets.
void load_image_file(ImageView *view, const char *name);
// The file named by the first entry of a dropped text/uri-list (file:// URIs
// percent-decoded, plain paths as they are; comments skipped); empty when
// there is none.
std::string dropped_file(const char *uri_list);

// The program: picks the file, builds the window and runs the event loop.
// Returns the exit status, 1 in every case.
int pixquill_main(int argc, char **argv);

// The steps of start-up, in the order pixquill_main runs them.
//
// The file to open for these arguments (argv[0] is the program): the first
// of one or two, the start-up chooser's pick for none, null for three or more
// or when the chooser is cancelled. The string is not the caller's to free.
const char *pick_file(int argc, char **argv);
// Creates the main window on the heap at (100, 100), 600 x 600, and stores
// it in main_window. It is never destroyed.
MainWindow *create_main_window();
// Adds the view to the main window, loads the file into it (a failure prints
// its lines and start-up goes on), fits the main window, shows it, then the
// view.
void show_editor(ImageView &view, const char *name);

// The eight toolbar buttons, children of the main window, each with the view
// as its user data. Members are created in toolbar order and destroyed in
// reverse ("Undo" first). "load", "Save" and "Undo" also answer Ctrl+O,
// Ctrl+S and Ctrl+Z.
struct Toolbar {
    explicit Toolbar(ImageView &view);
    Fl_Button save, load, to_bw, paint, scale_up, scale_down, reduce_red, undo;
};

// Toolbar callbacks; the user data is the ImageView.
void on_save(Fl_Widget *w, void *data);
void on_load(Fl_Widget *w, void *data);
void on_to_bw(Fl_Widget *w, void *data);
void on_paint(Fl_Widget *w, void *data);
void on_scale_up(Fl_Widget *w, void *data);
void on_scale_down(Fl_Widget *w, void *data);
void on_reduce_red(Fl_Widget *w, void *data);
void on_undo(Fl_Widget *w, void *data);

// The parameter dialogs: each shows itself modally and, when confirmed,
// applies its operation to the view while the dialog still exists.
// "Set Integer Scale", then scale_up / scale_down and fit_main_window.
void scale_up_dialog(ImageView *view);
void scale_down_dialog(ImageView *view);
// "Configure Painter", then paint_strokes or paint_edges.
void painter_dialog(ImageView *view);
// "Set Threshold", then reduce_red and a redraw of the view.
void red_ratio_dialog(ImageView *view);
