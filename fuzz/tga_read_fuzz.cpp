// Feeds arbitrary bytes to the reader in both pixel formats and both row
// orders. Whatever the bytes, the reader returns a complete buffer of the
// size it reports, or null with an error code and the out-parameters left
// alone; it never reads or writes outside its buffers and never asks for more
// memory than the limit. The four results must agree with each other (the
// 24-bit one is the 32-bit one without alpha, the top-first one is the
// bottom-first one upside down), and reading the same bytes as a file gives
// what reading them from memory gives. Read a band of rows at a time
// (tga_read_rows) the file gives the same rows, each once, in order.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "base/alloc.h"
#include "tga/tga.h"
#include "tga/tga_rows.h"

namespace {

struct Result {
    unsigned char *img = nullptr;
    int w = -1, h = -1, error = TGA_ERR_NONE;
};

Result read(const uint8_t *data, size_t size, unsigned format, unsigned flags) {
    Result r;
    tga_last_error = TGA_ERR_NONE;
    r.img = tga_read_memory(data, size, &r.w, &r.h, format, flags);
    r.error = tga_last_error;
    if (r.img == nullptr) {
        CHECK(r.error != TGA_ERR_NONE);
        CHECK(r.w == -1 && r.h == -1);
    } else {
        CHECK(r.error == TGA_ERR_NONE);
        CHECK(r.w > 0 && r.h > 0 && r.w <= 65535 && r.h <= 65535);
        CHECK(uint64_t(r.w) * uint64_t(r.h) * format <= kMemoryLimit);
    }
    return r;
}

// A file holding the bytes, in memory, reachable by name.
std::string memory_file(const uint8_t *data, size_t size) {
    static int fd = -1;
    if (fd < 0) fd = memfd_create("tga-read-fuzz", 0);
    CHECK(fd >= 0);
    CHECK(ftruncate(fd, 0) == 0);
    CHECK(pwrite(fd, data, size, 0) == ssize_t(size));
    return "/proc/self/fd/" + std::to_string(fd);
}

// Whether the four buffers of one image say the same. Left out of the
// coverage feedback: its per-pixel comparisons would only slow the search.
__attribute__((no_sanitize("coverage"))) bool agree(const Result &rgba, const Result &rgb,
                                                    const Result &top, const Result &file) {
    size_t w = size_t(rgba.w), h = size_t(rgba.h);
    size_t row = w * 4;
    if (std::memcmp(file.img, rgba.img, row * h) != 0) return false;
    for (size_t y = 0; y < h; ++y) {
        if (std::memcmp(top.img + y * row, rgba.img + (h - 1 - y) * row, row) != 0) return false;
        const unsigned char *p = rgba.img + y * row;
        const unsigned char *q = rgb.img + y * w * 3;
        for (size_t x = 0; x < w; ++x, p += 4, q += 3) {
            if (q[0] != p[0] || q[1] != p[1] || q[2] != p[2]) return false;
            // premultiplied: no colour exceeds its alpha
            if (p[0] > p[3] || p[1] > p[3] || p[2] > p[3]) return false;
        }
    }
    return true;
}

// The rows tga_read_rows hands, gathered top first when the whole read's
// image is there to compare them with.
struct Rows {
    const Result *whole;
    uint32_t w = 0, h = 0, count = 0;
    int64_t last = -1;
    bool ordered = true, same = true;
    static int start(void *c, uint32_t w, uint32_t h) {
        auto &r = *static_cast<Rows *>(c);
        r.w = w;
        r.h = h;
        return 1;
    }
    static void row(void *c, uint32_t y, const unsigned char *rgba) {
        auto &r = *static_cast<Rows *>(c);
        CHECK(y < r.h);
        if (r.last >= 0 && y != r.last + 1 && y + 1 != r.last) r.ordered = false;
        r.last = y;
        ++r.count;
        if (r.whole->img && std::memcmp(r.whole->img + size_t(y) * r.w * 4, rgba, size_t(r.w) * 4) != 0)
            r.same = false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    alloc_set_limit(kMemoryLimit);
    Result rgba = read(data, size, TGA_RGBA32, 0);
    Result rgb = read(data, size, TGA_RGB24, 0);
    Result top = read(data, size, TGA_RGBA32, TGA_TOP_FIRST);
    // the 24-bit buffer is smaller, so it alone may fit under the limit
    bool only_rgb_fits = rgba.error == TGA_ERR_NO_MEMORY && rgb.img != nullptr &&
                         uint64_t(rgb.w) * uint64_t(rgb.h) * 4 > kMemoryLimit;
    if (only_rgb_fits) {
        buffer_free(rgb.img);
        rgb = Result();
        rgb.error = TGA_ERR_NO_MEMORY;
    }
    CHECK((rgba.img == nullptr) == (rgb.img == nullptr) && rgba.error == rgb.error);
    CHECK((rgba.img == nullptr) == (top.img == nullptr) && rgba.error == top.error);

    std::string path = memory_file(data, size);
    Result file;
    tga_last_error = TGA_ERR_NONE;
    file.img = tga_read_image(path.c_str(), &file.w, &file.h, TGA_RGBA32);
    file.error = tga_last_error;
    CHECK((file.img == nullptr) == (rgba.img == nullptr) && file.error == rgba.error);

    // a band at a time from the file: what the whole read gives, each row once in order; the band
    // may fit the memory limit where the whole image does not
    Rows rows{&top};
    const TgaRows sink{&rows, Rows::start, Rows::row};
    std::FILE *f = std::fopen(path.c_str(), "rb");
    CHECK(f != nullptr);
    tga_last_error = TGA_ERR_NONE;
    const int rows_ok = tga_read_rows(f, nullptr, 0, 0, &sink);
    std::fclose(f);
    if (top.img != nullptr) {
        CHECK(rows_ok && rows.w == uint32_t(top.w) && rows.h == uint32_t(top.h));
    } else if (top.error != TGA_ERR_NO_MEMORY) {
        CHECK(!rows_ok && tga_last_error == top.error);
    }
    if (rows_ok) CHECK(rows.count == rows.h && rows.ordered && rows.same);

    if (rgba.img != nullptr) {
        CHECK(rgb.w == rgba.w && rgb.h == rgba.h && top.w == rgba.w && top.h == rgba.h);
        CHECK(file.w == rgba.w && file.h == rgba.h);
        CHECK(agree(rgba, rgb, top, file));
    }
    buffer_free(rgba.img);
    buffer_free(rgb.img);
    buffer_free(top.img);
    buffer_free(file.img);
    return 0;
}
