// The one allocator behind every pixel and working buffer, with the hooks
// that tests and fuzzers use to make allocations fail and the byte counts
// that benchmarks read.
#include "base/alloc.h"
#include "base/budget.h"
#include "base/error.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#endif

namespace {
constexpr size_t kCheckedBlock = size_t(1) << 20;
size_t alloc_limit = 0;  // 0: no limit
long fail_at = 0;        // the call number that fails, 0: none
long calls = 0;

size_t block_bytes(void *block) {
#if defined(__linux__)
    return malloc_usable_size(block);
#else
    (void)block;
    return 0;
#endif
}

// Big blocks are fresh mappings: asking for huge pages under them makes their
// first touch fault in 2 MiB at a time instead of 4 KiB.
void prefer_huge_pages(void *block, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t huge = uintptr_t(2) << 20;
    if (size < 4 * huge) return;
    uintptr_t start = (uintptr_t(block) + huge - 1) & ~(huge - 1);
    uintptr_t end = (uintptr_t(block) + size) & ~(huge - 1);
    if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}
}  // namespace

extern "C" void *buffer_alloc(size_t size) {
    ++calls;
    if (fail_at != 0 && calls == fail_at) {
        fail_at = 0;
        return nullptr;
    }
    if (alloc_limit != 0 && size > alloc_limit) return nullptr;
    // the budget again, for a caller that did not ask it first
    if (size >= kCheckedBlock && !memory_check(size)) return nullptr;
    void *block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) return nullptr;
    prefer_huge_pages(block, size);
    memory_held_grows(block_bytes(block));
    return block;
}

extern "C" void buffer_free(void *block) {
    if (block == nullptr) return;
    memory_held_shrinks(block_bytes(block));
    std::free(block);
}

extern "C" void alloc_set_limit(size_t limit) { alloc_limit = limit; }

extern "C" void alloc_fail_at(long n) { fail_at = n > 0 ? calls + n : 0; }

extern "C" long alloc_count(void) { return calls; }
