// The TGA writers: headers and pixels byte for byte, the run-length packets
// against a literal transcription of the encoder's state machine, round
// trips through the reader, and saves that fail without harming the target.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <random>

#include "tga_test_util.h"
#include "base/alloc.h"

namespace {

// The image ID written after the 18-byte TGA header. It has 21 characters, without the closing
// NUL, so pixel data starts at byte 18 + 21 = 39, an offset several tests below use as a plain
// number. A change to this text means changing the 21 in header() and those offsets too.
const char kId[] = "written with pixquill";

// Builds the header and ID expected from the writer, so a test appends just its pixel bytes.
// TGA_RGB24 and TGA_RGBA32 double as bytes per pixel: format * 8 gives a depth of 24 or 32. The
// low bits of the descriptor hold the number of alpha bits, 8 for RGBA and 0 for RGB. The
// row-order bit stays 0, which means bottom row first.
Bytes header(uint8_t type, unsigned w, unsigned h, unsigned format) {
    TgaHeader hd;
    hd.id_length = 21;
    hd.image_type = type;
    hd.width = uint16_t(w);
    hd.height = uint16_t(h);
    hd.depth = uint8_t(format * 8);
    hd.descriptor = format == TGA_RGBA32 ? 8 : 0;
    return tga_file(hd, {}, {}, Bytes(kId, kId + 21));
}

// Saves and returns the file's bytes (empty when the save failed).
Bytes saved(unsigned w, unsigned h, const Bytes &data, unsigned format, unsigned flags) {
    // The folder is fresh for each call, so after a good save it must hold exactly one name. The
    // bytes are read before the folder object goes out of scope.
    TempDir dir;
    const std::string path = dir.file("out.tga");
    // An empty result cannot equal an expected file, which has at least its header, so a failed
    // save shows up in the caller as a mismatch.
    if (!tga_save_ex(path.c_str(), w, h, data.data(), format, flags)) return {};
    EXPECT_EQ(dir.names().size(), 1u) << "temporary file left behind";
    return read_bytes(path);
}

// One pixel as handed to the writer (RGB order, colours premultiplied) and as the file must hold
// it (BGR order, colours divided by alpha).
struct PlainCase {
    const char *name;
    unsigned format;
    Bytes pixel;
    Bytes file_pixel;
};

// test names and failure messages show the case by its name
void PrintTo(const PlainCase &c, std::ostream *os) { *os << c.name; }
class TgaWritePlain : public ::testing::TestWithParam<PlainCase> {};

// Saves the pixel through tga_save_ex without flags and through tga_save_plain, and expects the
// same file from both: 39 bytes before the pixel plus 4 or 3, so 43 or 42.
TEST_P(TgaWritePlain, OnePixelFile) {
    const PlainCase &c = GetParam();
    Bytes expect = header(2, 1, 1, c.format);
    expect.insert(expect.end(), c.file_pixel.begin(), c.file_pixel.end());
    const Bytes file = saved(1, 1, c.pixel, c.format, 0);
    EXPECT_EQ(file.size(), c.format == TGA_RGBA32 ? 43u : 42u);
    EXPECT_EQ(file, expect);
    // the same from the plain entry point
    TempDir dir;
    ASSERT_EQ(tga_save_plain(dir.file("a.tga").c_str(), 1, 1, c.pixel.data(), c.format), 1);
    EXPECT_EQ(read_bytes(dir.file("a.tga")), expect);
}

// The expected bytes are literals, independent of the reference code. Alpha 255 and alpha 0 leave
// the colours as they are. In between, the result is not the nearest quotient: 100 at alpha 128 is
// 100 * 255 / 128 = 199.2 but is stored as 200, and 0 at alpha 100 is stored as 1. A colour above
// its alpha, 200 at 100, stops at 255.
INSTANTIATE_TEST_SUITE_P(
    Writer, TgaWritePlain,
    ::testing::Values(PlainCase{"rgba_opaque", TGA_RGBA32, {10, 20, 30, 255}, {30, 20, 10, 255}},
                      PlainCase{"rgb24", TGA_RGB24, {10, 20, 30}, {30, 20, 10}},
                      PlainCase{"alpha_0_undivided", TGA_RGBA32, {10, 20, 30, 0}, {30, 20, 10, 0}},
                      PlainCase{"above_alpha_and_black", TGA_RGBA32, {200, 0, 0, 100}, {1, 1, 255, 100}},
                      PlainCase{"half_alpha", TGA_RGBA32, {25, 50, 100, 128}, {200, 100, 50, 128}}),
    [](const auto &info) { return std::string(info.param.name); });

// Row a, column c of a 256 x 256 image holds the pixel (c, 255 - c, 7, a), so one save covers all
// 65536 pairs of colour and alpha, in red and again in green. The save is repeated at each vector
// level, since each may run a different loop that has to give the same bytes.
TEST(TgaWrite, UnpremultipliesEveryColourAlphaPair) {
    Bytes data;
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned c = 0; c < 256; ++c) data.insert(data.end(), {uint8_t(c), uint8_t(255 - c), 7, uint8_t(a)});
  for (int level : vector_levels()) {
    UseVectorLevel use(level);
    SCOPED_TRACE(level_name(level));
    for (unsigned flags : {0u, unsigned(TGA_RLE)}) {
        const Bytes file = saved(256, 256, data, TGA_RGBA32, flags);
        ASSERT_FALSE(file.empty());
        if (flags) continue;  // the packets are checked elsewhere
        for (unsigned a = 0; a < 256; ++a) {
            for (unsigned c = 0; c < 256; ++c) {
                // Byte 39 is the first pixel and each takes 4 bytes, stored blue, green, red,
                // alpha. Red is therefore p[2], and the constant 7 put in blue is p[0].
                const uint8_t *p = &file[39 + (a * 256 + c) * 4];
                ASSERT_EQ(p[2], ref::unpremultiply(c, a)) << c << " " << a;
                ASSERT_EQ(p[1], ref::unpremultiply(255 - c, a)) << c << " " << a;
                ASSERT_EQ(p[0], ref::unpremultiply(7, a));
                ASSERT_EQ(p[3], a);
            }
        }
    }
  }
}

// Without flags the first row of the buffer is the first row in the file. With TGA_TOP_FIRST the
// buffer's rows are taken in reverse, so the flipped buffer must give the identical file, header
// included: the flag describes the caller's buffer, not the file's row order.
TEST(TgaWrite, RowsBottomFirstAndTopFirst) {
    const Bytes rows{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2 x 2 RGB24
    const Bytes bottom = saved(2, 2, rows, TGA_RGB24, 0);
    Bytes expect = header(2, 2, 2, TGA_RGB24);
    expect.insert(expect.end(), {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10});
    EXPECT_EQ(bottom, expect);
    const Bytes flipped{7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(saved(2, 2, flipped, TGA_RGB24, TGA_TOP_FIRST), expect);
}

// ---- Argument checks, in their order ----

TEST(TgaWrite, BadFormatCreatesNothingAndKeepsTheTarget) {
    TempDir dir;
    const std::string path = dir.file("keep.tga");
    ASSERT_TRUE(write_bytes(path, Bytes{1, 2, 3}));
    const Bytes px(16, 1);
    for (unsigned format : {0u, 2u, 5u}) {
        for (unsigned flags : {0u, unsigned(TGA_RLE)}) {
            tga_last_error = 0;
            // The width of 70000 is too large as well, so getting the format error shows that the
            // format is checked before the size. The target exists here; the next save uses a new
            // name, to show that no file gets created either.
            EXPECT_EQ(tga_save_ex(path.c_str(), 70000, 1, px.data(), format, flags), 0);
            EXPECT_EQ(tga_error_code(), TGA_ERR_FORMAT_ARG);
            EXPECT_EQ(tga_save_ex(dir.file("new.tga").c_str(), 1, 1, px.data(), format, flags), 0);
        }
    }
    EXPECT_EQ(read_bytes(path), (Bytes{1, 2, 3}));
    EXPECT_EQ(dir.names().size(), 1u);
}

TEST(TgaWrite, SizeAbove65535IsTooLargeBeforeAnyFile) {
    TempDir dir;
    const Bytes px(16, 1);
    const std::string path = dir.file("big.tga");
    // A TGA header keeps each side in 16 bits, so 65535 is the largest. The last pair has width 0:
    // an empty image is still refused when its other side does not fit.
    for (auto [w, h] : {std::pair{65536u, 1u}, {1u, 65536u}, {0u, 100000u}}) {
        for (auto save : {tga_save_plain, tga_save_rle}) {
            tga_last_error = 0;
            EXPECT_EQ(save(path.c_str(), w, h, px.data(), TGA_RGBA32), 0);
            EXPECT_EQ(tga_error_code(), TGA_ERR_TOO_LARGE);
            EXPECT_FALSE(file_exists(path));
        }
    }
}

TEST(TgaWrite, MissingFolderIsOpenError) {
    const Bytes px(4, 1);
    for (auto save : {tga_save_plain, tga_save_rle}) {
        tga_last_error = 0;
        EXPECT_EQ(save("no/such/folder/out.tga", 1, 1, px.data(), TGA_RGBA32), 0);
        EXPECT_EQ(tga_error_code(), TGA_ERR_OPEN);
        tga_last_error = 0;
        // A null path has to be reported like a path that cannot be opened, not crash.
        EXPECT_EQ(save(nullptr, 1, 1, px.data(), TGA_RGBA32), 0);
        EXPECT_EQ(tga_error_code(), TGA_ERR_OPEN);
    }
    TempDir dir;  // a folder is not a file
    EXPECT_EQ(tga_save_plain(dir.path().c_str(), 1, 1, px.data(), TGA_RGBA32), 0);
    EXPECT_EQ(tga_error_code(), TGA_ERR_OPEN);
}

// The error must leave the folder empty: a null buffer for a 2 x 2 image may not leave a file that
// has a header and no pixels.
TEST(TgaWrite, MissingBufferIsNoData) {
    TempDir dir;
    tga_last_error = 0;
    EXPECT_EQ(tga_save_plain(dir.file("a.tga").c_str(), 2, 2, nullptr, TGA_RGBA32), 0);
    EXPECT_EQ(tga_error_code(), TGA_ERR_NO_DATA);
    EXPECT_TRUE(dir.names().empty());
}

TEST(TgaWrite, EmptyImageIsTheHeaderAlone) {
    for (unsigned flags : {0u, unsigned(TGA_RLE)}) {
        // Width 0 with height 5 is a valid save. The header keeps both numbers and the image type,
        // 2 or 10 for run-length, and nothing follows the ID, not even an empty packet.
        EXPECT_EQ(saved(0, 5, Bytes{}, TGA_RGBA32, flags), header(flags ? 10 : 2, 0, 5, TGA_RGBA32));
    }
}

// ---- Failing saves ----

TEST(TgaWrite, FullDiskIsWriteError) {
    // the small image in one block, the big one filled by a second thread
    for (unsigned n : {64u, 1500u}) {
        const Bytes px(size_t(n) * n * 4, 9);
        for (auto save : {tga_save_plain, tga_save_rle}) {
            tga_last_error = 0;
            // On Linux /dev/full opens normally and fails each write with "no space left", so the
            // error has to come from the writing step, not from the open.
            EXPECT_EQ(save("/dev/full", n, n, px.data(), TGA_RGBA32), 0);
            EXPECT_EQ(tga_error_code(), TGA_ERR_WRITE);
        }
    }
}

// A device must be opened and written in place; putting a finished temporary file over its name,
// as for an ordinary file, would replace the device itself.
TEST(TgaWrite, DeviceIsWrittenDirectly) {
    const Bytes px(4, 9);
    EXPECT_EQ(tga_save_plain("/dev/null", 1, 1, px.data(), TGA_RGBA32), 1);
}

// A write that fails half-way (a file size limit, which binds root too)
// leaves the old file and no temporary one.
TEST(TgaWrite, FailedWriteKeepsTheTarget) {
    TempDir dir;
    const std::string path = dir.file("old.tga");
    const Bytes old(100, 42);
    ASSERT_TRUE(write_bytes(path, old));
    // The plain file would take 39 + 160000 bytes, and random pixels keep the run-length one large
    // too, so both go past the limit of 5000 bytes set below.
    Bytes px(200 * 200 * 4);  // random: the packets do not shrink it
    std::mt19937 gen(3);
    for (auto &b : px) b = uint8_t(gen());
    struct rlimit saved_limit;
    getrlimit(RLIMIT_FSIZE, &saved_limit);
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. When it is
    // ignored, the write call returns an error instead, and that is what the writer has to handle.
    void (*saved_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved_limit;
    small.rlim_cur = 5000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int results[2];
    int codes[2];
    // Results are stored here and checked after the limit is lifted, because the limit holds for
    // the whole process, including any log or report file the test program writes.
    for (int rle = 0; rle < 2; ++rle) {
        tga_last_error = 0;
        results[rle] = tga_save_ex(path.c_str(), 200, 200, px.data(), TGA_RGBA32, rle ? TGA_RLE : 0);
        codes[rle] = tga_error_code();
    }
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    signal(SIGXFSZ, saved_handler);
    for (int rle = 0; rle < 2; ++rle) {
        EXPECT_EQ(results[rle], 0);
        EXPECT_EQ(codes[rle], TGA_ERR_WRITE);
    }
    // One comparison after both saves is enough: damage done by either would still show in the old
    // bytes or in the list of names.
    EXPECT_EQ(read_bytes(path), old);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"old.tga"});
}

TEST(TgaWrite, ScratchThatCannotBeAllocatedKeepsTheTarget) {
    TempDir dir;
    const std::string path = dir.file("old.tga");
    ASSERT_TRUE(write_bytes(path, Bytes(10, 1)));
    const Bytes px(8 * 8 * 4, 7);
    for (unsigned flags : {0u, unsigned(TGA_RLE)}) {
        // A plain save is tried with n = 1, a run-length save with n = 1 and n = 2, and each must
        // end in the no-memory error. The upper bounds follow the writer's allocations: if a save
        // came to make fewer, the last n would no longer make it fail and this test would need a
        // new bound.
        for (long n = 1; n <= (flags ? 2 : 1); ++n) {
            tga_last_error = 0;
            alloc_fail_at(n);
            EXPECT_EQ(tga_save_ex(path.c_str(), 8, 8, px.data(), TGA_RGBA32, flags), 0);
            // Cleared straight after the save, before the checks, so that the simulated failure
            // cannot reach later code.
            alloc_fail_at(0);
            EXPECT_EQ(tga_error_code(), TGA_ERR_NO_MEMORY);
        }
    }
    EXPECT_EQ(read_bytes(path), Bytes(10, 1));
    EXPECT_EQ(dir.names().size(), 1u);
}

TEST(TgaWrite, ReplacingKeepsPermissionBits) {
    TempDir dir;
    const std::string path = dir.file("mode.tga");
    ASSERT_TRUE(write_bytes(path, Bytes(10, 1)));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const Bytes px(4, 1);
    ASSERT_EQ(tga_save_plain(path.c_str(), 1, 1, px.data(), TGA_RGBA32), 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask 07777 drops the file type bits and keeps the permissions with the set-id and sticky
    // bits. The size of 43 shows that the old 10 bytes really were replaced.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_size, 43);

    // a new file gets the usual mode of a created file
    const mode_t mask = umask(022);
    // The umask is fixed at 022 so that the result does not depend on the caller's environment:
    // 0666 without 022 is 0644. The old mask is put back at once, as it belongs to the whole
    // process.
    ASSERT_EQ(tga_save_rle(dir.file("new.tga").c_str(), 1, 1, px.data(), TGA_RGBA32), 1);
    umask(mask);
    ASSERT_EQ(stat(dir.file("new.tga").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(TgaWrite, SavingThroughALinkReplacesTheLinkedFile) {
    TempDir dir;
    ASSERT_TRUE(write_bytes(dir.file("real.tga"), Bytes(10, 1)));
    // The link target is relative, so it is resolved inside the temporary folder.
    ASSERT_EQ(symlink("real.tga", dir.file("link.tga").c_str()), 0);
    const Bytes px(4, 1);
    ASSERT_EQ(tga_save_plain(dir.file("link.tga").c_str(), 1, 1, px.data(), TGA_RGBA32), 1);
    struct stat st;
    // lstat looks at the link itself, where stat would follow it. The link must still be a link,
    // the file behind it must have the new 43 bytes, and no third name may be left.
    ASSERT_EQ(lstat(dir.file("link.tga").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_bytes(dir.file("real.tga")).size(), 43u);
    EXPECT_EQ(dir.names().size(), 2u);
}

// Root may write any file: as root the save runs in a child that has become
// the ordinary user nobody (as setpriv --reuid=65534 --regid=65534
// --clear-groups makes it), in a folder where that user may make files.
TEST(TgaWrite, ReadOnlyFileIsNotReplaced) {
    TempDir dir;
    // With the folder open to all, a refused save can be put down to the read-only file and not to
    // a folder in which no temporary file can be made.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string path = dir.file("ro.tga");
    ASSERT_TRUE(write_bytes(path, Bytes(10, 1)));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const Bytes px(4, 1);
    auto save = [&] {
        // 0: refused as a file that may not be opened; 1: saved; 2: other
        if (tga_save_plain(path.c_str(), 1, 1, px.data(), TGA_RGBA32) != 0) return 1;
        return tga_error_code() == TGA_ERR_OPEN ? 0 : 2;
    };
    if (geteuid() != 0) {
        EXPECT_EQ(save(), 0);
    } else {
        // the user's own file, which the folder would let the user replace
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The order matters: groups and group id go first, because after setresuid the process
            // no longer has the right to change them. Exit code 3 lies outside the 0 to 2 that
            // save() returns, so the parent can tell "could not switch user" from a result of the
            // save.
            if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                setresuid(65534, 65534, 65534) != 0)
                _exit(3);
            // _exit ends the child without running destructors or exit handlers, so it neither
            // removes the parent's temporary folder nor goes on with the test program. Its code
            // carries the result back.
            _exit(save());
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "root cannot become another user here";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the file was replaced";
    }
    EXPECT_EQ(read_bytes(path), Bytes(10, 1));
    EXPECT_EQ(dir.names().size(), 1u);
}

// ---- Run-length packets ----

struct RleCase {
    // A case gives the image as one letter per pixel and the exact packet bytes the file must hold
    // after the ID.
    const char *name;
    unsigned w, h;
    std::string pixels;  // letters, bottom row first
    Bytes packets;       // headers and letters, each letter one pixel
};

// Mixes packet headers and pixels in one list: a number up to 255 becomes one byte, a letter
// becomes three equal bytes. {0x81, A} gives 0x81, 65, 65, 65. Equal bytes read the same in RGB
// and BGR order, so the cases need no channel swap.
Bytes packets_of(std::initializer_list<int> items) {
    // a value above 255 stands for a letter pixel (value - 256)
    Bytes b;
    for (int v : items) {
        if (v >= 256) {
            b.insert(b.end(), 3, uint8_t(v - 256));
        } else {
            b.push_back(uint8_t(v));
        }
    }
    return b;
}

constexpr int A = 256 + 'A', B = 256 + 'B', C = 256 + 'C';

// A packet header has its top bit set for a run, and its low 7 bits hold the pixel count less one:
// 0x81 is a run of 2, 0x02 is 3 raw pixels, 0xFF is a run of 128, the longest. The cases fix the
// encoder's choices: two equal pixels already end a raw packet ("ABAA" is raw 2, run 2), a lone
// pixel is a raw packet of 1, 130 equal pixels split as 128 + 2, and no packet crosses a row end.
std::vector<RleCase> rle_cases() {
    return {
        {"aab", 3, 1, "AAB", packets_of({0x81, A, 0x00, B})},
        {"abcc", 4, 1, "ABCC", packets_of({0x01, A, B, 0x81, C})},
        {"abc", 3, 1, "ABC", packets_of({0x02, A, B, C})},
        {"rows_not_joined", 2, 2, "AAAA", packets_of({0x81, A, 0x81, A})},
        {"run_of_130", 130, 1, std::string(130, 'A'), packets_of({0xFF, A, 0x81, A})},
        {"one_pixel", 1, 1, "A", packets_of({0x00, A})},
        {"width_1", 1, 3, "AAA", packets_of({0x00, A, 0x00, A, 0x00, A})},
        {"raw_then_run_of_two", 4, 1, "ABAA", packets_of({0x01, A, B, 0x81, A})},
        {"run_then_single", 4, 1, "AAAB", packets_of({0x82, A, 0x00, B})},
        {"single_at_row_end", 3, 2, "AABCCC", packets_of({0x81, A, 0x00, B, 0x82, C})},
    };
}

// test names and failure messages show the case by its name
void PrintTo(const RleCase &c, std::ostream *os) { *os << c.name; }
class TgaWriteRle : public ::testing::TestWithParam<RleCase> {};

TEST_P(TgaWriteRle, Packets) {
    const RleCase &c = GetParam();
    Bytes pixels;
    for (char ch : c.pixels) pixels.insert(pixels.end(), 3, uint8_t(ch));
    Bytes expect = header(10, c.w, c.h, TGA_RGB24);
    expect.insert(expect.end(), c.packets.begin(), c.packets.end());
    EXPECT_EQ(saved(c.w, c.h, pixels, TGA_RGB24, TGA_RLE), expect);
    // The reference encoder is held to the same literals, which gives the larger tests below,
    // where it supplies the expected packets, a checked base.
    EXPECT_EQ(ref::tga_rle_packets(pixels, c.w, c.h, 3), c.packets);
}

INSTANTIATE_TEST_SUITE_P(Writer, TgaWriteRle, ::testing::ValuesIn(rle_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// 129 different pixels need two raw packets, 128 + 1. The first header, 0x7F, is at byte 39,
// followed by 384 pixel bytes; the second, 0x00, is at byte 424. The last pixel's red, 128, is at
// 427, and the file ends at 428.
TEST(TgaWrite, Raw129SplitsAfter128) {
    Bytes pixels;
    for (int i = 0; i < 129; ++i) pixels.insert(pixels.end(), {uint8_t(i), uint8_t(i >> 8), 7});
    const Bytes file = saved(129, 1, pixels, TGA_RGB24, TGA_RLE);
    ASSERT_EQ(file.size(), 39u + 1 + 128 * 3 + 1 + 3);
    EXPECT_EQ(file[39], 0x7F);
    EXPECT_EQ(file[39 + 1 + 128 * 3], 0x00);
    EXPECT_EQ(file[39 + 1 + 128 * 3 + 1 + 2], 128);  // red of the last pixel, stored third
}

// The raw packet is still open when the row ends, so the encoder has to close it there or its
// pixels would be lost.
TEST(TgaWrite, Rgba32EndingInRawPacket) {
    const Bytes pixels{1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255};
    Bytes expect = header(10, 3, 1, TGA_RGBA32);
    expect.insert(expect.end(), {0x02, 1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255});
    EXPECT_EQ(saved(3, 1, pixels, TGA_RGBA32, TGA_RLE), expect);
}

// Pixels with runs of every length and values that often repeat.
Bytes runny(std::mt19937 &gen, unsigned w, unsigned h, unsigned fmt, bool opaque) {
    Bytes out;
    const size_t n = size_t(w) * h;
    // Runs are laid down without regard to row ends, so many cross from one row to the next and
    // the encoder has to break them. The inner loop stops at the image's size, which gives exactly
    // n pixels.
    while (out.size() < n * fmt) {
        Bytes px(fmt);
        // About a third of the bytes are random, the rest 0 or 1, so separately drawn neighbours
        // can also be equal. Colours may lie above their alpha.
        for (auto &b : px) b = uint8_t(gen() % 3 == 0 ? gen() : gen() % 2);
        if (fmt == 4 && opaque) px[3] = 255;
        // A quarter of the lengths go up to 300, past the 128 pixels a packet can hold; the others
        // are 1 to 3, around the change between raw and run packets.
        const unsigned len = gen() % 4 == 0 ? 1 + gen() % 300 : 1 + gen() % 3;
        for (unsigned k = 0; k < len && out.size() < n * fmt; ++k) out.insert(out.end(), px.begin(), px.end());
    }
    return out;
}

struct Size {
    unsigned w, h;
};
// Widths lie on both sides of 128 and 256, where packets fill up and split. One-pixel rows and
// columns and a larger image complete the set.
const Size kSizes[] = {{1, 1},   {1, 40},  {40, 1},  {127, 3}, {128, 3}, {129, 3},
                       {130, 2}, {255, 2}, {256, 1}, {257, 2}, {33, 17}, {600, 450}};

TEST(TgaWrite, RlePacketsMatchTheStateMachine) {
  for (int level : vector_levels()) {
    UseVectorLevel use(level);
    SCOPED_TRACE(level_name(level));
    // Seeded again for each vector level, so all levels encode the same pixels.
    std::mt19937 gen(99);
    for (const Size &s : kSizes) {
        // runs of every length, and opaque pixels no two alike, which are
        // raw packets of the longest kind and a short one at each row end
        for (bool alike_never : {false, true})
        for (unsigned fmt : {TGA_RGB24, TGA_RGBA32}) {
            Bytes pixels = runny(gen, s.w, s.h, fmt, false);
            if (alike_never)
                for (size_t k = 0; k < size_t(s.w) * s.h; ++k) {
                    // The pixel's index spread over three bytes makes each pixel unique: 600 x 450
                    // is 270000 pixels, more than two bytes can count. Alpha 255 keeps the
                    // division from changing them.
                    pixels[k * fmt] = uint8_t(k);
                    pixels[k * fmt + 1] = uint8_t(k >> 8);
                    pixels[k * fmt + 2] = uint8_t(k >> 16);
                    if (fmt == 4) pixels[k * fmt + 3] = 255;
                }
            const Bytes file = saved(s.w, s.h, pixels, fmt, TGA_RLE);
            Bytes expect = header(10, s.w, s.h, fmt);
            // The pixels are turned into their file form before packets are cut, since that can
            // make different pixels equal: red 200 and 250 at alpha 100 are both stored as 255 and
            // may then share a run.
            const Bytes packets = ref::tga_rle_packets(ref::tga_file_pixels(pixels, fmt), s.w, s.h, fmt);
            expect.insert(expect.end(), packets.begin(), packets.end());
            ASSERT_TRUE(file == expect) << s.w << "x" << s.h << " format " << fmt << (alike_never ? " no two alike" : "");
        }
    }
  }
}

// Files of 4 MiB and more are filled block by block on a second thread
// while this one writes: the same bytes, plain and run-length, either row
// order.
TEST(TgaWrite, BigFilesFilledOnASecondThread) {
    std::mt19937 gen(41);
    const unsigned w = 1500, h = 1000;  // 4.5 MB even at 3 bytes a pixel
    for (unsigned fmt : {TGA_RGB24, TGA_RGBA32}) {
        const Bytes pixels = runny(gen, w, h, fmt, false);
        Bytes flipped;
        // The unsigned counter is tested before it is lowered, so r runs from h - 1 down to 0 and
        // the loop ends without wrapping into the body.
        for (unsigned r = h; r-- > 0;)
            flipped.insert(flipped.end(), pixels.begin() + long(r) * w * fmt, pixels.begin() + long(r + 1) * w * fmt);
        for (unsigned flags : {0u, unsigned(TGA_RLE), unsigned(TGA_TOP_FIRST), unsigned(TGA_RLE | TGA_TOP_FIRST)}) {
            const bool rle = flags & TGA_RLE;
            Bytes expect = header(rle ? 10 : 2, w, h, fmt);
            const Bytes body = rle ? ref::tga_rle_packets(ref::tga_file_pixels(pixels, fmt), w, h, fmt) : ref::tga_file_pixels(pixels, fmt);
            expect.insert(expect.end(), body.begin(), body.end());
            // A flipped buffer saved with TGA_TOP_FIRST must give the same bytes as the normal one
            // without it, so one expected file serves both row orders.
            const Bytes file = saved(w, h, flags & TGA_TOP_FIRST ? flipped : pixels, fmt, flags);
            ASSERT_TRUE(file == expect) << "format " << fmt << " flags " << flags;
        }
    }
}

// Unlike the test of all colour and alpha pairs, this one varies the row width, so that the vector
// loops also meet widths that are no multiple of their step and have pixels left over.
TEST(TgaWrite, PlainPixelsAreTheFileForm) {
  for (int level : vector_levels()) {
    UseVectorLevel use(level);
    SCOPED_TRACE(level_name(level));
    std::mt19937 gen(5);
    for (const Size &s : kSizes) {
        for (unsigned fmt : {TGA_RGB24, TGA_RGBA32}) {
            const Bytes pixels = runny(gen, s.w, s.h, fmt, false);
            Bytes expect = header(2, s.w, s.h, fmt);
            const Bytes body = ref::tga_file_pixels(pixels, fmt);
            expect.insert(expect.end(), body.begin(), body.end());
            ASSERT_TRUE(saved(s.w, s.h, pixels, fmt, 0) == expect) << s.w << "x" << s.h;
        }
    }
  }
}

// Our reader gives back exactly what was written for opaque images, and the
// premultiplied file form otherwise.
TEST(TgaWrite, RoundTripsThroughTheReader) {
    std::mt19937 gen(7);
    for (const Size &s : kSizes) {
        for (unsigned fmt : {TGA_RGB24, TGA_RGBA32}) {
            for (bool opaque : {true, false}) {
                if (fmt == TGA_RGB24 && !opaque) continue;
                // Half the images, by chance, have runs; the others are random bytes with little
                // to pack, with alpha forced to 255 where the image is to be opaque.
                const Bytes pixels = gen() % 2 ? runny(gen, s.w, s.h, fmt, opaque) : [&] {
                    Bytes b(size_t(s.w) * s.h * fmt);
                    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(opaque && fmt == 4 && i % 4 == 3 ? 255 : gen());
                    return b;
                }();
                Bytes expect = pixels;
                // With alpha below 255, dividing and multiplying back loses detail, so the
                // expectation goes through the file form: red 200 at alpha 100 is stored as 255,
                // from which 200 cannot be regained. The file's blue, green, red order is turned
                // round on the way.
                if (!opaque) {
                    const Bytes ff = ref::tga_file_pixels(pixels, fmt);
                    for (size_t i = 0; i < expect.size(); i += 4) {
                        const unsigned a = ff[i + 3];
                        expect[i] = ref::premultiply(ff[i + 2], a);
                        expect[i + 1] = ref::premultiply(ff[i + 1], a);
                        expect[i + 2] = ref::premultiply(ff[i], a);
                        expect[i + 3] = uint8_t(a);
                    }
                }
                for (unsigned flags : {0u, unsigned(TGA_RLE), unsigned(TGA_RLE | TGA_TOP_FIRST),
                                       unsigned(TGA_TOP_FIRST)}) {
                    TempDir dir;
                    const std::string path = dir.file("rt.tga");
                    ASSERT_EQ(tga_save_ex(path.c_str(), s.w, s.h, pixels.data(), fmt, flags), 1);
                    int w = 0, h = 0;
                    // The reader gets the same row-order flag as the writer, so the rows come back
                    // in the order of the original buffer.
                    unsigned char *p = tga_read_image_ex(path.c_str(), &w, &h, fmt, flags & TGA_TOP_FIRST);
                    ASSERT_NE(p, nullptr);
                    EXPECT_EQ(unsigned(w), s.w);
                    EXPECT_EQ(unsigned(h), s.h);
                    const bool same = std::equal(expect.begin(), expect.end(), p);
                    // Released before the assertion, which leaves the test function when it fails.
                    buffer_free(p);
                    ASSERT_TRUE(same) << s.w << "x" << s.h << " format " << fmt << " flags " << flags;
                }
            }
        }
    }
}

}  // namespace

// Names that cannot be opened fail as such.
TEST(TgaWrite, NamesThatCannotBeOpened) {
    TempDir dir;
    const uint8_t px[4] = {1, 2, 3, 255};
    const std::string names[] = {"", dir.file(""), dir.file("missing/x.tga")};
    for (const std::string &name : names) {
        // Reset for each name, so an error left by the previous one cannot pass for this one's.
        tga_last_error = TGA_ERR_NONE;
        EXPECT_EQ(tga_save_plain(name.c_str(), 1, 1, px, TGA_RGBA32), 0) << name;
        EXPECT_EQ(tga_last_error, TGA_ERR_OPEN) << name;
    }
    EXPECT_TRUE(dir.names().empty());
}

// A save into a new name that fails half-way leaves no file behind.
TEST(TgaWrite, FailedWriteOfANewFileLeavesNothing) {
    TempDir dir;
    const Bytes px(200 * 200 * 4, 9);
    struct rlimit saved_limit;
    getrlimit(RLIMIT_FSIZE, &saved_limit);
    void (*saved_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved_limit;
    small.rlim_cur = 5000;
    // The save needs 39 + 160000 bytes and is stopped at 5000. Here no old file exists, so the
    // folder must end up empty. As above, the outcome is kept in variables until the limit and
    // signal handler are restored.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int result = tga_save_plain(dir.file("new.tga").c_str(), 200, 200, px.data(), TGA_RGBA32);
    int code = tga_error_code();
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    signal(SIGXFSZ, saved_handler);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(code, TGA_ERR_WRITE);
    EXPECT_TRUE(dir.names().empty());
}
