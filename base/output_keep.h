// The parts of the output writer (base/output.h) that keep what a file
// is: its owner, group, mode and attributes given to a new file, and backup
// copies for a file written in place. Internal to base/.
#pragma once

#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace output_detail {

// The directory part of path ("." when it has none), into dir.
inline void dir_of(const char *path, char *dir) {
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

inline const char *base_of(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

inline size_t name_max_of(const char *dir) {
    const long n = pathconf(dir, _PC_NAME_MAX);
    return n > 0 ? size_t(n) : size_t(NAME_MAX);
}

// A descriptor named by a path: /proc/PID/fd/N (or /proc/PID/task/TID/fd/N),
// however it is spelt (/dev/stdout, /dev/fd/N, /proc/self/fd/N).
struct Descriptor {
    bool is = false;
    int fd = -1;
    long pid = 0;
    bool own = false;
};

// Where an output to path would go and what is there now.
struct Resolved {
    char target[PATH_MAX];
    char dir[PATH_MAX];
    Descriptor desc;
    bool exists = false;
    struct stat st;
};

// The temporary name for target, as output_temp_pattern (base/output.h)
// makes it; false when it does not fit in size bytes.
bool temp_pattern(const char *target, size_t name_max, char *pattern, size_t size);

// Creates the file named by pattern (ending in XXXXXX, replaced by random
// characters) with the given mode, as open(O_CREAT | O_EXCL) does.
int make_unique(char *pattern, mode_t mode);

// Gives the temporary file fd everything the old file r has: owner, group,
// mode and extended attributes. False with what it cannot keep in why.
bool carry_over(int fd, const Resolved &r, std::string &why);

// The phrase for what a new file cannot carry of r.target.
std::string cannot_keep(const char *what, const Resolved &r);

// Whether the sticky bit of r's directory would refuse the rename over it.
bool sticky_refuses(const Resolved &r);

// Whether a write by this process to a file of status st clears its
// set-user-ID or set-group-ID bit (as the kernel does for a writer without
// CAP_FSETID), and this process cannot set it again afterwards.
bool write_loses_ids(const struct stat &st);

// Gives the file fd the permission bits mode again where writes cleared
// them (set-user-ID, set-group-ID); false when it cannot be.
bool restore_mode(int fd, mode_t mode);

// Copies size bytes of from into to, both from their start; false with
// errno set.
bool copy_bytes(int from, int to, off_t size);

// A place for backup copies: the file's directory, or a private folder of
// the user's cache or temporary directory (made when asked to).
struct BackupPlace {
    std::string dir;     // where the backup goes
    std::string parent;  // for a private folder not made yet: where it would be
    bool beside = false;
    bool exists = false;
};

// The places for a backup copy of r, in the order they are tried: beside
// it, the user's cache directory, the temporary directory (their private
// folders are made when a backup goes there).
std::vector<BackupPlace> backup_places(const Resolved &r);

// Removes the backup copy at backup, and its private folder when that is
// left empty.
void drop_backup(const char *backup);

// The name of the backup copy of r (whose device and inode are in st) in
// place, into name (PATH_MAX bytes): ".NAME.pixquill-backup" beside it,
// "NAME.DEV-INO.pixquill-backup" elsewhere, NAME shortened to the file
// system's name limit. False when it does not fit.
bool backup_name(const BackupPlace &place, const Resolved &r, const struct stat &st, char *name);

// Whether another writer holds the lock of the file at target.
bool being_written(const char *target);

// A leftover backup copy of r in any place, into found (PATH_MAX bytes).
// With mind_writers, a backup of a file that another writer has locked is
// that writer's, and no leftover.
bool find_leftover(const Resolved &r, char *found, bool mind_writers);

// A complete backup copy of size bytes of src (a descriptor of r's file, st
// its status) in the first place with room for it, flushed to the disk with
// its directory and registered with the signal handlers as a temporary
// file, when real; else only whether one could be made there (0). -1 with
// why not in problem.
int make_backup(const Resolved &r, int src, const struct stat &st, bool real, char *backup, std::string &problem);

// Flushes the directory of path to the disk; false when it cannot be.
bool fsync_dir_of(const char *path);

}  // namespace output_detail
