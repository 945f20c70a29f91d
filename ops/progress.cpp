// The progress hook of long operations and the request to stop them.
#include "ops/progress.h"

#include "base/io_progress.h"

namespace {
ProgressHook progress_hook = nullptr;
void *progress_context = nullptr;
double part_lo = 0, part_hi = 1;
bool may_cancel = false;
}  // namespace

void set_progress_hook(ProgressHook hook, void *context) {
    progress_hook = hook;
    progress_context = context;
}

void report_progress(double done) {
    if (progress_hook) progress_hook(progress_context, part_lo + done * (part_hi - part_lo));
}

ProgressPart::ProgressPart(double lo, double hi) : saved_lo_(part_lo), saved_hi_(part_hi) {
    const double span = saved_hi_ - saved_lo_;
    // Nested in 0.2 to 0.6, a part of 0.5 to 1 becomes 0.4 to 0.6.
    part_lo = saved_lo_ + lo * span;
    part_hi = saved_lo_ + hi * span;
}

// Parts must end in reverse order of creation, or a stale range is restored.
ProgressPart::~ProgressPart() {
    part_lo = saved_lo_;
    part_hi = saved_hi_;
}

// one request stops an operation and a read or write alike
void set_cancelled(bool cancelled) { set_io_cancelled(cancelled ? 1 : 0); }

bool progress_cancelled() { return io_cancelled() != 0; }

void set_cancel_allowed(bool allowed) { may_cancel = allowed; }

bool cancel_allowed() { return may_cancel; }
