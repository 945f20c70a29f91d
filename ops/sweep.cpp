// The fused sweeps: their strip plan, the strips on every core, and the
// in-place sweep with the halos it saves first.
#include "ops/sweep.h"

#include <cstring>

#include "ops/parallel.h"

namespace {

// Scratch rows a worker keeps for its strip: small enough to stay in the
// core's own cache next to the image rows streaming through.
constexpr uint64_t kStripBudget = 384 * 1024;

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

}  // namespace

SweepPlan plan_sweep(uint32_t w, uint32_t h, uint32_t passes, const KernelOptions &options) {
    SweepPlan plan;
    plan.w = w;
    plan.h = h;
    plan.passes = passes;
    plan.strips = 1;
    plan.strip = w;
    plan.workers = 1;
    plan.bytes = byte_primitives(options.vector_bytes);
    if (w == 0 || h == 0) return plan;
    unsigned threads = options.thread_count();
    uint32_t forced = options.strip_width;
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
                    plan.bytes.invert(halos.row(k, r, h) + size_t(rows.s0 - lo) * 4, out, size_t(rows.x0 - rows.s0) * 4);
                }
                plan.bytes.invert(pixels + r * stride + size_t(rows.x0) * 4, out + size_t(rows.x0 - rows.s0) * 4,
                             size_t(rows.x1 - rows.x0) * 4);
                if (rows.x1 < rows.s1) {
                    uint32_t lo = rows.x1 > p ? rows.x1 - p : 0;
                    plan.bytes.invert(halos.row(k + 1, r, h) + size_t(rows.x1 - lo) * 4, out + size_t(rows.x1 - rows.s0) * 4,
                                 size_t(rows.s1 - rows.x1) * 4);
                }
            };
        },
        [&](uint32_t) {
            return [&](StripRows &rows, uint32_t r, const unsigned char *row) {
                plan.bytes.invert(row + size_t(rows.x0 - rows.s0) * 4, pixels + r * stride + size_t(rows.x0) * 4,
                             size_t(rows.x1 - rows.x0) * 4);
            };
        });
}
