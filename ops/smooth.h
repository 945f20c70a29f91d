// The 1-2-1 smoothing kernel on raw RGBA buffers, shared by the model's
// smoothing, scaling and stroke painting.
#pragma once

#include <cstdint>

// Bytes of the scratch buffer that smooth_rgba needs for `passes` passes over
// an image of w x h pixels with the current thread count; 0 when it needs
// none.
uint64_t smooth_scratch_bytes(uint32_t w, uint32_t h, int passes);

// Runs `passes` passes of the 1-2-1 blur in place over the w x h RGBA image
// at pixels (rows top first, 4 bytes per pixel, all four channels alike):
// a horizontal blur whose first column copies the blurred second and whose
// last column keeps its value, then a top-down vertical blur that feeds on
// its own output, whose top row copies the finished second row and whose
// bottom row keeps its value. Rows less than three pixels wide keep their
// values in the horizontal half; images less than three rows high get no
// vertical half. scratch holds at least smooth_scratch_bytes(w, h, passes)
// bytes (it may be null when that is 0); the caller owns both buffers. The
// passes run fused, on every core; the bytes are the same for any thread
// count. Touches no memory when w or h is 0 or passes < 1.
void smooth_rgba(unsigned char *pixels, uint32_t w, uint32_t h, int passes,
                 unsigned char *scratch);

// For tests: splits every later sweep into strips of this many columns
// instead of cache-sized ones (0 goes back to cache-sized), and limits the
// vector unit to 16-byte steps (false goes back to the widest one).
void set_smooth_strip_width(uint32_t columns);
void set_smooth_narrow_vectors(bool narrow);
// For tests: the widest vector steps allowed, 16, 32 or 64 bytes (0: the
// widest the processor has).
void set_smooth_vector_bytes(unsigned bytes);
