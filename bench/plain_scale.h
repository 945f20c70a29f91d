/* The plain C Scale Down and Scale Up the benchmark compares the model's with. */
#ifndef PIXQUILL_PLAIN_SCALE_H
#define PIXQUILL_PLAIN_SCALE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Shrinks the w x h RGBA image at src by n into dst ((w / n) x (h / n)
 * pixels): n - 1 smoothing passes, then the top-left pixel of every block.
 * Returns 0 when its two working buffers cannot be allocated. */
int plain_scale_down(const unsigned char *src, unsigned w, unsigned h, unsigned n, unsigned char *dst);

/* Enlarges the w x h RGBA image at src by n into dst ((w n) x (h n)
 * pixels): every pixel an n x n block, then n - 1 smoothing passes.
 * Returns 0 when its working buffer cannot be allocated. */
int plain_scale_up(const unsigned char *src, unsigned w, unsigned h, unsigned n, unsigned char *dst);

#ifdef __cplusplus
}
#endif

#endif
