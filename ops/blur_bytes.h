// The byte primitives of the blur sweeps: the 1-2-1 blur of complemented
// byte rows and the complement itself, on 16-byte vectors and, where the
// processor has them, 32- and 64-byte ones. Every form gives the same bytes.
#pragma once

#include <cstddef>

struct BytePrimitives {
    // The blur on complemented bytes: with ~x = 255 - x, out[k] =
    // ~blur(~left[k], ~centre[k], ~right[k]) where blur(p, c, q) = (p + q) /
    // 4 + c / 2, for k < n; out may be centre.
    void (*blur)(const unsigned char *left, const unsigned char *centre, const unsigned char *right,
                 unsigned char *out, size_t n);
    // Both halves of a pass over n complemented bytes of a row: hnext[k] =
    // blur(in[k - 4], in[k], in[k + 4]), then hcur[k] = blur(vprev[k],
    // hcur[k], hnext[k]), with blur as above.
    void (*pass)(const unsigned char *in, const unsigned char *vprev, unsigned char *hcur,
                 unsigned char *hnext, size_t n);
    // dst[k] = 255 - src[k] for k < n; the two may be the same.
    void (*invert)(const unsigned char *src, unsigned char *dst, size_t n);
    // invert into a result that is written once and not read soon (dst not
    // overlapping src): with streaming stores where the processor has them.
    void (*invert_to_memory)(const unsigned char *src, unsigned char *dst, size_t n);
};

// The primitives on the widest vector steps the processor has, at most
// vector_bytes (16, 32 or 64) wide; 0: the widest.
const BytePrimitives &byte_primitives(unsigned vector_bytes);
