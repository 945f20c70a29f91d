// The busy cursor over the main window, and the progress in its title.
#include "app/busy_cursor.h"

#include <FL/Fl.H>

#include <chrono>
#include <string>

#include "app/commands.h"
#include "ops/progress.h"
#include "view/image_view.h"

void (*main_window_cursor_watch)(Fl_Cursor) = nullptr;

namespace {
int depth = 0;
Fl_Cursor current = FL_CURSOR_DEFAULT;

void set_cursor(Fl_Cursor c) {
    current = c;
    if (main_window == nullptr) return;
    main_window->cursor(c);
    // the work that follows keeps the event loop away, so send it now
    Fl::flush();
    if (main_window_cursor_watch) main_window_cursor_watch(c);
}

ImageView *main_view() {
    return main_window && main_window->children() > 0 ? dynamic_cast<ImageView *>(main_window->child(0)) : nullptr;
}

// The step whose progress the title shows.
struct Step {
    const char *label = nullptr;
    std::chrono::steady_clock::time_point started;
    int shown = -1;  // the percentage in the title, -1: none
} step;

void show_progress(void *, double done) {
    ImageView *view = main_view();
    if (view == nullptr || step.label == nullptr) return;
    std::chrono::duration<double> ran = std::chrono::steady_clock::now() - step.started;
    if (ran.count() < kProgressDelay) return;
    int percent = int(done * 100);
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    if (percent == step.shown) return;
    step.shown = percent;
    main_window->copy_label(window_title(*view, step.label, percent).c_str());
    Fl::flush();
}
}  // namespace

BusyCursor::BusyCursor(const char *label) {
    if (depth++ != 0) return;
    set_cursor(FL_CURSOR_WAIT);
    if (label == nullptr) return;
    step.label = label;
    step.started = std::chrono::steady_clock::now();
    step.shown = -1;
    set_progress_hook(show_progress, nullptr);
}

BusyCursor::~BusyCursor() {
    if (--depth != 0) return;
    if (step.label) {
        set_progress_hook(nullptr, nullptr);
        bool shown = step.shown >= 0;
        step = Step();
        if (ImageView *view = main_view(); view && shown) show_title(*view);
    }
    set_cursor(FL_CURSOR_DEFAULT);
}

Fl_Cursor main_window_cursor() { return current; }
