// The settings the image kernels run under: how many threads, how the fused
// sweeps and the stroke painter split their work, which vector unit. The
// bytes of every result are the same for any settings; only the speed and
// the code path change. The model holds one value (defaults: every core,
// cache-sized strips and tiles, the widest vectors) and passes it down.
#pragma once

#include <cstdint>

struct KernelOptions {
    unsigned threads = 0;           // 0: every core this process may run on
    uint32_t strip_width = 0;       // columns of a sweep's strips; 0: cache-sized
    unsigned vector_bytes = 0;      // widest vector steps: 16, 32 or 64; 0: the widest there is
    uint32_t stroke_band_rows = 0;  // rows of a stroke tile; 0: cache-sized
    // Strokes drawn and sorted at a time; a painting of more strokes is laid
    // over the finished canvas instead of inside the smoothing sweep. 0: the
    // default.
    uint32_t stroke_chunk = 0;

    // The threads a parallel loop uses: threads, or every core this process
    // may run on (at least 1).
    unsigned thread_count() const;
};
