// Program entry, the main window and the toolbar.
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_File_Chooser.H>

#include "app/commands.h"
#include "view/image_view.h"

MainWindow *main_window = nullptr;

int fit_width(int view_w) { return view_w <= 345 ? 355 : view_w + 10; }
int fit_height(int view_h) { return view_h <= 320 ? 390 : view_h + 70; }

void fit_main_window(ImageView *view) {
    main_window->resize(100, 100, fit_width(view->w()), fit_height(view->h()));
}

int pixquill_main(int argc, char **argv) {
    const char *name = nullptr;
    if (argc == 2 || argc == 3)
        name = argv[1];
    else if (argc == 1)
        name = fl_file_chooser("Pick a targa file", "{*.tga}", "", 0);
    if (name == nullptr) return 1;

    main_window = new MainWindow(100, 100, 600, 600);
    ImageView view(5, 60, 20, 20);
    main_window->add(view);
    view.load_file(name);
    fit_main_window(&view);
    main_window->show();
    view.show();

    struct Tool {
        const char *label;
        int x, y, w, h;
        Fl_Callback *callback;
    };
    static const Tool tools[] = {
        {"Save", 5, 30, 80, 20, on_save},
        {"load", 5, 5, 80, 20, on_load},
        {"To BW", 90, 5, 80, 20, on_to_bw},
        {"Paint Image", 90, 30, 80, 20, on_paint},
        {"Scale Up", 175, 5, 80, 20, on_scale_up},
        {"Scale Down", 175, 30, 80, 20, on_scale_down},
        {"Reduce Red", 260, 5, 90, 20, on_reduce_red},
        {"Undo", 260, 30, 90, 20, on_undo},
    };
    Fl_Button save(tools[0].x, tools[0].y, tools[0].w, tools[0].h, tools[0].label);
    Fl_Button load(tools[1].x, tools[1].y, tools[1].w, tools[1].h, tools[1].label);
    Fl_Button to_bw(tools[2].x, tools[2].y, tools[2].w, tools[2].h, tools[2].label);
    Fl_Button paint(tools[3].x, tools[3].y, tools[3].w, tools[3].h, tools[3].label);
    Fl_Button scale_up(tools[4].x, tools[4].y, tools[4].w, tools[4].h, tools[4].label);
    Fl_Button scale_down(tools[5].x, tools[5].y, tools[5].w, tools[5].h, tools[5].label);
    Fl_Button reduce_red(tools[6].x, tools[6].y, tools[6].w, tools[6].h, tools[6].label);
    Fl_Button undo(tools[7].x, tools[7].y, tools[7].w, tools[7].h, tools[7].label);
    Fl_Button *buttons[] = {&save, &load, &to_bw, &paint, &scale_up, &scale_down, &reduce_red, &undo};
    for (int i = 0; i < 8; ++i) {
        main_window->add(buttons[i]);
        buttons[i]->callback(tools[i].callback);
        buttons[i]->user_data(&view);
    }
    Fl::run();
    return 1;
}
