// Smoothing: passes of the 1-2-1 blur in place, in sweeps of up to
// kSweepMaxPasses fused passes (see ops/sweep.h).
#include "ops/smooth.h"

#include "ops/image_model.h"
#include "ops/progress.h"
#include "ops/sweep.h"

namespace {

constexpr uint32_t kMaxFused = kSweepMaxPasses;

}  // namespace

uint64_t smooth_scratch_bytes(uint32_t w, uint32_t h, int passes, const KernelOptions &options) {
    if (passes < 1 || w == 0 || h == 0) return 0;
    return plan_sweep(w, h, std::min<uint32_t>(uint32_t(passes), kMaxFused), options).scratch_bytes(true);
}

void smooth_rgba(unsigned char *pixels, uint32_t w, uint32_t h, int passes, unsigned char *scratch,
                 const KernelOptions &options) {
    if (w == 0 || h == 0 || passes < 1) return;
    // Longer runs go in sweeps of kMaxFused passes over one strip layout; a
    // shorter last sweep needs no more scratch than a full one.
    SweepPlan plan = plan_sweep(w, h, std::min<uint32_t>(uint32_t(passes), kMaxFused), options);
    for (uint32_t left = uint32_t(passes); left > 0;) {
        SweepPlan part = plan;
        part.passes = std::min(left, kMaxFused);
        sweep_in_place(pixels, part, scratch);
        left -= part.passes;
        report_progress(double(uint32_t(passes) - left) / double(passes));
        if (progress_cancelled()) return;
    }
}

bool ImageModel::smooth() {
    OpPlan plan;
    plan.line = "Not enough memory to smooth the image!\n";
    plan.result = OpPlan::Result::InPlace;
    plan.scratch_bytes = smooth_scratch_bytes(width_, height_, 1, kernels);
    return run_operation(plan, [&](OpBuffers &b) {
        smooth_rgba(pixels_.get(), width_, height_, 1, b.scratch.get(), kernels);
    });
}
