// The one modal loop that every parameter dialog runs.
#pragma once

#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>

// Opens dialog with cancel under the mouse pointer (kept on the screen), ends
// its group, makes it modal and shows it; then waits for events and takes
// widgets from the toolkit's read queue until confirm (returns true) or
// cancel or the dialog window itself, closed through the window manager
// (returns false), comes out. Other queued widgets are passed over; widgets
// still queued at the end stay queued. The caller reads its widgets' values
// after a true result and owns the dialog and its widgets throughout.
bool run_modal_dialog(Fl_Window &dialog, const Fl_Widget &cancel, const Fl_Widget &confirm);
