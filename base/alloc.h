/* The one allocator behind every pixel and working buffer of the program
 * (every buffer the codecs hand out comes from it), with the hooks that tests
 * and fuzzers use to make allocations fail and the byte counts that
 * benchmarks read. It checks big blocks against the memory budget
 * (memory_check in base/budget.h). */
#ifndef PIXQUILL_BASE_ALLOC_H
#define PIXQUILL_BASE_ALLOC_H

#include <stddef.h>

#include "base/budget.h"

#ifdef __cplusplus
extern "C" {
#endif

/* buffer_alloc(0) returns a valid block. Returns NULL when the request exceeds
 * the limit, when an injected failure is due, or when the heap is exhausted.
 * A big block is asked to sit on huge pages. */
void *buffer_alloc(size_t size);
void buffer_free(void *block);

/* Test and fuzzing hooks. A request above limit bytes fails (0: no limit). */
void alloc_set_limit(size_t limit);
/* The n-th call of buffer_alloc from now fails (n >= 1); 0 turns it off. */
void alloc_fail_at(long n);
/* Calls of buffer_alloc so far. */
long alloc_count(void);

#ifdef __cplusplus
}

/* Owns a buffer_alloc block until it goes out of scope. */
struct OwnedBuffer {
    void *p = nullptr;
    OwnedBuffer() = default;
    ~OwnedBuffer() { buffer_free(p); }
    OwnedBuffer(const OwnedBuffer &) = delete;
    OwnedBuffer &operator=(const OwnedBuffer &) = delete;
    bool alloc(size_t bytes) { return (p = buffer_alloc(bytes)) != nullptr; }
    template <class T = unsigned char>
    T *as() const { return static_cast<T *>(p); }
};
#endif

#endif
