// The one allocator behind every pixel and working buffer, with the hooks
// that tests and fuzzers use to make allocations fail.
#include "tga/tga.h"

#include <cstdlib>

namespace {
size_t alloc_limit = 0;  // 0: no limit
long fail_at = 0;        // the call number that fails, 0: none
long calls = 0;
}  // namespace

extern "C" void *tga_malloc(size_t size) {
    ++calls;
    if (fail_at != 0 && calls == fail_at) {
        fail_at = 0;
        return nullptr;
    }
    if (alloc_limit != 0 && size > alloc_limit) return nullptr;
    return std::malloc(size != 0 ? size : 1);
}

extern "C" void tga_free(void *block) { std::free(block); }

extern "C" void tga_set_alloc_limit(size_t limit) { alloc_limit = limit; }

extern "C" void tga_fail_alloc_at(long n) { fail_at = n > 0 ? calls + n : 0; }

extern "C" long tga_alloc_count(void) { return calls; }
