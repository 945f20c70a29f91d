// The one vector layer of the codec and the image operations: which vector
// units this processor has (probed once), how a cap on them is given, and
// the vector types of each width.
//
// A kernel is written once for any width: its body goes into a file of its
// own that is included once per width, each time inside the namespace and
// the target region of that width, where the name V stands for the width's
// operations (see PIXQUILL_SIMD_W32_BEGIN below); a width whose target the
// compiler lacks is left out. Each inclusion defines the same functions in
// its own namespace (w16, w32, w64), and a table of function pointers per
// level picks one at run time: pick(level, plain, w16, w32, w64).
#ifndef PIXQUILL_TGA_SIMD_H
#define PIXQUILL_TGA_SIMD_H

#include <stddef.h>
#include <stdint.h>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && defined(__SSE2__)
#include <immintrin.h>
#define PIXQUILL_SIMD_X86 1
#endif

namespace simd {

// Vector units, each level including the ones below it: plain loops only,
// 16-byte SSE2, 16-byte SSSE3 (byte shuffles), 32-byte AVX2, 64-byte
// AVX-512 (byte and word operations).
enum Level { PLAIN = 0, SSE2 = 1, SSSE3 = 2, AVX2 = 3, AVX512 = 4 };

// The best level of this processor.
int cpu_level();

// The level for a cap in bytes: 0 the processor's best, else the best level
// no wider than vector_bytes (16: SSSE3 where there is one, 32: AVX2, 64:
// AVX-512), never above the processor's; below 16 the plain loops.
int level_for_bytes(unsigned vector_bytes);

// One of four forms by level: the plain one, the 16-, 32- or 64-byte one,
// falling back to the next narrower form where one is null.
template <class F>
F pick(int level, F plain, F w16, F w32, F w64) {
    if (level >= AVX512 && w64) return w64;
    if (level >= AVX2 && w32) return w32;
    if (level >= SSE2 && w16) return w16;
    return plain;
}

}  // namespace simd

#if PIXQUILL_SIMD_X86
// The operations of each width that the kernels share, as V:: names, from
// the intrinsics' prefix (_mm, _mm256, _mm512) and integer type suffix, and
// the form of ~a & b.
#define PIXQUILL_SIMD_TRAITS(name, type, width, pre, si, andnot_form)                                                   \
    namespace simd {                                                                                        \
    namespace name {                                                                                        \
    struct V {                                                                                              \
        using T = type;                                                                                     \
        static constexpr size_t bytes = width;                                                              \
        static T load(const void *p) { return pre##_loadu_##si(static_cast<const T *>(p)); }                \
        static void store(void *p, T v) { pre##_storeu_##si(static_cast<T *>(p), v); }                      \
        static void stream(void *p, T v) { pre##_stream_##si(static_cast<T *>(p), v); }                     \
        static T set1_8(int x) { return pre##_set1_epi8(char(x)); }                                        \
        static T set1_32(int x) { return pre##_set1_epi32(x); }                                            \
        static T avg_8(T a, T b) { return pre##_avg_epu8(a, b); }                                           \
        static T add_8(T a, T b) { return pre##_add_epi8(a, b); }                                           \
        static T or_(T a, T b) { return pre##_or_##si(a, b); }                                              \
        static T and_(T a, T b) { return pre##_and_##si(a, b); }                                            \
        static T andnot(T a, T b) { return andnot_form; }                                                   \
        static T xor_(T a, T b) { return pre##_xor_##si(a, b); }                                            \
    };                                                                                                      \
    }                                                                                                       \
    }

PIXQUILL_SIMD_TRAITS(w16, __m128i, 16, _mm, si128, _mm_andnot_si128(a, b))
#endif

#if PIXQUILL_SIMD_X86 && defined(__x86_64__)
#define PIXQUILL_SIMD_WIDE 1
// Everything between BEGIN and END is compiled for AVX2: the 32-byte V.
#define PIXQUILL_SIMD_W32_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define PIXQUILL_SIMD_W32_END _Pragma("GCC pop_options")
// The same for AVX-512 (BW): the 64-byte V.
#define PIXQUILL_SIMD_W64_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,avx512f,avx512bw\")")
#define PIXQUILL_SIMD_W64_END _Pragma("GCC pop_options")

PIXQUILL_SIMD_W32_BEGIN
PIXQUILL_SIMD_TRAITS(w32, __m256i, 32, _mm256, si256, _mm256_andnot_si256(a, b))
PIXQUILL_SIMD_W32_END

PIXQUILL_SIMD_W64_BEGIN
// (~a & b written out: the compiler's own AVX-512 and-not starts from an
// undefined vector and warns)
PIXQUILL_SIMD_TRAITS(w64, __m512i, 64, _mm512, si512, _mm512_and_si512(~a, b))
PIXQUILL_SIMD_W64_END
#endif

#endif
