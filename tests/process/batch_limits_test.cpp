// pixquill-batch within its limits: the output is checked before any work,
// the memory budget refuses a step at once with what it needs and what is
// available, and a bad limit is a bad command line.
#include <gtest/gtest.h>

#include <cstdlib>

#include "batch_test_util.h"
#include "test_util.h"

using namespace batch_test;

namespace {

TEST(BatchLimits, OutputIsCheckedBeforeTheInputIsRead) {
    TempDir dir;
    // the input is missing too: the output's problem is the one reported
    RunResult r = run_batch(dir, {"missing.tga", "--scale-up", "9", "no/such/out.tga"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "pixquill-batch: no/such/out.tga: cannot open file: its directory 'no/such' cannot be reached: No such "
              "file or directory\n");
    write_bytes(dir / "in.pam", rgba_pam(2, 2, random_rgba(2, 2, 1)));
    fs::create_directory(dir / "out.tga");
    r = run_batch(dir, {"in.pam", "out.tga"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pixquill-batch: out.tga: cannot open file: it is a directory\n");
}

TEST(BatchLimits, StepsOverTheBudgetAreRefused) {
    TempDir dir;
    write_bytes(dir / "in.pam", rgba_pam(40, 30, random_rgba(40, 30, 2)));
    struct Case {
        std::vector<std::string> args;
        std::string err;  // its first line, then the detail
    } cases[] = {
        {{"in.pam", "--memory-limit", "1M", "--scale-up", "200", "out.tga"},
         "Not enough memory to scale the image!\npixquill-batch: needs "},
        {{"in.pam", "--memory-limit=4K", "out.tga"}, "pixquill-batch: in.pam: out of memory: needs 4.7 KiB, only "},
        {{"in.pam", "--memory-limit=6K", "--to-bw", "out.tga"},
         "Not enough memory to convert the image to black and white!\npixquill-batch: needs "},
    };
    for (const Case &c : cases) {
        RunResult r = run_batch(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(" available (--memory-limit)\n"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.tga"));
    }
    setenv("PIXQUILL_MEMORY_LIMIT", "1M", 1);
    RunResult r = run_batch(dir, {"in.pam", "--scale-up", "200", "out.tga"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(" available (PIXQUILL_MEMORY_LIMIT)\n"), std::string::npos) << r.err;
    // the option wins
    r = run_batch(dir, {"in.pam", "--memory-limit", "64M", "--scale-up", "2", "out.tga"});
    EXPECT_EQ(r.status, 0) << r.err;
    setenv("PIXQUILL_MEMORY_LIMIT", "much", 1);
    r = run_batch(dir, {"in.pam", "out.pam"});
    unsetenv("PIXQUILL_MEMORY_LIMIT");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("pixquill-batch: PIXQUILL_MEMORY_LIMIT needs a size in bytes, or with a suffix K, M or G, "
                          "not 'much'\n",
                          0),
              0u)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.pam"));
}

}  // namespace
