// The one way files are written (a temporary file beside the target, renamed
// over it when complete) for every writer, and the memory budget that every
// image-sized allocation asks first.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

#include <climits>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "formats/pam.h"
#include "batch/progress_line.h"
#include "op_check.h"
#include "base/output.h"
#include "tga_test_util.h"
#include "test_util.h"
#include "base/alloc.h"
#include "base/budget.h"

namespace {

// Every writer of the program, over one small image.
struct Writer {
    const char *name;
    std::function<bool(const std::string &path, unsigned w, unsigned h, const Bytes &rgba)> save;
};

const Writer kWriters[] = {
    {"tga plain",
     [](const std::string &p, unsigned w, unsigned h, const Bytes &px) {
         return tga_save_plain(p.c_str(), w, h, px.data(), TGA_RGBA32) == 1;
     }},
    {"tga rle",
     [](const std::string &p, unsigned w, unsigned h, const Bytes &px) {
         return tga_save_rle(p.c_str(), w, h, px.data(), TGA_RGBA32) == 1;
     }},
    {"pam",
     [](const std::string &p, unsigned w, unsigned h, const Bytes &px) {
         std::string error;
         return pam_write_file(p.c_str(), w, h, px.data(), error);
     }},
};

Bytes random_bytes(size_t n, unsigned seed) {
    Bytes b(n);
    std::mt19937 gen(seed);
    for (auto &x : b) x = uint8_t(gen());
    return b;
}

// Runs f with the file size limit at bytes, SIGXFSZ ignored.
template <class F>
void with_file_size_limit(rlim_t bytes, F f) {
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    f();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, handler);
}

TEST(TempName, NeverLongerThanANameMayBe) {
    struct Case {
        std::string base;
        size_t name_max;
    } cases[] = {
        {"out.tga", 255},
        {std::string(247, 'a'), 255},  // the longest kept whole
        {std::string(248, 'b'), 255},
        {std::string(255, 'c'), 255},
        {std::string(60, 'd'), 20},
        // a two-byte character across the cut is dropped whole
        {std::string(246, 'e') + "\xc3\xa9" + "f", 255},
    };
    for (const Case &c : cases) {
        for (const std::string dir : {"", "some/dir/", "/abs/"}) {
            char pattern[PATH_MAX];
            ASSERT_EQ(output_temp_pattern((dir + c.base).c_str(), c.name_max, pattern, sizeof pattern), 1);
            const std::string p = pattern;
            ASSERT_EQ(p.compare(0, dir.size(), dir), 0) << p;
            const std::string last = p.substr(dir.size());
            EXPECT_LE(last.size(), c.name_max) << c.base.size();
            EXPECT_EQ(last[0], '.');
            EXPECT_EQ(last.substr(last.size() - 7), ".XXXXXX");
            const std::string kept = last.substr(1, last.size() - 8);
            EXPECT_EQ(c.base.compare(0, kept.size(), kept), 0);
            EXPECT_EQ(kept.size() == c.base.size(), c.base.size() + 8 <= c.name_max);
            for (size_t i = 0; i < kept.size(); ++i) {
                // no lead byte of a character without its continuation
                if ((uint8_t(kept[i]) & 0xE0) == 0xC0) {
                    EXPECT_LT(i + 1, kept.size());
                }
            }
        }
    }
    char tiny[8];
    EXPECT_EQ(output_temp_pattern("name", 255, tiny, sizeof tiny), 0);
    EXPECT_EQ(output_temp_pattern("name", 8, tiny, sizeof tiny), 0);
}

// Names of 248 to 255 bytes, new and over an old file: every writer makes
// its temporary name short enough, and leaves nothing else behind.
TEST(SafeOutput, LongNamesForEveryWriter) {
    const Bytes px = random_bytes(3 * 2 * 4, 1);
    for (const Writer &w : kWriters) {
        for (size_t len : {200, 248, 251, 255}) {
            TempDir dir;
            const std::string name = std::string(len - 4, 'n') + (w.name[0] == 'p' ? ".pam" : ".tga");
            const std::string path = dir.file(name);
            EXPECT_TRUE(w.save(path, 3, 2, px)) << w.name << " " << len;
            const Bytes first = read_bytes(path);
            EXPECT_FALSE(first.empty());
            EXPECT_TRUE(w.save(path, 3, 2, px)) << w.name << " over old, " << len;
            EXPECT_EQ(read_bytes(path), first);
            EXPECT_EQ(dir.names(), std::vector<std::string>{name}) << w.name;
        }
    }
}

// A write that fails half-way leaves an old file byte for byte, and no new
// file or temporary file, for every writer.
TEST(SafeOutput, FailedWriteKeepsTheOldFileForEveryWriter) {
    const Bytes px = random_bytes(200 * 200 * 4, 2);
    const Bytes old(100, 42);
    for (const Writer &w : kWriters) {
        TempDir dir;
        ASSERT_TRUE(write_bytes(dir.file("old"), old));
        bool replaced = true, created = true;
        with_file_size_limit(5000, [&] {
            replaced = w.save(dir.file("old"), 200, 200, px);
            created = w.save(dir.file("new"), 200, 200, px);
        });
        EXPECT_FALSE(replaced) << w.name;
        EXPECT_FALSE(created) << w.name;
        EXPECT_EQ(tga_error_code(), TGA_ERR_WRITE) << w.name;
        EXPECT_STREQ(tga_error_detail(), "File too large") << w.name;
        EXPECT_EQ(read_bytes(dir.file("old")), old) << w.name;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"old"}) << w.name;
    }
}

// A symbolic link is followed: the file it names is replaced or created,
// the link stays a link; a dangling link into nowhere stays as it was.
TEST(SafeOutput, SymbolicLinksAreFollowedAndKept) {
    const Bytes px = random_bytes(2 * 2 * 4, 3);
    for (const Writer &w : kWriters) {
        TempDir dir;
        ASSERT_EQ(symlink("target", dir.file("dangling").c_str()), 0);
        ASSERT_EQ(symlink("missing/target", dir.file("nowhere").c_str()), 0);
        EXPECT_TRUE(w.save(dir.file("dangling"), 2, 2, px)) << w.name;
        EXPECT_FALSE(w.save(dir.file("nowhere"), 2, 2, px)) << w.name;
        EXPECT_EQ(tga_error_code(), TGA_ERR_OPEN);
        for (const char *link : {"dangling", "nowhere"}) {
            struct stat st;
            ASSERT_EQ(lstat(dir.file(link).c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << w.name << " " << link;
        }
        char to[64] = {};
        ASSERT_GT(readlink(dir.file("nowhere").c_str(), to, sizeof to - 1), 0);
        EXPECT_STREQ(to, "missing/target");
        EXPECT_FALSE(read_bytes(dir.file("target")).empty()) << w.name;
        EXPECT_EQ(dir.names().size(), 3u) << w.name;
    }
}

// The name of descriptor fd spelt as `how` says (a symbolic link in dir to
// /dev/fd/N for "link").
std::string descriptor_name(const std::string &how, int fd, const TempDir &dir) {
    const std::string n = std::to_string(fd);
    if (how == "pid") return "/proc/" + std::to_string(getpid()) + "/fd/" + n;
    if (how != "link") return how + n;
    unlink(dir.file("link.tga").c_str());
    EXPECT_EQ(symlink(("/dev/fd/" + n).c_str(), dir.file("link.tga").c_str()), 0);
    return dir.file("link.tga");
}

// A descriptor is written where it points, however it is named: at its
// offset, its append mode respected, a pipe too; nothing is renamed over the
// file it is open on.
TEST(SafeOutput, DescriptorsAreWrittenWhereTheyPoint) {
    const Bytes px = random_bytes(3 * 2 * 4, 5);
    const std::string early = "an earlier line\n";
    for (const Writer &w : kWriters) {
        TempDir dir;
        ASSERT_TRUE(w.save(dir.file("expected"), 3, 2, px));
        const Bytes image = read_bytes(dir.file("expected"));
        Bytes both(early.begin(), early.end());
        both.insert(both.end(), image.begin(), image.end());
        for (const std::string how : {"/dev/fd/", "/proc/self/fd/", "pid", "link"}) {
            for (bool append : {false, true}) {
                const std::string log = dir.file("log");
                const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | (append ? O_APPEND : 0), 0644);
                ASSERT_GE(fd, 0);
                struct stat before, after;
                ASSERT_EQ(fstat(fd, &before), 0);
                ASSERT_EQ(write(fd, early.data(), early.size()), ssize_t(early.size()));
                if (append) lseek(fd, 0, SEEK_SET);  // appending writes at the end all the same
                EXPECT_TRUE(w.save(descriptor_name(how, fd, dir), 3, 2, px)) << w.name << " " << how;
                EXPECT_EQ(lseek(fd, 0, SEEK_CUR), off_t(both.size())) << w.name << " " << how;
                close(fd);
                EXPECT_EQ(read_bytes(log), both) << w.name << " " << how << (append ? " append" : "");
                ASSERT_EQ(stat(log.c_str(), &after), 0);
                EXPECT_EQ(after.st_ino, before.st_ino) << w.name << " " << how;
            }
            int p[2];
            ASSERT_EQ(pipe(p), 0);
            EXPECT_TRUE(w.save(descriptor_name(how, p[1], dir), 3, 2, px)) << w.name << " pipe " << how;
            close(p[1]);
            Bytes got(image.size() + 1);
            size_t n = 0;
            for (ssize_t k; (k = read(p[0], got.data() + n, got.size() - n)) > 0;) n += size_t(k);
            close(p[0]);
            got.resize(n);
            EXPECT_EQ(got, image) << w.name << " pipe " << how;
        }
        std::vector<std::string> names = dir.names();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"expected", "link.tga", "log"})) << w.name;
    }
}

// Everything a file descriptor gives until its end.
Bytes read_to_end(int fd) {
    Bytes got;
    char buf[4096];
    for (ssize_t k; (k = read(fd, buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + k);
    return got;
}

// A FIFO and a socket are written directly: the reader at the other end
// gets the file's bytes, and the name stays what it was.
TEST(SafeOutput, FifosAndSocketsAreWrittenDirectly) {
    const Bytes px = random_bytes(3 * 2 * 4, 7);
    for (const Writer &w : kWriters) {
        TempDir dir;
        ASSERT_TRUE(w.save(dir.file("expected"), 3, 2, px));
        const Bytes image = read_bytes(dir.file("expected"));
        ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
        Bytes from_fifo;
        std::thread fifo_reader([&] {
            const int fd = open(dir.file("fifo").c_str(), O_RDONLY);
            from_fifo = read_to_end(fd);
            close(fd);
        });
        EXPECT_TRUE(w.save(dir.file("fifo"), 3, 2, px)) << w.name << ": " << tga_error_detail();
        fifo_reader.join();
        EXPECT_EQ(from_fifo, image) << w.name;

        const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string name = dir.file("socket");
        ASSERT_LT(name.size(), sizeof addr.sun_path);
        std::strcpy(addr.sun_path, name.c_str());
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(listener, 2), 0);
        Bytes from_socket;
        std::thread socket_reader([&] {
            const int fd = accept(listener, nullptr, nullptr);
            from_socket = read_to_end(fd);
            close(fd);
        });
        EXPECT_TRUE(w.save(name, 3, 2, px)) << w.name << ": " << tga_error_detail();
        socket_reader.join();
        close(listener);
        EXPECT_EQ(from_socket, image) << w.name;
        struct stat st;
        ASSERT_EQ(lstat(dir.file("fifo").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        ASSERT_EQ(lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(dir.names().size(), 3u) << w.name;
    }
}

// An old file stays the file it was: both names of a hard-linked file show
// the new image, its mode and an extended attribute stay (replaced or
// written in place), and nothing else is left; a write in place that fails
// half-way puts the old bytes back under both names.
TEST(SafeOutput, ReplacedFilesKeepTheirLinksModeAndAttributes) {
    const Bytes px = random_bytes(200 * 200 * 4, 6);
    const Bytes old(100, 42);
    const std::string note = "kept";
    for (const Writer &w : kWriters) {
        TempDir dir;
        ASSERT_TRUE(w.save(dir.file("expected"), 200, 200, px));
        const Bytes image = read_bytes(dir.file("expected"));
        ASSERT_TRUE(write_bytes(dir.file("linked"), old));
        ASSERT_EQ(link(dir.file("linked").c_str(), dir.file("other name").c_str()), 0);
        ASSERT_TRUE(write_bytes(dir.file("single"), old));
        bool attributes = true;
        for (const char *name : {"linked", "single"}) {
            ASSERT_EQ(chmod(dir.file(name).c_str(), 0640), 0);
            if (setxattr(dir.file(name).c_str(), "user.note", note.data(), note.size(), 0) != 0) attributes = false;
        }
        for (const char *name : {"linked", "single"}) {
            EXPECT_TRUE(w.save(dir.file(name), 200, 200, px)) << w.name << " " << name << ": " << tga_error_detail();
            EXPECT_EQ(read_bytes(dir.file(name)), image) << w.name << " " << name;
            struct stat st;
            ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u) << w.name << " " << name;
            if (attributes) {
                char value[16] = {};
                EXPECT_EQ(getxattr(dir.file(name).c_str(), "user.note", value, sizeof value), ssize_t(note.size()))
                    << w.name << " " << name;
                EXPECT_EQ(std::string(value), note) << w.name << " " << name;
            }
        }
        EXPECT_EQ(read_bytes(dir.file("other name")), image) << w.name;
        EXPECT_EQ(dir.names().size(), 4u) << w.name;
        // a write in place cut short by the file-size limit
        ASSERT_TRUE(write_bytes(dir.file("linked"), old));
        bool saved = true;
        with_file_size_limit(5000, [&] { saved = w.save(dir.file("linked"), 200, 200, px); });
        EXPECT_FALSE(saved) << w.name;
        EXPECT_EQ(tga_error_code(), TGA_ERR_WRITE) << w.name;
        EXPECT_EQ(read_bytes(dir.file("linked")), old) << w.name;
        EXPECT_EQ(read_bytes(dir.file("other name")), old) << w.name;
        EXPECT_EQ(dir.names().size(), 4u) << w.name;
    }
}

TEST(SafeOutput, CheckBeforeTheWork) {
    TempDir dir;
    ASSERT_EQ(symlink("later.tga", dir.file("link.tga").c_str()), 0);
    ASSERT_EQ(symlink("missing/x.tga", dir.file("nowhere.tga").c_str()), 0);
    const int in_flags = fcntl(0, F_GETFL);
    const bool stdin_writable = in_flags >= 0 && (in_flags & O_ACCMODE) != O_RDONLY;
    struct Case {
        std::string path;
        bool ok;
        const char *detail;  // a part of it
    } cases[] = {
        {dir.file("new.tga"), true, ""},
        {dir.file("link.tga"), true, ""},
        {"/dev/null", true, ""},
        {"/dev/stderr", true, ""},
        {"/dev/fd/987", false, "descriptor 987 is not open"},
        {"/proc/self/fd/0", stdin_writable, "descriptor 0 is not open"},
        {dir.file("missing/x.tga"), false, "cannot be reached"},
        {dir.file("nowhere.tga"), false, "cannot be reached"},
        {dir.path(), false, "it is a directory"},
        {"", false, "the file name is empty"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(output_check(c.path.c_str()), c.ok ? 1 : 0) << c.path;
        if (!c.ok) {
            EXPECT_EQ(tga_error_code(), TGA_ERR_OPEN) << c.path;
            EXPECT_NE(std::string(tga_error_detail()).find(c.detail), std::string::npos) << tga_error_detail();
        }
    }
    // nothing was created by asking
    EXPECT_EQ(dir.names().size(), 2u);
}

TEST(MemoryBudget, Sizes) {
    struct Case {
        const char *text;
        int ok;
        uint64_t bytes;
    } cases[] = {
        {"1", 1, 1},
        {"4096", 1, 4096},
        {"64K", 1, 64 << 10},
        {"64k", 1, 64 << 10},
        {"512M", 1, uint64_t(512) << 20},
        {"3G", 1, uint64_t(3) << 30},
        {"17179869184", 1, uint64_t(16) << 30},
        {"0", 0, 0},
        {"0M", 0, 0},
        {"", 0, 0},
        {"M", 0, 0},
        {"-1", 0, 0},
        {" 5", 0, 0},
        {"5 ", 0, 0},
        {"5MB", 0, 0},
        {"5T", 0, 0},
        {"1.5G", 0, 0},
        {"18446744073709551616", 0, 0},
        {"17179869184G", 0, 0},
    };
    for (const Case &c : cases) {
        uint64_t v = 0;
        EXPECT_EQ(parse_size(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.bytes) << c.text;
        }
    }
    char text[32];
    format_size(300, text, sizeof text);
    EXPECT_STREQ(text, "300 bytes");
    format_size(uint64_t(3) << 29, text, sizeof text);
    EXPECT_STREQ(text, "1.5 GiB");
}

// Sets a memory limit for the life of the object.
struct Limit {
    explicit Limit(uint64_t bytes) { set_memory_limit(bytes, "the test's limit"); }
    ~Limit() { set_memory_limit(0, nullptr); }
};

TEST(MemoryBudget, RefusalSaysWhatWasNeededAndWhatIsAvailable) {
    Limit limit(uint64_t(1) << 20);
    const char *source = nullptr;
    EXPECT_LE(memory_available(&source), uint64_t(1) << 20);
    EXPECT_STREQ(source, "the test's limit");
    EXPECT_EQ(memory_check(1000), 1);
    tga_last_error = 0;
    EXPECT_EQ(memory_check(uint64_t(3) << 20), 0);
    EXPECT_EQ(tga_error_code(), TGA_ERR_NO_MEMORY);
    EXPECT_STREQ(tga_error_message(tga_error_code()), "out of memory");
    const std::string detail = tga_error_detail();
    EXPECT_EQ(detail.rfind("needs 3.0 MiB, only ", 0), 0u) << detail;
    EXPECT_NE(detail.find(" available (the test's limit)"), std::string::npos) << detail;
    // and buffer_alloc refuses such a block by itself
    EXPECT_EQ(buffer_alloc(size_t(3) << 20), nullptr);
}

// A need just above what is available never reads as no more than it: the
// need is rounded up and what is available down.
TEST(MemoryBudget, RefusalNeverReadsAsNeedingNoMoreThanIsThere) {
    const uint64_t mib = uint64_t(1) << 20;
    for (const uint64_t limit : {768 * mib, 768 * mib + 7, 3 * mib / 2, uint64_t(5000)}) {
        Limit set(limit);
        const uint64_t available = memory_available(nullptr);
        ASSERT_EQ(memory_check(available + 1), 0) << limit;
        const std::string detail = tga_error_detail();
        const size_t only = detail.find(", only ");
        ASSERT_NE(only, std::string::npos) << detail;
        const std::string needed = detail.substr(6, only - 6);
        const std::string left = detail.substr(only + 7, detail.find(" available") - only - 7);
        EXPECT_NE(needed, left) << detail;
    }
}

TEST(MemoryBudget, EnvironmentVariableSetsTheLimit) {
    setenv("PIXQUILL_MEMORY_LIMIT", "2M", 1);
    const char *source = nullptr;
    const uint64_t available = memory_available(&source);
    EXPECT_STREQ(source, "PIXQUILL_MEMORY_LIMIT");
    EXPECT_LE(available, uint64_t(2) << 20);
    {
        Limit limit(uint64_t(8) << 20);  // the option wins over the variable
        EXPECT_GT(memory_available(&source), uint64_t(2) << 20);
        EXPECT_STREQ(source, "the test's limit");
    }
    setenv("PIXQUILL_MEMORY_LIMIT", "lots", 1);  // not a size: not a limit
    memory_available(&source);
    EXPECT_STRNE(source, "PIXQUILL_MEMORY_LIMIT");
    unsetenv("PIXQUILL_MEMORY_LIMIT");
}

// Headers of every image type that ask for more than the budget are refused
// before anything of their size is allocated or read; those that ask for far
// more than their data holds, for that, whatever the budget.
TEST(MemoryBudget, HugeHeadersOfEveryTypeAreRefused) {
    Limit limit(uint64_t(16) << 20);
    const struct {
        uint16_t side;
        int error;
        const char *detail;
    } sizes[] = {
        {4096, TGA_ERR_NO_MEMORY, "needs 64.0 MiB, only "},  // lacks no more than a file may
        {65535, TGA_ERR_EOF, "declares 65535 x 65535 but holds at most "},
    };
    const uint8_t types[] = {1, 2, 3, 9, 10, 11};
    for (const auto &size : sizes) {
        for (uint8_t type : types) {
            TgaHeader h;
            h.image_type = type;
            h.width = h.height = size.side;
            Bytes map;
            if (type == 1 || type == 9) {
                h.map_type = 1;
                h.map_length = 2;
                h.entry_size = 24;
                h.depth = 8;
                map = Bytes(6, 7);
            } else if (type == 3 || type == 11) {
                h.depth = 8;
            } else {
                h.depth = 32;
                h.descriptor = 8;
            }
            const Bytes file = tga_file(h, map, Bytes(100, 1));
            TempDir dir;
            ASSERT_TRUE(write_bytes(dir.file("huge.tga"), file));
            alloc_reset_peak_bytes();
            const size_t live = alloc_live_bytes();
            int w = -1, hh = -1;
            tga_last_error = 0;
            EXPECT_EQ(tga_read_image_ex(dir.file("huge.tga").c_str(), &w, &hh, TGA_RGBA32, TGA_REGULAR_ONLY),
                      nullptr);
            EXPECT_EQ(tga_error_code(), size.error) << int(type);
            EXPECT_EQ(std::string(tga_error_detail()).rfind(size.detail, 0), 0u) << tga_error_detail();
            tga_last_error = 0;
            EXPECT_EQ(tga_read_memory(file.data(), file.size(), &w, &hh, TGA_RGB24, 0), nullptr);
            EXPECT_EQ(tga_error_code(), size.error) << int(type);
            EXPECT_EQ(w, -1);
            // no more than the small working blocks were ever held
            EXPECT_LT(alloc_peak_bytes() - live, size_t(1) << 20) << int(type);
        }
    }
    // a PAM header, whose sides may be far larger, from a pipe: the image
    // grows with the rows that arrive, and none does (a file that short is
    // refused for its length first)
    const std::string pam = "P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], pam.data(), pam.size()), ssize_t(pam.size()));
    close(fds[1]);
    std::FILE *f = fdopen(fds[0], "rb");
    ASSERT_NE(f, nullptr);
    uint32_t w = 0, h = 0;
    std::string error;
    alloc_reset_peak_bytes();
    const size_t live = alloc_live_bytes();
    EXPECT_EQ(pam_read(f, w, h, error), nullptr);
    std::fclose(f);
    EXPECT_EQ(error, "PAM image data ends early");
    EXPECT_LT(alloc_peak_bytes() - live, size_t(2) << 20);
}

// A load that does not fit keeps the image that was there, changed and not
// saved; a load that fits costs one image (the Undo image shares it) and the
// images held before are released.
TEST(MemoryBudget, LoadsCostOneImageAndARefusedLoadKeepsTheImage) {
    TempDir dir;
    TgaHeader h;
    h.width = 600;
    h.height = 500;
    ASSERT_TRUE(write_bytes(dir.file("big.tga"), tga_file(h, {}, Bytes(600 * 500 * 3, 90))));
    std::vector<uint8_t> img = random_rgba(300, 200, 4);
    CountingModel m;
    Report report;
    m.set_model_output(ModelOutput(report.file(), report.file()));
    ASSERT_TRUE(m.set_image(img.data(), 300, 200));
    ASSERT_TRUE(m.to_black_white());  // an unsaved change
    const std::vector<uint8_t> changed = pixels_of(m);
    {
        Limit limit(alloc_live_bytes() + 600 * 500 * 4 / 2);
        EXPECT_FALSE(m.load_file(dir.file("big.tga").c_str()));
    }
    EXPECT_EQ(pixels_of(m), changed);
    EXPECT_EQ(prev_pixels_of(m), img);
    EXPECT_EQ(m.width(), 300u);
    const std::string text = report.text();
    EXPECT_EQ(text.rfind("Error trying to set image!\nout of memory\n" "pixquill: ", 0), 0u) << text;
    EXPECT_NE(text.find("big.tga: needs 1.1 MiB, only "), std::string::npos) << text;

    const size_t before = alloc_live_bytes();
    alloc_reset_peak_bytes();
    ASSERT_TRUE(m.load_file(dir.file("big.tga").c_str()));
    const size_t image = 600 * 500 * 4;
    // the new image and the reader's block beside the two images held before
    EXPECT_LT(alloc_peak_bytes() - before, image + image / 4);
    // one buffer for the current and the Undo image, the old two gone
    EXPECT_LT(alloc_live_bytes(), image + image / 50);
    m.undo();  // changes nothing
    EXPECT_EQ(prev_pixels_of(m), pixels_of(m));
    EXPECT_EQ(m.width(), 600u);
    // the first change gives the Undo image its own buffer
    ASSERT_TRUE(m.smooth());
    EXPECT_GE(alloc_live_bytes(), 2 * image);
    EXPECT_NE(prev_pixels_of(m), pixels_of(m));
    m.undo();
    std::vector<uint8_t> loaded(image, 90);
    for (size_t i = 3; i < image; i += 4) loaded[i] = 255;
    EXPECT_EQ(pixels_of(m), loaded);
}

// The editor reads regular files only: a FIFO or a device is refused at
// once, without waiting for a writer or reading forever.
TEST(MemoryBudget, FifosAndDevicesAreRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = dir.file("x.tga");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char *kind;
    } cases[] = {{fifo, "it is a FIFO (named pipe), not a regular file"},
                 {"/dev/zero", "it is a character device, not a regular file"}};
    for (const Case &c : cases) {
        int w = 0, h = 0;
        tga_last_error = 0;
        EXPECT_EQ(tga_read_image_ex(c.path.c_str(), &w, &h, TGA_RGBA32, TGA_REGULAR_ONLY), nullptr);
        EXPECT_EQ(tga_error_code(), TGA_ERR_OPEN);
        EXPECT_STREQ(tga_error_detail(), c.kind);
        ImageModel m;
        Report report;
        m.set_model_output(ModelOutput(report.file(), report.file()));
        EXPECT_FALSE(m.load_file(c.path.c_str()));
        EXPECT_EQ(report.text(), "Error trying to set image!\ncannot open file\n" "pixquill: " + c.path + ": " +
                                     c.kind + "\n");
    }
    // without the flag /dev/zero is read, and its header is refused
    int w = 0, h = 0;
    EXPECT_EQ(tga_read_image_ex("/dev/zero", &w, &h, TGA_RGBA32, 0), nullptr);
    EXPECT_EQ(tga_error_code(), TGA_ERR_ZERO_SIZE);
}

// The progress line waits for its delay, shows each whole percentage once
// and is erased at the end; off a terminal it shows nothing.
double fake_now = 0;
double fake_clock() { return fake_now; }

TEST(ProgressLineTest, ShowsLongWorkOnly) {
    struct Case {
        bool enabled;
        std::vector<std::pair<double, double>> updates;  // time, done
        std::string shown;
    } cases[] = {
        {true, {{0.5, 0.1}, {0.9, 0.5}}, ""},
        {true,
         {{0.5, 0.1}, {1.2, 0.25}, {1.3, 0.251}, {2.0, 0.5}, {3.0, 1.0}},
         "\rpixquill-batch: --scale-up 8:  25%\rpixquill-batch: --scale-up 8:  50%"
         "\rpixquill-batch: --scale-up 8: 100%\r\033[K"},
        {false, {{5.0, 0.5}}, ""},
    };
    for (const Case &c : cases) {
        Report report;
        fake_now = 10;
        ProgressLine line(report.file(), c.enabled, fake_clock, 1.0);
        line.start("--scale-up 8");
        for (auto [t, done] : c.updates) {
            fake_now = 10 + t;
            line.update(done);
        }
        line.finish();
        EXPECT_EQ(report.text(), c.shown);
    }
}

}  // namespace
