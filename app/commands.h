// The editor's main window, its toolbar commands and their dialogs.
#pragma once

#include <FL/Fl_Button.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>

#include <cstdint>
#include <string>

class ImageView;

// The top-level window, titled by show_title. Its window class is "pixquill" and
// it carries the project's icon; Ctrl+Q runs its callback as closing it
// through the window manager does. It takes files dropped on it and, while
// its view scrolls, gives the view all its room when the user resizes it.
class MainWindow : public Fl_Window {
public:
    MainWindow(int x, int y, int w, int h);
    int handle(int event) override;
    void resize(int x, int y, int w, int h) override;
};

// The one main window, set by create_main_window and never cleared.
extern MainWindow *main_window;

// Sizes the main window around the view (at least 355 x 390) where it is.
// The room is the work area of the screen the window is on less the window
// manager's frame (frame_extents), so that the whole frame, title bar
// included, stays on the screen. When the window fits there, the view shows
// the image at its zoom whole and the window has exactly that size;
// otherwise the view scrolls and the window is capped to the room and
// resizable. The window keeps its position, moved only as far as needed to
// lie, frame and all, inside the work area.
void fit_main_window(ImageView *view);
// The main window's size for a view of view_w x view_h pixels: the view
// with kViewMarginW and kViewMarginH around it, at least 355 x 390.
int fit_width(int view_w);
int fit_height(int view_h);
// What the main window has beside the view: 5 pixels left and right, the
// toolbar's 60 pixels above and 10 below.
constexpr int kViewMarginW = 10;
constexpr int kViewMarginH = 70;

// The window manager's frame around a shown top-level window, in pixels on
// each side, as the window manager publishes it (_NET_FRAME_EXTENTS); all 0
// without a window manager or before it has framed the window.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const FrameExtents &o) const {
        return left == o.left && right == o.right && top == o.top && bottom == o.bottom;
    }
};
FrameExtents frame_extents(Fl_Window &window);
// Once the main window is shown: watches for the window manager's frame
// for a few seconds and refits the main window when it appears or changes.
void watch_frame();

// The main window's title for the view: the base name of the file the image
// was last saved to or loaded from, a "*" while it has unsaved changes, the
// zoom in percent when it is not 100 %, and the program's name, as
// "chelsea.tga* (50%) - pixquill"; "pixquill" alone without an image. With
// a step, its progress stands before the program's name:
// "chelsea.tga - Paint Image 40% - pixquill".
std::string window_title(const ImageView &view, const char *step = nullptr, int percent = 0);
// A title of window_title's with a step's progress put in: before the
// program's name ("chelsea.tga - Scale Up 40% - pixquill"), or before it
// alone when the title names no file ("Load 40% - pixquill").
std::string progress_title(const std::string &title, const char *step, int percent);
// Gives the main window the view's title.
void show_title(const ImageView &view);

// Opens the file name into the view, as every way of opening one does:
// through the model's reader (load_file), which reads every format of the
// table of formats (told by its content) as pixquill-batch reads it; a
// file of a format that is not read (formats/recognise.h) is refused naming
// its format ("photo.tga: a JPEG file; pixquill reads TGA, PNG and netpbm
// images"), and the image shown stays.
bool open_image_file(ImageView &view, const char *name);
// The format a name's extension (any case) asks for when it is one that
// Save does not write ("JPEG" for "x.jpg"; JPEG, GIF, BMP, WebP, TIFF, the
// netpbm formats but PAM, and the like); null for any other name.
const char *foreign_save_format(const std::string &name);
// Saves the view's image as name (save_file): ".png" (any case) as a PNG
// file, ".pam" as a PAM file, any other name as a 32-bit uncompressed TGA,
// through the writers pixquill-batch uses.
bool save_image_file(ImageView &view, const char *name);

// Loads the file into the view, refits the main window and redraws: what
// "load" does with the chosen file, once any unsaved changes are settled.
void load_image_file(ImageView *view, const char *name);
// A file dropped on the main window: settles unsaved changes as "load" does
// (settle_unsaved_changes), then load_image_file.
void load_dropped_file(ImageView *view, const char *name);
// The main window's part in drag and drop: takes the drop events anywhere in
// window (none while a dialog is open) and, for the dropped text, has
// load_dropped_file open its file once the drop is over. 1 when used.
int drop_event(Fl_Window &window, int event);
// The file named by the first entry of a dropped text/uri-list (file:// URIs
// percent-decoded, plain paths as they are; comments skipped); empty when
// there is none, or when its decoding holds a NUL byte (no file's name does).
std::string dropped_file(const char *uri_list);

// The program: picks the file, builds the window and runs the event loop.
// Returns the exit status: 0 once the main window has been closed; 1 for
// wrong arguments (three or more) or a cancelled start-up chooser; --help
// and --version (in place of the file name) print on standard output and
// return 0 without opening a window.
int pixquill_main(int argc, char **argv);

// What --help and --version print.
const char *help_text();
const char *version_text();

// The file chooser's filters (chooser_patterns() of the table of formats):
// "All images" (every format read here) first, so that the chooser shows
// them all at once, then "{*.tga}".

// The steps of start-up, in the order pixquill_main runs them.
//
// The file to open for these arguments (argv[0] is the program): the first
// of one or two, the start-up chooser's pick for none, null for three or more
// or when the chooser is cancelled. The string is not the caller's to free.
const char *pick_file(int argc, char **argv);
// Creates the main window on the heap at (100, 100), 600 x 600, and stores
// it in main_window. It is never destroyed.
MainWindow *create_main_window();
// Adds the view to the main window, makes on_close the main window's
// callback, loads the file into it (a failure prints its lines and start-up
// goes on; its alert waits, held by the view, until the caller shows it),
// fits the main window, shows it, then the view. A file slow to load is
// loaded instead once the event loop runs, as "load" loads one: the editor
// shows empty meanwhile, with the load's progress and Cancel (which leaves
// it empty); its failure is alerted at once.
void show_editor(ImageView &view, const char *name);
// Whether the file name is a regular file whose header gives an image of at
// least kSlowLoadPixels pixels (its load may take more than a moment).
bool slow_to_load(const char *name);
constexpr uint64_t kSlowLoadPixels = 36000000;  // 6000 x 6000

// The eight toolbar buttons, children of the main window, each with the view
// as its user data. Members are created in toolbar order and destroyed in
// reverse ("Undo" first). "load", "Save" and "Undo" also answer Ctrl+O,
// Ctrl+S and Ctrl+Z. Each label fits its button (a smaller font where the
// default does not) and each tooltip says what the button does and its
// shortcut; "Undo"'s names the zoom keys too. Their places and labels are
// kToolPlaces (app/toolbar_layout.h), in this order.
struct ToolButton : Fl_Button {
    using Fl_Button::Fl_Button;
    Fl_Callback *command = nullptr;  // what the button does
};
struct Toolbar {
    explicit Toolbar(ImageView &view);
    ToolButton save, load, to_bw, paint, scale_up, scale_down, reduce_red, undo;
};

// The main window's callback (the user data is the ImageView): closing it
// through the window manager or with Ctrl+Q asks first when the image has
// unsaved changes (settle_unsaved_changes); Escape alone does nothing.
void on_close(Fl_Widget *w, void *data);

// Before the image is replaced or the editor closed: when the image has
// unsaved changes, asks whether to save them first (before_what ends the
// question, "closing" or "loading another file"). True when the caller may
// go on: nothing to ask, "Discard", or "Save" and the save succeeded.
bool settle_unsaved_changes(ImageView *view, const char *before_what);

// The Save command: asks for the file name ("Output Filename?", default
// "out.tga", selected so that typing replaces it), refuses a folder's name
// at once ("NAME is a folder") and a name of a format it does not write
// (foreign_save_format: "x.jpg would be a JPEG file; pixquill saves .png
// as PNG, .pam as PAM and any other name as TGA"), asks
// before replacing an existing file that is not the image's own, and saves
// (save_image_file). True when the file was written.
bool save_command(ImageView *view);

// After a command changed the image: the title follows, the view is redrawn.
void changed(ImageView *view);

// Toolbar callbacks; the user data is the ImageView. "load" asks first when
// the image has unsaved changes.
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
// "Set Integer Scale" (the slider's label shows the resulting size, as
// "→ 4000 x 3000"), then scale_up / scale_down and fit_main_window.
void scale_up_dialog(ImageView *view);
void scale_down_dialog(ImageView *view);
// "Configure Painter", then paint_strokes or paint_edges.
void painter_dialog(ImageView *view);
// "Set Threshold", then reduce_red and a redraw of the view.
void red_ratio_dialog(ImageView *view);
