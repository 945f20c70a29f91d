// The busy cursor over the main window.
#include "app/busy_cursor.h"

#include <FL/Fl.H>

#include "app/commands.h"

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
}  // namespace

BusyCursor::BusyCursor() {
    if (depth++ == 0) set_cursor(FL_CURSOR_WAIT);
}

BusyCursor::~BusyCursor() {
    if (--depth == 0) set_cursor(FL_CURSOR_DEFAULT);
}

Fl_Cursor main_window_cursor() { return current; }
