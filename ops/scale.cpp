// Integer scaling: block replication then smoothing to enlarge, smoothing a
// working copy then sampling to shrink.
#include "ops/scale.h"

#include <cstring>
#include <utility>

#include "ops/image_model.h"
#include "ops/smooth.h"

namespace {

// The largest side a TGA file can store.
constexpr uint64_t kMaxSide = 65535;

// A scratch buffer of a few rows, or null when none is needed or it cannot
// be allocated.
Pixels alloc_scratch(uint64_t bytes) {
    if (bytes == 0) return nullptr;
    return Pixels(static_cast<unsigned char *>(tga_malloc(size_t(bytes))));
}

}  // namespace

void replicate_rgba(const unsigned char *src, uint32_t w, uint32_t h, uint32_t n,
                    unsigned char *dst) {
    if (w == 0 || h == 0) return;
    size_t out_stride = size_t(w) * n * 4;
    for (size_t i = 0; i < h; ++i) {
        const unsigned char *in = src + i * size_t(w) * 4;
        unsigned char *first = dst + i * n * out_stride;
        unsigned char *out = first;
        for (size_t j = 0; j < w; ++j, in += 4)
            for (size_t l = 0; l < n; ++l, out += 4) std::memcpy(out, in, 4);
        for (size_t k = 1; k < n; ++k) std::memcpy(first + k * out_stride, first, out_stride);
    }
}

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
    uint64_t new_w = n * width, new_h = n * height;
    if (new_w > kMaxSide || new_h > kMaxSide) {
        fail("Image too large to scale!\n");
        return false;
    }
    int passes = factor - 1;
    Pixels result = alloc_pixels(new_w, new_h);
    uint64_t scratch_bytes = smooth_scratch_bytes(uint32_t(new_w), uint32_t(new_h), passes);
    Pixels scratch;
    if (result) scratch = alloc_scratch(scratch_bytes);
    if (!result || (scratch_bytes != 0 && !scratch)) {
        fail("Not enough memory to scale the image!\n");
        return false;
    }
    drop_selection_box();
    replicate_rgba(pixels.get(), width, height, uint32_t(n), result.get());
    smooth_rgba(result.get(), uint32_t(new_w), uint32_t(new_h), passes, scratch.get());
    // the untouched source is the image for Undo
    commit(std::move(result), uint32_t(new_w), uint32_t(new_h), std::move(pixels), width, height);
    return true;
}

bool ImageModel::scale_down(int factor) {
    if (factor < 1) {
        fail("The scale factor must be at least 1!\n");
        return false;
    }
    uint32_t n = uint32_t(factor);
    uint32_t new_w = width / n, new_h = height / n;
    // smoothing shows in the result only when the result has a pixel
    int passes = new_w != 0 && new_h != 0 ? factor - 1 : 0;
    Pixels result = alloc_pixels(new_w, new_h);
    Pixels work;
    Pixels scratch;
    uint64_t scratch_bytes = smooth_scratch_bytes(width, height, passes);
    bool ok = bool(result);
    if (ok && passes > 0) {
        work = alloc_pixels(width, height);
        ok = bool(work);
    }
    if (ok && scratch_bytes != 0) {
        scratch = alloc_scratch(scratch_bytes);
        ok = bool(scratch);
    }
    if (!ok) {
        fail("Not enough memory to scale the image!\n");
        return false;
    }
    drop_selection_box();
    const unsigned char *source = pixels.get();
    if (passes > 0) {
        // the Undo image stays unsmoothed: the passes run on a working copy
        copy_pixels(work.get());
        smooth_rgba(work.get(), width, height, passes, scratch.get());
        source = work.get();
    }
    sample_rgba(source, width, height, n, result.get());
    commit(std::move(result), new_w, new_h, std::move(pixels), width, height);
    return true;
}
