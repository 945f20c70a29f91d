// Keeping what a file is: its owner, group, mode and extended attributes
// given to the new file that replaces it, and complete backup copies of a
// file that is written in place.
#include "base/output_keep.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <time.h>

#include <vector>

#include "base/shown_name.h"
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
    return std::string("cannot keep the ") + what + " of " + shown_name(r.target);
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
            why = "cannot replace " + shown_name(r.target) + " without the " + attribute_phrase(n) +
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

static bool in_group(gid_t gid) {
    if (getegid() == gid) return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int m = getgroups(n, groups.data());
    for (int i = 0; i < m; ++i)
        if (groups[size_t(i)] == gid) return true;
    return false;
}

bool write_loses_ids(const struct stat &st) {
    const mode_t m = st.st_mode;
    const bool clears = (m & S_ISUID) || ((m & S_ISGID) && (m & S_IXGRP));
    if (!clears || has_capability(CAP_FSETID)) return false;
    const bool owner = st.st_uid == geteuid() || has_capability(CAP_FOWNER);
    if (!owner) return true;
    return (m & S_ISGID) && !in_group(st.st_gid);
}

bool restore_mode(int fd, mode_t mode) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if ((st.st_mode & 07777) == mode) return true;
    return fchmod(fd, mode) == 0 && fstat(fd, &st) == 0 && (st.st_mode & 07777) == mode;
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

// A private folder of the user's: made (0700) when missing and make is set;
// usable when it is a directory of this user that no one else may write.
static bool private_folder(const std::string &parent, const std::string &dir, BackupPlace &place) {
    place.dir = dir;
    place.parent = parent;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return errno == ENOENT;  // not made yet: the parent must take it
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022)) return false;
    place.exists = true;
    return true;
}

// Makes the private folder of place when it is not there yet.
static bool make_place(BackupPlace &place) {
    if (place.exists) return true;
    if (mkdir(place.dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const std::string parent = place.parent;
    return private_folder(parent, place.dir, place) && place.exists;
}

void drop_backup(const char *backup) {
    unlink(backup);
    // a private folder goes with its last backup; the file's own directory stays
    char dir[PATH_MAX];
    dir_of(backup, dir);
    const char *base = base_of(dir);
    if (std::strcmp(base, "pixquill") == 0 || std::strncmp(base, "pixquill-", 9) == 0) rmdir(dir);
}

std::vector<BackupPlace> backup_places(const Resolved &r) {
    std::vector<BackupPlace> places;
    BackupPlace beside;
    beside.dir = r.dir;
    beside.beside = beside.exists = true;
    places.push_back(beside);
    const char *cache = std::getenv("XDG_CACHE_HOME");
    const char *home = std::getenv("HOME");
    std::string cache_dir;
    if (cache && cache[0] == '/')
        cache_dir = cache;
    else if (home && home[0] == '/')
        cache_dir = std::string(home) + "/.cache";
    BackupPlace place;
    if (!cache_dir.empty() && private_folder(cache_dir, cache_dir + "/pixquill", place)) places.push_back(place);
    const char *tmp = std::getenv("TMPDIR");
    const std::string tmp_dir = tmp && tmp[0] == '/' ? tmp : "/tmp";
    place = BackupPlace();
    if (private_folder(tmp_dir, tmp_dir + "/pixquill-" + std::to_string(geteuid()), place))
        places.push_back(place);
    return places;
}

bool backup_name(const BackupPlace &place, const Resolved &r, const struct stat &st, char *name) {
    const std::string prefix = place.beside ? "." : "";
    const std::string suffix = place.beside ? ".pixquill-backup"
                                            : "." + std::to_string((unsigned long long)st.st_dev) + "-" +
                                                  std::to_string((unsigned long long)st.st_ino) + ".pixquill-backup";
    const char *base = base_of(r.target);
    const size_t limit = name_max_of(place.exists ? place.dir.c_str() : place.parent.c_str());
    if (limit <= prefix.size() + suffix.size()) return false;
    size_t keep = std::strlen(base);
    if (keep > limit - prefix.size() - suffix.size()) {
        keep = limit - prefix.size() - suffix.size();
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    }
    // beside a name without a directory: a name without one too
    const bool bare = place.beside && !std::strchr(r.target, '/');
    const std::string full = (bare ? "" : place.dir + "/") + prefix + std::string(base, keep) + suffix;
    if (full.size() >= PATH_MAX) return false;
    std::memcpy(name, full.c_str(), full.size() + 1);
    return true;
}

bool being_written(const char *target) {
    const int fd = open(target, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct flock lk;
    std::memset(&lk, 0, sizeof lk);
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    bool locked;
    if (fcntl(fd, F_OFD_GETLK, &lk) == 0) {
        locked = lk.l_type != F_UNLCK;
    } else {
        locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    }
    close(fd);  // a shared flock taken for the test goes with it
    return locked;
}

static bool ends_with(const std::string &s, const std::string &end) {
    return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The backup in place of the file r under another of its names: beside it,
// ".OTHER.pixquill-backup" where OTHER is a hard link of it in the same
// directory; elsewhere any "OTHER.DEV-INO.pixquill-backup".
static bool backup_of_another_name(const BackupPlace &place, const Resolved &r, char *found) {
    if (r.st.st_nlink < 2) return false;
    DIR *d = opendir(place.dir.c_str());
    if (!d) return false;
    const std::string suffix = place.beside ? ".pixquill-backup"
                                            : "." + std::to_string((unsigned long long)r.st.st_dev) + "-" +
                                                  std::to_string((unsigned long long)r.st.st_ino) + ".pixquill-backup";
    bool got = false;
    while (struct dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (!ends_with(name, suffix) || (place.beside && name[0] != '.')) continue;
        const std::string path = place.dir + "/" + name;
        if (place.beside) {
            // the name it is the backup of: the same file?
            const std::string other = place.dir + "/" + name.substr(1, name.size() - 1 - suffix.size());
            struct stat os;
            if (stat(other.c_str(), &os) != 0 || os.st_dev != r.st.st_dev || os.st_ino != r.st.st_ino) continue;
        }
        struct stat bs;
        if (lstat(path.c_str(), &bs) != 0 || !S_ISREG(bs.st_mode) || path.size() >= PATH_MAX) continue;
        std::memcpy(found, path.c_str(), path.size() + 1);
        got = true;
        break;
    }
    closedir(d);
    return got;
}

bool find_leftover(const Resolved &r, char *found, bool mind_writers) {
    for (const BackupPlace &place : backup_places(r)) {
        if (!place.exists || !backup_name(place, r, r.st, found)) continue;
        struct stat st;
        if ((lstat(found, &st) != 0 || !S_ISREG(st.st_mode)) && !backup_of_another_name(place, r, found)) continue;
        // the backup of a save under way is no leftover
        if (mind_writers && being_written(r.target)) break;
        return true;
    }
    found[0] = '\0';
    return false;
}

bool fsync_dir_of(const char *path) {
    char dir[PATH_MAX];
    dir_of(path, dir);
    const int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return true;  // a directory that cannot be read cannot be flushed either
    const bool ok = fsync(dfd) == 0 || errno == EINVAL || errno == EROFS;
    close(dfd);
    return ok;
}

// Gives the complete copy fd the name final, where no file may be yet:
// an unnamed file (temp empty) is linked there, a named one (temp) linked
// and its temporary name removed. False with errno set (EEXIST: a file is
// there).
static bool publish(int fd, const char *temp, const char *final) {
    if (temp[0]) {
        const bool ok = link(temp, final) == 0;
        const int e = errno;
        unlink(temp);
        errno = e;
        return ok;
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, AT_FDCWD, final, AT_SYMLINK_FOLLOW) == 0;
}

int make_backup(const Resolved &r, int src, const struct stat &st, bool real, char *backup, std::string &problem) {
    int err = 0;
    const off_t size = st.st_size;
    // a copy with no name (or a temporary one) until it is whole: an
    // interruption before then leaves no backup that anyone takes for one
    const bool unnamed = access("/proc/self/fd", X_OK) == 0;
    for (BackupPlace place : backup_places(r)) {
        const std::string where = place.exists ? place.dir : place.parent;
        struct stat dst;
        if (stat(where.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) continue;
        if (real && !make_place(place)) {
            if (!err) err = errno;
            continue;
        }
        if (real && !backup_name(place, r, st, backup)) continue;
        char temp[PATH_MAX] = "";
        sigset_t old;
        int fd = -1, e = 0;
        if (real && unnamed) {
            fd = open(place.dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            e = errno;
        }
        if (fd < 0 && (!real || !unnamed || e == EOPNOTSUPP || e == EISDIR || e == EINVAL)) {
            const std::string in = real ? place.dir : where;
            const std::string trial = in + "/" + base_of(r.target);
            if (!temp_pattern(trial.c_str(), name_max_of(in.c_str()), temp, PATH_MAX)) continue;
            signals_block(&old);
            fd = make_unique(temp, 0600);
            e = errno;
            if (fd >= 0) signals_register_temp(temp);
            signals_unblock(&old);
            if (fd < 0) temp[0] = '\0';
        }
        if (fd < 0) {
            if (!err || e == ENOSPC || e == EDQUOT) err = e;
            continue;
        }
        auto drop = [&] {
            close(fd);
            if (temp[0]) unlink(temp);
            signals_unregister();
            if (real && !place.beside) rmdir(place.dir.c_str());  // when this left it empty
        };
        struct statvfs vs;
        bool ok = fstatvfs(fd, &vs) != 0 || (unsigned long long)vs.f_bavail * vs.f_frsize >= (unsigned long long)size;
        if (!ok) e = ENOSPC;
        if (!real) {
            drop();
            if (ok) return 0;
            if (!err || e == ENOSPC || e == EDQUOT) err = e;
            continue;
        }
        // complete and on the disk before it gets its name ...
        ok = ok && copy_bytes(src, fd, size) && fsync(fd) == 0;
        if (!ok) {
            e = errno;
            drop();
            if (!err || e == ENOSPC || e == EDQUOT) err = e;
            continue;
        }
        signals_block(&old);
        const bool named = publish(fd, temp, backup);
        e = errno;
        if (named) signals_register_temp(backup);
        else signals_unregister();
        signals_unblock(&old);
        if (!named) {
            close(fd);
            if (!place.beside) rmdir(place.dir.c_str());
            if (e == EEXIST) {
                // another save's, left when it was interrupted: never overwritten
                problem = "a backup of " + shown_name(r.target) + " from an interrupted save is at " +
                          shown_name(backup) + "; the file may be incomplete";
                return -1;
            }
            if (!err) err = e;
            continue;
        }
        // ... and its name on the disk before the file is touched
        if (!fsync_dir_of(backup)) {
            e = errno;
            close(fd);
            drop_backup(backup);
            signals_unregister();
            if (!err || e == ENOSPC || e == EDQUOT) err = e;
            continue;
        }
        return fd;  // registered as a temporary file until the file is written in place
    }
    if (err == ENOSPC || err == EDQUOT)
        problem = "no room for a backup copy; make room beside it or set TMPDIR to a directory with room";
    else
        problem = std::string("no backup copy can be made (") + std::strerror(err ? err : ENOENT) +
                  "); set TMPDIR to a directory that may be written";
    return -1;
}

}  // namespace output_detail
