// The one vector layer of the codec and the image operations: which vector
// units this processor has (probed once), how a cap on them is given, and
// the vector types of each width.
//
// A kernel is written once for any width: its body goes into a file of its
// own that is included once per width, each time inside the namespace and
// the target region of that width, where the name V stands for the width's
// operations (see PIXQUILL_SIMD_W32_BEGIN below); a width whose target the
// compiler lacks is left out. Each inclusion defines the same functions in
// its own namespace (w16, w32, w64), and pick() chooses one by level at run
// time.
#ifndef PIXQUILL_BASE_SIMD_H
#define PIXQUILL_BASE_SIMD_H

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

// The form for a level: the one given for it, or where that is null the
// next one below; plain has to be given.
template <class T>
struct Same {
    using type = T;
};
template <class F>
F pick(int level, F plain, typename Same<F>::type sse2, typename Same<F>::type ssse3 = nullptr,
       typename Same<F>::type avx2 = nullptr, typename Same<F>::type avx512 = nullptr) {
    const F forms[] = {plain, sse2, ssse3, avx2, avx512};
    for (int k = level < AVX512 ? level : AVX512; k > 0; --k)
        if (forms[k]) return forms[k];
    return plain;
}

// A form that exists only where the compiler has its width (else null).
#if PIXQUILL_SIMD_X86
#define PIXQUILL_SIMD_16(form) form
#else
#define PIXQUILL_SIMD_16(form) nullptr
#endif
#if PIXQUILL_SIMD_X86 && defined(__x86_64__)
#define PIXQUILL_SIMD_32(form) form
#else
#define PIXQUILL_SIMD_32(form) nullptr
#endif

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

// The word and pixel operations of the 16- and 32-byte widths, as P:: names
// (P has V's too); swap_form exchanges bytes 0 and 2 of every 4.
#define PIXQUILL_SIMD_PIXEL_TRAITS(name, pre, si, swap_form)                                                \
    namespace simd {                                                                                        \
    namespace name {                                                                                        \
    struct P : V {                                                                                          \
        static constexpr unsigned pixels = bytes / 4;                                                       \
        static constexpr uint32_t all_bytes = bytes == 32 ? 0xFFFFFFFFu : (1u << bytes) - 1;                \
        static T zero() { return pre##_setzero_##si(); }                                                    \
        static T set1_16(int x) { return pre##_set1_epi16(short(x)); }                                     \
        static T set1_64(long long x) { return pre##_set1_epi64x(x); }                                     \
        static T cmpeq_8(T a, T b) { return pre##_cmpeq_epi8(a, b); }                                       \
        static T cmpeq_16(T a, T b) { return pre##_cmpeq_epi16(a, b); }                                     \
        static T cmpeq_32(T a, T b) { return pre##_cmpeq_epi32(a, b); }                                     \
        static T sub_32(T a, T b) { return pre##_sub_epi32(a, b); }                                         \
        static T add_16(T a, T b) { return pre##_add_epi16(a, b); }                                         \
        static T sub_16(T a, T b) { return pre##_sub_epi16(a, b); }                                         \
        static T mullo_16(T a, T b) { return pre##_mullo_epi16(a, b); }                                     \
        template <int k>                                                                                    \
        static T srli_16(T a) { return pre##_srli_epi16(a, k); }                                           \
        template <int k>                                                                                    \
        static T slli_16(T a) { return pre##_slli_epi16(a, k); }                                           \
        static T alpha_words(T v) { return pre##_shufflehi_epi16(pre##_shufflelo_epi16(v, 0xFF), 0xFF); }   \
        static T unpacklo_8(T a, T b) { return pre##_unpacklo_epi8(a, b); }                                 \
        static T unpackhi_8(T a, T b) { return pre##_unpackhi_epi8(a, b); }                                 \
        static T packs_16(T a, T b) { return pre##_packs_epi16(a, b); }                                     \
        static T packus_16(T a, T b) { return pre##_packus_epi16(a, b); }                                   \
        static uint32_t bytes_mask(T v) { return uint32_t(pre##_movemask_epi8(v)); }                        \
        static uint32_t words32_mask(T v) { return uint32_t(pre##_movemask_ps(pre##_cast##si##_ps(v))); }   \
        static T swap_rb(T v) { return swap_form; }                                                         \
    };                                                                                                      \
    }                                                                                                       \
    }

PIXQUILL_SIMD_TRAITS(w16, __m128i, 16, _mm, si128, _mm_andnot_si128(a, b))
// SSE2 has no byte shuffle: the exchange with shifts
PIXQUILL_SIMD_PIXEL_TRAITS(w16, _mm, si128,
                           _mm_or_si128(_mm_and_si128(v, _mm_set1_epi32(int(0xFF00FF00u))),
                                        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), _mm_set1_epi32(0xFF)),
                                                     _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0xFF)), 16))))
#endif

#if PIXQUILL_SIMD_X86 && defined(__x86_64__)
#define PIXQUILL_SIMD_WIDE 1
// Everything between BEGIN and END is compiled for AVX2: the 32-byte V; the
// same for AVX-512 (BW): the 64-byte V. clang has no target pragma of GCC's
// kind: it applies the target attribute to every function in between.
#if defined(__clang__)
#define PIXQUILL_SIMD_W32_BEGIN \
    _Pragma("clang attribute push (__attribute__((target(\"avx2\"))), apply_to = function)")
#define PIXQUILL_SIMD_W32_END _Pragma("clang attribute pop")
#define PIXQUILL_SIMD_W64_BEGIN \
    _Pragma("clang attribute push (__attribute__((target(\"avx2,avx512f,avx512bw\"))), apply_to = function)")
#define PIXQUILL_SIMD_W64_END _Pragma("clang attribute pop")
#else
#define PIXQUILL_SIMD_W32_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define PIXQUILL_SIMD_W32_END _Pragma("GCC pop_options")
#define PIXQUILL_SIMD_W64_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,avx512f,avx512bw\")")
#define PIXQUILL_SIMD_W64_END _Pragma("GCC pop_options")
#endif

PIXQUILL_SIMD_W32_BEGIN
PIXQUILL_SIMD_TRAITS(w32, __m256i, 32, _mm256, si256, _mm256_andnot_si256(a, b))
PIXQUILL_SIMD_PIXEL_TRAITS(w32, _mm256, si256,
                           _mm256_shuffle_epi8(v, _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2,
                                                                   1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15)))
PIXQUILL_SIMD_W32_END

PIXQUILL_SIMD_W64_BEGIN
// (~a & b written out: the compiler's own AVX-512 and-not starts from an
// undefined vector and warns)
PIXQUILL_SIMD_TRAITS(w64, __m512i, 64, _mm512, si512, _mm512_and_si512(~a, b))
PIXQUILL_SIMD_W64_END
#endif

#endif
