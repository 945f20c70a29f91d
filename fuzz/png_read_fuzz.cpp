// Feeds arbitrary bytes to pixquill-batch's PNG reader (libpng under our
// checks of size and memory), as the tool reads a file or a pipe: from
// memory. It returns a complete buffer of the size it reports, or null with
// a one-line reason; it never reads or writes outside its buffers and never
// asks for more memory than the limit. What it reads, the PNG writer writes
// and the reader reads back to the same pixels. In this build the reader
// ignores chunk checksums (PIXQUILL_FUZZING), so that mutated files get past
// their first chunk.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/png.h"
#include "fuzz_common.h"
#include "base/alloc.h"
#include "tga/tga.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    alloc_set_limit(kMemoryLimit);
    uint32_t w = 0, h = 0;
    std::string error;
    PngInfo info;
    Pixels img = png_read_memory(data, size, w, h, error, &info);
    if (!img) {
        CHECK(!error.empty() && error.find('\n') == std::string::npos);
        return 0;
    }
    CHECK(w >= 1 && h >= 1 && w == info.width && h == info.height);
    const uint64_t bytes = uint64_t(w) * h * 4;
    CHECK(bytes <= kMemoryLimit);
    // the image survives the writer (at the fastest level) and the reader
    PngBytes png;
    alloc_set_limit(0);
    if (png_encode(img.get(), w, h, 4, 1, png, error)) {
        uint32_t w2 = 0, h2 = 0;
        Pixels back = png_read_memory(png.data.get(), png.size, w2, h2, error);
        CHECK(back && w2 == w && h2 == h);
        CHECK(std::memcmp(back.get(), img.get(), size_t(bytes)) == 0);
    }
    return 0;
}
