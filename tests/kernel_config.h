// The settings a kernel may be run under in tests: thread count, strip width
// of the fused sweeps and vector width. Results must not depend on them.
#pragma once

#include <string>
#include <vector>

#include "ops/parallel.h"
#include "ops/smooth.h"

struct KernelConfig {
    unsigned threads;        // 0: every core
    uint32_t strip;          // 0: cache-sized strips
    bool narrow;             // 16-byte vectors only
    bool avx2_only = false;  // at most 32-byte vectors

    std::string name() const {
        return "threads " + std::to_string(threads) + " strip " + std::to_string(strip) +
               (narrow ? " sse2" : avx2_only ? " avx2" : " widest");
    }
};

// Thread counts 1, 2, 3 and the default, each with automatic strips and with
// strips narrower than the halo of a few passes, on every vector width (16
// and 32 bytes, and the widest the processor has).
inline std::vector<KernelConfig> kernel_configs() {
    std::vector<KernelConfig> configs;
    for (unsigned threads : {1u, 2u, 3u, 0u})
        for (uint32_t strip : {0u, 2u, 3u, 7u, 16u})
            for (int width : {0, 16, 32})
                if (width == 0 || strip == 0 || strip == 7) configs.push_back({threads, strip, width == 16, width == 32});
    return configs;
}

// Applies a configuration for the life of the object.
class UseKernelConfig {
public:
    explicit UseKernelConfig(const KernelConfig &c) {
        set_thread_count(c.threads);
        set_smooth_strip_width(c.strip);
        set_smooth_vector_bytes(c.narrow ? 16 : c.avx2_only ? 32 : 0);
    }
    ~UseKernelConfig() {
        set_thread_count(0);
        set_smooth_strip_width(0);
        set_smooth_vector_bytes(0);
    }
    UseKernelConfig(const UseKernelConfig &) = delete;
    UseKernelConfig &operator=(const UseKernelConfig &) = delete;
};
