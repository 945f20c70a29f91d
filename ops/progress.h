// How far a long operation is, for a caller that shows it (pixquill-batch on
// a terminal). Operations report the share of their work done; nothing is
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
