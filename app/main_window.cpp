// Program entry, the main window and the toolbar.
#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_PNG_Image.H>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>

#include "app/commands.h"
#include "tga/tga_output.h"
#include "tga/budget.h"
#include "pixquill_icon.h"
#include "view/image_view.h"

#ifndef PIXQUILL_VERSION
#define PIXQUILL_VERSION "unknown"
#endif

MainWindow *main_window = nullptr;

MainWindow::MainWindow(int x, int y, int w, int h) : Fl_Window(x, y, w, h, nullptr) {
    // the class links the window to the installed desktop entry
    // (StartupWMClass) and its icon
    xclass("pixquill");
    static const Fl_PNG_Image icon("pixquill-48.png", kPixquillIconPng, int(sizeof kPixquillIconPng));
    if (icon.w() > 0 && icon.h() > 0) this->icon(&icon);  // the window keeps a copy
}

int MainWindow::handle(int event) {
    if (event == FL_SHORTCUT && Fl::test_shortcut(FL_CTRL + 'q')) {
        do_callback();
        return 1;
    }
    if (drop_event(*this, event)) return 1;
    return Fl_Window::handle(event);
}

const char *help_text() {
    return "Usage: pixquill [FILE]\n"
           "Edit the Truevision TGA image FILE. Without FILE a file chooser asks for one.\n"
           "\n"
           "  --help     print this help and exit\n"
           "  --version  print the version and exit\n";
}

const char *version_text() { return "pixquill " PIXQUILL_VERSION "\n"; }

int fit_width(int view_w) { return view_w <= 345 ? 355 : view_w + 10; }
int fit_height(int view_h) { return view_h <= 320 ? 390 : view_h + 70; }

namespace {
// Set while fit_main_window sizes the window around the view it has sized.
bool fitting = false;

// The position that keeps size pixels from at inside [lo, lo + room).
int keep_inside(int at, int size, int lo, int room) { return std::max(lo, std::min(at, lo + room - size)); }
}  // namespace

void fit_main_window(ImageView *view) {
    int ax, ay, aw, ah;
    Fl::screen_work_area(ax, ay, aw, ah, main_window->x(), main_window->y());
    bool scrolls = view->fit_into(aw - 10, ah - 70);
    int w = fit_width(view->w()), h = fit_height(view->h());
    fitting = true;
    main_window->resize(keep_inside(main_window->x(), w, ax, aw), keep_inside(main_window->y(), h, ay, ah), w, h);
    fitting = false;
    // without a resizable child the toolkit fixes the size at every resize
    if (scrolls) main_window->size_range(fit_width(0), fit_height(0), std::max(aw, w), std::max(ah, h));
}

void MainWindow::resize(int x, int y, int w, int h) {
    bool same_size = w == this->w() && h == this->h();
    Fl_Window::resize(x, y, w, h);
    ImageView *view = children() > 0 ? dynamic_cast<ImageView *>(child(0)) : nullptr;
    if (fitting || same_size || view == nullptr || !view->scrolls()) return;
    view->resize(view->x(), view->y(), std::max(w - 10, 0), std::max(h - 70, 0));
}

const char *pick_file(int argc, char **argv) {
    if (argc == 2 || argc == 3) return argv[1];
    if (argc == 1) return fl_file_chooser("Pick a targa file", "{*.tga}", "", 0);
    return nullptr;
}

MainWindow *create_main_window() {
    main_window = new MainWindow(100, 100, 600, 600);
    return main_window;
}

void show_editor(ImageView &view, const char *name) {
    main_window->add(view);
    view.zoom_changed = [](ImageView &v) { fit_main_window(&v); };
    main_window->callback(on_close, &view);
    // a failure's alert comes once the editor is there to be seen
    view.hold_notices();
    view.load_file(name);
    fit_main_window(&view);
    main_window->show();
    view.show();
}

namespace {
// The view's constructor leaves it the current group, so each button is
// moved into the main window explicitly.
void place(Fl_Button &button, Fl_Callback *callback, ImageView &view, int shortcut = 0) {
    main_window->add(button);
    button.callback(callback);
    button.user_data(&view);
    if (shortcut) button.shortcut(shortcut);
}
}  // namespace

Toolbar::Toolbar(ImageView &view)
    : save(5, 30, 80, 20, "Save"),
      load(5, 5, 80, 20, "load"),
      to_bw(90, 5, 80, 20, "To BW"),
      paint(90, 30, 80, 20, "Paint Image"),
      scale_up(175, 5, 80, 20, "Scale Up"),
      scale_down(175, 30, 80, 20, "Scale Down"),
      reduce_red(260, 5, 90, 20, "Reduce Red"),
      undo(260, 30, 90, 20, "Undo") {
    place(save, on_save, view, FL_CTRL + 's');
    place(load, on_load, view, FL_CTRL + 'o');
    place(to_bw, on_to_bw, view);
    place(paint, on_paint, view);
    place(scale_up, on_scale_up, view);
    place(scale_down, on_scale_down, view);
    place(reduce_red, on_reduce_red, view);
    place(undo, on_undo, view, FL_CTRL + 'z');
}

int pixquill_main(int argc, char **argv) {
    // in place of the file name: no window, no display needed
    if (argc == 2 || argc == 3) {
        const char *text = std::strcmp(argv[1], "--help") == 0      ? help_text()
                           : std::strcmp(argv[1], "--version") == 0 ? version_text()
                                                                    : nullptr;
        if (text) {
            std::fputs(text, stdout);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        }
    }
    // Ctrl+C, a hang-up or a kill during a save leave no temporary file
    tga_output_install_signal_cleanup();
    uint64_t limit = 0;
    const char *env = std::getenv("PIXQUILL_MEMORY_LIMIT");
    if (env && !tga_parse_size(env, &limit))
        std::fprintf(stderr, "pixquill: PIXQUILL_MEMORY_LIMIT needs a size in bytes, or with a suffix K, M or G, "
                             "not '%s'; it is ignored\n", env);
    const char *name = pick_file(argc, argv);
    if (name == nullptr) return 1;
    create_main_window();
    ImageView view(5, 60, 20, 20);
    show_editor(view, name);
    Toolbar toolbar(view);
    view.show_held_notices();
    Fl::run();
    return 1;
}
