// The progress line of a whole job: the delay counts from the job's start,
// so a job of short steps shows the steps after the first second, each with
// its number of the job's steps.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "batch/progress_line.h"
#include "op_check.h"

namespace {

double job_now = 0;
double job_clock() { return job_now; }

TEST(ProgressLineJob, TheDelayCountsFromTheJobsStart) {
    Report report;
    job_now = 100;
    ProgressLine line(report.file(), true, job_clock, 1.0);
    line.begin_job(3);
    // three steps of 0.6 s each: none passes the delay alone
    const char *steps[] = {"reading a.tga", "--scale-up 5", "writing b.tga"};
    for (int k = 0; k < 3; ++k) {
        line.start(steps[k]);
        for (double t : {0.0, 0.3, 0.6}) {
            job_now = 100 + 0.6 * k + t;
            line.update(t / 0.6);
        }
        line.finish();
    }
    EXPECT_EQ(report.text(),
              // 1.2 s after the job's start, at the end of the second step
              "\rpixquill-batch: --scale-up 5: 100% (step 2 of 3)"
              "\r\033[K"
              "\rpixquill-batch: writing b.tga:   0% (step 3 of 3)\rpixquill-batch: writing b.tga:  50% (step 3 of 3)"
              "\rpixquill-batch: writing b.tga: 100% (step 3 of 3)\r\033[K");
}

TEST(ProgressLineJob, NothingOffATerminal) {
    Report report;
    job_now = 0;
    ProgressLine line(report.file(), false, job_clock, 1.0);
    line.begin_job(2);
    line.start("reading a.tga");
    job_now = 5;
    line.update(0.5);
    line.finish();
    EXPECT_EQ(report.text(), "");
}

}  // namespace
