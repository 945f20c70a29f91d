// Program entry, the main window and the toolbar.
#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#if !defined(_WIN32) && !defined(__APPLE__)
#include <X11/Xatom.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/toolbar_layout.h"
#include "app/work.h"
#include "ops/progress.h"
#include "base/budget.h"
#include "base/signals.h"
#include "formats/file_format.h"
#include "formats/image_file.h"
#include "formats/recognise.h"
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
    // Escape stops the work under way (the toolkit would close the window)
    if ((event == FL_SHORTCUT || event == FL_KEYBOARD) && Fl::event_key() == FL_Escape && work_running()) {
        cancel_work();
        return 1;
    }
    if (work_running() && (event == FL_DND_ENTER || event == FL_DND_DRAG || event == FL_DND_RELEASE ||
                           event == FL_PASTE))
        return 0;  // no file is opened while a command works
    if (drop_event(*this, event)) return 1;
    return Fl_Window::handle(event);
}

const char *help_text() {
    return "Usage: pixquill [FILE]\n"
           "Edit the image FILE: a Truevision TGA, PNG or netpbm (PAM, PPM, PGM) file.\n"
           "Without FILE a file chooser asks for one. Save writes a name ending in .png\n"
           "as PNG, in .pam as PAM, any other as a 32-bit TGA file.\n"
           "\n"
           "  --help     print this help and exit\n"
           "  --version  print the version and exit\n"
           "\n"
           "Keys: Ctrl+O load, Ctrl+S Save, Ctrl+Z Undo, Ctrl+Q quit;\n"
           "+ (or =) and - zoom in and out, 1 actual pixels, 0 the whole image;\n"
           "Ctrl with plus, minus and 0 too. Escape stops a long command.\n";
}

const char *version_text() { return "pixquill " PIXQUILL_VERSION "\n"; }

int fit_width(int view_w) { return std::max(view_w + kViewMarginW, 355); }
int fit_height(int view_h) { return std::max(view_h + kViewMarginH, 390); }

FrameExtents frame_extents(Fl_Window &window) {
    FrameExtents e;
#if !defined(_WIN32) && !defined(__APPLE__)
    if (!window.shown() || fl_display == nullptr || window.parent() != nullptr) return e;
    Window xid = fl_xid(&window);
    if (!xid) return e;
    static Atom extents_atom = XInternAtom(fl_display, "_NET_FRAME_EXTENTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(fl_display, xid, extents_atom, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 4 && data) {
        const long *v = reinterpret_cast<const long *>(data);  // 32-bit items come as longs
        // a side beyond 1024 pixels is no frame: taken as none
        auto side = [](long x) { return x < 0 || x > 1024 ? 0 : int(x); };
        e.left = side(v[0]);
        e.right = side(v[1]);
        e.top = side(v[2]);
        e.bottom = side(v[3]);
    }
    if (data) XFree(data);
#else
    (void)window;
#endif
    return e;
}

namespace {
// Set while fit_main_window sizes the window around the view it has sized.
bool fitting = false;
// The frame the main window was last fitted for.
FrameExtents fitted_frame;
int frame_checks_left = 0;

// The position that keeps size pixels from at inside [lo, lo + room).
int keep_inside(int at, int size, int lo, int room) { return std::max(lo, std::min(at, lo + room - size)); }

// The view is looked up each time: it may be gone by then.
void check_frame(void *) {
    if (main_window == nullptr || !main_window->shown() || main_window->children() == 0) return;
    ImageView *view = dynamic_cast<ImageView *>(main_window->child(0));
    if (view == nullptr) return;
    if (view->working()) {
        // refitted once the work is done: the image may change size
        Fl::repeat_timeout(0.1, check_frame);
        return;
    }
    if (!(frame_extents(*main_window) == fitted_frame)) {
        fit_main_window(view);
        view->redraw();
    }
    if (--frame_checks_left > 0) Fl::repeat_timeout(0.1, check_frame);
}
}  // namespace

void watch_frame() {
    // the window manager frames a window some time after it is mapped
    frame_checks_left = 30;
    Fl::remove_timeout(check_frame);
    Fl::add_timeout(0.05, check_frame);
}

void fit_main_window(ImageView *view) {
    int ax, ay, aw, ah;
    Fl::screen_work_area(ax, ay, aw, ah, main_window->x(), main_window->y());
    // the window's position is its inside's; the frame lies around it
    const FrameExtents f = frame_extents(*main_window);
    fitted_frame = f;
    const int rx = ax + f.left, ry = ay + f.top;
    const int rw = std::max(aw - f.left - f.right, 0), rh = std::max(ah - f.top - f.bottom, 0);
    bool scrolls = view->fit_into(rw - kViewMarginW, rh - kViewMarginH);
    int w = fit_width(view->w()), h = fit_height(view->h());
    fitting = true;
    main_window->resize(keep_inside(main_window->x(), w, rx, rw), keep_inside(main_window->y(), h, ry, rh), w, h);
    fitting = false;
    // without a resizable child the toolkit fixes the size at every resize
    if (scrolls) main_window->size_range(fit_width(0), fit_height(0), std::max(rw, w), std::max(rh, h));
    // a window manager may frame a resizable window otherwise than a fixed
    // one: watch for the frame that holds after the switch and refit
    static bool scrolled = false;
    if (main_window->shown() && scrolls != scrolled) watch_frame();
    scrolled = scrolls;
    show_title(*view);
}

void MainWindow::resize(int x, int y, int w, int h) {
    bool same_size = w == this->w() && h == this->h();
    Fl_Window::resize(x, y, w, h);
    ImageView *view = children() > 0 ? dynamic_cast<ImageView *>(child(0)) : nullptr;
    if (fitting || same_size || view == nullptr || !view->scrolls()) return;
    view->resize(view->x(), view->y(), std::max(w - kViewMarginW, 0), std::max(h - kViewMarginH, 0));
}

const char *pick_file(int argc, char **argv) {
    if (argc == 2 || argc == 3) return argv[1];
    if (argc == 1) return fl_file_chooser("Pick a targa file", chooser_patterns().c_str(), "", 0);
    return nullptr;
}

MainWindow *create_main_window() {
    main_window = new MainWindow(100, 100, 600, 600);
    return main_window;
}

bool slow_to_load(const char *name) {
    // the header's size is all that is asked: the file's first bytes are
    // described, not the whole file walked (a run-length file's packets)
    std::vector<unsigned char> head(64 * 1024);
    size_t n = 0;
    if (!regular_file_head(name, head.data(), head.size(), n)) return false;
    FileInfo info;
    describe_memory(head.data(), n, info);
    return info.width * info.height >= kSlowLoadPixels;
}

namespace {
struct StartLoad {
    ImageView *view;
    std::string name;
};

void load_at_start(void *data) {
    std::unique_ptr<StartLoad> load(static_cast<StartLoad *>(data));
    load_image_file(load->view, load->name.c_str());
}
}  // namespace

void show_editor(ImageView &view, const char *name) {
    main_window->add(view);
    view.zoom_changed = [](ImageView &v) { fit_main_window(&v); };
    main_window->callback(on_close, &view);
    // a file that takes a while is loaded as "load" loads one, once the
    // editor shows (empty until then), with its progress and Cancel
    const bool later = slow_to_load(name);
    // a failure's alert comes once the editor is there to be seen
    view.hold_notices();
    if (!later) open_image_file(view, name);
    fit_main_window(&view);
    main_window->show();
    view.show();
    watch_frame();
    if (later) Fl::add_timeout(0.0, load_at_start, new StartLoad{&view, name});
}

namespace {
// Every button's command is counted as it is taken (note_command).
void take_command(Fl_Widget *button, void *view) {
    note_command();
    static_cast<ToolButton *>(button)->command(button, view);
}

// The view's constructor leaves it the current group, so each button is
// moved into the main window explicitly. The label gets a smaller font when
// the default leaves it no room in the button.
void place(ToolButton &button, Fl_Callback *callback, ImageView &view, const char *tip, int shortcut = 0) {
    main_window->add(button);
    button.command = callback;
    button.callback(take_command);
    button.user_data(&view);
    button.tooltip(tip);
    if (shortcut) button.shortcut(shortcut);
    fl_open_display();
    const int room = button.w() - 2 * Fl::box_dx(button.box()) - 4;
    int size = button.labelsize();
    for (; size > 8; --size) {
        fl_font(button.labelfont(), size);
        if (int(fl_width(button.label())) <= room) break;
    }
    button.labelsize(size);
}
}  // namespace

// The place and label of button i of the toolbar, as Fl_Button takes them.
#define TOOL_AT(i) kToolPlaces[i].x, kToolPlaces[i].y, kToolPlaces[i].w, kToolPlaces[i].h, kToolPlaces[i].label

Toolbar::Toolbar(ImageView &view)
    : save(TOOL_AT(0)),
      load(TOOL_AT(1)),
      to_bw(TOOL_AT(2)),
      paint(TOOL_AT(3)),
      scale_up(TOOL_AT(4)),
      scale_down(TOOL_AT(5)),
      reduce_red(TOOL_AT(6)),
      undo(TOOL_AT(7)) {
    place(save, on_save, view, "Save the image (Ctrl+S): .png as PNG, .pam as PAM, others as TGA", FL_CTRL + 's');
    place(load, on_load, view, "Open a TGA, PNG or netpbm file (Ctrl+O)", FL_CTRL + 'o');
    place(to_bw, on_to_bw, view, "Dither the image to black and white");
    place(paint, on_paint, view, "Paint the image as brush strokes or as an edge map");
    place(scale_up, on_scale_up, view, "Enlarge the image by a whole factor");
    place(scale_down, on_scale_down, view, "Shrink the image by a whole factor");
    place(reduce_red, on_reduce_red, view, "Reduce red in the rectangle drawn with the mouse");
    place(undo, on_undo, view, "Undo the last change (Ctrl+Z)", FL_CTRL + 'z');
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
    // a signal that ends the editor during a save leaves no temporary file
    // and the old file as it was
    install_signal_cleanup();
    uint64_t limit = 0;
    const char *env = std::getenv("PIXQUILL_MEMORY_LIMIT");
    if (env && !parse_size(env, &limit))
        std::fprintf(stderr, "pixquill: PIXQUILL_MEMORY_LIMIT needs a size in bytes, or with a suffix K, M or G, "
                             "not '%s'; it is ignored\n", env);
    const char *name = pick_file(argc, argv);
    if (name == nullptr) return 1;
    create_main_window();
    ImageView view(5, 60, 20, 20);
    // PIXQUILL_FRAME_LOG: the view reports every frame it draws
    view.report_frames = std::getenv("PIXQUILL_FRAME_LOG") != nullptr;
    show_editor(view, name);
    Toolbar toolbar(view);
    view.show_held_notices();
    Fl::run();
    return 0;
}
