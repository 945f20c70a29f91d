// Feeds arbitrary bytes to pixquill-batch's netpbm reader (PAM, PPM, PGM
// and PBM, binary and plain), through a stream in memory as the tool reads
// its input, whole and without the three magic bytes (as after sniffing a
// pipe), and from memory, which must give the same. It returns a complete
// buffer of the size it reports, or null with a reason; it never reads or
// writes outside its buffers and never asks for more memory than the limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/pam.h"
#include "fuzz_common.h"
#include "base/alloc.h"
#include "tga/tga.h"

__attribute__((no_sanitize("coverage"))) static unsigned touch(const unsigned char *p, size_t n) {
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) sum += p[i];
    return sum;
}

static void read_one(const uint8_t *data, size_t size, bool sniffed) {
    if (sniffed && size < 3) return;
    std::FILE *f = fmemopen(const_cast<uint8_t *>(data) + (sniffed ? 3 : 0), size - (sniffed ? 3 : 0), "rb");
    if (f == nullptr) return;  // fmemopen refuses a size of 0
    uint32_t w = 0, h = 0;
    std::string error;
    Pixels img = pam_read(f, w, h, error, sniffed ? data : nullptr);
    std::fclose(f);
    if (!img) {
        CHECK(!error.empty() && error.find('\n') == std::string::npos);
        return;
    }
    CHECK(w >= 1 && h >= 1);
    uint64_t bytes = uint64_t(w) * h * 4;
    CHECK(bytes <= kMemoryLimit);
    volatile unsigned sink = touch(img.get(), size_t(bytes));
    (void)sink;
    if (!sniffed) {
        // the same file image in memory reads to the same pixels
        uint32_t mw = 0, mh = 0;
        std::string merror;
        Pixels mem = pam_read_memory(data, size, mw, mh, merror);
        CHECK(mem && mw == w && mh == h && std::memcmp(mem.get(), img.get(), size_t(bytes)) == 0);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    alloc_set_limit(kMemoryLimit);
    read_one(data, size, false);
    read_one(data, size, true);
    return 0;
}
