// The output writer's places: names it refuses and why, links named from
// the working directory, another process's descriptors, and a file written
// in place where no backup copy fits, or where only a temporary directory
// takes one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <grp.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <string>

#include "temp_dir.h"
#include "tga/tga.h"
#include "base/output.h"

namespace {

std::string read_text(const std::string &path) {
    std::string s;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

bool write_text(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// Opens path, writes text and commits; the codec's detail on failure.
bool put(const std::string &path, const std::string &text, std::string &detail) {
    safe_output out;
    if (!output_open(&out, path.c_str())) {
        detail = tga_error_detail();
        return false;
    }
    if (!output_write(&out, text.data(), text.size())) {
        detail = tga_error_detail();
        output_abort(&out);
        return false;
    }
    const bool ok = output_commit(&out) == 1;
    if (!ok) detail = tga_error_detail();
    return ok;
}

// An environment variable set (or unset, with null) for a scope.
class EnvSet {
public:
    EnvSet(const char *name, const char *value) : name_(name) {
        const char *old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvSet() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char *name_;
    bool had_ = false;
    std::string old_;
};

// A folder in which no entry can be made or removed (the immutable flag),
// as long as it lives. Needs the capability and a file system that has it.
class ImmutableDir {
public:
    explicit ImmutableDir(const std::string &path) : path_(path) { ok_ = set(true); }
    ~ImmutableDir() {
        if (ok_) set(false);
    }
    bool ok() const { return ok_; }

private:
    bool set(bool on) {
        const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
        return done;
    }
    std::string path_;
    bool ok_ = false;
};

}  // namespace

// Names no output can be opened for are refused, when checked and when
// opened, with the reason, and nothing is made.
TEST(OutputPlaces, NamesThatCannotBeWrittenAreRefusedWithTheReason) {
    TempDir dir;
    ASSERT_EQ(symlink("b.tga", dir.file("a.tga").c_str()), 0);
    ASSERT_EQ(symlink("a.tga", dir.file("b.tga").c_str()), 0);
    // a link whose target is fine, but too long once put beside the link
    const std::string long_target(PATH_MAX - 20, 'x');
    ASSERT_EQ(symlink(long_target.c_str(), dir.file("long.tga").c_str()), 0);
    // a socket that nobody listens on any more
    const std::string socket_path = dir.file("sock");
    {
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        struct sockaddr_un addr;
        std::memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
        std::strcpy(addr.sun_path, socket_path.c_str());
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        close(s);
    }
    struct Case {
        std::string path;
        std::string detail;  // a part of it
    } cases[] = {
        {dir.file("a.tga"), std::strerror(ELOOP)},
        {dir.file(std::string(PATH_MAX, 'n')), std::strerror(ENAMETOOLONG)},
        {dir.file("long.tga"), std::strerror(ENAMETOOLONG)},
        {socket_path, std::strerror(ECONNREFUSED)},
    };
    for (const Case &c : cases) {
        const std::string shown = c.path.substr(0, 80);
        for (bool check : {true, false}) {
            std::string detail;
            if (check) {
                EXPECT_EQ(output_check(c.path.c_str()), 0) << shown;
                detail = tga_error_detail();
            } else {
                EXPECT_FALSE(put(c.path, "new", detail)) << shown;
            }
            EXPECT_EQ(tga_error_code(), TGA_ERR_OPEN) << shown;
            EXPECT_NE(detail.find(c.detail), std::string::npos) << shown << ": " << detail;
        }
    }
    EXPECT_EQ(dir.names().size(), 4u);
}

// A link named without a folder, in the working directory, is followed
// there: its file gets the bytes and the link stays a link.
TEST(OutputPlaces, ALinkInTheWorkingDirectory) {
    TempDir dir;
    ASSERT_EQ(symlink("real.tga", dir.file("link.tga").c_str()), 0);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string detail;
    const bool ok = put("link.tga", "new bytes", detail);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(ok) << detail;
    EXPECT_EQ(read_text(dir.file("real.tga")), "new bytes");
    struct stat st;
    ASSERT_EQ(lstat(dir.file("link.tga").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Another process's descriptor is opened anew and written at its offset, or
// at the end when it appends; a descriptor of this process named through
// its thread's folder is written through where it stands.
TEST(OutputPlaces, DescriptorsOfAnotherProcessAndOfAThread) {
    TempDir dir;
    ASSERT_TRUE(write_text(dir.file("at"), "abcdefgh"));
    ASSERT_TRUE(write_text(dir.file("appended"), "abcd"));
    ASSERT_TRUE(write_text(dir.file("own"), "abcdefgh"));
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int at = open(dir.file("at").c_str(), O_WRONLY);
        const int appended = open(dir.file("appended").c_str(), O_WRONLY | O_APPEND);
        const bool ok = at >= 0 && appended >= 0 && lseek(at, 2, SEEK_SET) == 2;
        const int fds[2] = {ok ? at : -1, ok ? appended : -1};
        if (write(ready[1], fds, sizeof fds) != ssize_t(sizeof fds)) _exit(1);
        char c;
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    int fds[2] = {-1, -1};
    ASSERT_EQ(read(ready[0], fds, sizeof fds), ssize_t(sizeof fds));
    std::string detail_at, detail_appended;
    const std::string proc = "/proc/" + std::to_string(child) + "/fd/";
    const bool at_ok = fds[0] >= 0 && put(proc + std::to_string(fds[0]), "XY", detail_at);
    const bool appended_ok = fds[1] >= 0 && put(proc + std::to_string(fds[1]), "XY", detail_appended);
    (void)!write(done[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    EXPECT_TRUE(at_ok) << detail_at;
    EXPECT_TRUE(appended_ok) << detail_appended;
    EXPECT_EQ(read_text(dir.file("at")), "abXYefgh");
    EXPECT_EQ(read_text(dir.file("appended")), "abcdXY");

    const int own = open(dir.file("own").c_str(), O_WRONLY);
    ASSERT_GE(own, 0);
    ASSERT_EQ(lseek(own, 3, SEEK_SET), 3);
    const std::string task = "/proc/self/task/" + std::to_string(long(syscall(SYS_gettid))) + "/fd/" +
                             std::to_string(own);
    std::string detail;
    EXPECT_EQ(output_check(task.c_str()), 1) << tga_error_detail();
    EXPECT_TRUE(put(task, "XY", detail)) << detail;
    close(own);
    EXPECT_EQ(read_text(dir.file("own")), "abcXYfgh");
    EXPECT_EQ(dir.names().size(), 3u);
}

// A hard-linked file in a folder where nothing can be made, with nowhere
// else for a backup copy, is refused before anything is written; a file
// there with one name is written in place behind a backup in the temporary
// directory, which goes afterwards, and an abandoned write there puts the
// old bytes back.
TEST(OutputPlaces, WrittenInPlaceOnlyBehindABackupCopy) {
    TempDir dir, spare;
    ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0755), 0);
    const std::string linked = dir.file("locked/linked.tga"), other = dir.file("locked/other.tga"),
                      single = dir.file("locked/single.tga");
    ASSERT_TRUE(write_text(linked, "old bytes"));
    ASSERT_EQ(link(linked.c_str(), other.c_str()), 0);
    ASSERT_TRUE(write_text(single, "old bytes"));
    ImmutableDir locked(dir.file("locked"));
    if (!locked.ok()) GTEST_SKIP() << "no folder can be made immutable here (needs root and a file system with it)";
    const EnvSet home("HOME", nullptr), cache("XDG_CACHE_HOME", dir.file("locked").c_str());
    {
        const EnvSet tmp("TMPDIR", dir.file("locked").c_str());
        for (const std::string &path : {linked, single}) {
            EXPECT_EQ(output_check(path.c_str()), 0) << path;
            std::string detail = tga_error_detail();
            EXPECT_NE(detail.find("no backup copy can be made"), std::string::npos) << detail;
            EXPECT_FALSE(put(path, "new", detail)) << path;
            EXPECT_EQ(tga_error_code(), TGA_ERR_OPEN);
            EXPECT_NE(detail.find("no backup copy can be made"), std::string::npos) << detail;
            EXPECT_NE(detail.find(path == linked ? "hard links" : "no temporary file can be made"),
                      std::string::npos)
                << detail;
            EXPECT_EQ(read_text(path), "old bytes");
        }
    }
    const EnvSet tmp("TMPDIR", spare.path().c_str());
    EXPECT_EQ(output_check(linked.c_str()), 1) << tga_error_detail();
    EXPECT_TRUE(spare.names().empty());
    std::string detail;
    EXPECT_TRUE(put(linked, "the new bytes", detail)) << detail;
    EXPECT_EQ(read_text(other), "the new bytes");
    EXPECT_TRUE(spare.names().empty());
    // abandoned half-way
    safe_output out;
    ASSERT_EQ(output_open(&out, single.c_str()), 1) << tga_error_detail();
    EXPECT_EQ(spare.names().size(), 1u);  // the backup copy
    ASSERT_EQ(output_write(&out, "a longer new text", 17), 1);
    output_abort(&out);
    EXPECT_EQ(read_text(single), "old bytes");
    EXPECT_TRUE(spare.names().empty());
}

// The owner of a sticky folder replaces a file of its own there by a
// rename, and the file keeps its owner; for anyone else the writer asks
// whether the folder's rule binds them (root's capability says no).
TEST(OutputPlaces, AFileInAStickyFolderOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    TempDir dir;
    const std::string sticky = dir.file("sticky"), file = dir.file("sticky/theirs.tga");
    ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    ASSERT_TRUE(write_text(file, "old bytes"));
    ASSERT_EQ(chown(sticky.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    struct stat before, after;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    std::string detail;
    EXPECT_EQ(output_check(file.c_str()), 1) << tga_error_detail();
    EXPECT_TRUE(put(file, "new bytes", detail)) << detail;
    EXPECT_EQ(read_text(file), "new bytes");
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_gid, 65534u);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written in place
}

namespace {

// Runs f with the effective user and group 65534 and no supplementary
// groups (the real ones stay root's, so that everything comes back after).
template <class F>
bool as_nobody(F f) {
    std::vector<gid_t> groups(size_t(getgroups(0, nullptr)) + 1);
    const int n = getgroups(int(groups.size()), groups.data());
    if (n < 0 || setgroups(0, nullptr) != 0) return false;
    if (setegid(65534) != 0 || seteuid(65534) != 0) {
        setegid(0);
        setgroups(size_t(n), groups.data());
        return false;
    }
    f();
    const bool back = seteuid(0) == 0 && setegid(0) == 0 && setgroups(size_t(n), groups.data()) == 0;
    if (!back) std::abort();  // nothing after this could be trusted
    return true;
}

}  // namespace

// What a user cannot give a new file (the owner, the group; a sticky
// folder's rename) makes the writer write the file in place behind a backup
// copy beside it: the new bytes under the same inode, owner and group, no
// copy left. A file that user may write but not read gets no backup copy,
// so it is refused untouched.
TEST(OutputPlaces, AnotherUsersFileIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user on files of a third";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // the other user passes through
    struct Case {
        const char *name;
        bool sticky;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool written;
        const char *detail;  // a part of it
    } cases[] = {
        {"group root", false, 65534, 0, 0640, true, ""},
        {"owner root", false, 0, 0, 0666, true, ""},
        {"sticky", true, 0, 65534, 0666, true, ""},
        {"unreadable", false, 0, 0, 0222, false, "it cannot be read for a backup copy"},
    };
    for (const Case &c : cases) {
        const std::string folder = dir.file(c.name), file = folder + "/image.tga";
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.sticky ? 01777 : 0777), 0);
        ASSERT_EQ(chown(folder.c_str(), c.sticky ? 0 : 65534, 0), 0);
        ASSERT_TRUE(write_text(file, "the old bytes"));
        ASSERT_EQ(chown(file.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        struct stat before, after;
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        int checked = -1;
        bool saved = false;
        std::string detail;
        ASSERT_TRUE(as_nobody([&] {
            checked = output_check(file.c_str());
            saved = put(file, "new", detail);
        }));
        EXPECT_EQ(checked, c.written ? 1 : 0) << c.name;
        EXPECT_EQ(saved, c.written) << c.name << ": " << detail;
        EXPECT_NE(detail.find(c.detail), std::string::npos) << c.name << ": " << detail;
        EXPECT_EQ(read_text(file), c.written ? "new" : "the old bytes") << c.name;
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
        EXPECT_EQ(after.st_uid, c.uid) << c.name;
        EXPECT_EQ(after.st_gid, c.gid) << c.name;
        EXPECT_EQ(after.st_mode & 07777, c.mode) << c.name;
        std::error_code ec;
        size_t entries = 0;
        for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::end(it);
             it.increment(ec))
            ++entries;
        EXPECT_EQ(entries, 1u) << c.name;  // no backup copy or temporary file left
    }
}

// A file without an ACL, replaced in a folder whose default ACL gives new
// files one, stays without: the new file loses what the folder gave it and
// keeps the old mode.
TEST(OutputPlaces, AFolderDefaultAclIsNotGivenToAReplacedFile) {
    TempDir dir;
    const std::string file = dir.file("image.tga");
    ASSERT_TRUE(write_text(file, "old bytes"));
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    // user::rwx, user 65534 rwx, group::r-x, mask::rwx, other::---, the
    // binary form of a default ACL (version 2, then tag, permissions, id)
    const uint32_t acl[] = {2, 0x0001 | (7u << 16), 0xffffffff, 0x0002 | (7u << 16), 65534,
                            0x0004 | (5u << 16), 0xffffffff, 0x0010 | (7u << 16), 0xffffffff,
                            0x0020 | (0u << 16), 0xffffffff};
    if (setxattr(dir.path().c_str(), "system.posix_acl_default", acl, sizeof acl, 0) != 0)
        GTEST_SKIP() << "no default ACL can be set here: " << std::strerror(errno);
    std::string detail;
    EXPECT_TRUE(put(file, "new bytes", detail)) << detail;
    EXPECT_EQ(read_text(file), "new bytes");
    EXPECT_LT(getxattr(file.c_str(), "system.posix_acl_access", nullptr, 0), 0);
    EXPECT_EQ(errno, ENODATA);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.names().size(), 1u);
}

namespace {

// A file with a second name (written in place) holding "old", in dir.
std::string linked_file(TempDir &dir) {
    const std::string target = dir.file("image.tga");
    EXPECT_TRUE(write_text(target, "old"));
    EXPECT_EQ(link(target.c_str(), dir.file("second").c_str()), 0);
    return target;
}

// Another writer's lock on the file: an open file description of its own.
int lock_as_another_writer(const std::string &path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lk;
    std::memset(&lk, 0, sizeof lk);
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &lk) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// A file written in place while another writer holds its lock: refused,
// saying so, the file and its names as they were, no backup left; once the
// lock goes the save goes through.
TEST(OutputPlaces, AFileLockedByAnotherWriterIsRefused) {
    TempDir dir;
    const std::string target = linked_file(dir);
    const int other = lock_as_another_writer(target);
    if (other < 0) GTEST_SKIP() << "no open file description locks here";
    std::string detail;
    EXPECT_FALSE(put(target, "new", detail));
    EXPECT_NE(detail.find("another program is writing " + target + " now"), std::string::npos) << detail;
    EXPECT_EQ(read_text(target), "old");
    EXPECT_EQ(read_text(dir.file("second")), "old");
    EXPECT_EQ(dir.names().size(), 2u);
    // its backup, were there one, is the other writer's and no leftover
    ASSERT_TRUE(write_text(dir.file(".image.tga.pixquill-backup"), "old"));
    EXPECT_EQ(output_leftover_backup(target.c_str(), nullptr, 0), 0);
    unlink(dir.file(".image.tga.pixquill-backup").c_str());
    close(other);
    EXPECT_TRUE(put(target, "new", detail)) << detail;
    EXPECT_EQ(read_text(dir.file("second")), "new");
}

// A backup copy that an interrupted save left, beside the file or in the
// private folder of the cache directory: named by the note, and every open
// and check of the file refused, naming it, the backup untouched.
TEST(OutputPlaces, ALeftoverBackupIsNamedAndNeverOverwritten) {
    for (const bool in_cache : {false, true}) {
        SCOPED_TRACE(in_cache ? "in the cache" : "beside the file");
        TempDir dir, cache;
        EnvSet env("XDG_CACHE_HOME", cache.path().c_str());
        const std::string target = linked_file(dir);
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        std::string backup = dir.file(".image.tga.pixquill-backup");
        if (in_cache) {
            ASSERT_EQ(mkdir(cache.file("pixquill").c_str(), 0700), 0);
            backup = cache.file("pixquill") + "/image.tga." + std::to_string((unsigned long long)st.st_dev) + "-" +
                     std::to_string((unsigned long long)st.st_ino) + ".pixquill-backup";
        }
        ASSERT_TRUE(write_text(backup, "older"));
        char found[PATH_MAX];
        ASSERT_EQ(output_leftover_backup(target.c_str(), found, sizeof found), 1);
        EXPECT_EQ(std::string(found), backup);
        char note[2 * PATH_MAX + 100];
        ASSERT_EQ(output_leftover_note(target.c_str(), note, sizeof note), 1);
        const std::string said =
            "a backup of " + target + " from an interrupted save is at " + backup + "; the file may be incomplete";
        EXPECT_EQ(std::string(note), said);
        EXPECT_EQ(output_check(target.c_str()), 0);
        EXPECT_NE(std::string(tga_error_detail()).find(said), std::string::npos) << tga_error_detail();
        std::string detail;
        EXPECT_FALSE(put(target, "new", detail));
        EXPECT_NE(detail.find(said), std::string::npos) << detail;
        // the second name too: the same file
        EXPECT_FALSE(put(dir.file("second"), "new", detail));
        EXPECT_NE(detail.find(backup), std::string::npos) << detail;
        EXPECT_EQ(read_text(target), "old");
        EXPECT_EQ(read_text(backup), "older");
        // gone: saves go through, and leave no backup
        unlink(backup.c_str());
        EXPECT_EQ(output_leftover_note(target.c_str(), note, sizeof note), 0);
        EXPECT_STREQ(note, "");
        EXPECT_TRUE(put(target, "new", detail)) << detail;
        EXPECT_EQ(read_text(dir.file("second")), "new");
        EXPECT_EQ(dir.names().size(), 2u);
    }
}
