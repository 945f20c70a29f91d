// The settings a kernel may be run under in tests: thread count, strip width
// of the fused sweeps and vector width. Results must not depend on them. A
// test passes each value to the model (set_kernel_options) or to the kernel
// it calls, so nothing outlives the test.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "ops/kernel_options.h"

using KernelConfig = KernelOptions;

// The kernels' vector widths in bytes and the instructions each needs.
struct VectorLevel {
    unsigned bytes;
    const char *name;
    bool here;  // this processor has them
};

inline std::vector<VectorLevel> all_vector_levels() {
#if defined(__x86_64__) || defined(__i386__)
    return {{16, "sse2", true},
            {32, "avx2", __builtin_cpu_supports("avx2") != 0},
            {64, "avx512bw", __builtin_cpu_supports("avx512bw") != 0}};
#else
    return {{16, "sse2", false}, {32, "avx2", false}, {64, "avx512bw", false}};
#endif
}

// Says once per test program, on a line of its own that scripts/test.sh
// collects, which vector levels the kernel tests run on this processor and
// which they cannot.
inline void report_vector_levels() {
    static const bool said = [] {
        std::string ran, not_run;
        for (const VectorLevel &l : all_vector_levels())
            (l.here ? ran : not_run) += std::string(" ") + l.name + " (" + std::to_string(l.bytes) + " bytes)";
        std::printf("vector levels of the operations' kernels tested:%s%s%s\n", ran.empty() ? " none" : ran.c_str(),
                    not_run.empty() ? "" : "; not tested, this processor lacks them:", not_run.c_str());
        return true;
    }();
    (void)said;
}

// Every vector width this processor runs: 16 bytes, and 32 and 64 where it
// has the instructions. Results must not depend on it.
inline std::vector<unsigned> vector_widths() {
    report_vector_levels();
    std::vector<unsigned> widths;
    for (const VectorLevel &l : all_vector_levels())
        if (l.here) widths.push_back(l.bytes);
    return widths;
}

inline std::string config_name(const KernelOptions &c) {
    return "threads " + std::to_string(c.threads) + " strip " + std::to_string(c.strip_width) +
           (c.vector_bytes == 16 ? " sse2" : c.vector_bytes == 32 ? " avx2" : c.vector_bytes == 64 ? " avx512" : " widest");
}

// Thread counts 1, 2, 3 and the default, each with automatic strips and with
// strips narrower than the halo of a few passes, on every vector width this
// processor runs (and the default, the widest).
inline std::vector<KernelOptions> kernel_configs() {
    std::vector<unsigned> widths = {0u};
    for (unsigned w : vector_widths()) widths.push_back(w);
    std::vector<KernelOptions> configs;
    for (unsigned threads : {1u, 2u, 3u, 0u})
        for (uint32_t strip : {0u, 2u, 3u, 7u, 16u})
            for (unsigned width : widths)
                if (width == 0 || strip == 0 || strip == 7) configs.push_back({threads, strip, width});
    return configs;
}
