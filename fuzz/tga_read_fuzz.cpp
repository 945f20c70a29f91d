// Feeds arbitrary bytes to the reader in both pixel formats and both row
// orders. Whatever the bytes, the reader returns a complete buffer of the
// size it reports, or null with an error code; it never reads or writes
// outside its buffers and never asks for more memory than the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tga/tga.h"

static const size_t kMemoryLimit = size_t(256) << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tga_set_alloc_limit(kMemoryLimit);
    static const unsigned formats[] = {TGA_RGB24, TGA_RGBA32};
    for (unsigned format : formats) {
        for (unsigned flags = 0; flags <= TGA_TOP_FIRST; ++flags) {
            int w = -1, h = -1;
            tga_last_error = TGA_ERR_NONE;
            unsigned char *img = tga_read_memory(data, size, &w, &h, format, flags);
            if (img == nullptr) {
                if (tga_last_error == TGA_ERR_NONE || w != -1 || h != -1) std::abort();
                continue;
            }
            if (w <= 0 || h <= 0 || w > 65535 || h > 65535) std::abort();
            // touch every byte so that a short or uninitialised buffer shows
            size_t bytes = size_t(w) * size_t(h) * format;
            unsigned sum = 0;
            for (size_t i = 0; i < bytes; ++i) sum += img[i];
            if (format == TGA_RGB24 && sum == 0xFFFFFFFFu) std::abort();
            tga_free(img);
        }
    }
    return 0;
}
