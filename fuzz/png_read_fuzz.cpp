// Feeds arbitrary bytes to pixquill-batch's PNG reader, as the tool reads a
// file or a pipe: from memory and from a stream. It returns a complete
// buffer of the size it reports, or null with a one-line reason; it never
// reads or writes outside its buffers and never asks for more memory than
// the limit. Every file that the libpng reader of earlier versions (the
// oracle) reads, it reads to the same pixels, unless it ran out of memory
// (its buffers differ); the stream reader and --check's reader agree with
// it. What it reads, the PNG writer writes and the reader reads back to the
// same pixels. In this build both readers ignore chunk checksums
// (PIXQUILL_FUZZING), so that mutated files get past their first chunk.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/png.h"
#include "formats/png_reference.h"
#include "fuzz_common.h"
#include "base/alloc.h"
#include "tga/tga.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    alloc_set_limit(kMemoryLimit);
    uint32_t w = 0, h = 0;
    std::string error;
    PngInfo info;
    Pixels img = png_read_memory(data, size, w, h, error, &info);
    const bool no_memory = !img && error.rfind(tga_error_message(TGA_ERR_NO_MEMORY), 0) == 0;
    // the oracle
    uint32_t ow = 0, oh = 0;
    std::string oerror;
    Pixels want = png_reference_read_memory(data, size, ow, oh, oerror);
    // (a chunk before IHDR is refused here, as PNG's rules say; libpng lets
    // an ancillary one pass)
    const bool ihdr_first = size >= 16 && std::memcmp(data + 12, "IHDR", 4) == 0;
    if (want && !no_memory && ihdr_first) {
        CHECK(img && w == ow && h == oh);
        CHECK(std::memcmp(img.get(), want.get(), size_t(w) * h * 4) == 0);
    }
    // the same from a stream, and --check
    std::vector<uint8_t> copy(data, data + size);
    if (std::FILE *f = size ? fmemopen(copy.data(), size, "rb") : nullptr) {
        uint32_t sw = 0, sh = 0;
        std::string serror;
        Pixels s = png_read_stream(f, sw, sh, serror);
        std::fclose(f);
        if (img) CHECK(s && sw == w && sh == h && std::memcmp(s.get(), img.get(), size_t(w) * h * 4) == 0);
        // (a file image's data is counted before its rows, a stream's only as
        // it comes: the data limit refuses it there first, or the stream
        // runs out of memory or into what breaks later)
        const bool limit = error.rfind("PNG image data ends early", 0) == 0;
        if (!img && !no_memory)
            CHECK(!s && (serror == error || limit || serror.rfind(tga_error_message(TGA_ERR_NO_MEMORY), 0) == 0));
    }
    PngInfo checked;
    std::string cerror;
    const bool check_ok = png_check_memory(data, size, checked, cerror);
    if (img) CHECK(check_ok);
    if (!img && !no_memory) CHECK(!check_ok && cerror == error);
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
