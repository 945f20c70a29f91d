// The wrappers of tests/fault_inject.h.
#include "fault_inject.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Makes chosen system calls fail on request and hands the others to the real function.
// fault::fail() looks up a call's position in this table and arms the plan at the same position in
// g_plans; the matching wrapper asks fails() with that position as a literal number and either
// reports an error or passes the call on. The plans are global and stay armed until used up or
// cleared. The order of the names is therefore fixed: fsync is 0 and fstat 14, and a name inserted
// between them shifts the wrappers behind it onto another call's plan.
const char *const kCalls[] = {"fsync",     "close",      "rename",    "fsetxattr", "copy_file_range",
                              "ftruncate", "pwrite",     "pread",     "fchmod",    "flistxattr",
                              "listxattr", "getxattr",   "getrandom", "open", "fstat"};
constexpr int kCount = int(sizeof kCalls / sizeof kCalls[0]);

struct Plan {
    std::atomic<int> skip{0};
    std::atomic<int> times{0};
    std::atomic<int> err{0};
};
Plan g_plans[kCount];

// A misspelt name ends the program here, instead of leaving a test that injects nothing and still
// passes.
int index_of(const char *call) {
    for (int i = 0; i < kCount; ++i)
        if (std::strcmp(kCalls[i], call) == 0) return i;
    std::fprintf(stderr, "fault::fail: no wrapper for '%s'\n", call);
    std::abort();
}

// Whether this call of call number i fails (errno set then).
bool fails(int i) {
    Plan &p = g_plans[i];
    if (p.times.load() <= 0) return false;
    // Skipped calls are counted before times is touched: with skip 2 and times 1, two calls pass
    // (skip goes 2, 1, 0), the third fails (times goes to 0) and the fourth passes at the test
    // above.
    if (p.skip.load() > 0) {
        --p.skip;
        return false;
    }
    // The decrement decides, not the earlier test: when two threads both saw times at 1, one gets
    // 0 and fails, the other gets -1 and passes.
    if (--p.times < 0) return false;
    errno = p.err.load();
    return true;
}

}  // namespace

namespace fault {

void fail(const char *call, int err, int skip, int times) {
    Plan &p = g_plans[index_of(call)];
    p.err = err;
    p.skip = skip;
    // Stored last, so a thread that sees an idle plan become armed already finds its new err and
    // skip.
    p.times = times;
}

void clear() {
    // Zero in times is enough to disarm a plan: fails() tests it first, and the next fail()
    // overwrites skip and err.
    for (Plan &p : g_plans) p.times = 0;
}

bool works() {
    fail("fsync", EXDEV);
    // Descriptor -1 keeps the probe harmless when the call reaches the real fsync.
    const bool injected = fsync(-1) != 0 && errno == EXDEV;  // else EBADF
    clear();
    return injected;
}

}  // namespace fault

extern "C" {

int __real_fsync(int fd);
int __real_close(int fd);
int __real_rename(const char *from, const char *to);
int __real_fsetxattr(int fd, const char *name, const void *value, size_t size, int flags);
ssize_t __real_copy_file_range(int in, off_t *in_off, int out, off_t *out_off, size_t n, unsigned flags);
int __real_ftruncate(int fd, off_t length);
ssize_t __real_pwrite(int fd, const void *buf, size_t n, off_t at);
ssize_t __real_pread(int fd, void *buf, size_t n, off_t at);
int __real_fchmod(int fd, mode_t mode);
ssize_t __real_flistxattr(int fd, char *list, size_t size);
ssize_t __real_listxattr(const char *path, char *list, size_t size);
ssize_t __real_getxattr(const char *path, const char *name, void *value, size_t size);
ssize_t __real_getrandom(void *buf, size_t n, unsigned flags);
int __real_open(const char *path, int flags, ...);
int __real_fstat(int fd, struct stat *st);

int __wrap_fsync(int fd) { return fails(0) ? -1 : __real_fsync(fd); }
int __wrap_close(int fd) {
    if (!fails(1)) return __real_close(fd);
    // The real close may change errno, so the injected value is kept aside and put back.
    const int err = errno;
    __real_close(fd);  // as Linux does: the descriptor is gone all the same
    errno = err;
    return -1;
}
int __wrap_rename(const char *from, const char *to) { return fails(2) ? -1 : __real_rename(from, to); }
int __wrap_fsetxattr(int fd, const char *name, const void *value, size_t size, int flags) {
    return fails(3) ? -1 : __real_fsetxattr(fd, name, value, size, flags);
}
ssize_t __wrap_copy_file_range(int in, off_t *in_off, int out, off_t *out_off, size_t n, unsigned flags) {
    // errno holds the plan's err here: 0 gives a return of 0, the end of input, and other values
    // give -1.
    if (fails(4)) return errno ? -1 : 0;
    return __real_copy_file_range(in, in_off, out, out_off, n, flags);
}
int __wrap_ftruncate(int fd, off_t length) { return fails(5) ? -1 : __real_ftruncate(fd, length); }
ssize_t __wrap_pwrite(int fd, const void *buf, size_t n, off_t at) {
    return fails(6) ? -1 : __real_pwrite(fd, buf, n, at);
}
ssize_t __wrap_pread(int fd, void *buf, size_t n, off_t at) { return fails(7) ? -1 : __real_pread(fd, buf, n, at); }
int __wrap_fchmod(int fd, mode_t mode) { return fails(8) ? -1 : __real_fchmod(fd, mode); }
ssize_t __wrap_flistxattr(int fd, char *list, size_t size) {
    return fails(9) ? -1 : __real_flistxattr(fd, list, size);
}
ssize_t __wrap_listxattr(const char *path, char *list, size_t size) {
    return fails(10) ? -1 : __real_listxattr(path, list, size);
}
ssize_t __wrap_getxattr(const char *path, const char *name, void *value, size_t size) {
    return fails(11) ? -1 : __real_getxattr(path, name, value, size);
}
ssize_t __wrap_getrandom(void *buf, size_t n, unsigned flags) {
    return fails(12) ? -1 : __real_getrandom(buf, n, flags);
}
int __wrap_open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    return fails(13) ? -1 : __real_open(path, flags, mode);
}
int __wrap_fstat(int fd, struct stat *st) { return fails(14) ? -1 : __real_fstat(fd, st); }

}  // extern "C"
