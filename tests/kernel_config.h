// The settings a kernel may be run under in tests: thread count, strip width
// of the fused sweeps and vector width. Results must not depend on them. A
// test passes each value to the model (set_kernel_options) or to the kernel
// it calls, so nothing outlives the test.
#pragma once

#include <string>
#include <vector>

#include "ops/kernel_options.h"

using KernelConfig = KernelOptions;

inline std::string config_name(const KernelOptions &c) {
    return "threads " + std::to_string(c.threads) + " strip " + std::to_string(c.strip_width) +
           (c.vector_bytes == 16 ? " sse2" : c.vector_bytes == 32 ? " avx2" : " widest");
}

// Thread counts 1, 2, 3 and the default, each with automatic strips and with
// strips narrower than the halo of a few passes, on every vector width (16
// and 32 bytes, and the widest the processor has).
inline std::vector<KernelOptions> kernel_configs() {
    std::vector<KernelOptions> configs;
    for (unsigned threads : {1u, 2u, 3u, 0u})
        for (uint32_t strip : {0u, 2u, 3u, 7u, 16u})
            for (unsigned width : {0u, 16u, 32u})
                if (width == 0 || strip == 0 || strip == 7) configs.push_back({threads, strip, width});
    return configs;
}
