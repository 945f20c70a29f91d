// The header call tells the same of a file whether it reads it by path, from
// memory or from a pipe (a stream whose length nobody knows).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tga/tga.h"
#include "tga/tga_info.h"
#include "temp_dir.h"
#include "tga_bytes.h"

namespace {

// What a header call returned, kept by value: the error code is copied right after the call,
// because by the time two results are compared other reads have run.
struct Told {
    int ok = 0, error = 0;
    TgaInfo info;
};

Told by_memory(const Bytes &file) {
    Told t;
    t.ok = tga_info_memory(file.data(), file.size(), &t.info, nullptr, nullptr);
    t.error = tga_error_code();
    return t;
}

// The folder object lives until the return, so the file is still there during the read, and
// closing the file first flushes its buffered bytes to disk.
Told by_path(const Bytes &file) {
    TempDir dir;
    const std::string path = dir.file("image.tga");
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    Told t;
    t.ok = tga_info(path.c_str(), &t.info, nullptr, nullptr);
    t.error = tga_error_code();
    return t;
}

// Through a pipe; the files here fit in its buffer.
Told by_pipe(const Bytes &file) {
    Told t;
    int fds[2];
    // On failure ok stays 0, which differs from the 1 expected of the complete files, so the
    // comparison fails rather than passing unnoticed.
    if (pipe(fds) != 0) return t;
    const bool written = write(fds[1], file.data(), file.size()) == ssize_t(file.size());
    // With the write end closed the reader meets the end of the data after the last byte; left
    // open, a read past it would block forever.
    close(fds[1]);
    FILE *in = fdopen(fds[0], "rb");
    if (written && in) {
        t.ok = tga_info_stream(in, &t.info, nullptr, nullptr);
        t.error = tga_error_code();
    }
    // This closes fds[0] as well, since fdopen handed the descriptor to the stream.
    if (in) std::fclose(in);
    return t;
}

// Appends 5 bytes of data for each tag, then the directory (a 2-byte count and 10 bytes per tag:
// number, offset, size), then a footer given the directory's offset. Offsets count from the start
// of the file, so each is taken from the size before its part is appended.
Bytes developer_area(Bytes file, unsigned count_said, unsigned tags) {
    auto push32 = [](Bytes &b, uint32_t v) {
        push16(b, v & 0xFFFF);
        push16(b, v >> 16);
    };
    const uint32_t data_at = uint32_t(file.size());
    for (unsigned k = 0; k < tags; ++k) file.insert(file.end(), 5, uint8_t(k));
    const uint32_t dir_at = uint32_t(file.size());
    // The count is written as given, whatever entries follow: 9 said over 1 tag claims 2 + 9 * 10
    // = 92 bytes, where 12 are written.
    push16(file, count_said);
    for (unsigned k = 0; k < tags; ++k) {
        push16(file, 1000 + k);
        push32(file, data_at + 5 * k);
        push32(file, 5);
    }
    return with_tga2_footer(file, nullptr, dir_at);
}

}  // namespace

TEST(TgaInfoInputs, TheSameByPathMemoryAndPipe) {
    const Bytes rgba(4 * 3 * 4, 0x5a);
    const Bytes plain = tga32_file(rgba, 4, 3);
    // 40 by 30 is 1200 pixels, of which the case below stores only 100 bytes.
    TgaHeader short_header;
    short_header.width = 40;
    short_header.height = 30;
    struct Case {
        const char *name;
        Bytes file;
        int ok;
        int complete;
        int developer_read;
        unsigned developer_tags;
        uint64_t unaccounted;
    } cases[] = {
        {"plain", plain, 1, 1, 0, 0, 0},
        {"developer area", developer_area(plain, 2, 2), 1, 1, 1, 2, 0},
        // the directory and its tag's 5 bytes then belong to no part
        {"developer count past its room", developer_area(plain, 9, 1), 1, 1, 0, 0, 5 + 2 + 10},
        {"pixels cut short", tga_file(short_header, {}, Bytes(100, 7)), -1, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const Told memory = by_memory(c.file);
        // A negative ok leaves the result open; the three ways of reading must still agree on it.
        if (c.ok >= 0) {
            EXPECT_EQ(memory.ok, c.ok) << c.name;
        }
        EXPECT_EQ(memory.info.complete, c.complete) << c.name;
        EXPECT_EQ(memory.info.developer_read, c.developer_read) << c.name;
        EXPECT_EQ(memory.info.developer_tags, c.developer_tags) << c.name;
        if (c.complete) {
            EXPECT_EQ(memory.info.unaccounted, c.unaccounted) << c.name;
        }
        for (const Told &other : {by_path(c.file), by_pipe(c.file)}) {
            EXPECT_EQ(other.ok, memory.ok) << c.name;
            EXPECT_EQ(other.error, memory.error) << c.name;
            EXPECT_EQ(other.info.width, memory.info.width) << c.name;
            EXPECT_EQ(other.info.file_size, memory.info.file_size) << c.name;
            EXPECT_EQ(other.info.data_end, memory.info.data_end) << c.name;
            EXPECT_EQ(other.info.pixels_present, memory.info.pixels_present) << c.name;
            EXPECT_EQ(other.info.complete, memory.info.complete) << c.name;
            EXPECT_EQ(other.info.developer_read, memory.info.developer_read) << c.name;
            EXPECT_EQ(other.info.developer_tags, memory.info.developer_tags) << c.name;
            EXPECT_EQ(other.info.unaccounted, memory.info.unaccounted) << c.name;
        }
    }
}

TEST(TgaInfoInputs, NoFileAndNoStreamAreRefused) {
    TgaInfo info;
    // Filled with ones so that a width of 0 afterwards shows that the failed call itself cleared
    // the struct.
    std::memset(&info, 0xff, sizeof info);
    EXPECT_EQ(tga_info("/nonexistent-folder/image.tga", &info, nullptr, nullptr), 0);
    EXPECT_EQ(tga_error_code(), TGA_ERR_OPEN);
    EXPECT_EQ(std::string(tga_error_detail()), std::strerror(ENOENT));
    EXPECT_EQ(info.width, 0u);
    // Filled again, as the call before already left the width 0.
    std::memset(&info, 0xff, sizeof info);
    EXPECT_EQ(tga_info_stream(nullptr, &info, nullptr, nullptr), 0);
    EXPECT_EQ(tga_error_code(), TGA_ERR_OPEN);
    EXPECT_EQ(info.width, 0u);
}
