// A command's work on a thread of its own, while the editor stays alive:
// the window redraws and moves, the title and a small progress window show
// how far it is, and Cancel (or Escape) stops it.
#pragma once

#include <functional>

class ImageView;

// How a command's work ended.
enum class WorkEnd { Done, Failed, Cancelled };

// Runs work (calls on the view's model: an operation, a load, a save) on a
// thread of its own and returns when it has ended, running the event loop
// meanwhile. The view draws the picture it had and takes no mouse input
// (ImageView::begin_work); the toolbar's buttons are inactive (greyed);
// the busy cursor shows. Once the work has run for kProgressDelay seconds,
// the title shows the step and its percentage
// ("chelsea.tga - Scale Up 40% - pixquill") and the progress window
// (titled "Progress": the step, a bar, and a "Cancel" button when
// cancellable) appears over the main window. Cancel, Escape in either
// window, or closing the progress window ask the work to stop
// (set_cancelled); it then ends within a fraction of a second, having
// changed nothing. Afterwards the view does what the model asked meanwhile
// (ImageView::end_work), and the title is the view's own again. Done:
// work returned true; Failed: false (its failure was told); Cancelled:
// stopped on request. While work runs, a second call is refused at once
// (Failed). A dialog given (the command's, confirmed) is hidden first.
class Fl_Window;
WorkEnd run_work(ImageView &view, const char *step, const std::function<bool()> &work, bool cancellable = true,
                 Fl_Window *dialog = nullptr);

// Whether a command's work is running.
bool work_running();
// Asks the running work to stop (when it can be cancelled); then true.
bool cancel_work();
// The main window was asked to close while work ran: once the work has
// ended, on_close runs again (wanted false: no longer). pending: whether
// that is still to come.
void close_after_work(bool wanted = true);
bool close_after_work_pending();

// A toolbar command (a button or its shortcut) has been taken: the main
// window's property _PIXQUILL_COMMANDS counts them, so that a script that
// clicks a button can tell that the click was handled.
void note_command();

// The progress window while it is shown, else null (tests look at it).
Fl_Window *progress_window();
