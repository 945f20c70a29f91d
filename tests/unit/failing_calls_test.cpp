// Saves whose system calls fail one after another (tests/fault_inject.h):
// each is reported with its reason and leaves the old file byte for byte as
// it was, with no temporary file or backup copy left behind; a backup that
// cannot be put back is kept and named.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fault_inject.h"
#include "tga/tga.h"
#include "base/output.h"
#include "tga_test_util.h"
#include "temp_dir.h"

namespace {

enum class Kind {
    fresh,     // no file there yet
    replaced,  // an old file, replaced by a rename
    in_place,  // an old file with a second name, written in place behind a backup
    descriptor,
};

const char *kind_name(Kind k) {
    switch (k) {
        case Kind::fresh: return "new file";
        case Kind::replaced: return "replaced";
        case Kind::in_place: return "in place";
        case Kind::descriptor: return "descriptor";
    }
    return "?";
}

struct Failure {
    const char *call;
    int err;
    int skip;
    int times;
};

struct Case {
    Kind kind;
    std::vector<Failure> failures;
    bool saved;          // the save still succeeds (another way was taken)
    const char *detail;  // a part of the reason when it fails
    bool kept_backup;    // the old bytes could not be put back
    int code = TGA_ERR_WRITE;  // TGA_ERR_OPEN: refused when opened, before anything is written
};

constexpr unsigned kW = 64, kH = 48;

Bytes image_pixels() {
    Bytes px(kW * kH * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + 3);
    return px;
}

bool with_prefix(const std::vector<std::string> &names, const std::string &prefix) {
    return std::any_of(names.begin(), names.end(), [&](const std::string &n) { return n.rfind(prefix, 0) == 0; });
}

class FailingCalls : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fault::works()) GTEST_SKIP() << "the unit tests were linked without the wrapped calls";
        sync_ = output_sync();
        output_set_sync(1);
    }
    void TearDown() override { output_set_sync(sync_); }
    int sync_ = 1;
};

void run(const Case &c) {
    std::string where = kind_name(c.kind);
    for (const Failure &f : c.failures)
        where += std::string(", ") + f.call + " " + std::strerror(f.err) + " after " + std::to_string(f.skip);
    SCOPED_TRACE(where);
    TempDir dir;
    // the backup copies go beside the file or into these, both watched
    setenv("TMPDIR", dir.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
    const Bytes px = image_pixels();
    const Bytes old(1000, 42);
    const std::string target = dir.file("image.tga");
    std::vector<std::string> before;
    int fd = -1;
    std::string path = target;
    if (c.kind != Kind::fresh) {
        ASSERT_TRUE(write_bytes(target, old));
    }
    if (c.kind == Kind::in_place) {
        ASSERT_EQ(link(target.c_str(), dir.file("second name").c_str()), 0);
    }
    if (c.kind == Kind::descriptor) {
        fd = open(target.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        path = "/dev/fd/" + std::to_string(fd);
    }
    before = dir.names();
    int saved;
    {
        fault::Scope scope;
        for (const Failure &f : c.failures) fault::fail(f.call, f.err, f.skip, f.times);
        saved = tga_save_plain(path.c_str(), kW, kH, px.data(), TGA_RGBA32);
    }
    const std::string detail = saved ? "" : tga_error_detail();
    if (fd >= 0) close(fd);
    unsetenv("XDG_CACHE_HOME");
    unsetenv("TMPDIR");
    EXPECT_EQ(saved, c.saved ? 1 : 0) << detail;
    if (c.saved) {
        ASSERT_TRUE(tga_save_plain(dir.file("expected").c_str(), kW, kH, px.data(), TGA_RGBA32));
        EXPECT_TRUE(read_bytes(target) == read_bytes(dir.file("expected")));
        unlink(dir.file("expected").c_str());
        EXPECT_EQ(dir.names().size(), std::max<size_t>(before.size(), 1));
        return;
    }
    EXPECT_EQ(tga_error_code(), c.code);
    EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
    if (c.kind == Kind::fresh) {
        EXPECT_TRUE(dir.names().empty()) << dir.names().front();
        return;
    }
    if (c.kind == Kind::descriptor) return;  // written where it points
    if (c.kept_backup) {
        // named in the report, holding the old bytes
        EXPECT_NE(detail.find("the old bytes could not be put back: they are in '"), std::string::npos) << detail;
        const size_t at = detail.find(dir.path() + "/.image.tga.");
        ASSERT_NE(at, std::string::npos) << detail;
        const std::string backup = detail.substr(at, detail.find('\'', at) - at);
        EXPECT_TRUE(read_bytes(backup) == old);
        EXPECT_EQ(dir.names().size(), before.size() + 1);
        return;
    }
    EXPECT_TRUE(read_bytes(target) == old);
    if (c.kind == Kind::in_place) {
        EXPECT_TRUE(read_bytes(dir.file("second name")) == old);
    }
    std::vector<std::string> after = dir.names();
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_FALSE(with_prefix(after, ".image.tga."));
}

// The calls of a save, in order (a backup copy is tried in three places
// here, beside the file and in the two folders named by the environment): a new or replaced file: the temporary
// file's fsync, close, rename. In place: the file's one open and its fstat
// before and after the lock, the backup's copy_file_range (pread and pwrite
// where it is refused), its fsync and its directory's; at the commit
// ftruncate and fsync; putting the old bytes back: copy_file_range,
// ftruncate, fsync.
TEST_F(FailingCalls, EachCallOfASave) {
    const char *io = "Input/output error";
    const Case cases[] = {
        {Kind::fresh, {{"fsync", EIO, 0, 1}}, false, io, false},
        {Kind::fresh, {{"close", EIO, 0, 1}}, false, io, false},
        {Kind::fresh, {{"rename", EACCES, 0, 1}}, false, "Permission denied", false},
        {Kind::replaced, {{"fsync", EIO, 0, 1}}, false, io, false},
        {Kind::replaced, {{"close", EDQUOT, 0, 1}}, false, "quota", false},
        {Kind::replaced, {{"rename", EBUSY, 0, 1}}, false, "busy", false},
        // what a new file cannot be given: written in place instead
        {Kind::replaced, {{"fchmod", EPERM, 0, 1}}, true, "", false},
        {Kind::replaced, {{"fchmod", EPERM, 1, 1}}, true, "", false},
        {Kind::replaced, {{"listxattr", EIO, 0, 1}}, true, "", false},
        {Kind::replaced, {{"fstat", EIO, 0, 1}}, true, "", false},
        {Kind::replaced, {{"fstat", EIO, 1, 1}}, true, "", false},
        {Kind::replaced, {{"flistxattr", EIO, 0, 1}}, true, "", false},
        // no random name: one from the clock
        {Kind::fresh, {{"getrandom", EAGAIN, 0, 100}}, true, "", false},
        {Kind::fresh, {{"open", ENOSPC, 0, 1}}, false, "no temporary file can be made", false, TGA_ERR_OPEN},
        {Kind::replaced, {{"open", ENOSPC, 0, 1}}, true, "", false},
        // the backup copy
        {Kind::in_place, {{"copy_file_range", EXDEV, 0, 1}}, true, "", false},
        {Kind::in_place, {{"copy_file_range", ENOSYS, 0, 1}}, true, "", false},
        {Kind::in_place, {{"copy_file_range", EIO, 0, 3}}, false, "no backup copy can be made (Input/output error)",
         false, TGA_ERR_OPEN},
        // the file got shorter while it was copied
        {Kind::in_place, {{"copy_file_range", 0, 0, 3}}, false, "no backup copy can be made (Input/output error)",
         false, TGA_ERR_OPEN},
        {Kind::in_place, {{"copy_file_range", EXDEV, 0, 3}, {"pread", EIO, 0, 3}}, false, "no backup copy", false,
         TGA_ERR_OPEN},
        {Kind::in_place, {{"copy_file_range", EXDEV, 0, 3}, {"pwrite", EIO, 0, 3}}, false, "no backup copy", false,
         TGA_ERR_OPEN},
        {Kind::in_place, {{"fsync", ENOSPC, 0, 3}}, false, "no room for a backup copy", false, TGA_ERR_OPEN},
        // the file is opened once, for the backup copy and the new bytes
        {Kind::in_place, {{"open", EACCES, 0, 1}}, false, "the file may not be written", false, TGA_ERR_OPEN},
        // the backup's directory cannot be flushed: the next place takes it
        {Kind::in_place, {{"fsync", EIO, 1, 1}}, true, "", false},
        // the lock, and the file looked at again under it
        {Kind::in_place, {{"fstat", EIO, 1, 1}}, false, "Input/output error", false, TGA_ERR_OPEN},
        // the commit, the old bytes put back
        {Kind::in_place, {{"ftruncate", EIO, 0, 1}}, false, io, false},
        {Kind::in_place, {{"fsync", EIO, 2, 1}}, false, io, false},
        {Kind::in_place, {{"fsync", EIO, 2, 1}, {"copy_file_range", EXDEV, 1, 1}}, false, io, false},
        // the old bytes cannot be put back
        {Kind::in_place, {{"fsync", EIO, 2, 2}}, false, io, true},
        {Kind::in_place, {{"fsync", EIO, 2, 1}, {"ftruncate", EIO, 1, 1}}, false, io, true},
        {Kind::in_place, {{"fsync", EIO, 2, 1}, {"copy_file_range", EIO, 1, 1}}, false, io, true},
        // written where a descriptor points
        {Kind::descriptor, {{"fsync", EIO, 0, 1}}, false, io, false},
        {Kind::descriptor, {{"close", EIO, 0, 1}}, false, io, false},
        {Kind::descriptor, {{"close", EINTR, 0, 1}}, true, "", false},
    };
    for (const Case &c : cases) run(c);
}

// An attribute that the temporary file cannot be given: the file is written
// in place instead and keeps it.
TEST_F(FailingCalls, AnAttributeThatCannotBeCarriedOver) {
    for (const char *call : {"fsetxattr", "getxattr"}) {
        SCOPED_TRACE(call);
        TempDir dir;
        const std::string target = dir.file("image.tga");
        ASSERT_TRUE(write_bytes(target, Bytes(1000, 42)));
        const std::string note = "kept";
        if (setxattr(target.c_str(), "user.note", note.data(), note.size(), 0) != 0)
            GTEST_SKIP() << "no extended attributes in " << dir.path();
        const Bytes px = image_pixels();
        int saved;
        {
            fault::Scope scope;
            fault::fail(call, std::strcmp(call, "fsetxattr") == 0 ? ENOTSUP : EIO);
            saved = tga_save_plain(target.c_str(), kW, kH, px.data(), TGA_RGBA32);
        }
        ASSERT_EQ(saved, 1) << tga_error_detail();
        char value[16] = {};
        EXPECT_EQ(getxattr(target.c_str(), "user.note", value, sizeof value), ssize_t(note.size()));
        EXPECT_EQ(std::string(value), note);
        EXPECT_EQ(dir.names().size(), 1u);
    }
}

// A name too long for the temporary file beside it, and a socket that no
// one listens on any more: refused when opened, with the reason.
TEST_F(FailingCalls, NoTemporaryNameAndNoListener) {
    TempDir dir;
    // the name fits in PATH_MAX, its temporary name (8 bytes longer) does not
    std::string deep = dir.path();
    const size_t length = PATH_MAX - 4;
    while (deep.size() + 2 < length - 2) {
        deep += "/" + std::string(std::min<size_t>(200, length - 2 - deep.size() - 1), 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << std::strerror(errno);
    }
    const std::string long_name = deep + "/a";
    const std::string stale = dir.file("socket");
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, stale.c_str());
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << std::strerror(errno);
    close(s);
    const struct {
        std::string path;
        const char *detail;
    } cases[] = {
        {long_name, "no temporary file can be made"},
        {stale, "Connection refused"},
    };
    const Bytes px = image_pixels();
    for (const auto &c : cases) {
        EXPECT_EQ(tga_save_plain(c.path.c_str(), kW, kH, px.data(), TGA_RGBA32), 0) << c.path;
        EXPECT_EQ(tga_error_code(), TGA_ERR_OPEN) << c.path;
        EXPECT_NE(std::string(tga_error_detail()).find(c.detail), std::string::npos) << tga_error_detail();
    }
}

}  // namespace
