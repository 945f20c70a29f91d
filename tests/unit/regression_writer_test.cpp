// The faults that TGA writers are known for, each written against ours:
// sizes a 16-bit header field cannot hold written as their low bits, and
// failed writes reported as success or leaving a damaged file behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "batch_test_util.h"
#include "op_check.h"
#include "test_util.h"

namespace {

using batch_test::read_bytes;
using batch_test::write_bytes;
using Bytes = std::vector<uint8_t>;

const Bytes kOldFile = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

struct Writer {
    const char *name;
    unsigned format, flags;
};
const Writer kWriters[] = {{"plain32", TGA_RGBA32, 0}, {"plain24", TGA_RGB24, 0},
                           {"rle32", TGA_RGBA32, TGA_RLE}, {"rle24", TGA_RGB24, TGA_RLE}};

// Widths or heights above 65535 fail with TGA_ERR_TOO_LARGE before any file
// is made; 65535 itself is written with exactly that size.
TEST(WriterRegression, SidesAboveWhatTheHeaderHoldsAreRefused) {
    struct Size {
        unsigned w, h;
        bool fits;
    };
    const Size sizes[] = {{65536, 1, false}, {1, 65536, false}, {65537, 1, false}, {131072, 1, false},
                          {0x80000000u, 0, false}, {65535, 1, true}, {1, 65535, true}};
    Bytes data(size_t(131072) * 4, 200);
    for (const Writer &wr : kWriters) {
        for (Size s : sizes) {
            SCOPED_TRACE(std::string(wr.name) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
            TempDir dir;
            std::string fresh = dir / "fresh.tga", old = dir / "old.tga";
            write_bytes(old, kOldFile);
            for (const std::string &path : {fresh, old}) {
                tga_last_error = TGA_ERR_NONE;
                int ok = tga_save_ex(path.c_str(), s.w, s.h, data.data(), wr.format, wr.flags);
                if (s.fits) {
                    EXPECT_EQ(ok, 1);
                    Bytes file = read_bytes(path);
                    ASSERT_GE(file.size(), 18u);
                    EXPECT_EQ(file[12] | file[13] << 8, int(s.w));
                    EXPECT_EQ(file[14] | file[15] << 8, int(s.h));
                } else {
                    EXPECT_EQ(ok, 0);
                    EXPECT_EQ(tga_last_error, TGA_ERR_TOO_LARGE);
                }
            }
            if (!s.fits) {
                EXPECT_EQ(read_bytes(old), kOldFile);
                EXPECT_EQ(dir.names(), std::vector<std::string>{"old.tga"});
            }
        }
    }
}

// A device that is always full: the failure is reported, not hidden.
TEST(WriterRegression, FullDeviceIsAWriteError) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    Bytes data = random_rgba(40, 30, 1);
    for (const Writer &wr : kWriters) {
        tga_last_error = TGA_ERR_NONE;
        EXPECT_EQ(tga_save_ex("/dev/full", 40, 30, data.data(), wr.format, wr.flags), 0) << wr.name;
        EXPECT_EQ(tga_last_error, TGA_ERR_WRITE) << wr.name;
    }
}

// A file system that fills up part way (a file size limit stands in for
// it): the save fails with TGA_ERR_WRITE, the file that was there keeps its
// bytes, and no temporary file is left beside it.
TEST(WriterRegression, FileSystemFillingUpLeavesTheOldFile) {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    Bytes data = random_rgba(64, 64, 2);
    for (const Writer &wr : kWriters) {
        for (bool existing : {true, false}) {
            SCOPED_TRACE(std::string(wr.name) + (existing ? " over a file" : " new file"));
            TempDir dir;
            std::string path = dir / "picture.tga";
            if (existing) write_bytes(path, kOldFile);
            struct rlimit small = saved;
            small.rlim_cur = 1000;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            tga_last_error = TGA_ERR_NONE;
            int ok = tga_save_ex(path.c_str(), 64, 64, data.data(), wr.format, wr.flags);
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(tga_last_error, TGA_ERR_WRITE);
            if (existing) {
                EXPECT_EQ(read_bytes(path), kOldFile);
                EXPECT_EQ(dir.names(), std::vector<std::string>{"picture.tga"});
            } else {
                EXPECT_TRUE(dir.names().empty());
            }
        }
    }
    signal(SIGXFSZ, old_handler);
}

// The editor's Save on a full device says so and keeps the image.
TEST(WriterRegression, SaveToAFullDeviceReportsAndKeepsTheImage) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    ImageModel m;
    Report report;
    m.set_model_output(ModelOutput(report.file()));
    Bytes img = random_rgba(9, 4, 3);
    load(m, img, 9, 4);
    EXPECT_FALSE(m.save_file("/dev/full"));
    EXPECT_EQ(report.text(), "Couldn't write TGA image!\ncannot write to file\n");
    EXPECT_EQ(pixels_of(m), img);
    EXPECT_EQ(m.width(), 9u);
}

TEST(WriterRegression, MissingFolderIsAnOpenError) {
    Bytes data = random_rgba(2, 2, 4);
    for (const Writer &wr : kWriters) {
        tga_last_error = TGA_ERR_NONE;
        EXPECT_EQ(tga_save_ex("no/such/folder/x.tga", 2, 2, data.data(), wr.format, wr.flags), 0);
        EXPECT_EQ(tga_last_error, TGA_ERR_OPEN);
    }
}

// A save that works keeps the permission bits of the file it replaces.
TEST(WriterRegression, ReplacedFileKeepsItsPermissions) {
    TempDir dir;
    std::string path = dir / "kept.tga";
    write_bytes(path, kOldFile);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    Bytes data = random_rgba(3, 3, 5);
    ASSERT_EQ(tga_save_plain(path.c_str(), 3, 3, data.data(), TGA_RGBA32), 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_bytes(path).size(), 18u + 21u + 36u);
}

}  // namespace
