// The progress line of pixquill-batch: on a terminal, a job that has run for
// more than a second shows "pixquill-batch: STEP: NN% (step I of N)" on one
// line of standard error, rewritten as it goes and erased when the step
// ends. The second counts from the job's start, so a job of many short
// steps shows them too.
#pragma once

#include <cstdio>
#include <string>

class ProgressLine {
public:
    // Seconds on a clock that only goes forward.
    using Clock = double (*)();
    static double monotonic_seconds();

    // Shows nothing at all unless enabled (standard error is a terminal).
    ProgressLine(std::FILE *out, bool enabled, Clock clock = monotonic_seconds, double delay = 1.0);

    // The job of steps steps starts now: from here on the delay counts, and
    // each start is the next step. Without it the delay counts from each
    // step's start and no step number is shown.
    void begin_job(unsigned steps);
    // A step named what starts now.
    void start(const std::string &what);
    // The step is done (0 to 1) that far; shown once the delay has passed,
    // and again whenever the whole percentage changes.
    void update(double done);
    // The step ended: its line, if shown, is erased.
    void finish();

    // A ProgressHook over update; context is the ProgressLine.
    static void hook(void *context, double done);

private:
    std::FILE *out_;
    bool enabled_;
    Clock clock_;
    double delay_;
    double started_ = 0;
    std::string what_;
    unsigned steps_ = 0, step_ = 0;  // of the job, when begun
    int shown_ = -1;  // the percentage on the line, -1: no line
};
