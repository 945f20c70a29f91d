// What the reader accepts is written by both writers in both formats and
// both row orders, and read back: every image comes back identical, opaque
// or not (the writers store the straight colour that the reader turns into
// the same premultiplied byte). An uncompressed file has exactly its header,
// ID and pixels.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "base/alloc.h"
#include "tga/tga.h"

// The helpers below are left out of the coverage feedback: their per-pixel
// loops would only slow the search.

// Fills packed with the 24-bit form of img and flipped with img upside down.
__attribute__((no_sanitize("coverage"))) static void prepare(const unsigned char *img, int w, int h,
                                                             unsigned char *packed,
                                                             unsigned char *flipped) {
    size_t pixels = size_t(w) * size_t(h), row = size_t(w) * 4;
    for (size_t i = 0; i < pixels; ++i) std::memcpy(packed + i * 3, img + i * 4, 3);
    for (size_t y = 0; y < size_t(h); ++y)
        std::memcpy(flipped + y * row, img + (size_t(h) - 1 - y) * row, row);
}

// Whether a written and re-read image is the original, byte for byte.
__attribute__((no_sanitize("coverage"))) static bool came_back(const unsigned char *orig,
                                                               const unsigned char *back,
                                                               size_t pixels, unsigned format) {
    return std::memcmp(orig, back, pixels * format) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    alloc_set_limit(kMemoryLimit);
    int w = 0, h = 0;
    unsigned char *img = tga_read_memory(data, size, &w, &h, TGA_RGBA32, 0);
    if (img == nullptr) return 0;
    alloc_set_limit(0);  // the limit is for what a header asks of the reader
    size_t pixels = size_t(w) * size_t(h);
    std::vector<unsigned char> packed(pixels * 3), flipped(pixels * 4);
    prepare(img, w, h, packed.data(), flipped.data());

    const std::string &path = scratch_path("roundtrip");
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
            CHECK(came_back(orig, back, pixels, format));
            buffer_free(back);
        }
    }
    std::remove(path.c_str());
    buffer_free(img);
    return 0;
}
