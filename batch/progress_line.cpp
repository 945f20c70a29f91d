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

void ProgressLine::begin_job(unsigned steps) {
    steps_ = steps;
    step_ = 0;
    if (enabled_) started_ = clock_();
}

void ProgressLine::start(const std::string &what) {
    finish();
    what_ = what;
    if (steps_ > 0) {
        ++step_;
        update(0);  // a step of a job that has run long enough shows at once
    } else if (enabled_) {
        started_ = clock_();
    }
}

void ProgressLine::update(double done) {
    if (!enabled_ || clock_() - started_ < delay_) return;
    int percent = int(done * 100);
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    if (percent == shown_) return;
    if (steps_ > 0) {
        std::fprintf(out_, "\rpixquill-batch: %s: %3d%% (step %u of %u)", what_.c_str(), percent, step_, steps_);
    } else {
        std::fprintf(out_, "\rpixquill-batch: %s: %3d%%", what_.c_str(), percent);
    }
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
