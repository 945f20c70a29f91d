// The busy cursor over the main window while a command works.
#pragma once

#include <FL/Enumerations.H>

// While one lives, the main window shows FL_CURSOR_WAIT; when the outermost
// ends, the default cursor is back. Does nothing without a main window.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

// The cursor that BusyCursor last gave the main window (FL_CURSOR_DEFAULT
// when none lives).
Fl_Cursor main_window_cursor();

// When set, called with each cursor BusyCursor gives the main window, after
// the window has it; lets tests see what the user sees and when.
extern void (*main_window_cursor_watch)(Fl_Cursor);
