// Edge painting: a white-on-black map of the pixels brighter than one of
// their eight neighbours by more than a threshold.
#include "ops/edges.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ops/image_model.h"
#include "ops/parallel.h"
#include "ops/progress.h"

#include <atomic>

namespace {

// Rows of the edge test per task of a parallel loop.
constexpr size_t kRowsPerTask = 64;

unsigned edge_workers(uint32_t h, const KernelOptions &options) {
    size_t tasks = (size_t(h) + kRowsPerTask - 1) / kRowsPerTask;
    return unsigned(std::max<size_t>(1, std::min<size_t>(options.thread_count(), tasks)));
}

// x / 7 equals (x * 9363) >> 16 for every x up to 1791, so each of the three
// truncated terms is one multiplication.
void grey_row(const unsigned char *src, unsigned char *grey, size_t w) {
    size_t j = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), seventh = _mm_set1_epi16(9363);
    for (; j + 8 <= w; j += 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + j * 4));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + j * 4 + 16));
        // 16-bit lanes R G B A R G B A of four pixels each
        __m128i lo = _mm_unpacklo_epi8(a, zero), hi = _mm_unpackhi_epi8(a, zero);
        __m128i lo2 = _mm_unpacklo_epi8(b, zero), hi2 = _mm_unpackhi_epi8(b, zero);
        const __m128i weights = _mm_setr_epi16(2, 4, 1, 0, 2, 4, 1, 0);
        auto terms = [&](__m128i v) { return _mm_mulhi_epu16(_mm_mullo_epi16(v, weights), seventh); };
        // the three terms of a pixel summed: pairs by madd, then pairs again
        const __m128i ones = _mm_set1_epi16(1);
        __m128i s0 = _mm_madd_epi16(_mm_packs_epi32(_mm_madd_epi16(terms(lo), ones), _mm_madd_epi16(terms(hi), ones)), ones);
        __m128i s1 = _mm_madd_epi16(_mm_packs_epi32(_mm_madd_epi16(terms(lo2), ones), _mm_madd_epi16(terms(hi2), ones)), ones);
        __m128i g = _mm_packs_epi32(s0, s1);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(grey + j), _mm_packus_epi16(g, g));
    }
#endif
    for (; j < w; ++j) grey[j] = static_cast<unsigned char>(edge_grey(src[j * 4], src[j * 4 + 1], src[j * 4 + 2]));
}

// One output row: white where the pixel's grey level exceeds the darkest of
// its eight neighbours by more than threshold (some difference exceeds it
// exactly when the one from the darkest neighbour does); the first and the
// last column are black.
void edge_row(const unsigned char *up, const unsigned char *mid, const unsigned char *down, uint32_t *out,
              size_t w, int threshold) {
    out[0] = out[w - 1] = 0;
    size_t j = 1;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i limit = _mm_set1_epi16(int16_t(std::clamp(threshold, -256, 255)));
    auto load = [](const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    for (; j + 16 <= w - 1; j += 16) {
        __m128i d = _mm_min_epu8(_mm_min_epu8(_mm_min_epu8(load(up + j - 1), load(up + j)),
                                              _mm_min_epu8(load(up + j + 1), load(mid + j - 1))),
                                 _mm_min_epu8(_mm_min_epu8(load(mid + j + 1), load(down + j - 1)),
                                              _mm_min_epu8(load(down + j), load(down + j + 1))));
        __m128i m = load(mid + j);
        __m128i lo = _mm_cmpgt_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(m, zero), _mm_unpacklo_epi8(d, zero)), limit);
        __m128i hi = _mm_cmpgt_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(m, zero), _mm_unpackhi_epi8(d, zero)), limit);
        __m128i edge = _mm_packs_epi16(lo, hi);
        __m128i e_lo = _mm_unpacklo_epi8(edge, edge), e_hi = _mm_unpackhi_epi8(edge, edge);
        __m128i *o = reinterpret_cast<__m128i *>(out + j);
        _mm_storeu_si128(o, _mm_unpacklo_epi16(e_lo, e_lo));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(e_lo, e_lo));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(e_hi, e_hi));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(e_hi, e_hi));
    }
#endif
    for (; j + 1 < w; ++j) {
        int darkest = std::min({up[j - 1], up[j], up[j + 1], mid[j - 1], mid[j + 1], down[j - 1], down[j], down[j + 1]});
        out[j] = int(mid[j]) - darkest > threshold ? 0xffffffffu : 0u;
    }
}

}  // namespace

uint64_t edge_scratch_bytes(uint32_t w, uint32_t h, const KernelOptions &options) {
    if (w < 3 || h < 3) return 0;
    return uint64_t(w) * 3 * edge_workers(h, options);
}

void paint_edges_rgba(const unsigned char *src, unsigned char *dst, uint32_t w, uint32_t h,
                      int threshold, unsigned char *scratch, const KernelOptions &options) {
    if (w == 0 || h == 0) return;
    const size_t stride = size_t(w) * 4;
    if (w < 3 || h < 3) {
        std::memset(dst, 0, stride * h);
        return;
    }
    std::memset(dst, 0, stride);
    std::memset(dst + (h - 1) * stride, 0, stride);
    // rows 1..h-2 in blocks, each worker with grey levels of three rows
    size_t rows = h - 2, tasks = (rows + kRowsPerTask - 1) / kRowsPerTask;
    std::atomic<size_t> finished{0};
    parallel_for(tasks, edge_workers(h, options), [&](size_t task, unsigned worker) {
        // worker 0 is the calling thread, which reports
        struct Done {
            std::atomic<size_t> &finished;
            size_t tasks;
            unsigned worker;
            ~Done() {
                const size_t n = finished.fetch_add(1, std::memory_order_relaxed) + 1;
                if (worker == 0) report_progress(double(n) / double(tasks));
            }
        } done{finished, tasks, worker};
        if (progress_cancelled()) return;  // the rest of the tasks end at once
        unsigned char *up = scratch + size_t(worker) * 3 * w, *mid = up + w, *down = mid + w;
        size_t first = 1 + task * kRowsPerTask, end = std::min<size_t>(h - 1, first + kRowsPerTask);
        grey_row(src + (first - 1) * stride, up, w);
        grey_row(src + first * stride, mid, w);
        for (size_t i = first; i < end; ++i) {
            grey_row(src + (i + 1) * stride, down, w);
            edge_row(up, mid, down, reinterpret_cast<uint32_t *>(dst + i * stride), w, threshold);
            unsigned char *oldest = up;
            up = mid;
            mid = down;
            down = oldest;
        }
    });
}

bool ImageModel::paint_edges(int threshold) {
    OpPlan plan;
    plan.line = "Not enough memory to paint the edges of the image!\n";
    plan.result_w = width_;
    plan.result_h = height_;
    plan.scratch_bytes = edge_scratch_bytes(width_, height_, kernels);
    // the untouched colour image is the image for Undo
    return run_operation(plan, [&](OpBuffers &b) {
        paint_edges_rgba(pixels_.get(), b.result.get(), width_, height_, threshold, b.scratch.get(), kernels);
    });
}
