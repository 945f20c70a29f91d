// Smoothing: the vector blur of byte rows, the strip plan of fused sweeps and
// the in-place sweep behind smooth_rgba.
#include "ops/smooth.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "ops/image_model.h"
#include "ops/parallel.h"
#include "ops/progress.h"
#include "ops/sweep.h"

namespace {

// Scratch rows a worker keeps for its strip: small enough to stay in the
// core's own cache next to the image rows streaming through.
constexpr uint64_t kStripBudget = 384 * 1024;

std::atomic<uint32_t> forced_strip{0};
std::atomic<unsigned> vector_cap{0};  // widest vector bytes allowed, 0: any

inline unsigned char blur(unsigned p, unsigned c, unsigned q) {
    return static_cast<unsigned char>((p + q) / 4 + c / 2);
}

// The blur of complemented bytes, 16 or 32 at once. For x = 255 - v the
// rounded-up average avg(X, Y) is the complement of (x + y) / 2 rounded
// down, so with T = avg(P, Q), the complement of t = (p + q) / 2, the result
// t / 2 + c / 2 is the complement of avg(T, C) plus 1 when T and C are both
// even: five byte operations, no widening, no shifts.
#if defined(__SSE2__)
inline __m128i blur16(__m128i p, __m128i c, __m128i q) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i t = _mm_avg_epu8(p, q);
    return _mm_add_epi8(_mm_avg_epu8(t, c), _mm_andnot_si128(_mm_or_si128(t, c), one));
}
inline __m128i load16(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store16(unsigned char *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
#endif

inline unsigned char blur_complement(unsigned p, unsigned c, unsigned q) {
    return static_cast<unsigned char>(255 - blur(255 - p, 255 - c, 255 - q));
}

void invert_16(const unsigned char *src, unsigned char *dst, size_t n) {
    size_t k = 0;
#if defined(__SSE2__)
    const __m128i ones = _mm_set1_epi8(-1);
    for (; k + 16 <= n; k += 16) store16(dst + k, _mm_xor_si128(load16(src + k), ones));
#endif
    for (; k < n; ++k) dst[k] = static_cast<unsigned char>(~src[k]);
}

void blur_bytes_16(const unsigned char *left, const unsigned char *centre, const unsigned char *right,
                   unsigned char *out, size_t n) {
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) store16(out + k, blur16(load16(left + k), load16(centre + k), load16(right + k)));
#endif
    for (; k < n; ++k) out[k] = blur_complement(left[k], centre[k], right[k]);
}

// Both halves of a pass over one stretch of a row, in one loop:
// hnext = blur(in - 4, in, in + 4), then hcur = blur(vprev, hcur, hnext).
void blur_pass_16(const unsigned char *in, const unsigned char *vprev, unsigned char *hcur,
                  unsigned char *hnext, size_t n) {
    // the neighbours one pixel away; an index k - 4 would wrap for k == 0
    const unsigned char *left = in - 4, *right = in + 4;
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) {
        __m128i h = blur16(load16(left + k), load16(in + k), load16(right + k));
        store16(hnext + k, h);
        store16(hcur + k, blur16(load16(vprev + k), load16(hcur + k), h));
    }
#endif
    for (; k < n; ++k) {
        hnext[k] = blur_complement(left[k], in[k], right[k]);
        hcur[k] = blur_complement(vprev[k], hcur[k], hnext[k]);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define PIXQUILL_HAVE_AVX2 1
__attribute__((target("avx2"))) inline __m256i blur32(__m256i p, __m256i c, __m256i q) {
    const __m256i one = _mm256_set1_epi8(1);
    __m256i t = _mm256_avg_epu8(p, q);
    return _mm256_add_epi8(_mm256_avg_epu8(t, c), _mm256_andnot_si256(_mm256_or_si256(t, c), one));
}
__attribute__((target("avx2"))) inline __m256i load32(const unsigned char *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
__attribute__((target("avx2"))) inline void store32(unsigned char *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

__attribute__((target("avx2"))) void blur_bytes_32(const unsigned char *left, const unsigned char *centre,
                                                   const unsigned char *right, unsigned char *out,
                                                   size_t n) {
    size_t k = 0;
    for (; k + 32 <= n; k += 32) store32(out + k, blur32(load32(left + k), load32(centre + k), load32(right + k)));
    blur_bytes_16(left + k, centre + k, right + k, out + k, n - k);
}

__attribute__((target("avx2"))) void blur_pass_32(const unsigned char *in, const unsigned char *vprev,
                                                  unsigned char *hcur, unsigned char *hnext, size_t n) {
    size_t k = 0;
    for (; k + 32 <= n; k += 32) {
        __m256i h = blur32(load32(in - 4 + k), load32(in + k), load32(in + 4 + k));
        store32(hnext + k, h);
        store32(hcur + k, blur32(load32(vprev + k), load32(hcur + k), h));
    }
    blur_pass_16(in + k, vprev + k, hcur + k, hnext + k, n - k);
}

__attribute__((target("avx2"))) void invert_32(const unsigned char *src, unsigned char *dst, size_t n) {
    const __m256i ones = _mm256_set1_epi8(-1);
    size_t k = 0;
    for (; k + 32 <= n; k += 32) store32(dst + k, _mm256_xor_si256(load32(src + k), ones));
    invert_16(src + k, dst + k, n - k);
}

// invert_32 with streaming stores: the bytes go to memory without the
// cache lines of dst being read first.
__attribute__((target("avx2"))) void invert_stream_32(const unsigned char *src, unsigned char *dst, size_t n) {
    const __m256i ones = _mm256_set1_epi8(-1);
    size_t k = 0;
    const size_t head = (32 - reinterpret_cast<uintptr_t>(dst) % 32) % 32;
    if (n < head + 64) return invert_32(src, dst, n);
    invert_16(src, dst, head);
    for (k = head; k + 32 <= n; k += 32)
        _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + k), _mm256_xor_si256(load32(src + k), ones));
    invert_16(src + k, dst + k, n - k);
    _mm_sfence();  // ordered before whatever tells others the row is done
}

// 64 bytes at once where the processor has AVX-512 (BW): the same five byte
// operations, half the instructions of AVX2 (a fifth faster measured on a
// processor that splits them into two 32-byte halves).
__attribute__((target("avx512bw"))) inline __m512i blur64(__m512i p, __m512i c, __m512i q) {
    const __m512i one = _mm512_set1_epi32(0x01010101);
    __m512i t = _mm512_avg_epu8(p, q);
    return _mm512_add_epi8(_mm512_avg_epu8(t, c), _mm512_and_si512(~_mm512_or_si512(t, c), one));
}
__attribute__((target("avx512bw"))) inline __m512i load64(const unsigned char *p) {
    return _mm512_loadu_si512(p);
}

__attribute__((target("avx512bw"))) void blur_bytes_64(const unsigned char *left, const unsigned char *centre,
                                                       const unsigned char *right, unsigned char *out, size_t n) {
    size_t k = 0;
    for (; k + 64 <= n; k += 64) _mm512_storeu_si512(out + k, blur64(load64(left + k), load64(centre + k), load64(right + k)));
    blur_bytes_32(left + k, centre + k, right + k, out + k, n - k);
}

__attribute__((target("avx512bw"))) void blur_pass_64(const unsigned char *in, const unsigned char *vprev,
                                                      unsigned char *hcur, unsigned char *hnext, size_t n) {
    size_t k = 0;
    for (; k + 64 <= n; k += 64) {
        __m512i h = blur64(load64(in + k - 4), load64(in + k), load64(in + k + 4));
        _mm512_storeu_si512(hnext + k, h);
        _mm512_storeu_si512(hcur + k, blur64(load64(vprev + k), load64(hcur + k), h));
    }
    blur_pass_32(in + k, vprev + k, hcur + k, hnext + k, n - k);
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

bool has_avx512() {
    static const bool yes = __builtin_cpu_supports("avx512bw");
    return yes;
}
#endif

bool wide_vectors() {
#ifdef PIXQUILL_HAVE_AVX2
    const unsigned cap = vector_cap.load(std::memory_order_relaxed);
    return has_avx2() && (cap == 0 || cap >= 32);
#else
    return false;
#endif
}

bool widest_vectors() {
#ifdef PIXQUILL_HAVE_AVX2
    const unsigned cap = vector_cap.load(std::memory_order_relaxed);
    return has_avx512() && (cap == 0 || cap >= 64);
#else
    return false;
#endif
}

// Keeps the columns around every strip boundary of an in-place sweep before
// any strip overwrites them: boundary b (1..strips-1) at column x holds
// columns [x - passes, x + passes) clipped to the image, 2 * passes pixels a
// row.
struct Halos {
    unsigned char *base;
    size_t stride;  // bytes of one saved row

    unsigned char *row(uint32_t boundary, uint32_t r, uint32_t h) const {
        return base + (size_t(boundary - 1) * h + r) * stride;
    }
};

void save_halos(const unsigned char *pixels, const SweepPlan &plan, const Halos &halos) {
    size_t stride = size_t(plan.w) * 4;
    for (uint32_t b = 1; b < plan.strips; ++b) {
        uint32_t x = plan.strip_begin(b);
        uint32_t lo = x > plan.passes ? x - plan.passes : 0;
        uint32_t hi = std::min<uint64_t>(plan.w, uint64_t(x) + plan.passes);
        for (uint32_t r = 0; r < plan.h; ++r)
            std::memcpy(halos.row(b, r, plan.h), pixels + r * stride + size_t(lo) * 4, size_t(hi - lo) * 4);
    }
}

// The in-place sweep: each strip reads and writes only its own core columns
// of the image and takes its halos from the saved copies.
void sweep_in_place(unsigned char *pixels, const SweepPlan &plan, unsigned char *scratch) {
    Halos halos{scratch + size_t(plan.workers * plan.worker_bytes()), size_t(plan.passes) * 2 * 4};
    if (plan.strips > 1 && plan.passes > 0) save_halos(pixels, plan, halos);
    size_t stride = size_t(plan.w) * 4;
    uint32_t h = plan.h, p = plan.passes;
    run_sweep(
        plan, scratch,
        [&](uint32_t k) {
            return [&, k](StripRows &rows, uint32_t r) {
                unsigned char *out = rows.source_row;
                if (rows.s0 < rows.x0) {
                    // left halo: the right end of boundary k's copy
                    uint32_t lo = rows.x0 > p ? rows.x0 - p : 0;
                    invert_bytes(halos.row(k, r, h) + size_t(rows.s0 - lo) * 4, out, size_t(rows.x0 - rows.s0) * 4);
                }
                invert_bytes(pixels + r * stride + size_t(rows.x0) * 4, out + size_t(rows.x0 - rows.s0) * 4,
                             size_t(rows.x1 - rows.x0) * 4);
                if (rows.x1 < rows.s1) {
                    uint32_t lo = rows.x1 > p ? rows.x1 - p : 0;
                    invert_bytes(halos.row(k + 1, r, h) + size_t(rows.x1 - lo) * 4, out + size_t(rows.x1 - rows.s0) * 4,
                                 size_t(rows.s1 - rows.x1) * 4);
                }
            };
        },
        [&](uint32_t) {
            return [&](StripRows &rows, uint32_t r, const unsigned char *row) {
                invert_bytes(row + size_t(rows.x0 - rows.s0) * 4, pixels + r * stride + size_t(rows.x0) * 4,
                             size_t(rows.x1 - rows.x0) * 4);
            };
        });
}

constexpr uint32_t kMaxFused = kSweepMaxPasses;

}  // namespace

void blur_bytes(const unsigned char *left, const unsigned char *centre, const unsigned char *right,
                unsigned char *out, size_t n) {
#ifdef PIXQUILL_HAVE_AVX2
    if (widest_vectors()) return blur_bytes_64(left, centre, right, out, n);
    if (wide_vectors()) return blur_bytes_32(left, centre, right, out, n);
#endif
    blur_bytes_16(left, centre, right, out, n);
}

void invert_bytes(const unsigned char *src, unsigned char *dst, size_t n) {
#ifdef PIXQUILL_HAVE_AVX2
    if (wide_vectors()) return invert_32(src, dst, n);
#endif
    invert_16(src, dst, n);
}

void invert_bytes_to_memory(const unsigned char *src, unsigned char *dst, size_t n) {
#ifdef PIXQUILL_HAVE_AVX2
    if (wide_vectors()) return invert_stream_32(src, dst, n);
#endif
    invert_16(src, dst, n);
}

void blur_pass(const unsigned char *in, const unsigned char *vprev, unsigned char *hcur, unsigned char *hnext,
               size_t n) {
#ifdef PIXQUILL_HAVE_AVX2
    if (widest_vectors()) return blur_pass_64(in, vprev, hcur, hnext, n);
    if (wide_vectors()) return blur_pass_32(in, vprev, hcur, hnext, n);
#endif
    blur_pass_16(in, vprev, hcur, hnext, n);
}

SweepPlan plan_sweep(uint32_t w, uint32_t h, uint32_t passes) {
    SweepPlan plan;
    plan.w = w;
    plan.h = h;
    plan.passes = passes;
    plan.strips = 1;
    plan.strip = w;
    plan.workers = 1;
    if (w == 0 || h == 0) return plan;
    unsigned threads = thread_count();
    uint32_t forced = forced_strip.load(std::memory_order_relaxed);
    uint64_t strips;
    if (w < 4) {
        strips = 1;
    } else if (forced != 0) {
        strips = (w + std::max<uint32_t>(forced, 2) - 1) / std::max<uint32_t>(forced, 2);
    } else {
        uint64_t row_pixels = kStripBudget / 4 / (3 * uint64_t(passes) + 1);
        uint64_t core = row_pixels > 2 * uint64_t(passes) ? row_pixels - 2 * uint64_t(passes) : 0;
        core = std::max<uint64_t>(core, std::max<uint64_t>(64, passes));
        strips = std::max<uint64_t>((w + core - 1) / core, threads);
        // a whole number of strips per thread: 7 strips on 2 threads would
        // leave one thread a strip of work alone at the end
        strips = (strips + threads - 1) / threads * threads;
    }
    strips = std::max<uint64_t>(1, std::min<uint64_t>(strips, w / 2));
    uint64_t strip = (w + strips - 1) / strips;
    if (forced != 0 && w >= 4) strip = std::max<uint32_t>(forced, 2);
    strips = (w + strip - 1) / strip;
    // every strip at least two columns wide: column 0 looks two columns ahead
    if (strips > 1 && w - (strips - 1) * strip < 2) --strips;
    plan.strip = uint32_t(strip);
    plan.strips = uint32_t(strips);
    uint64_t widest = std::max<uint64_t>(strip, w - (strips - 1) * strip);
    uint64_t row_pixels = std::min<uint64_t>(w, widest + 2 * uint64_t(passes));
    plan.row_bytes = size_t((row_pixels * 4 + 63) / 64 * 64);
    plan.workers = unsigned(std::min<uint64_t>(threads, strips));
    return plan;
}

void for_each_strip(const SweepPlan &plan, void (*task)(void *, uint32_t, unsigned), void *context) {
    parallel_for(plan.strips, plan.workers,
                 [&](size_t k, unsigned worker) { task(context, uint32_t(k), worker); });
}

void set_smooth_strip_width(uint32_t columns) { forced_strip.store(columns, std::memory_order_relaxed); }

void set_smooth_narrow_vectors(bool narrow) { set_smooth_vector_bytes(narrow ? 16 : 0); }

void set_smooth_vector_bytes(unsigned bytes) { vector_cap.store(bytes, std::memory_order_relaxed); }

uint64_t smooth_scratch_bytes(uint32_t w, uint32_t h, int passes) {
    if (passes < 1 || w == 0 || h == 0) return 0;
    return plan_sweep(w, h, std::min<uint32_t>(uint32_t(passes), kMaxFused)).scratch_bytes(true);
}

void smooth_rgba(unsigned char *pixels, uint32_t w, uint32_t h, int passes, unsigned char *scratch) {
    if (w == 0 || h == 0 || passes < 1) return;
    // Longer runs go in sweeps of kMaxFused passes over one strip layout; a
    // shorter last sweep needs no more scratch than a full one.
    SweepPlan plan = plan_sweep(w, h, std::min<uint32_t>(uint32_t(passes), kMaxFused));
    for (uint32_t left = uint32_t(passes); left > 0;) {
        SweepPlan part = plan;
        part.passes = std::min(left, kMaxFused);
        sweep_in_place(pixels, part, scratch);
        left -= part.passes;
        report_progress(double(uint32_t(passes) - left) / double(passes));
    }
}

bool ImageModel::smooth() {
    OpPlan plan{"Not enough memory to smooth the image!\n"};
    plan.scratch_bytes = smooth_scratch_bytes(width, height, 1);
    plan.in_place = true;
    return run_operation(plan, [&](OpBuffers &b) { smooth_rgba(pixels.get(), width, height, 1, b.scratch.get()); });
}
