/* The plain C builds of Scale Down and Scale Up that the benchmark holds
 * the model's against: every smoothing pass over the whole image, one byte
 * at a time, into two buffers allocated once and reused for every pass
 * (Scale Up: the result and one more), then the sampling. One thread. The
 * bytes are the model's (the benchmark checks). */
#include "plain_scale.h"

#include <stdlib.h>
#include <string.h>

static unsigned char blur(unsigned p, unsigned c, unsigned q) {
    return (unsigned char)((p + q) / 4 + c / 2);
}

/* One pass from a into b: the horizontal blur (column 0 copies the blurred
 * column 1, the last column keeps its value), then the vertical blur on b
 * from the top down, feeding on its own output (row 0 copies the finished
 * row 1, the last row gets back its value from a). */
static void smooth_pass(const unsigned char *restrict a, unsigned char *restrict b, size_t w, size_t h) {
    size_t stride = w * 4;
    if (w < 3) {
        memcpy(b, a, stride * h);
    } else {
        for (size_t i = 0; i < h; ++i) {
            const unsigned char *restrict in = a + i * stride;
            unsigned char *restrict out = b + i * stride;
            for (size_t k = 4; k < stride - 4; ++k) out[k] = blur(in[k - 4], in[k], in[k + 4]);
            memcpy(out, out + 4, 4);
            memcpy(out + stride - 4, in + stride - 4, 4);
        }
    }
    if (h < 3) return;
    for (size_t i = 1; i + 1 < h; ++i) {
        unsigned char *up = b + (i - 1) * stride, *row = b + i * stride, *down = b + (i + 1) * stride;
        for (size_t k = 0; k < stride; ++k) row[k] = blur(up[k], row[k], down[k]);
    }
    memcpy(b, b + stride, stride);
    memcpy(b + (h - 1) * stride, a + (h - 1) * stride, stride);
}

int plain_scale_down(const unsigned char *src, unsigned w, unsigned h, unsigned n, unsigned char *dst) {
    size_t bytes = (size_t)w * h * 4, stride = (size_t)w * 4;
    unsigned char *a = malloc(bytes ? bytes : 1), *b = malloc(bytes ? bytes : 1);
    if (a == NULL || b == NULL) {
        free(a);
        free(b);
        return 0;
    }
    memcpy(a, src, bytes);
    for (unsigned pass = 1; pass < n; ++pass) {
        unsigned char *t;
        smooth_pass(a, b, w, h);
        t = a, a = b, b = t;
    }
    for (size_t i = 0; i < h / n; ++i)
        for (size_t j = 0; j < w / n; ++j) memcpy(dst + (i * (w / n) + j) * 4, a + i * n * stride + j * n * 4, 4);
    free(a);
    free(b);
    return 1;
}

int plain_scale_up(const unsigned char *src, unsigned w, unsigned h, unsigned n, unsigned char *dst) {
    size_t nw = (size_t)w * n, nh = (size_t)h * n, bytes = nw * nh * 4, stride = nw * 4;
    /* the passes go back and forth between dst and one buffer, starting in
     * the one that makes the last pass end in dst */
    unsigned char *work = malloc(bytes ? bytes : 1), *a, *b;
    if (work == NULL) return 0;
    a = (n - 1) % 2 == 0 ? dst : work;
    b = a == dst ? work : dst;
    for (size_t i = 0; i < h; ++i) {
        unsigned char *row = a + i * n * stride;
        for (size_t j = 0; j < w; ++j)
            for (size_t l = 0; l < n; ++l) memcpy(row + (j * n + l) * 4, src + (i * w + j) * 4, 4);
        for (size_t k = 1; k < n; ++k) memcpy(row + k * stride, row, stride);
    }
    for (unsigned pass = 1; pass < n; ++pass) {
        unsigned char *t;
        smooth_pass(a, b, nw, nh);
        t = a, a = b, b = t;
    }
    free(work);
    return 1;
}
