// How far a long operation is, for a caller that shows it (pixquill-batch on
// a terminal, the editor's title and progress bar), and the caller's request
// to stop it. Operations report the share of their work done; nothing is
// shown unless a hook is set. Reports come from the thread that runs the
// operation.
#pragma once

// Receives the share done of the running operation, 0 to 1.
using ProgressHook = void (*)(void *context, double done);

// Sets the hook (null: none) and its context.
void set_progress_hook(ProgressHook hook, void *context);

// Reports done (0 to 1) of the current part of the work.
void report_progress(double done);

// While it lives, reports are of a part of the work: done 0 to 1 of the part
// is [lo, hi] of the whole. Parts nest.
class ProgressPart {
public:
    ProgressPart(double lo, double hi);
    ~ProgressPart();
    ProgressPart(const ProgressPart &) = delete;
    ProgressPart &operator=(const ProgressPart &) = delete;

private:
    double saved_lo_, saved_hi_;
};

// Cancellation. Any thread may ask the running operation to stop
// (set_cancelled(true)); the kernels look at progress_cancelled() where
// they report progress (and every few dozen rows of a sweep) and end early,
// and the operation then keeps nothing of its work: the image, the Undo
// image and the saved state stay as they were, and it returns false without
// a failure line. The flag stays set until cleared (set_cancelled(false)),
// which the caller does before it starts the next operation. Operations
// that change the image in place (smooth) are never cancelled by a caller.
// It is the request of reads and writes too (io_cancelled,
// base/io_progress.h): one Cancel stops a load or a save as it stops an
// operation.
void set_cancelled(bool cancelled);
bool progress_cancelled();
// Whether a caller may cancel (the editor says so at start-up; off by
// default). Then no operation writes its result over the Undo image's
// buffer, which a cancelled one must keep.
void set_cancel_allowed(bool allowed);
bool cancel_allowed();
