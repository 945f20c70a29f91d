// What every fuzz target shares: the reader's memory limit, a check that
// aborts (so that libFuzzer keeps the input), and a scratch file name of the
// program's own for the targets that write files.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

// Small enough that every input runs in milliseconds; a header asking for
// more must fail with TGA_ERR_NO_MEMORY. Each target sets it with
// alloc_set_limit at the start of every input.
static const size_t kMemoryLimit = size_t(256) << 10;

#define CHECK(cond)                                                                \
    do {                                                                           \
        if (!(cond)) {                                                             \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                                          \
        }                                                                          \
    } while (0)

// A file name of this process's own, in memory where /dev/shm exists:
// pixquill-TAG-PID.tga. One tag per program.
inline const std::string &scratch_path(const char *tag) {
    static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                    "/pixquill-" + tag + "-" + std::to_string(getpid()) + ".tga";
    return path;
}
