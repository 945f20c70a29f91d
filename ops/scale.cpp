// Integer scaling. Enlarging replicates the source rows as the first stage of
// a fused smoothing sweep reads them, so the result is written once; shrinking
// smooths the source on its way through a sweep and keeps only the sampled
// pixels, so no full-size working copy exists.
#include "ops/scale.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "ops/image_model.h"
#include "ops/progress.h"
#include "ops/smooth.h"
#include "ops/sweep.h"

namespace {

// The largest side a TGA file can store.
constexpr uint64_t kMaxSide = 65535;

// Row r of the enlarged image over the strip's columns, complemented as a
// sweep takes it: pixel c is source pixel c / n of source row r / n. The n
// rows of a block share one fill.
struct ReplicatedRows {
    const unsigned char *src;
    uint32_t src_w, n;

    void operator()(StripRows &rows, uint32_t r) const {
        int64_t block = r / n;
        if (rows.cached == block) return;
        rows.cached = block;
        const unsigned char *in = src + size_t(block) * src_w * 4;
        unsigned char *out = rows.source_row;
        uint32_t c = rows.s0, j = c / n, run = n - c % n;
        while (c < rows.s1) {
            uint32_t len = std::min(run, rows.s1 - c);
            uint32_t pixel;
            std::memcpy(&pixel, in + size_t(j) * 4, 4);
            pixel = ~pixel;
            for (uint32_t l = 0; l < len; ++l, out += 4) std::memcpy(out, &pixel, 4);
            c += len;
            ++j;
            run = n;
        }
    }
};

}  // namespace

void sample_rgba(const unsigned char *src, uint32_t w, uint32_t h, uint32_t n,
                 unsigned char *dst) {
    size_t out_w = w / n, out_h = h / n;
    size_t in_stride = size_t(w) * 4;
    for (size_t i = 0; i < out_h; ++i) {
        const unsigned char *in = src + i * n * in_stride;
        for (size_t j = 0; j < out_w; ++j, in += size_t(n) * 4, dst += 4) std::memcpy(dst, in, 4);
    }
}

bool ImageModel::scale_up(int factor) {
    if (factor < 1) {
        fail("The scale factor must be at least 1!\n");
        return false;
    }
    uint64_t n = uint64_t(factor);
    uint64_t new_w = n * width_, new_h = n * height_;
    if (new_w > kMaxSide || new_h > kMaxSide) {
        fail("Image too large to scale!\n", nullptr,
             std::to_string(width_) + " x " + std::to_string(height_) + " scaled up " + std::to_string(n) +
                 " times would be " + std::to_string(new_w) + " x " + std::to_string(new_h) +
                 " pixels; a TGA image has at most " + std::to_string(kMaxSide) + " pixels a side");
        return false;
    }
    // A sweep fuses kSweepMaxPasses passes; tiny images scaled further get
    // the rest in place afterwards.
    uint32_t passes = uint32_t(factor - 1);
    uint32_t fused = std::min(passes, kSweepMaxPasses);
    SweepPlan plan = plan_sweep(uint32_t(new_w), uint32_t(new_h), fused, kernels);
    uint64_t scratch_bytes = std::max(plan.scratch_bytes(false),
                                      smooth_scratch_bytes(uint32_t(new_w), uint32_t(new_h), int(passes - fused), kernels));
    OpPlan op;
    op.line = "Not enough memory to scale the image!\n";
    op.result_w = new_w;
    op.result_h = new_h;
    op.scratch_bytes = scratch_bytes;
    // the untouched source is the image for Undo
    return run_operation(op, [&](OpBuffers &b) {
        if (new_w == 0 || new_h == 0) return;
        unsigned char *out = b.result.get();
        size_t stride = size_t(new_w) * 4;
        ReplicatedRows source{pixels_.get(), width_, uint32_t(n)};
        const double first = passes ? double(fused) / double(passes) : 1;
        {
            ProgressPart sweep(0, passes > fused ? first : 1);
            run_sweep(
                plan, b.scratch.get(), [&](uint32_t) { return source; },
                [&](uint32_t) {
                    return [&](StripRows &rows, uint32_t r, const unsigned char *row) {
                        plan.bytes.invert_to_memory(row + size_t(rows.x0 - rows.s0) * 4,
                                               out + r * stride + size_t(rows.x0) * 4, size_t(rows.x1 - rows.x0) * 4);
                    };
                },
                true);
        }
        if (passes > fused && !progress_cancelled()) {
            report_progress(first);
            ProgressPart rest(first, 1);
            smooth_rgba(out, uint32_t(new_w), uint32_t(new_h), int(passes - fused), b.scratch.get(), kernels);
        }
    });
}

bool ImageModel::scale_down(int factor) {
    if (factor < 1) {
        fail("The scale factor must be at least 1!\n");
        return false;
    }
    uint32_t n = uint32_t(factor);
    uint32_t new_w = width_ / n, new_h = height_ / n;
    // smoothing shows in the result only when the result has a pixel
    uint32_t passes = new_w != 0 && new_h != 0 ? n - 1 : 0;
    bool fused = passes <= kSweepMaxPasses;
    SweepPlan plan = plan_sweep(width_, height_, fused ? passes : 0, kernels);
    uint64_t scratch_bytes = fused ? (passes > 0 ? plan.scratch_bytes(false) : 0)
                                   : smooth_scratch_bytes(width_, height_, int(passes), kernels);
    OpPlan op;
    op.line = "Not enough memory to scale the image!\n";
    op.result_w = new_w;
    op.result_h = new_h;
    op.scratch_bytes = scratch_bytes;
    op.work_bytes = fused ? 0 : rgba_bytes(width_, height_);
    // the untouched source is the image for Undo
    return run_operation(op, [&](OpBuffers &b) {
        unsigned char *out = b.result.get();
        if (passes == 0) {
            sample_rgba(pixels_.get(), width_, height_, n, out);
        } else if (fused) {
            // the sweep reads the source and keeps the pixels it samples; the
            // Undo image stays unsmoothed
            const unsigned char *src = pixels_.get();
            size_t stride = size_t(width_) * 4;
            run_sweep(
                plan, b.scratch.get(),
                [&](uint32_t) {
                    return [&](StripRows &rows, uint32_t r) {
                        plan.bytes.invert(src + r * stride + size_t(rows.s0) * 4, rows.source_row,
                                     size_t(rows.s1 - rows.s0) * 4);
                    };
                },
                [&](uint32_t) {
                    return [&](StripRows &rows, uint32_t r, const unsigned char *row) {
                        if (r % n != 0 || r / n >= new_h) return;
                        unsigned char *dst = out + (size_t(r / n) * new_w) * 4;
                        uint32_t end = std::min<uint64_t>(rows.x1, uint64_t(new_w) * n);
                        for (uint32_t c = (rows.x0 + n - 1) / n * n; c < end; c += n) {
                            uint32_t pixel;
                            std::memcpy(&pixel, row + size_t(c - rows.s0) * 4, 4);
                            pixel = ~pixel;
                            std::memcpy(dst + size_t(c / n) * 4, &pixel, 4);
                        }
                    };
                },
                true);
        } else {
            copy_pixels(b.work.get());
            smooth_rgba(b.work.get(), width_, height_, int(passes), b.scratch.get(), kernels);
            sample_rgba(b.work.get(), width_, height_, n, out);
        }
    });
}
