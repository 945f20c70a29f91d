// Installing the writer's cleanup on the terminating signals leaves alone
// what someone else set up.
#include <gtest/gtest.h>
#include <signal.h>

#include <vector>

#include "base/signals.h"

namespace {

void someone_elses(int) {}
void someone_elses_info(int, siginfo_t *, void *) {}

// Every signal's action, put back when it goes.
class SavedActions {
public:
    SavedActions() : saved_(size_t(SIGRTMAX) + 1) {
        for (int s = 1; s <= SIGRTMAX; ++s) sigaction(s, nullptr, &saved_[size_t(s)]);
    }
    ~SavedActions() {
        for (int s = 1; s <= SIGRTMAX; ++s)
            if (s != SIGKILL && s != SIGSTOP) sigaction(s, &saved_[size_t(s)], nullptr);
    }

private:
    std::vector<struct sigaction> saved_;
};

struct sigaction action_of(int sig) {
    struct sigaction a;
    sigaction(sig, nullptr, &a);
    return a;
}

}  // namespace

TEST(SignalCleanup, IgnoredSignalsAndOtherHandlersStay) {
    const SavedActions saved;
    struct sigaction plain = {}, info = {}, dfl = {};
    plain.sa_handler = someone_elses;
    info.sa_sigaction = someone_elses_info;
    info.sa_flags = SA_SIGINFO;
    dfl.sa_handler = SIG_DFL;
    signal(SIGUSR1, SIG_IGN);
    sigaction(SIGUSR2, &plain, nullptr);
    sigaction(SIGHUP, &info, nullptr);
    for (int s : {SIGTERM, SIGINT, SIGRTMIN, SIGXFSZ}) sigaction(s, &dfl, nullptr);
    install_signal_cleanup();
    EXPECT_EQ(action_of(SIGUSR1).sa_handler, SIG_IGN);
    EXPECT_EQ(action_of(SIGUSR2).sa_handler, someone_elses);
    EXPECT_TRUE(action_of(SIGHUP).sa_flags & SA_SIGINFO);
    EXPECT_EQ(action_of(SIGHUP).sa_sigaction, someone_elses_info);
    // the default actions that end the process get the cleanup, the file
    // size limit's is ignored
    const auto cleanup = action_of(SIGTERM).sa_handler;
    EXPECT_NE(cleanup, SIG_DFL);
    EXPECT_NE(cleanup, SIG_IGN);
    EXPECT_EQ(action_of(SIGINT).sa_handler, cleanup);
    EXPECT_EQ(action_of(SIGRTMIN).sa_handler, cleanup);
    EXPECT_EQ(action_of(SIGXFSZ).sa_handler, SIG_IGN);
    // installed again: the cleanup stays where it is, the others too
    install_signal_cleanup();
    EXPECT_EQ(action_of(SIGTERM).sa_handler, cleanup);
    EXPECT_EQ(action_of(SIGUSR1).sa_handler, SIG_IGN);
    EXPECT_EQ(action_of(SIGUSR2).sa_handler, someone_elses);
}
