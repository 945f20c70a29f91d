/* Reading a TGA file a band of rows at a time: the decoded rows are handed
 * to the caller as they are complete, instead of being gathered into one
 * image buffer, so that a caller that shrinks or scans them holds no more
 * than a band of rows. Same checks, data limit and memory budget as
 * tga_read_stream. */
#ifndef PIXQUILL_TGA_ROWS_H
#define PIXQUILL_TGA_ROWS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where tga_read_rows hands its rows. */
typedef struct {
    void *context;
    /* The image's size, called once the header has been accepted and the
     * data checked against the data limit, before any pixel is decoded or
     * the band allocated. Returns nonzero to go on; 0 stops the read, which
     * then fails with the code the callee stored in tga_last_error. */
    int (*start)(void *context, uint32_t width, uint32_t height);
    /* Image row y (0: the top row, whatever the file's origin) of width
     * RGBA pixels, colours premultiplied as tga_read_image gives them. The
     * rows come in the file's order, top to bottom or bottom to top, each
     * once; the bytes are valid during the call only. */
    void (*row)(void *context, uint32_t y, const unsigned char *rgba);
} TgaRows;

/* Reads the TGA image of stream (which the caller opened and still owns)
 * and hands its rows to rows; taken and n are as for tga_read_stream_after
 * (n = 0: nothing taken yet). flags: the TGA_ALPHA_* flags of tga.h. A read
 * that settles alpha only after every pixel (TGA_ALPHA_AUTO, or colours
 * that a TGA 2.0 attributes type says are premultiplied, which are checked
 * against their alpha) fails with TGA_ERR_FORMAT_ARG before any row: read
 * such a file whole.
 * The rows go through a band buffer of about a MiB, within the memory
 * budget. Returns 1 on success, with tga_last_warning set as the whole-image
 * read sets it (a file that ends early still hands every row, the missing
 * pixels filled, and warns TGA_WARN_TRUNCATED); 0 on failure with
 * tga_last_error set, possibly after some rows were handed. */
int tga_read_rows(FILE *stream, const void *taken, size_t n, unsigned flags, const TgaRows *rows);

#ifdef __cplusplus
}
#endif

#endif
