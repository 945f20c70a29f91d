// Running a command's work off the event loop: the worker thread, the
// progress in the title and in the progress window, Cancel.
#include "app/work.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#if !defined(_WIN32) && !defined(__APPLE__)
#include <X11/Xatom.h>
#endif

#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "app/busy_cursor.h"
#include "app/commands.h"
#include "ops/progress.h"
#include "base/io_progress.h"
#include "view/image_view.h"

namespace {

// Shared by the event loop and the worker, and lives on run_work's stack. The plain bool result is
// written before finished is set and read only after that, so it needs no atomic of its own.
struct Job {
    std::atomic<bool> finished{false};
    std::atomic<int> permille{0};  // the share done, 0 to 1000
    bool result = false;
    bool cancellable = true;
};

// Points at run_work's local Job, so it must be null again before run_work returns.
Job *running = nullptr;
bool close_waiting = false;

// Called with the share done, clamped to 0..1. The event loop is woken only when the whole percent
// changes: from 404 to 409 permille both are 40 and nothing happens, at 410 it wakes.
void store_progress(void *context, double done) {
    Job &job = *static_cast<Job *>(context);
    const int p = done < 0 ? 0 : done > 1 ? 1000 : int(done * 1000);
    if (job.permille.exchange(p, std::memory_order_relaxed) / 10 != p / 10) Fl::awake();
}

// The window with the step, its bar and Cancel; made once, reused.
struct ProgressWindow {
    // Declared before the widgets: constructing it makes it the current group, so those that
    // follow become its children until end().
    Fl_Window window{300, 90, "Progress"};
    Fl_Box step{10, 8, 280, 20};
    Fl_Progress bar{10, 32, 280, 18};
    Fl_Button cancel{110, 58, 80, 25, "Cancel"};
    std::string text;
    ProgressWindow() {
        window.end();
        window.xclass("pixquill");
        window.set_non_modal();
        bar.minimum(0);
        bar.maximum(100);
        bar.selection_color(FL_BLUE);
        cancel.callback([](Fl_Widget *, void *) { cancel_work(); });
        // Escape and the window manager's close stop the work
        window.callback([](Fl_Widget *, void *) { cancel_work(); });
    }
    void show(const char *label, int percent, bool cancellable) {
        // Centred over the main window only when about to appear, so a place the user moved it to
        // is kept while it is shown. A main window at x 100, 400 wide, gives 100 + (400 - 300) / 2
        // = 150.
        if (!window.shown() && main_window) {
            int x = main_window->x() + (main_window->w() - window.w()) / 2;
            int y = main_window->y() + (main_window->h() - window.h()) / 2;
            window.position(x, y);
        }
        std::string t = std::string(label) + " " + std::to_string(percent) + "%";
        if (t != text) {
            text = t;
            step.copy_label(text.c_str());
            bar.value(float(percent));
        }
        if (cancellable)
            cancel.show();
        else
            cancel.hide();
        if (!window.shown()) window.show();
    }
};

ProgressWindow *progress = nullptr;

// A property of the main window, so that a script driving the editor can
// follow it: a value sets it, none deletes it.
void publish(const char *name, const long *value) {
#if !defined(_WIN32) && !defined(__APPLE__)
    // The property needs an existing X window, which there is only once the main window has been
    // shown.
    if (main_window == nullptr || !main_window->shown() || fl_display == nullptr) return;
    Window xid = fl_xid(main_window);
    if (!xid) return;
    Atom atom = XInternAtom(fl_display, name, False);
    if (value)
        XChangeProperty(fl_display, xid, atom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(value), 1);
    else
        XDeleteProperty(fl_display, xid, atom);
    // Xlib buffers requests; flushing sends this one now, not at some later event.
    XFlush(fl_display);
#else
    (void)name;
    (void)value;
#endif
}

// While work runs the main window carries _PIXQUILL_WORKING (1), so that a
// script can wait for the work's end.
void mark_working(bool working) {
    // Xlib takes 32-bit property data as an array of long, even where long has 64 bits.
    const long one = 1;
    publish("_PIXQUILL_WORKING", working ? &one : nullptr);
}

void reopen_close(void *) {
    if (main_window) main_window->do_callback();
}

}  // namespace

bool work_running() { return running != nullptr; }

bool cancel_work() {
    // Sets only a flag: the work has not ended when this returns true.
    if (!running || !running->cancellable) return false;
    set_cancelled(true);
    return true;
}

void note_command() {
    static long commands = 0;
    ++commands;
    publish("_PIXQUILL_COMMANDS", &commands);
}

void close_after_work(bool wanted) { close_waiting = wanted; }

bool close_after_work_pending() { return close_waiting; }

Fl_Window *progress_window() { return progress && progress->window.shown() ? &progress->window : nullptr; }

WorkEnd run_work(ImageView &view, const char *step, const std::function<bool()> &work, bool cancellable,
                 Fl_Window *dialog) {
    // The loop below dispatches events, so a callback can get here while work runs. Refusing
    // before anything is changed leaves the running job's state alone.
    if (running) return WorkEnd::Failed;
    mark_working(true);
    if (dialog) dialog->hide();
    // the toolkit's lock once, so that Fl::awake wakes the event loop
    static bool threads_on = false;
    if (!threads_on) {
        Fl::lock();
        threads_on = true;
    }
    // Cleared before the worker starts, so that a request left from earlier cannot stop this work.
    set_cancel_allowed(true);
    set_cancelled(false);
    Job job;
    job.cancellable = cancellable;
    running = &job;
    BusyCursor busy;
    // Kept as the base for each progress title, so a new percentage replaces the last one instead
    // of following it.
    const std::string before = window_title(view);
    // the toolbar's buttons are refused while the work runs
    std::vector<Fl_Widget *> greyed;
    if (main_window)
        for (int i = 0; i < main_window->children(); ++i) {
            Fl_Widget *c = main_window->child(i);
            // Only buttons that were active are noted, so one that was already inactive stays so
            // afterwards.
            if (dynamic_cast<Fl_Button *>(c) && c->active()) {
                c->deactivate();
                greyed.push_back(c);
            }
        }
    view.begin_work();
    set_progress_hook(store_progress, &job);
    // Captures job and work by reference; both outlive the thread because it is joined before
    // run_work returns.
    auto body = [&job, &work] {
        set_io_progress_hook(store_progress, &job);
        job.result = work();
        set_io_progress_hook(nullptr, nullptr);
        // Must come after result: the loop below ends as soon as it sees this.
        job.finished = true;
        Fl::awake();
    };
    const auto started = std::chrono::steady_clock::now();
    std::thread worker;
    try {
        worker = std::thread(body);
    } catch (const std::system_error &) {
        // The event loop does not run meanwhile; finished is then already set, the loop below is
        // skipped and there is nothing to join.
        body();  // no thread to be had: the work runs here
    }
    // No real percentage, so that the first one, even 0, sets the title.
    int shown = -1;
    while (!job.finished) {
        // Returns after at most 0.05 seconds even with no event, so the delay and the view's
        // questions are looked at regularly.
        Fl::wait(0.05);
        view.serve_question();
        std::chrono::duration<double> ran = std::chrono::steady_clock::now() - started;
        // Work that ends before the delay never brings up the progress window.
        if (job.finished || ran.count() < kProgressDelay) continue;
        const int percent = job.permille.load(std::memory_order_relaxed) / 10;
        if (percent != shown && main_window) {
            shown = percent;
            main_window->copy_label(progress_title(before, step, percent).c_str());
        }
        if (!progress) progress = new ProgressWindow;
        // Cancel goes away once it has been asked for.
        progress->show(step, percent, cancellable && !progress_cancelled());
    }
    // finished is set before the worker's last call, so the thread may still be running here;
    // joining it comes before job is destroyed.
    if (worker.joinable()) worker.join();
    set_progress_hook(nullptr, nullptr);
    if (progress) progress->window.hide();
    // Read before the flag is cleared on the next line, for the return value below.
    const bool cancelled = progress_cancelled();
    set_cancelled(false);
    running = nullptr;
    for (Fl_Widget *c : greyed) c->activate();
    view.end_work();
    show_title(view);
    mark_working(false);
    if (close_waiting) {
        close_waiting = false;
        // Run from the event loop, not from here, so the close callback does not start inside
        // run_work.
        Fl::add_timeout(0.0, reopen_close);
    }
    // Work that succeeded although a cancel was asked for counts as Done.
    if (cancelled && !job.result) return WorkEnd::Cancelled;
    return job.result ? WorkEnd::Done : WorkEnd::Failed;
}
