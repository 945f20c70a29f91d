/*
 * Probes the processor once and turns a byte cap into a usable level.
 */
#include "base/simd.h"

namespace simd {

namespace {

int probe() {
#if PIXQUILL_SIMD_X86
    __builtin_cpu_init();
#if PIXQUILL_SIMD_WIDE
    // Widest first, because the first supported unit wins.
    if (__builtin_cpu_supports("avx512bw")) return AVX512;
    if (__builtin_cpu_supports("avx2")) return AVX2;
#endif
    if (__builtin_cpu_supports("ssse3")) return SSSE3;
    return SSE2;
#else
    return PLAIN;
#endif
}

}  // namespace

int cpu_level() {
    static const int level = probe();
    return level;
}

int level_for_bytes(unsigned vector_bytes) {
    const int best = cpu_level();
    int cap = AVX512;
    // 40 bytes round down to AVX2; where the processor's best is SSSE3, the result is SSSE3.
    if (vector_bytes != 0) cap = vector_bytes >= 64 ? AVX512 : vector_bytes >= 32 ? AVX2 : vector_bytes >= 16 ? SSSE3 : PLAIN;
    return cap < best ? cap : best;
}

}  // namespace simd
