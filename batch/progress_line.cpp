// The progress line of pixquill-batch.
#include "batch/progress_line.h"

#include <time.h>

double ProgressLine::monotonic_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

ProgressLine::ProgressLine(std::FILE *out, bool enabled, Clock clock, double delay)
    : out_(out), enabled_(enabled), clock_(clock), delay_(delay) {}

void ProgressLine::start(const std::string &what) {
    finish();
    what_ = what;
    if (enabled_) started_ = clock_();
}

void ProgressLine::update(double done) {
    if (!enabled_ || clock_() - started_ < delay_) return;
    int percent = int(done * 100);
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    if (percent == shown_) return;
    std::fprintf(out_, "\rpixquill-batch: %s: %3d%%", what_.c_str(), percent);
    std::fflush(out_);
    shown_ = percent;
}

void ProgressLine::finish() {
    if (shown_ < 0) return;
    // back to the start of the line, and the rest of it cleared
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    shown_ = -1;
}

void ProgressLine::hook(void *context, double done) { static_cast<ProgressLine *>(context)->update(done); }
