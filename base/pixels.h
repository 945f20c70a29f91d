// The owned RGBA buffer that the codecs' C++ callers (the model, the PNG and
// netpbm readers, pixquill-batch) pass around: one owner, from buffer_alloc.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "base/alloc.h"

struct FreeDeleter {
    void operator()(unsigned char *p) const noexcept { buffer_free(p); }
};
// A pixel buffer with exactly one owner: width x height x 4 bytes, R G B A,
// rows top first, from buffer_alloc.
using Pixels = std::unique_ptr<unsigned char[], FreeDeleter>;

// Bytes of an RGBA image of w x h pixels, computed in 64 bits.
inline uint64_t rgba_bytes(uint64_t w, uint64_t h) { return w * h * 4; }

// A new uninitialised RGBA buffer of w x h pixels, or null when it cannot be
// allocated (also when the byte count does not fit in size_t).
inline Pixels alloc_pixels(uint64_t w, uint64_t h) {
    if (h != 0 && w > std::numeric_limits<uint64_t>::max() / 4 / h) return nullptr;
    const uint64_t bytes = rgba_bytes(w, h);
    if (bytes > std::numeric_limits<size_t>::max()) return nullptr;
    return Pixels(static_cast<unsigned char *>(buffer_alloc(static_cast<size_t>(bytes))));
}
