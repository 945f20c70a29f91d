// Output files that appear complete or not at all: a temporary file beside
// the target, renamed over it once it is complete and on the disk.
#include "tga/tga_output.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "tga/tga_internal.h"

namespace {

// Returns 0 so that a caller can store the code and leave in one statement, as an int 0 or as
// false. The detail text is set separately, before this call.
int fail(int code) {
    tga_last_error = code;
    return 0;
}

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file being written, for the signal handlers: set only while
// `registered` is 0, so a handler never sees half a name.
char registered_path[PATH_MAX];
volatile sig_atomic_t registered = 0;

void register_temp(const char *path) {
    registered = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::strncpy(registered_path, path, sizeof registered_path - 1);
    registered_path[sizeof registered_path - 1] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    registered = 1;
}

void unregister_temp() {
    registered = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Only async-signal-safe calls: unlink, sigaction, raise.
extern "C" void remove_temp_and_die(int sig) {
    if (registered) unlink(registered_path);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

// dest must have room for PATH_MAX bytes. A name of PATH_MAX bytes or more is refused rather than
// cut, since a cut name would be another file.
bool copy_path(char *dest, const char *src) {
    const size_t n = std::strlen(src);
    if (n >= PATH_MAX) return false;
    std::memcpy(dest, src, n + 1);
    return true;
}

// The directory part of path ("." when it has none), into dir.
void dir_of(const char *path, char *dir) {
    const char *slash = std::strrchr(path, '/');
    if (!slash) {
        std::strcpy(dir, ".");
    } else if (slash == path) {
        std::strcpy(dir, "/");
    } else {
        std::memcpy(dir, path, size_t(slash - path));
        dir[slash - path] = '\0';
    }
}

// Follows symbolic links from path to the name that is finally written
// (which need not exist: a dangling link names the file to create). False
// with errno set for a loop or a name too long.
bool follow_links(const char *path, char *out) {
    if (!copy_path(out, path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(out, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char link[PATH_MAX];
        const ssize_t n = readlink(out, link, sizeof link - 1);
        if (n < 0) return true;
        link[n] = '\0';
        if (link[0] == '/') {
            std::memcpy(out, link, size_t(n) + 1);
            continue;
        }
        char dir[PATH_MAX];
        dir_of(out, dir);
        const size_t d = std::strlen(dir);
        if (d + 1 + size_t(n) >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (std::strchr(out, '/')) {
            std::memcpy(out, dir, d);
            out[d] = '/';
            std::memcpy(out + d + 1, link, size_t(n) + 1);
        } else {
            std::memcpy(out, link, size_t(n) + 1);
        }
    }
    errno = ELOOP;
    return false;
}

size_t name_max_of(const char *dir) {
    const long n = pathconf(dir, _PC_NAME_MAX);
    return n > 0 ? size_t(n) : size_t(NAME_MAX);
}

mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Where an output to path would go and what is there now.
struct Resolved {
    char target[PATH_MAX];
    char dir[PATH_MAX];
    bool exists = false;
    struct stat st;
};

bool resolve(const char *path, Resolved &r) {
    if (!path || !*path) {
        tga_set_error_detail("the file name is empty");
        return fail(TGA_ERR_OPEN);
    }
    if (!follow_links(path, r.target)) {
        tga_set_error_detail("%s", std::strerror(errno));
        return fail(TGA_ERR_OPEN);
    }
    dir_of(r.target, r.dir);
    r.exists = stat(r.target, &r.st) == 0;
    if (r.exists && S_ISDIR(r.st.st_mode)) {
        tga_set_error_detail("it is a directory");
        return fail(TGA_ERR_OPEN);
    }
    return true;
}

// Checks that a new or replaced regular file can be made at r.
bool may_replace(const Resolved &r) {
    struct stat dst;
    if (stat(r.dir, &dst) != 0) {
        tga_set_error_detail("its directory '%s' cannot be reached: %s", r.dir, std::strerror(errno));
        return fail(TGA_ERR_OPEN);
    }
    if (!S_ISDIR(dst.st_mode)) {
        tga_set_error_detail("'%s' is no directory", r.dir);
        return fail(TGA_ERR_OPEN);
    }
    if (r.exists && access(r.target, W_OK) != 0) {
        tga_set_error_detail("the file may not be written: %s", std::strerror(errno));
        return fail(TGA_ERR_OPEN);
    }
    if (access(r.dir, W_OK | X_OK) != 0) {
        tga_set_error_detail("no file can be made in its directory '%s': %s", r.dir, std::strerror(errno));
        return fail(TGA_ERR_OPEN);
    }
    return true;
}

bool is_direct(const Resolved &r) { return r.exists && !S_ISREG(r.st.st_mode); }

}  // namespace

extern "C" {

int tga_output_temp_pattern(const char *target, size_t name_max, char *pattern, size_t size) {
    const char *slash = std::strrchr(target, '/');
    const char *base = slash ? slash + 1 : target;
    const size_t dir_len = size_t(base - target);
    static const char suffix[] = ".XXXXXX";
    // The fixed part takes 8 bytes. With name_max 255, up to 247 bytes of the name are kept, and
    // "photo.tga" becomes ".photo.tga.XXXXXX".
    const size_t fixed = 1 + (sizeof suffix - 1);  // the leading dot and the suffix
    if (name_max <= fixed) return 0;
    size_t keep = std::strlen(base);
    // base[keep] is the first byte dropped; if it is a continuation byte, the cut falls inside a
    // character. For a 3-byte character at 246 to 248, keep goes from 247 to 246 and the whole
    // character is dropped.
    if (keep > name_max - fixed) {
        keep = name_max - fixed;
        // never cut a UTF-8 character in two: back up over continuation bytes
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    }
    const size_t total = dir_len + 1 + keep + (sizeof suffix - 1);
    // total leaves out the NUL, which the last memcpy copies along with the suffix.
    if (total + 1 > size) return 0;
    std::memcpy(pattern, target, dir_len);
    pattern[dir_len] = '.';
    std::memcpy(pattern + dir_len + 1, base, keep);
    std::memcpy(pattern + dir_len + 1 + keep, suffix, sizeof suffix);
    return 1;
}

int tga_output_open(tga_output *out, const char *path) {
    tga_clear_error_detail();
    out->fd = -1;
    out->direct = 0;
    out->target[0] = out->temp[0] = '\0';
    Resolved r;
    if (!resolve(path, r)) return 0;
    std::memcpy(out->target, r.target, std::strlen(r.target) + 1);
    if (is_direct(r)) {
        // a device or a pipe: nothing to replace, nothing to lose
        out->fd = open(r.target, O_WRONLY | O_CLOEXEC);
        if (out->fd < 0) {
            tga_set_error_detail("%s", std::strerror(errno));
            return fail(TGA_ERR_OPEN);
        }
        out->direct = 1;
        return 1;
    }
    if (!may_replace(r)) return 0;
    char pattern[PATH_MAX];
    if (!tga_output_temp_pattern(r.target, name_max_of(r.dir), pattern, sizeof pattern)) {
        tga_set_error_detail("the name is too long for a temporary file beside it");
        return fail(TGA_ERR_OPEN);
    }
    // the signals that remove it wait until its name is registered
    sigset_t cleanup, old;
    sigemptyset(&cleanup);
    for (int sig : kCleanupSignals) sigaddset(&cleanup, sig);
    sigprocmask(SIG_BLOCK, &cleanup, &old);
    const int fd = mkostemp(pattern, O_CLOEXEC);
    const int err = errno;
    if (fd >= 0) register_temp(pattern);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) {
        tga_set_error_detail("no temporary file can be made in '%s': %s", r.dir, std::strerror(err));
        return fail(TGA_ERR_OPEN);
    }
    std::memcpy(out->temp, pattern, std::strlen(pattern) + 1);
    out->fd = fd;
    if (r.exists) {
        // keep the owner where allowed, and the permission bits
        if (fchown(fd, r.st.st_uid, r.st.st_gid) != 0) {
        }
        fchmod(fd, r.st.st_mode & 07777);
    } else {
        fchmod(fd, new_file_mode());
    }
    return 1;
}

int tga_output_write(tga_output *out, const void *bytes, size_t n) {
    const char *p = static_cast<const char *>(bytes);
    while (n > 0) {
        const ssize_t k = write(out->fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            tga_set_error_detail("%s", k < 0 ? std::strerror(errno) : "nothing was written");
            return fail(TGA_ERR_WRITE);
        }
        p += k;
        n -= size_t(k);
    }
    return 1;
}

int tga_output_commit(tga_output *out) {
    if (out->fd < 0) return fail(TGA_ERR_WRITE);
    if (out->direct) {
        const int rc = close(out->fd);
        out->fd = -1;
        if (rc != 0 && errno != EINTR) {
            tga_set_error_detail("%s", std::strerror(errno));
            return fail(TGA_ERR_WRITE);
        }
        return 1;
    }
    bool ok = fsync(out->fd) == 0;
    int err = errno;
    if (close(out->fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    out->fd = -1;
    if (ok && rename(out->temp, out->target) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        tga_set_error_detail("%s", std::strerror(err));
        tga_output_abort(out);
        return fail(TGA_ERR_WRITE);
    }
    unregister_temp();
    out->temp[0] = '\0';
    // the new name on the disk too; a file system that cannot is no failure
    char dir[PATH_MAX];
    dir_of(out->target, dir);
    const int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 1;
}

void tga_output_abort(tga_output *out) {
    if (out->fd >= 0) close(out->fd);
    out->fd = -1;
    if (out->temp[0]) {
        unlink(out->temp);
        unregister_temp();
        out->temp[0] = '\0';
    }
}

int tga_output_check(const char *path) {
    tga_clear_error_detail();
    Resolved r;
    if (!resolve(path, r)) return 0;
    if (is_direct(r)) {
        if (access(r.target, W_OK) != 0) {
            tga_set_error_detail("%s", std::strerror(errno));
            return fail(TGA_ERR_OPEN);
        }
        return 1;
    }
    return may_replace(r) ? 1 : 0;
}

void tga_output_install_signal_cleanup(void) {
    for (int sig : kCleanupSignals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_handler = remove_temp_and_die;
        sigemptyset(&act.sa_mask);
        for (int other : kCleanupSignals) sigaddset(&act.sa_mask, other);
        sigaction(sig, &act, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // extern "C"
