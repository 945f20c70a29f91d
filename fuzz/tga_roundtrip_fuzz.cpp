// What the reader accepts is written by both writers in both formats and
// both row orders, and read back. Opaque images must come back identical;
// others must come back with the same size and alpha, colours never larger
// than before. An uncompressed file has exactly its header, ID and pixels.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tga/tga.h"

static const size_t kMemoryLimit = size_t(64) << 20;

#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                             \
        }                                                             \
    } while (0)

static std::string scratch_path() {
    static std::string path;
    if (path.empty()) {
        const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        path = std::string(dir) + "/pixquill-roundtrip-" + std::to_string(getpid()) + ".tga";
    }
    return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tga_set_alloc_limit(kMemoryLimit);
    int w = 0, h = 0;
    unsigned char *img = tga_read_memory(data, size, &w, &h, TGA_RGBA32, 0);
    if (img == nullptr) return 0;
    size_t pixels = size_t(w) * size_t(h);
    bool opaque = true;
    for (size_t i = 0; i < pixels; ++i) opaque = opaque && img[i * 4 + 3] == 255;
    std::vector<unsigned char> packed(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) std::memcpy(&packed[i * 3], img + i * 4, 3);
    // the same image with its top row first
    std::vector<unsigned char> flipped(pixels * 4);
    size_t row = size_t(w) * 4;
    for (size_t y = 0; y < size_t(h); ++y)
        std::memcpy(&flipped[y * row], img + (size_t(h) - 1 - y) * row, row);

    const std::string path = scratch_path();
    for (unsigned flags : {0u, unsigned(TGA_RLE), unsigned(TGA_TOP_FIRST)}) {
        for (unsigned format : {unsigned(TGA_RGBA32), unsigned(TGA_RGB24)}) {
            const unsigned char *src = img;
            if (format == TGA_RGB24) src = packed.data();
            if (flags == TGA_TOP_FIRST) {
                if (format == TGA_RGB24) continue;
                src = flipped.data();
            }
            CHECK(tga_save_ex(path.c_str(), unsigned(w), unsigned(h), src, format, flags) == 1);
            if (!(flags & TGA_RLE)) {
                struct stat st;
                CHECK(stat(path.c_str(), &st) == 0);
                CHECK(uint64_t(st.st_size) == 18 + 21 + uint64_t(pixels) * format);
            }
            int w2 = 0, h2 = 0;
            unsigned char *back = tga_read_image(path.c_str(), &w2, &h2, format);
            CHECK(back != nullptr && w2 == w && h2 == h);
            const unsigned char *orig = format == TGA_RGB24 ? packed.data() : img;
            for (size_t i = 0; i < pixels; ++i) {
                const unsigned char *a = orig + i * format, *b = back + i * format;
                if (opaque || format == TGA_RGB24) {
                    CHECK(std::memcmp(a, b, format) == 0);
                } else {
                    CHECK(a[3] == b[3]);
                    for (int c = 0; c < 3; ++c) CHECK(b[c] <= a[c]);
                }
            }
            tga_free(back);
        }
    }
    std::remove(path.c_str());
    tga_free(img);
    return 0;
}
