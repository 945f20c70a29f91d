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
#include "ops/sweep.h"

namespace {

// Scratch rows a worker keeps for its strip: small enough to stay in the
// core's own cache next to the image rows streaming through.
constexpr uint64_t kStripBudget = 384 * 1024;

std::atomic<uint32_t> forced_strip{0};
std::atomic<bool> narrow_vectors{false};

inline unsigned char blur(unsigned p, unsigned c, unsigned q) {
    return static_cast<unsigned char>((p + q) / 4 + c / 2);
}

#if defined(__SSE2__)
// blur() on 16 bytes at once without widening: (p + q) / 2 is the rounded-up
// average less the odd bit, and halving a byte is a 16-bit shift with the
// bit from the neighbouring byte masked off. The sum is at most 254.
inline __m128i blur16(__m128i p, __m128i c, __m128i q) {
    const __m128i one = _mm_set1_epi8(1), low7 = _mm_set1_epi8(0x7f);
    __m128i half_sum = _mm_sub_epi8(_mm_avg_epu8(p, q), _mm_and_si128(_mm_xor_si128(p, q), one));
    __m128i quarter = _mm_and_si128(_mm_srli_epi16(half_sum, 1), low7);
    __m128i half_c = _mm_and_si128(_mm_srli_epi16(c, 1), low7);
    return _mm_add_epi8(quarter, half_c);
}
inline __m128i load16(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
#endif

void blur_bytes_16(const unsigned char *left, const unsigned char *centre, const unsigned char *right,
                   unsigned char *out, size_t n) {
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) {
        __m128i v = blur16(load16(left + k), load16(centre + k), load16(right + k));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), v);
    }
#endif
    for (; k < n; ++k) out[k] = blur(left[k], centre[k], right[k]);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define PIXQUILL_HAVE_AVX2 1
// The same blur on 32 bytes at once, for processors that have AVX2.
__attribute__((target("avx2"))) void blur_bytes_32(const unsigned char *left, const unsigned char *centre,
                                                   const unsigned char *right, unsigned char *out,
                                                   size_t n) {
    const __m256i one = _mm256_set1_epi8(1), low7 = _mm256_set1_epi8(0x7f);
    size_t k = 0;
    for (; k + 32 <= n; k += 32) {
        __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(left + k));
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(centre + k));
        __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(right + k));
        __m256i half_sum = _mm256_sub_epi8(_mm256_avg_epu8(p, q), _mm256_and_si256(_mm256_xor_si256(p, q), one));
        __m256i quarter = _mm256_and_si256(_mm256_srli_epi16(half_sum, 1), low7);
        __m256i half_c = _mm256_and_si256(_mm256_srli_epi16(c, 1), low7);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + k), _mm256_add_epi8(quarter, half_c));
    }
    blur_bytes_16(left + k, centre + k, right + k, out + k, n - k);
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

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
            return [&, k](StripRows &rows, uint32_t r) -> const unsigned char * {
                unsigned char *out = rows.source_row;
                if (rows.s0 < rows.x0) {
                    // left halo: the right end of boundary k's copy
                    uint32_t lo = rows.x0 > p ? rows.x0 - p : 0;
                    std::memcpy(out, halos.row(k, r, h) + size_t(rows.s0 - lo) * 4, size_t(rows.x0 - rows.s0) * 4);
                }
                std::memcpy(out + size_t(rows.x0 - rows.s0) * 4, pixels + r * stride + size_t(rows.x0) * 4,
                            size_t(rows.x1 - rows.x0) * 4);
                if (rows.x1 < rows.s1) {
                    uint32_t lo = rows.x1 > p ? rows.x1 - p : 0;
                    std::memcpy(out + size_t(rows.x1 - rows.s0) * 4, halos.row(k + 1, r, h) + size_t(rows.x1 - lo) * 4,
                                size_t(rows.s1 - rows.x1) * 4);
                }
                return out;
            };
        },
        [&](uint32_t) {
            return [&](StripRows &rows, uint32_t r, const unsigned char *row) {
                std::memcpy(pixels + r * stride + size_t(rows.x0) * 4, row + size_t(rows.x0 - rows.s0) * 4,
                            size_t(rows.x1 - rows.x0) * 4);
            };
        });
}

constexpr uint32_t kMaxFused = kSweepMaxPasses;

}  // namespace

void blur_bytes(const unsigned char *left, const unsigned char *centre, const unsigned char *right,
                unsigned char *out, size_t n) {
#ifdef PIXQUILL_HAVE_AVX2
    if (has_avx2() && !narrow_vectors.load(std::memory_order_relaxed)) {
        blur_bytes_32(left, centre, right, out, n);
        return;
    }
#endif
    blur_bytes_16(left, centre, right, out, n);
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

void set_smooth_narrow_vectors(bool narrow) { narrow_vectors.store(narrow, std::memory_order_relaxed); }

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
    }
}

bool ImageModel::smooth() {
    uint64_t bytes = smooth_scratch_bytes(width, height, 1);
    Pixels scratch;
    if (bytes != 0) {
        scratch.reset(static_cast<unsigned char *>(tga_malloc(size_t(bytes))));
        if (!scratch) {
            fail("Not enough memory to smooth the image!\n");
            return false;
        }
    }
    smooth_rgba(pixels.get(), width, height, 1, scratch.get());
    return true;
}
