// Program entry, the main window and the toolbar.
#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>

#include <cstdio>
#include <cstdlib>

#include "app/commands.h"
#include "tga/tga_output.h"
#include "view/image_view.h"

MainWindow *main_window = nullptr;

int fit_width(int view_w) { return view_w <= 345 ? 355 : view_w + 10; }
int fit_height(int view_h) { return view_h <= 320 ? 390 : view_h + 70; }

void fit_main_window(ImageView *view) {
    main_window->resize(100, 100, fit_width(view->w()), fit_height(view->h()));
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
    Fl::run();
    return 1;
}
