// Saves of pixquill-batch that must fail and keep the old file byte for byte:
// a file its user may not write (run as an ordinary user through setpriv
// when the tests run as root, who may write any file), and a file system
// whose fsync fails (made to fail by strace). Every output format goes
// through the same writer; each is tried.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "batch_test_util.h"

using namespace batch_test;

namespace {

const std::vector<std::vector<std::string>> kOutputs = {
    {"old.tga"}, {"--rle", "old.tga"}, {"old.pam"}, {"old.png"}};

std::string sample() { return std::string(PIXQUILL_SOURCE_DIR) + "/samples/chelsea.tga"; }

// The words that run a command as the ordinary user nobody when the tests run
// as root; none otherwise (the tests' own user is an ordinary one).
std::vector<std::string> as_ordinary_user() {
    if (geteuid() != 0) return {};
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

bool runs(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

const std::vector<uint8_t> kOld = bytes_of("old bytes");

// A file the user may not write, in a folder where the user may make files:
// only the file's own mode forbids the save. The user's own file (which the
// folder would let the user replace) and, as root, another user's file.
TEST(BatchWriteFaults, AFileTheUserMayNotWriteIsKept) {
    const std::vector<std::string> user = as_ordinary_user();
    if (!user.empty() && !runs("setpriv --reuid=65534 --regid=65534 --clear-groups true"))
        GTEST_SKIP() << "setpriv cannot run a command as another user here";
    for (bool own : {true, false}) {
        if (!own && user.empty()) continue;  // an ordinary user here cannot make another's file
        for (const auto &output : kOutputs) {
            TempDir dir;
            ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
            const std::string old = dir / output.back();
            write_bytes(old, kOld);
            ASSERT_EQ(chmod(old.c_str(), 0444), 0);
            if (own && !user.empty()) ASSERT_EQ(chown(old.c_str(), 65534, 65534), 0);
            std::vector<std::string> args = {sample()};
            args.insert(args.end(), output.begin(), output.end());
            RunResult r = run_batch_under(user, dir, args);
            const std::string what = output.back() + (output.size() > 1 ? " " + output[0] : "") +
                                     (own ? ", the user's own file" : ", another user's file");
            EXPECT_EQ(r.status, 1) << what << ": " << r.err;
            EXPECT_NE(r.err.find(output.back() + ": cannot open file: the file may not be written: Permission denied"),
                      std::string::npos)
                << what << ": " << r.err;
            EXPECT_EQ(read_bytes(old), kOld) << what;
            EXPECT_EQ(dir.names().size(), 1u) << what << ": a file was left beside it";
        }
    }
}

// fsync reports an error (a disk that failed to keep the data) on a save
// asked to reach the disk (--sync): the new file never replaces the old
// one, and the run fails.
TEST(BatchWriteFaults, AFailedFsyncKeepsTheOldFile) {
    if (!runs("strace -f -o /dev/null -e trace=fsync -e inject=fsync:error=EIO true"))
        GTEST_SKIP() << "strace cannot trace and inject faults here";
    // a sanitizer build's leak check cannot run under a tracer
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> strace = {
        "env", std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
        "strace", "-f", "-o", "/dev/null", "-e", "trace=fsync,fdatasync", "-e", "inject=fsync,fdatasync:error=EIO"};
    for (const auto &output : kOutputs) {
        TempDir dir;
        const std::string old = dir / output.back();
        write_bytes(old, kOld);
        std::vector<std::string> args = {sample(), "--sync"};
        args.insert(args.end(), output.begin(), output.end());
        RunResult r = run_batch_under(strace, dir, args);
        const std::string what = output.back() + (output.size() > 1 ? " " + output[0] : "");
        EXPECT_EQ(r.status, 1) << what << ": " << r.err;
        EXPECT_NE(r.err.find(output.back() + ": cannot write to file: Input/output error"), std::string::npos)
            << what << ": " << r.err;
        EXPECT_EQ(read_bytes(old), kOld) << what;
        EXPECT_EQ(dir.names().size(), 1u) << what << ": a file was left beside it";
    }
    // nor is a new file made
    TempDir dir;
    RunResult r = run_batch_under(strace, dir, {sample(), "--sync", "new.tga"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(dir.names().empty());
}

}  // namespace
