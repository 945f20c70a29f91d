// Output files that appear complete or not at all and keep what they
// replace: a temporary file beside the target renamed over it when it can
// carry everything the old file has, else the file written in place behind
// a backup copy; descriptors and devices written where they point.
#include "base/output.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <stdint.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/signals.h"
#include "base/error.h"
#include "base/io_progress.h"
#include "base/output_keep.h"
#include "base/shown_name.h"

using namespace output_detail;

namespace {

int fail(int code) {
    tga_last_error = code;
    return 0;
}

int g_sync = 1;
int g_wait = 1;
file_id g_last_commit;  // the file the last commit wrote

void id_from(const struct stat &st, file_id *id) {
    std::memset(id, 0, sizeof *id);
    if (!S_ISREG(st.st_mode)) return;
    id->known = 1;
    id->dev = (unsigned long long)st.st_dev;
    id->ino = (unsigned long long)st.st_ino;
    id->size = (long long)st.st_size;
    id->mtime_sec = (long long)st.st_mtim.tv_sec;
    id->mtime_nsec = long(st.st_mtim.tv_nsec);
}

void note_commit(int fd) {
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0)
        id_from(st, &g_last_commit);
    else
        std::memset(&g_last_commit, 0, sizeof g_last_commit);
}

bool copy_path(char *dest, const char *src) {
    const size_t n = std::strlen(src);
    if (n >= PATH_MAX) return false;
    std::memcpy(dest, src, n + 1);
    return true;
}

bool all_digits(const char *s, const char *end) {
    if (s == end) return false;
    for (; s < end; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// Whether name is a process's descriptor (open or not).
Descriptor descriptor_at(const char *name) {
    Descriptor d;
    const char *base = base_of(name);
    if (!all_digits(base, base + std::strlen(base))) return d;
    char dir[PATH_MAX], real[PATH_MAX];
    dir_of(name, dir);
    if (!realpath(dir, real)) return d;
    // /proc/PID/fd or /proc/PID/task/TID/fd
    if (std::strncmp(real, "/proc/", 6) != 0) return d;
    const char *p = real + 6;
    const char *e = std::strchr(p, '/');
    if (!e || !all_digits(p, e)) return d;
    const long pid = std::strtol(p, nullptr, 10);
    const char *rest = e;
    if (std::strncmp(rest, "/task/", 6) == 0) {
        const char *t = rest + 6;
        const char *te = std::strchr(t, '/');
        if (!te || !all_digits(t, te)) return d;
        rest = te;
    }
    if (std::strcmp(rest, "/fd") != 0) return d;
    const long n = std::strtol(base, nullptr, 10);
    if (n < 0 || n > INT_MAX) return d;
    d.is = true;
    d.fd = int(n);
    d.pid = pid;
    d.own = pid == long(getpid());
    return d;
}

// Follows symbolic links from path to the name that is finally written
// (which need not exist: a dangling link names the file to create), or to
// a descriptor, where it stops. False with errno set for a loop or a name
// too long.
bool follow_links(const char *path, char *out, Descriptor &desc) {
    if (!copy_path(out, path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    for (int hops = 0; hops < 40; ++hops) {
        desc = descriptor_at(out);
        if (desc.is) return true;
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

bool resolve(const char *path, Resolved &r) {
    if (!path || !*path) {
        set_error_detail("the file name is empty");
        return fail(TGA_ERR_OPEN);
    }
    if (!follow_links(path, r.target, r.desc)) {
        set_error_detail("%s", std::strerror(errno));
        return fail(TGA_ERR_OPEN);
    }
    dir_of(r.target, r.dir);
    if (r.desc.is) return true;
    r.exists = stat(r.target, &r.st) == 0;
    if (r.exists && S_ISDIR(r.st.st_mode)) {
        set_error_detail("it is a directory");
        return fail(TGA_ERR_OPEN);
    }
    return true;
}

// "append-only" or "immutable" when the file's attributes say so (lsattr),
// else null (also where the file system has no such attributes).
const char *fixed_by_flags(const char *target) {
    struct statx sx;
    if (statx(AT_FDCWD, target, 0, STATX_BASIC_STATS, &sx) != 0) return nullptr;
    const uint64_t known = sx.stx_attributes_mask, set = sx.stx_attributes & known;
    if (set & STATX_ATTR_IMMUTABLE) return "immutable";
    if (set & STATX_ATTR_APPEND) return "append-only";
    return nullptr;
}

// Checks that a regular file, new or old, could be written at r.
bool may_write(const Resolved &r) {
    struct stat dst;
    if (stat(r.dir, &dst) != 0) {
        set_error_detail("its directory %s cannot be reached: %s", shown_name_quoted(r.dir).c_str(),
                         std::strerror(errno));
        return fail(TGA_ERR_OPEN);
    }
    if (!S_ISDIR(dst.st_mode)) {
        set_error_detail("%s is no directory", shown_name_quoted(r.dir).c_str());
        return fail(TGA_ERR_OPEN);
    }
    if (r.exists && faccessat(AT_FDCWD, r.target, W_OK, AT_EACCESS) != 0) {
        set_error_detail("the file may not be written: %s", std::strerror(errno));
        return fail(TGA_ERR_OPEN);
    }
    if (r.exists && S_ISREG(r.st.st_mode)) {
        // neither replaced nor rewritten: found now, before the work
        const char *flag = fixed_by_flags(r.target);
        if (flag) {
            set_error_detail("the file may not be written: it is %s (chattr)", flag);
            return fail(TGA_ERR_OPEN);
        }
    }
    if (!r.exists && faccessat(AT_FDCWD, r.dir, W_OK | X_OK, AT_EACCESS) != 0) {
        set_error_detail("no file can be made in its directory %s: %s", shown_name_quoted(r.dir).c_str(),
                         std::strerror(errno));
        return fail(TGA_ERR_OPEN);
    }
    return true;
}

// A temporary file for r, registered with the signal handlers; -1 with
// errno set when none can be made.
int make_temp(const Resolved &r, mode_t mode, char *pattern) {
    if (!output_temp_pattern(r.target, name_max_of(r.dir), pattern, PATH_MAX)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    sigset_t old;
    signals_block(&old);
    const int fd = make_unique(pattern, mode);
    const int err = errno;
    if (fd >= 0) signals_register_temp(pattern);
    signals_unblock(&old);
    errno = err;
    return fd;
}

void drop_temp(int fd, const char *temp) {
    close(fd);
    unlink(temp);
    signals_unregister();
}

// The offset and append mode of another process's descriptor.
bool descriptor_position(const Descriptor &d, long long &pos, bool &append) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%ld/fdinfo/%d", d.pid, d.fd);
    std::FILE *f = std::fopen(name, "re");
    if (!f) return false;
    char line[256];
    bool got_pos = false;
    append = false;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long flags = 0;
        if (std::sscanf(line, "pos: %lld", &pos) == 1) got_pos = true;
        if (std::sscanf(line, "flags: %lo", &flags) == 1) append = (flags & O_APPEND) != 0;
    }
    std::fclose(f);
    return got_pos;
}

bool open_failed(const char *what) {
    if (what)
        set_error_detail("%s", what);
    else
        set_error_detail("%s", std::strerror(errno));
    return fail(TGA_ERR_OPEN);
}

// A descriptor, a device, a FIFO or a socket: written where it points.
// When real, out->fd is opened; else it is only checked.
bool open_direct(safe_output *out, const Resolved &r, bool real) {
    if (r.desc.is && r.desc.own) {
        const int flags = fcntl(r.desc.fd, F_GETFL);
        if (flags < 0) {
            set_error_detail("descriptor %d is not open", r.desc.fd);
            return fail(TGA_ERR_OPEN);
        }
        if ((flags & O_ACCMODE) == O_RDONLY) {
            set_error_detail("descriptor %d is not open for writing", r.desc.fd);
            return fail(TGA_ERR_OPEN);
        }
        if (!real) return true;
        // the same open file: its offset and its append mode
        out->fd = fcntl(r.desc.fd, F_DUPFD_CLOEXEC, 3);
        return out->fd >= 0 || open_failed(nullptr);
    }
    if (r.desc.is) {
        // another process's descriptor: opened anew at its offset
        if (faccessat(AT_FDCWD, r.target, W_OK, AT_EACCESS) != 0) return open_failed(nullptr);
        if (!real) return true;
        long long pos = 0;
        bool append = false;
        const bool known = descriptor_position(r.desc, pos, append);
        out->fd = open(r.target, O_WRONLY | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : 0));
        if (out->fd < 0) return open_failed(nullptr);
        struct stat st;
        if (known && !append && fstat(out->fd, &st) == 0 && S_ISREG(st.st_mode)) lseek(out->fd, off_t(pos), SEEK_SET);
        return true;
    }
    if (S_ISSOCK(r.st.st_mode)) {
        struct sockaddr_un addr;
        std::memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        if (std::strlen(r.target) >= sizeof addr.sun_path) return open_failed("the socket's name is too long");
        std::strcpy(addr.sun_path, r.target);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return open_failed(nullptr);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            const int e = errno;
            close(fd);
            errno = e;
            return open_failed(nullptr);
        }
        if (!real) {
            close(fd);
            return true;
        }
        out->fd = fd;
        return true;
    }
    if (faccessat(AT_FDCWD, r.target, W_OK, AT_EACCESS) != 0) return open_failed(nullptr);
    if (!real) return true;  // a FIFO would wait for its reader here
    out->fd = open(r.target, O_WRONLY | O_CLOEXEC | O_NOCTTY | (g_wait ? 0 : O_NONBLOCK));
    if (out->fd < 0 && errno == ENXIO && S_ISFIFO(r.st.st_mode))
        return open_failed("no program reads from the FIFO");
    if (out->fd < 0) return open_failed(nullptr);
    // the writes to a device go as they would without the flag; a FIFO's
    // reader may be slow or never read: its writes wait in slices, so that
    // the editor's Cancel is heard
    if (!g_wait && S_ISFIFO(r.st.st_mode))
        out->polled = 1;
    else if (!g_wait)
        fcntl(out->fd, F_SETFL, fcntl(out->fd, F_GETFL) & ~O_NONBLOCK);
    return true;
}

bool refuse_leftover(const char *path, const char *found) {
    set_error_detail("a backup of %s from an interrupted save is at %s; the file may be incomplete "
                     "(put it back or remove it, then save again)",
                     shown_name(path).c_str(), shown_name(found).c_str());
    return fail(TGA_ERR_OPEN);
}

// Locks the open file fd for writing, for as long as it is open (an open
// file description lock; flock where there is none). False with the reason
// in detail when another writer holds it. Where the file system has no
// locks at all the file is written unlocked, as it was before locks.
bool lock_for_writing(int fd, const char *target) {
    struct flock lk;
    std::memset(&lk, 0, sizeof lk);
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    int rc = fcntl(fd, F_OFD_SETLK, &lk);
    if (rc != 0 && errno == EINVAL) rc = flock(fd, LOCK_EX | LOCK_NB);
    if (rc == 0) return true;
    // a file system without locks (some network ones): written unlocked, as before locks
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return true;
    if (errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK)
        set_error_detail("another program is writing %s now (it holds a lock on it); nothing was written",
                         shown_name(target).c_str());
    else
        set_error_detail("%s cannot be locked for writing: %s", shown_name(target).c_str(), std::strerror(errno));
    return false;
}

// An existing file written in place: opened once, checked to be the file
// examined, locked, backed up from that descriptor and written through it.
// When not real, only checked.
bool open_in_place(safe_output *out, const Resolved &r, const std::string &why, bool real) {
    const int fd = open(r.target, (real ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ELOOP)
            set_error_detail("%s was replaced by a symbolic link; nothing was written", shown_name(r.target).c_str());
        else if (errno == EACCES && faccessat(AT_FDCWD, r.target, R_OK, AT_EACCESS) != 0)
            set_error_detail("%s: it cannot be read for a backup copy (%s)", why.c_str(), std::strerror(EACCES));
        else
            set_error_detail("the file may not be written: %s", std::strerror(errno));
        return fail(TGA_ERR_OPEN);
    }
    struct stat st;
    auto refuse = [&](int rfd) {
        close(fd);
        if (rfd >= 0) close(rfd);
        return fail(TGA_ERR_OPEN);
    };
    if (fstat(fd, &st) != 0) {
        set_error_detail("%s", std::strerror(errno));
        return refuse(-1);
    }
    if (st.st_dev != r.st.st_dev || st.st_ino != r.st.st_ino || !S_ISREG(st.st_mode)) {
        set_error_detail("%s was replaced by another file while it was opened; nothing was written",
                         shown_name(r.target).c_str());
        return refuse(-1);
    }
    if (write_loses_ids(st)) {
        const std::string kept = cannot_keep("set-user-ID and set-group-ID bits", r) +
                                 " either (a write by this user clears them, and it cannot set them again)";
        set_error_detail("%s: %s", why.c_str(), kept.c_str());
        return refuse(-1);
    }
    if (real) {
        if (!lock_for_writing(fd, r.target)) return refuse(-1);
        // what it holds now that no other writer of ours can change it
        if (fstat(fd, &st) != 0) {
            set_error_detail("%s", std::strerror(errno));
            return refuse(-1);
        }
    }
    std::string problem;
    char found[PATH_MAX];
    if (real && find_leftover(r, found, false)) {
        // left by a writer that ended while this one waited for the lock
        close(fd);
        return refuse_leftover(out->target, found);
    }
    const int bfd = make_backup(r, fd, st, real, out->backup, problem);
    if (bfd < 0) {
        if (problem.compare(0, 12, "a backup of ") == 0)
            set_error_detail("%s", problem.c_str());
        else
            set_error_detail("%s: %s", why.c_str(), problem.c_str());
        return refuse(-1);
    }
    if (!real) {
        out->backup[0] = '\0';
        close(fd);
        return true;
    }
    const int rfd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (rfd < 0 || lseek(fd, 0, SEEK_SET) != 0) {
        set_error_detail("the file may not be written: %s", std::strerror(errno));
        close(bfd);
        drop_backup(out->backup);
        signals_unregister();
        out->backup[0] = '\0';
        return refuse(rfd);
    }
    sigset_t old;
    signals_block(&old);
    signals_register_in_place(fd, rfd, bfd, out->backup, st.st_size);
    signals_unblock(&old);
    out->fd = fd;
    out->restore_fd = rfd;
    out->backup_fd = bfd;
    out->old_size = st.st_size;
    out->keep_mode = int(st.st_mode & 07777);
    out->in_place = 1;
    return true;
}

void clear(safe_output *out) {
    out->fd = -1;
    out->direct = 0;
    out->target[0] = out->temp[0] = '\0';
    out->in_place = 0;
    out->restore_fd = -1;
    out->backup_fd = -1;
    out->backup[0] = '\0';
    out->old_size = 0;
    out->sync = g_sync;
    out->keep_mode = -1;
    out->polled = 0;
}

// Decides how path is written and, when real, opens it so; else checks
// that it could be and leaves nothing behind.
int prepare(safe_output *out, const char *path, bool real) {
    clear_error_detail();
    clear(out);
    Resolved r;
    if (!resolve(path, r)) return 0;
    std::memcpy(out->target, r.target, std::strlen(r.target) + 1);
    if (r.desc.is || (r.exists && !S_ISREG(r.st.st_mode))) {
        out->direct = 1;
        return open_direct(out, r, real) ? 1 : 0;
    }
    if (!may_write(r)) return 0;
    if (r.exists) {
        // an interrupted save's backup may hold the only whole copy: never overwritten
        char found[PATH_MAX];
        if (find_leftover(r, found, true)) return refuse_leftover(path, found);
    }
    char pattern[PATH_MAX];
    if (!r.exists) {
        // as open(O_CREAT, 0666) makes it: the umask or the default ACL
        const int fd = make_temp(r, 0666, pattern);
        if (fd < 0) {
            set_error_detail("no temporary file can be made in %s: %s", shown_name_quoted(r.dir).c_str(),
                             std::strerror(errno));
            return fail(TGA_ERR_OPEN);
        }
        if (!real) {
            drop_temp(fd, pattern);
            return 1;
        }
        out->fd = fd;
        std::memcpy(out->temp, pattern, std::strlen(pattern) + 1);
        return 1;
    }
    // an old file: replaced by a rename when a new file can be it
    std::string why;
    if (r.st.st_nlink > 1) {
        why = cannot_keep("hard links", r);
    } else if (sticky_refuses(r)) {
        why = "cannot replace " + shown_name(r.target) + " in the sticky directory " + shown_name_quoted(r.dir);
    } else {
        const int fd = make_temp(r, 0600, pattern);
        if (fd < 0) {
            why = "no temporary file can be made in " + shown_name_quoted(r.dir) + ": " + std::strerror(errno);
        } else if (!carry_over(fd, r, why)) {
            drop_temp(fd, pattern);
        } else if (!real) {
            drop_temp(fd, pattern);
            return 1;
        } else {
            out->fd = fd;
            std::memcpy(out->temp, pattern, std::strlen(pattern) + 1);
            out->keep_mode = int(r.st.st_mode & 07777);  // a write may clear its set-ID bits
            return 1;
        }
    }
    // else in place, behind a backup copy, through one descriptor
    return open_in_place(out, r, why, real) ? 1 : 0;
}

// Puts the old bytes of an output written in place back; false (the backup
// kept) when they could not all be.
bool put_back(safe_output *out) {
    const bool ok = copy_bytes(out->backup_fd, out->restore_fd, off_t(out->old_size)) &&
                    ftruncate(out->restore_fd, off_t(out->old_size)) == 0 && fsync(out->restore_fd) == 0;
    return ok;
}

void close_in_place(safe_output *out, bool remove_backup) {
    signals_unregister();
    if (out->fd >= 0) close(out->fd);
    if (out->restore_fd >= 0) close(out->restore_fd);
    if (out->backup_fd >= 0) close(out->backup_fd);
    if (remove_backup) drop_backup(out->backup);
    out->fd = out->restore_fd = out->backup_fd = -1;
    out->backup[0] = '\0';
    out->in_place = 0;
}

}  // namespace

extern "C" {

void output_set_sync(int on) { g_sync = on ? 1 : 0; }

void output_set_wait(int on) { g_wait = on ? 1 : 0; }

void file_id_of(const char *path, file_id *id) {
    struct stat st;
    if (stat(path, &st) == 0)
        id_from(st, id);
    else
        std::memset(id, 0, sizeof *id);
}

void output_last_commit(file_id *id) { *id = g_last_commit; }

int output_leftover_backup(const char *path, char *backup, size_t size) {
    Resolved r;
    if (!path || !*path || !follow_links(path, r.target, r.desc) || r.desc.is) return 0;
    dir_of(r.target, r.dir);
    if (stat(r.target, &r.st) != 0 || !S_ISREG(r.st.st_mode)) return 0;
    r.exists = true;
    char found[PATH_MAX];
    if (!find_leftover(r, found, true)) return 0;
    if (backup && size > 0) std::snprintf(backup, size, "%s", found);
    return 1;
}

int output_leftover_note(const char *path, char *text, size_t size) {
    char backup[PATH_MAX];
    if (size > 0) text[0] = '\0';
    if (!output_leftover_backup(path, backup, sizeof backup)) return 0;
    std::snprintf(text, size, "a backup of %s from an interrupted save is at %s; the file may be incomplete", path,
                  backup);
    return 1;
}

int output_sync(void) { return g_sync; }

int output_temp_pattern(const char *target, size_t name_max, char *pattern, size_t size) {
    return output_detail::temp_pattern(target, name_max, pattern, size) ? 1 : 0;
}

int output_open(safe_output *out, const char *path) { return prepare(out, path, true); }

int output_check(const char *path) {
    safe_output probe;
    return prepare(&probe, path, false);
}

int output_write(safe_output *out, const void *bytes, size_t n) {
    const char *p = static_cast<const char *>(bytes);
    while (n > 0) {
        if (out->in_place) signals_write_begins();
        const ssize_t k = write(out->fd, p, n);
        const int err = errno;
        if (out->in_place) signals_write_ends();
        if (k < 0 && err == EINTR) continue;
        if (k < 0 && (err == EAGAIN || err == EWOULDBLOCK) && out->polled) {
            // the pipe is full: wait for its reader, a slice at a time
            if (io_cancelled()) return fail(TGA_ERR_CANCELLED);
            struct pollfd ready = {out->fd, POLLOUT, 0};
            poll(&ready, 1, 100);
            continue;
        }
        if (k <= 0) {
            set_error_detail("%s", k < 0 ? std::strerror(err) : "nothing was written");
            return fail(TGA_ERR_WRITE);
        }
        p += k;
        n -= size_t(k);
    }
    return 1;
}

int output_commit(safe_output *out) {
    if (out->fd < 0) return fail(TGA_ERR_WRITE);
    if (out->direct) {
        struct stat st;
        bool ok = true;
        int err = 0;
        std::memset(&g_last_commit, 0, sizeof g_last_commit);
        if (out->sync && fstat(out->fd, &st) == 0 && S_ISREG(st.st_mode) && fsync(out->fd) != 0) {
            ok = false;
            err = errno;
        }
        if (close(out->fd) != 0 && errno != EINTR && ok) {
            ok = false;
            err = errno;
        }
        out->fd = -1;
        if (!ok) {
            set_error_detail("%s", std::strerror(err));
            return fail(TGA_ERR_WRITE);
        }
        return 1;
    }
    if (out->in_place) {
        const off_t end = lseek(out->fd, 0, SEEK_CUR);
        if (end < 0 || ftruncate(out->fd, end) != 0 || !restore_mode(out->fd, mode_t(out->keep_mode)) ||
            fsync(out->fd) != 0) {
            set_error_detail("%s", std::strerror(errno));
            output_abort(out);
            return fail(TGA_ERR_WRITE);
        }
        // the new file is whole and on the disk: the backup may go
        note_commit(out->fd);
        const std::string backup = out->backup;
        close_in_place(out, true);
        fsync_dir_of(backup.c_str());
        return 1;
    }
    bool ok = true;
    int err = 0;
    if (out->keep_mode >= 0 && !restore_mode(out->fd, mode_t(out->keep_mode))) {
        ok = false;
        err = errno ? errno : EPERM;
    }
    if (ok && out->sync && fsync(out->fd) != 0) {
        ok = false;
        err = errno;
    }
    note_commit(out->fd);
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
        set_error_detail("%s", std::strerror(err));
        output_abort(out);
        return fail(TGA_ERR_WRITE);
    }
    signals_unregister();
    out->temp[0] = '\0';
    // the new name on the disk too; a file system that cannot is no failure
    if (out->sync) fsync_dir_of(out->target);
    return 1;
}

void output_abort(safe_output *out) {
    if (out->fd < 0 && !out->temp[0]) return;
    if (out->in_place && out->fd >= 0) {
        if (put_back(out)) {
            close_in_place(out, true);
        } else {
            const std::string detail = tga_error_detail();
            const std::string kept = out->backup;
            close_in_place(out, false);
            set_error_detail("%s%sthe old bytes could not be put back: they are in %s", detail.c_str(),
                                 detail.empty() ? "" : "; ", shown_name_quoted(kept).c_str());
        }
        return;
    }
    if (out->fd >= 0) close(out->fd);
    out->fd = -1;
    if (out->temp[0]) {
        unlink(out->temp);
        signals_unregister();
        out->temp[0] = '\0';
    }
}

}  // extern "C"
