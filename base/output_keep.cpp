// Keeping what a file is: its owner, group, mode and extended attributes
// given to the new file that replaces it, and complete backup copies of a
// file that is written in place.
#include "base/output_keep.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>

#include <vector>

#include "base/signals.h"

namespace output_detail {

bool temp_pattern(const char *target, size_t name_max, char *pattern, size_t size) {
    const char *slash = std::strrchr(target, '/');
    const char *base = slash ? slash + 1 : target;
    const size_t dir_len = size_t(base - target);
    static const char suffix[] = ".XXXXXX";
    const size_t fixed = 1 + (sizeof suffix - 1);  // the leading dot and the suffix
    if (name_max <= fixed) return false;
    size_t keep = std::strlen(base);
    if (keep > name_max - fixed) {
        keep = name_max - fixed;
        // never cut a UTF-8 character in two: back up over continuation bytes
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    }
    const size_t total = dir_len + 1 + keep + (sizeof suffix - 1);
    if (total + 1 > size) return false;
    std::memcpy(pattern, target, dir_len);
    pattern[dir_len] = '.';
    std::memcpy(pattern + dir_len + 1, base, keep);
    std::memcpy(pattern + dir_len + 1 + keep, suffix, sizeof suffix);
    return true;
}


static bool has_capability(int cap) {
    struct __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2];
    std::memset(data, 0, sizeof data);
    if (syscall(SYS_capget, &head, data) != 0) return geteuid() == 0;
    return (data[cap / 32].effective & (1u << (cap % 32))) != 0;
}

int make_unique(char *pattern, mode_t mode) {
    const size_t n = std::strlen(pattern);
    char *x = pattern + n - 6;
    static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned long long counter = 0;
    for (int tries = 0; tries < 100; ++tries) {
        unsigned long long r = 0;
        if (getrandom(&r, sizeof r, GRND_NONBLOCK) != ssize_t(sizeof r)) {
            struct timespec t;
            clock_gettime(CLOCK_REALTIME, &t);
            r = (unsigned long long)t.tv_nsec * 2654435761u ^ (unsigned long long)getpid() << 20 ^ ++counter;
        }
        for (int i = 0; i < 6; ++i) {
            x[i] = chars[r % 62];
            r /= 62;
        }
        const int fd = open(pattern, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// The hidden name ".NAME.XXXXXX" for name in dir, into pattern.
static bool hidden_pattern(const char *dir, const char *name, char *pattern) {
    std::string beside = std::string(dir) + "/" + name;
    return temp_pattern(beside.c_str(), name_max_of(dir), pattern, PATH_MAX);
}

// The names of the extended attributes of a file (fd >= 0) or of path.
static bool list_attributes(int fd, const char *path, std::vector<std::string> &names) {
    names.clear();
    for (;;) {
        const ssize_t n = fd >= 0 ? flistxattr(fd, nullptr, 0) : listxattr(path, nullptr, 0);
        if (n < 0) return errno == ENOTSUP;
        if (n == 0) return true;
        std::vector<char> buf(size_t(n) + 1);
        const ssize_t m = fd >= 0 ? flistxattr(fd, buf.data(), buf.size()) : listxattr(path, buf.data(), buf.size());
        if (m < 0 && errno == ERANGE) continue;
        if (m < 0) return false;
        for (ssize_t i = 0; i < m;) {
            names.emplace_back(buf.data() + i);
            i += ssize_t(names.back().size()) + 1;
        }
        return true;
    }
}

static bool get_attribute(const char *path, const std::string &name, std::vector<char> &value) {
    for (;;) {
        const ssize_t n = getxattr(path, name.c_str(), nullptr, 0);
        if (n < 0) return false;
        value.resize(size_t(n));
        if (n == 0) return true;
        const ssize_t m = getxattr(path, name.c_str(), value.data(), value.size());
        if (m < 0 && errno == ERANGE) continue;
        if (m < 0) return false;
        value.resize(size_t(m));
        return true;
    }
}

static bool fget_attribute(int fd, const std::string &name, std::vector<char> &value) {
    const ssize_t n = fgetxattr(fd, name.c_str(), nullptr, 0);
    if (n < 0) return false;
    value.resize(size_t(n));
    if (n == 0) return true;
    const ssize_t m = fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (m < 0) return false;
    value.resize(size_t(m));
    return true;
}

const char kAccessAcl[] = "system.posix_acl_access";

std::string cannot_keep(const char *what, const Resolved &r) {
    return std::string("cannot keep the ") + what + " of " + r.target;
}

static std::string attribute_phrase(const std::string &name) {
    return name == kAccessAcl ? std::string("access ACL") : "extended attribute " + name;
}

bool carry_over(int fd, const Resolved &r, std::string &why) {
    struct stat ts;
    if (fstat(fd, &ts) != 0) {
        why = cannot_keep("owner", r);
        return false;
    }
    // each on its own: a member of the file's group keeps the group
    if (ts.st_uid != r.st.st_uid && fchown(fd, r.st.st_uid, gid_t(-1)) != 0) {
        why = cannot_keep("owner", r);
        return false;
    }
    if (ts.st_gid != r.st.st_gid && fchown(fd, uid_t(-1), r.st.st_gid) != 0) {
        why = cannot_keep("group", r);
        return false;
    }
    const mode_t mode = r.st.st_mode & 07777;
    if (fchmod(fd, mode) != 0) {
        why = cannot_keep("mode", r);
        return false;
    }
    std::vector<std::string> old_names, new_names;
    if (!list_attributes(-1, r.target, old_names)) {
        why = cannot_keep("extended attributes", r) + " (they cannot be read: " + std::strerror(errno) + ")";
        return false;
    }
    if (!list_attributes(fd, nullptr, new_names)) {
        why = cannot_keep("extended attributes", r);
        return false;
    }
    auto has = [](const std::vector<std::string> &names, const std::string &n) {
        for (const std::string &m : names)
            if (m == n) return true;
        return false;
    };
    // what the new file got from its directory (a default ACL) and the old
    // one lacks goes
    for (const std::string &n : new_names) {
        if (has(old_names, n)) continue;
        if (fremovexattr(fd, n.c_str()) != 0 && errno != ENODATA) {
            why = "cannot replace " + std::string(r.target) + " without the " + attribute_phrase(n) +
                  " that a new file gets there";
            return false;
        }
    }
    // the access ACL last: it sets the group bits of the mode from its mask
    std::vector<std::string> order;
    for (const std::string &n : old_names)
        if (n != kAccessAcl) order.push_back(n);
    if (has(old_names, kAccessAcl)) order.push_back(kAccessAcl);
    std::vector<char> value, copy;
    for (const std::string &n : order) {
        if (!get_attribute(r.target, n, value)) {
            if (errno == ENODATA) continue;  // gone meanwhile
            why = cannot_keep(attribute_phrase(n).c_str(), r) + " (it cannot be read: " + std::strerror(errno) + ")";
            return false;
        }
        if (fsetxattr(fd, n.c_str(), value.data(), value.size(), 0) != 0 || !fget_attribute(fd, n, copy) ||
            copy != value) {
            why = cannot_keep(attribute_phrase(n).c_str(), r);
            return false;
        }
    }
    if (!has(old_names, kAccessAcl) && fchmod(fd, mode) != 0) {
        why = cannot_keep("mode", r);
        return false;
    }
    if (fstat(fd, &ts) != 0 || ts.st_uid != r.st.st_uid) {
        why = cannot_keep("owner", r);
        return false;
    }
    if (ts.st_gid != r.st.st_gid) {
        why = cannot_keep("group", r);
        return false;
    }
    if ((ts.st_mode & 07777) != mode) {
        why = cannot_keep("mode", r);
        return false;
    }
    return true;
}

bool sticky_refuses(const Resolved &r) {
    struct stat dst;
    if (stat(r.dir, &dst) != 0 || !(dst.st_mode & S_ISVTX)) return false;
    const uid_t me = geteuid();
    return r.st.st_uid != me && dst.st_uid != me && !has_capability(CAP_FOWNER);
}

bool copy_bytes(int from, int to, off_t size) {
    off_t in = 0, out = 0;
    while (in < size) {
        const ssize_t k = copy_file_range(from, &in, to, &out, size_t(size - in), 0);
        if (k > 0) continue;
        if (k == 0) break;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        // byte by byte through a buffer
        std::vector<char> buf(size_t(1) << 20);
        while (in < size) {
            const ssize_t got = pread(from, buf.data(), buf.size(), in);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (got == 0) errno = EIO;
                return false;
            }
            for (ssize_t done = 0; done < got;) {
                const ssize_t w = pwrite(to, buf.data() + done, size_t(got - done), out + done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return false;
                done += w;
            }
            in += got;
            out += got;
        }
    }
    if (in < size) {
        errno = EIO;  // the file got shorter meanwhile
        return false;
    }
    return true;
}

// The directories a backup copy of r may go into: beside it, then the
// user's cache directory, then the temporary directory.
static std::vector<std::string> backup_places(const Resolved &r) {
    std::vector<std::string> places{r.dir};
    const char *cache = std::getenv("XDG_CACHE_HOME");
    const char *home = std::getenv("HOME");
    if (cache && cache[0] == '/')
        places.push_back(cache);
    else if (home && home[0] == '/')
        places.push_back(std::string(home) + "/.cache");
    const char *tmp = std::getenv("TMPDIR");
    places.push_back(tmp && tmp[0] == '/' ? tmp : "/tmp");
    return places;
}

int make_backup(const Resolved &r, bool real, char *backup, std::string &problem) {
    const int src = open(r.target, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (src < 0) {
        problem = std::string("it cannot be read for a backup copy (") + std::strerror(errno) + ")";
        return -1;
    }
    int err = 0;
    const off_t size = r.st.st_size;
    for (const std::string &dir : backup_places(r)) {
        struct stat dst;
        if (stat(dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) continue;
        if (!hidden_pattern(dir.c_str(), base_of(r.target), backup)) continue;
        sigset_t old;
        signals_block(&old);
        const int fd = make_unique(backup, 0600);
        int e = errno;
        if (fd >= 0) signals_register_temp(backup);
        signals_unblock(&old);
        if (fd < 0) {
            if (!err || e == ENOSPC || e == EDQUOT) err = e;
            continue;
        }
        struct statvfs vs;
        bool ok = fstatvfs(fd, &vs) != 0 || (unsigned long long)vs.f_bavail * vs.f_frsize >= (unsigned long long)size;
        if (!ok) e = ENOSPC;
        if (ok && real) {
            ok = copy_bytes(src, fd, size) && fsync(fd) == 0;
            e = errno;
        }
        if (ok && real) {
            close(src);
            return fd;  // still registered as a temporary file
        }
        close(fd);
        unlink(backup);
        signals_unregister();
        if (ok) {
            close(src);
            return 0;
        }
        if (!err || e == ENOSPC || e == EDQUOT) err = e;
    }
    close(src);
    if (err == ENOSPC || err == EDQUOT)
        problem = "no room for a backup copy; make room beside it or set TMPDIR to a directory with room";
    else
        problem = std::string("no backup copy can be made (") + std::strerror(err ? err : ENOENT) +
                  "); set TMPDIR to a directory that may be written";
    return -1;
}

}  // namespace output_detail
