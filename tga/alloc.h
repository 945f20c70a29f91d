/* The one allocator behind every pixel and working buffer of the program
 * (every buffer the codec hands out comes from it), with the hooks that tests
 * and fuzzers use to make allocations fail and the byte counts that
 * benchmarks read. The memory budget that it checks is the codec's
 * (tga_memory_check in tga/budget.h). */
#ifndef PIXQUILL_TGA_ALLOC_H
#define PIXQUILL_TGA_ALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* tga_malloc(0) returns a valid block. Returns NULL when the request exceeds
 * the limit, when an injected failure is due, or when the heap is exhausted.
 * A big block is asked to sit on huge pages. */
void *tga_malloc(size_t size);
void tga_free(void *block);

/* Test and fuzzing hooks. A request above limit bytes fails (0: no limit). */
void tga_set_alloc_limit(size_t limit);
/* The n-th call of tga_malloc from now fails (n >= 1); 0 turns it off. */
void tga_fail_alloc_at(long n);
/* Calls of tga_malloc so far. */
long tga_alloc_count(void);
/* Bytes of tga_malloc blocks not yet released with tga_free, and the most
 * there have been at once since the last tga_reset_peak_bytes (which starts
 * the peak from the bytes live now). */
size_t tga_live_bytes(void);
size_t tga_peak_bytes(void);
void tga_reset_peak_bytes(void);

#ifdef __cplusplus
}

/* Owns a tga_malloc block until it goes out of scope. */
struct TgaBlock {
    void *p = nullptr;
    TgaBlock() = default;
    ~TgaBlock() { tga_free(p); }
    TgaBlock(const TgaBlock &) = delete;
    TgaBlock &operator=(const TgaBlock &) = delete;
    bool alloc(size_t bytes) { return (p = tga_malloc(bytes)) != nullptr; }
    template <class T = unsigned char>
    T *as() const { return static_cast<T *>(p); }
};
#endif

#endif
