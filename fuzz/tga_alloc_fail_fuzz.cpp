// The reader and both writers with one allocation failing: the first input
// byte picks which one (1 to 8), the rest is the file. A call whose
// allocation failed must fail with TGA_ERR_NO_MEMORY, release everything it
// took (the leak checker sees it) and leave an existing target file as it
// was; a call that made fewer allocations must behave as without the hook.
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

namespace {

std::vector<unsigned char> file_bytes(const std::string &path) {
    std::vector<unsigned char> bytes;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
        std::fclose(f);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    long n = 1 + data[0] % 8;
    ++data;
    --size;
    alloc_set_limit(kMemoryLimit);

    int w = -1, h = -1;
    long start = alloc_count();
    alloc_fail_at(n);
    tga_last_error = TGA_ERR_NONE;
    unsigned char *img = tga_read_memory(data, size, &w, &h, TGA_RGBA32, 0);
    alloc_fail_at(0);
    bool failed_alloc = alloc_count() - start >= n;
    if (failed_alloc) {
        CHECK(img == nullptr && tga_last_error == TGA_ERR_NO_MEMORY && w == -1 && h == -1);
        img = tga_read_memory(data, size, &w, &h, TGA_RGBA32, 0);
    }
    if (img == nullptr) return 0;
    alloc_set_limit(0);  // the limit is for what a header asks of the reader

    // An existing file that a failed save must leave alone.
    const std::string &path = scratch_path("allocfail");
    static const unsigned char old_file[] = "an older file";
    {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        CHECK(f != nullptr);
        CHECK(std::fwrite(old_file, 1, sizeof old_file, f) == sizeof old_file);
        CHECK(std::fclose(f) == 0);
    }
    for (unsigned flags : {0u, unsigned(TGA_RLE)}) {
        start = alloc_count();
        alloc_fail_at(n);
        tga_last_error = TGA_ERR_NONE;
        int ok = tga_save_ex(path.c_str(), unsigned(w), unsigned(h), img, TGA_RGBA32, flags);
        alloc_fail_at(0);
        if (alloc_count() - start >= n) {
            CHECK(ok == 0 && tga_last_error == TGA_ERR_NO_MEMORY);
            std::vector<unsigned char> now = file_bytes(path);
            CHECK(now.size() == sizeof old_file && std::memcmp(now.data(), old_file, now.size()) == 0);
        } else {
            CHECK(ok == 1);
            int w2 = 0, h2 = 0;
            unsigned char *back = tga_read_image(path.c_str(), &w2, &h2, TGA_RGBA32);
            CHECK(back != nullptr && w2 == w && h2 == h);
            buffer_free(back);
            std::FILE *f = std::fopen(path.c_str(), "wb");
            CHECK(f != nullptr);
            CHECK(std::fwrite(old_file, 1, sizeof old_file, f) == sizeof old_file);
            CHECK(std::fclose(f) == 0);
        }
    }
    std::remove(path.c_str());
    buffer_free(img);
    return 0;
}
