// What the reader accepts is written by both writers in both formats and
// read back. Opaque images must come back identical; others must come back
// with the same size and alpha, colours never larger than before.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tga/tga.h"

static const size_t kMemoryLimit = size_t(64) << 20;

static std::string scratch_path() {
    static std::string path;
    if (path.empty()) {
        const char *dir = std::getenv("TMPDIR");
        path = std::string(dir ? dir : "/tmp") + "/pixquill-fuzz-" + std::to_string(getpid()) + ".tga";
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

    const std::string path = scratch_path();
    for (unsigned flags : {0u, unsigned(TGA_RLE)}) {
        for (unsigned format : {unsigned(TGA_RGBA32), unsigned(TGA_RGB24)}) {
            unsigned char *src = img;
            unsigned char *packed = nullptr;
            if (format == TGA_RGB24) {
                packed = static_cast<unsigned char *>(std::malloc(pixels * 3 + 1));
                for (size_t i = 0; i < pixels; ++i) std::memcpy(packed + i * 3, img + i * 4, 3);
                src = packed;
            }
            if (!tga_save_ex(path.c_str(), unsigned(w), unsigned(h), src, format, flags)) std::abort();
            int w2 = 0, h2 = 0;
            unsigned char *back = tga_read_image(path.c_str(), &w2, &h2, format);
            if (back == nullptr || w2 != w || h2 != h) std::abort();
            for (size_t i = 0; i < pixels; ++i) {
                const unsigned char *a = src + i * format, *b = back + i * format;
                if (format == TGA_RGB24 || opaque) {
                    if (std::memcmp(a, b, format) != 0) std::abort();
                } else {
                    if (a[3] != b[3]) std::abort();
                    for (int c = 0; c < 3; ++c)
                        if (b[c] > a[c]) std::abort();
                }
            }
            tga_free(back);
            std::free(packed);
        }
    }
    std::remove(path.c_str());
    tga_free(img);
    return 0;
}
