// The handler of the terminating signals: the output being written is
// undone (its temporary file removed, or its old bytes put back) before the
// process ends by the signal.
#include "base/signals.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// Every signal whose default action ends the process, but SIGKILL and
// SIGSTOP (no handler) and SIGXFSZ (ignored instead).
const int kTerminating[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,
    SIGSYS,
};

template <class F>
void for_each_signal(F f) {
    for (int sig : kTerminating) f(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

enum Kind { NONE = 0, TEMP = 1, IN_PLACE = 2 };

// What is registered: the fields are written while `kind` is NONE, so a
// handler never sees half of them.
volatile sig_atomic_t kind = NONE;
char path[PATH_MAX];  // the temporary file, or the backup copy
int write_fd = -1, restore_fd = -1, backup_fd = -1, null_fd = -1;
off_t old_size = 0;
volatile sig_atomic_t in_write = 0;
volatile pid_t writer_tid = 0;
int claimed = 0;  // the first handler to run does the cleanup

pid_t this_thread() { return pid_t(syscall(SYS_gettid)); }

void fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

void set_path(const char *p) {
    std::strncpy(path, p, sizeof path - 1);
    path[sizeof path - 1] = '\0';
}

// The old bytes back over the file; true when all of them are there.
bool restore_old_bytes() {
    static char buf[1 << 16];
    off_t at = 0;
    while (at < old_size) {
        const size_t want = old_size - at < off_t(sizeof buf) ? size_t(old_size - at) : sizeof buf;
        const ssize_t got = pread(backup_fd, buf, want, at);
        if (got <= 0) return false;
        for (ssize_t done = 0; done < got;) {
            const ssize_t k = pwrite(restore_fd, buf + done, size_t(got - done), at + done);
            if (k <= 0) return false;
            done += k;
        }
        at += got;
    }
    return ftruncate(restore_fd, old_size) == 0 && fsync(restore_fd) == 0;
}

// Only async-signal-safe calls.
extern "C" void clean_up_and_die(int sig) {
    if (__atomic_exchange_n(&claimed, 1, __ATOMIC_SEQ_CST)) {
        // another thread is cleaning up and ends the process when done
        for (;;) pause();
    }
    const int k = kind;
    if (k == TEMP) {
        unlink(path);
    } else if (k == IN_PLACE) {
        // no thread writes to the file from now on ...
        if (null_fd >= 0) dup2(null_fd, write_fd);
        // ... once a write under way in another thread has ended
        if (writer_tid != this_thread()) {
            struct timespec tick = {0, 1000000};
            for (int i = 0; in_write && i < 5000; ++i) nanosleep(&tick, nullptr);
        }
        if (restore_old_bytes()) unlink(path);
    }
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(sig);
}

void cleanup_set(sigset_t *set) {
    sigemptyset(set);
    for_each_signal([&](int sig) { sigaddset(set, sig); });
}

}  // namespace

extern "C" {

void install_signal_cleanup(void) {
    sigset_t all;
    cleanup_set(&all);
    for_each_signal([&](int sig) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0) return;
        // an ignored signal stays ignored, someone else's handler stays
        if ((old.sa_flags & SA_SIGINFO) || (old.sa_handler != SIG_DFL && old.sa_handler != clean_up_and_die))
            return;
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_handler = clean_up_and_die;
        act.sa_mask = all;
        sigaction(sig, &act, nullptr);
    });
    signal(SIGXFSZ, SIG_IGN);
}

void signals_block(sigset_t *old) {
    sigset_t all;
    cleanup_set(&all);
    pthread_sigmask(SIG_BLOCK, &all, old);
}

void signals_unblock(const sigset_t *old) { pthread_sigmask(SIG_SETMASK, old, nullptr); }

void signals_register_temp(const char *p) {
    kind = NONE;
    fence();
    set_path(p);
    fence();
    kind = TEMP;
}

void signals_register_in_place(int wfd, int rfd, int bfd, const char *backup_path, off_t size) {
    kind = NONE;
    fence();
    set_path(backup_path);
    write_fd = wfd;
    restore_fd = rfd;
    backup_fd = bfd;
    old_size = size;
    in_write = 0;
    if (null_fd < 0) null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    fence();
    kind = IN_PLACE;
}

void signals_write_begins(void) {
    writer_tid = this_thread();
    fence();
    in_write = 1;
    fence();
}

void signals_write_ends(void) {
    fence();
    in_write = 0;
}

void signals_unregister(void) {
    kind = NONE;
    fence();
}

}  // extern "C"
