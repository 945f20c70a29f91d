// How much image a file may declare for its data: the rule at its edges, and
// every TGA kind held to it through memory, a file and a pipe (a pipe's data
// read as it arrives), with no buffer of the declared size asked for.
#include <gtest/gtest.h>

#include <thread>

#include "base/alloc.h"
#include "base/data_limit.h"
#include "tga_test_util.h"

namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;

TEST(DataLimit, MostPixelsOfPlainAndRunLengthData) {
    const struct {
        uint64_t bytes;
        unsigned bpp;
        bool rle;
        uint64_t most;
    } cases[] = {
        {0, 3, false, 0},    {0, 3, true, 0},       {5, 3, false, 1},     {6, 3, false, 2},
        {1, 3, true, 128},   {4, 3, true, 128},     {5, 3, true, 256},    {2, 1, true, 128},
        {7, 0, false, 7},    {UINT64_MAX, 1, true, UINT64_MAX},
    };
    for (const auto &c : cases)
        EXPECT_EQ(data_most_pixels(c.bytes, c.bpp, c.rle), c.most) << c.bytes << " " << c.bpp << " " << c.rle;
}

TEST(DataLimit, AnImageMayLackTheLargerOf64MiBAndWhatIsPresent) {
    const struct {
        uint64_t w, h;
        unsigned bits;
        uint64_t most, present;
        bool enough;
    } cases[] = {
        {4096, 4096, 32, 0, 0, true},                       // lacks 64 MiB exactly
        {4096, 4097, 32, 0, 0, false},                      // a row more
        {4096, 4097, 32, 4096, 16384, true},                // that row present
        {4096, 4096, 8, 0, 0, true},                        // 1-byte pixels count as the 4 they become
        {4096, 4097, 8, 4095, 4095, false},                 // a pixel more
        {4096, 4097, 8, 4096, 4096, true},
        {2896, 2896, 64, 0, 0, true},                       // 8-byte pixels count as 8 (16-bit RGBA PNG)
        {2897, 2897, 64, 0, 0, false},
        {16384, 16384, 32, 1u << 27, 512 * kMiB, true},     // half of 1 GiB present
        {16384, 16384, 32, (1u << 27) - 1, 512 * kMiB - 4, false},
        {65535, 65535, 1, 0, 0, false},                     // 1-bit pixels of a PNG
        {1u << 31, 1u << 31, 64, 0, 0, false},              // past 2^64 pixel bits
        {UINT64_MAX, UINT64_MAX, 8, UINT64_MAX, 0, false},
        {1, 1, 8, 0, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " at " + std::to_string(c.bits));
        EXPECT_EQ(data_enough(c.w, c.h, c.bits, c.most, c.present) != 0, c.enough);
        tga_last_error = TGA_ERR_NONE;
        EXPECT_EQ(data_check(c.w, c.h, c.bits, c.most, c.present) != 0, c.enough);
        EXPECT_EQ(tga_last_error, c.enough ? TGA_ERR_NONE : TGA_ERR_EOF);
    }
    data_check(32768, 32768, 32, 0, 0);
    EXPECT_STREQ(tga_error_detail(), "declares 32768 x 32768 but holds at most 0 of its pixels");
}

struct Kind {
    uint8_t type, depth;
    bool map;
};
const Kind kKinds[] = {{1, 8, true}, {2, 15, false}, {2, 24, false}, {2, 32, false}, {3, 8, false},
                       {9, 8, true}, {10, 16, false}, {10, 24, false}, {10, 32, false}, {11, 8, false}};

Bytes file_of(const Kind &k, uint16_t w, uint16_t h, const Bytes &data) {
    TgaHeader hd;
    hd.image_type = k.type;
    hd.width = w;
    hd.height = h;
    hd.depth = k.depth;
    Bytes map;
    if (k.map) {
        hd.map_type = 1;
        hd.map_length = 2;
        hd.entry_size = 24;
        map = Bytes(6, 200);
    }
    return tga_file(hd, map, data);
}

// Reads file from a pipe written by another thread, as pixquill-batch reads
// standard input.
tga_bytes::Read read_pipe(const Bytes &file) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        size_t at = 0;
        while (at < file.size()) {
            const ssize_t n = write(fds[1], file.data() + at, file.size() - at);
            if (n <= 0) break;
            at += size_t(n);
        }
        close(fds[1]);
    });
    std::FILE *f = fdopen(fds[0], "rb");
    tga_bytes::Read r;
    tga_last_error = TGA_ERR_NONE;
    int w = 0, h = 0;
    unsigned char *p = tga_read_stream(f, &w, &h, TGA_RGBA32, 0);
    r.ok = p != nullptr;
    r.error = tga_last_error;
    r.width = w;
    r.height = h;
    buffer_free(p);
    std::fclose(f);
    writer.join();
    return r;
}

TEST(DataLimit, EveryKindFarBeyondItsDataIsRefusedWithoutItsMemory) {
    for (const Kind &k : kKinds) {
        SCOPED_TRACE(std::to_string(k.type) + "/" + std::to_string(k.depth));
        const Bytes file = file_of(k, 65535, 65535, Bytes(200, 0x81));
        TempDir dir;
        ASSERT_TRUE(write_bytes(dir.file("huge.tga"), file));
        alloc_reset_peak_bytes();
        const size_t live = alloc_live_bytes();
        EXPECT_EQ(tga_bytes::read_memory(file).error, TGA_ERR_EOF);
        int w = 0, h = 0;
        tga_last_error = TGA_ERR_NONE;
        EXPECT_EQ(tga_read_image(dir.file("huge.tga").c_str(), &w, &h, TGA_RGBA32), nullptr);
        EXPECT_EQ(tga_last_error, TGA_ERR_EOF);
        EXPECT_EQ(std::string(tga_error_detail()).rfind("declares 65535 x 65535 but holds at most ", 0), 0u);
        const tga_bytes::Read piped = read_pipe(file);
        EXPECT_FALSE(piped.ok);
        EXPECT_EQ(piped.error, TGA_ERR_EOF);
        EXPECT_LT(alloc_peak_bytes() - live, size_t(2) << 20);
    }
}

// Within the allowance a file still reads, the missing pixels filled, from
// a pipe too: 2048 x 2048 cut to 90 %, and 4096 x 4096 of 32 bits whose data
// stops after 4 MiB (60 MiB missing).
TEST(DataLimit, ShortFilesWithinTheAllowanceStillReadWithTheWarning) {
    const Kind kind{2, 24, false};
    Bytes data(size_t(2048) * 2048 * 3);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
    Bytes file = file_of(kind, 2048, 2048, data);
    file.resize(18 + data.size() * 9 / 10);
    const Bytes big = file_of(Kind{2, 32, false}, 4096, 4096, Bytes(4 * kMiB, 1));  // 60 MiB missing
    const Bytes *files[] = {&file, &big};
    for (const Bytes *f : files) {
        tga_bytes::Read r = tga_bytes::read_memory(*f);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(tga_warning_code(), TGA_WARN_TRUNCATED);
        r = read_pipe(*f);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(tga_warning_code(), TGA_WARN_TRUNCATED);
    }
    // and 16 KiB more missing than a file may lack, refused
    const Bytes over = file_of(Kind{2, 32, false}, 4096, 4096 + 257, Bytes(4 * kMiB - 1, 1));
    EXPECT_EQ(tga_bytes::read_memory(over).error, TGA_ERR_EOF);
    EXPECT_EQ(read_pipe(over).error, TGA_ERR_EOF);
}

}  // namespace
