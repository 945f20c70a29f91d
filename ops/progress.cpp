// The progress hook of long operations and the request to stop them.
#include "ops/progress.h"

#include <atomic>

namespace {
ProgressHook progress_hook = nullptr;
void *progress_context = nullptr;
double part_lo = 0, part_hi = 1;
std::atomic<bool> cancel_requested{false};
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
    part_lo = saved_lo_ + lo * span;
    part_hi = saved_lo_ + hi * span;
}

ProgressPart::~ProgressPart() {
    part_lo = saved_lo_;
    part_hi = saved_hi_;
}

void set_cancelled(bool cancelled) { cancel_requested.store(cancelled, std::memory_order_relaxed); }

bool progress_cancelled() { return cancel_requested.load(std::memory_order_relaxed); }

void set_cancel_allowed(bool allowed) { may_cancel = allowed; }

bool cancel_allowed() { return may_cancel; }
