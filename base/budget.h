/* The memory budget of the process and the sizes people write and read:
 * checked before every image-sized allocation (the reader, the writers,
 * buffer_alloc for big blocks, the operations) so that a refusal comes at once
 * instead of the out-of-memory killer later. A refusal stores
 * TGA_ERR_NO_MEMORY in tga_last_error with a detail (tga/tga.h). */
#ifndef PIXQUILL_BASE_BUDGET_H
#define PIXQUILL_BASE_BUDGET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The memory budget: what the process may still allocate, the lowest of the
 * machine's available memory (MemAvailable), what the memory.max of its
 * cgroup (and of the cgroups above it) leaves beyond the cgroup's usage less
 * its inactive file pages (which the kernel reclaims first), and what RLIMIT_AS and
 * RLIMIT_DATA leave. A limit set with set_memory_limit, or else by the
 * environment variable PIXQUILL_MEMORY_LIMIT, replaces them all: it bounds
 * the bytes of the live buffer_alloc blocks. UINT64_MAX when nothing limits.
 * When source is not null it receives the name of the limit that counts. */
uint64_t memory_available(const char **source);

/* 1 when need bytes fit in the budget; else 0 with TGA_ERR_NO_MEMORY and a
 * detail saying how much was needed and how much is available. Every
 * image-sized allocation is checked so before it is made; buffer_alloc checks
 * each block of 1 MiB or more itself as well. Without a limit set by the user
 * a need below 1 MiB always fits. */
int memory_check(uint64_t need);

/* Sets the limit that replaces the machine's (0 removes it; then
 * PIXQUILL_MEMORY_LIMIT counts again). source names it in details, e.g.
 * "--memory-limit"; it must stay valid. */
void set_memory_limit(uint64_t bytes, const char *source);

/* Parses a size: whole bytes, or whole units with one suffix K, M or G
 * (either case) meaning 1024, 1024^2 and 1024^3 bytes. Returns 1 and the size
 * in *bytes, or 0 for anything else (0, blanks, other suffixes, sizes past
 * 2^64). */
int parse_size(const char *text, uint64_t *bytes);

/* Bytes of buffer_alloc blocks (base/alloc.h) not yet released with buffer_free, and the most
 * there have been at once since the last alloc_reset_peak_bytes (which starts
 * the peak from the bytes live now). */
size_t alloc_live_bytes(void);
size_t alloc_peak_bytes(void);
void alloc_reset_peak_bytes(void);

/* For the allocator: bytes of a block it handed out, and of one released
 * (never below zero, should a block that bypassed buffer_alloc come back). */
void memory_held_grows(size_t bytes);
void memory_held_shrinks(size_t bytes);

/* Writes a byte count for people ("1.5 GiB", "512 KiB", "300 bytes") into
 * text of size bytes. */
void format_size(uint64_t bytes, char *text, size_t size);

#ifdef __cplusplus
}
#endif

#endif
