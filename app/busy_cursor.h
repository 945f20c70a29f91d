// The busy cursor over the main window while a command works, and the
// command's progress in the main window's title.
#pragma once

#include <FL/Enumerations.H>

// While one lives, the main window shows FL_CURSOR_WAIT; when the outermost
// ends, the default cursor is back. Given a step (the command's label), the
// outermost also shows the progress that operations report: once the step
// has run for kProgressDelay seconds, the main window's title shows the
// step and its percentage ("chelsea.tga - Paint Image 40% - pixquill",
// window_title) whenever the percentage changes; when it ends the title is
// the view's own again. Does nothing without a main window.
class BusyCursor {
public:
    explicit BusyCursor(const char *step = nullptr);
    ~BusyCursor();
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

// Seconds a step runs before its progress shows in the title.
constexpr double kProgressDelay = 1.0;

// The cursor that BusyCursor last gave the main window (FL_CURSOR_DEFAULT
// when none lives).
Fl_Cursor main_window_cursor();

// When set, called with each cursor BusyCursor gives the main window, after
// the window has it; lets tests see what the user sees and when.
extern void (*main_window_cursor_watch)(Fl_Cursor);
