/* The TGA codec: reads every common Truevision TGA kind into 24- or 32-bit
 * pixel buffers and writes uncompressed or run-length true-colour files.
 *
 * C-style interface. A failing call returns NULL (readers, tga_new_image) or
 * 0 (writers) and stores its code in tga_last_error; a success never resets
 * it. The error and warning words and the detail belong to the calling
 * thread: a call on one thread neither sees nor changes another's. The codec prints nothing. Every buffer it hands out comes from
 * buffer_alloc and is released with buffer_free (base/alloc.h), never with free:
 * buffer_free keeps the count of live bytes that the memory budget
 * (base/budget.h) bounds. */
#ifndef PIXQUILL_TGA_H
#define PIXQUILL_TGA_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "base/error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel formats: the code is also the number of bytes per pixel in memory. */
enum {
    TGA_RGB24 = 3,  /* red, green, blue (premultiplied by alpha when read) */
    TGA_RGBA32 = 4  /* red, green, blue premultiplied by alpha, then alpha */
};

/* Warning codes of a successful read; tga_warning_message gives their texts.
 * TGA_WARN_TRUNCATED: the pixel data ended before the image was complete and
 * the missing pixels were filled with the pixel that the value 0 gives. */
enum {
    TGA_WARN_NONE = 0,
    TGA_WARN_TRUNCATED = 1,
    TGA_WARN_HIDDEN_ALPHA = 2,
    TGA_WARN_NOT_PREMULTIPLIED = 3
};
/* TGA_WARN_HIDDEN_ALPHA: the header's rule left a channel unread that is not
 * the same in every pixel: the fourth byte of 32-bit pixels or colour map
 * entries under 0 alpha bits, or the top bit of 16-bit ones under 1 alpha
 * bit. The pixels were read opaque, as the header says; tga_hidden_alpha
 * gives the counts. A file that also ends early warns TGA_WARN_TRUNCATED,
 * and tga_hidden_alpha still tells of the channel. */

/* The warning word of this thread: every read sets it when it starts
 * (TGA_WARN_NONE) and when it succeeds with a warning. The result of the read
 * is the same whether it warns or not. */
extern PIXQUILL_THREAD_LOCAL int tga_last_warning;

/* Returns tga_last_warning. */
int tga_warning_code(void);

/* The fixed message of a warning code ("unknown warning" for any other). */
const char *tga_warning_message(int code);

/* What the last read (of this thread) found of a channel that the header's
 * rule left unread and that varies. */
typedef struct {
    uint64_t below;   /* pixels whose channel would read below 255 (a clear top bit) */
    uint64_t pixels;  /* the image's pixels */
    unsigned bits;    /* 8: the fourth byte; 1: the top bit of 16 bits */
} TgaHiddenAlpha;

/* 1 when the last read found such a channel, with its counts in *info (when
 * not null); 0 otherwise. Every read clears it when it starts. */
int tga_hidden_alpha(TgaHiddenAlpha *info);

/* TGA_WARN_NOT_PREMULTIPLIED: the file's TGA 2.0 attributes type says its
 * colours are stored premultiplied (4), but some pixels have a colour above
 * their alpha, which no premultiplied pixel has: the claim is false, and the
 * file was read as straight alpha (as attributes type 3). The same bytes
 * from a stream read so without a warning, since a stream's footer is not
 * seen. tga_premultiplied_claim gives the count. A file that also ends early
 * warns TGA_WARN_TRUNCATED, and tga_premultiplied_claim still tells. */

/* What the last read (of this thread) found of a false premultiplied claim. */
typedef struct {
    uint64_t above;   /* pixels with a colour above their alpha */
    uint64_t pixels;  /* the image's pixels */
} TgaPremultipliedClaim;

/* 1 when the last read found the claim false, with its counts in *info (when
 * not null); 0 otherwise. Every read clears it when it starts. */
int tga_premultiplied_claim(TgaPremultipliedClaim *info);

/* A new uninitialised buffer of width x height x format bytes, owned by the
 * caller. Bad format: TGA_ERR_FORMAT_ARG; no memory: TGA_ERR_NO_MEMORY. */
unsigned char *tga_new_image(unsigned width, unsigned height, unsigned format);

/* Reads the TGA file at path into a new buffer of width x height x format
 * bytes, bottom row first whatever the file's origin, colours premultiplied
 * by alpha. On success stores the size through width_out and height_out and
 * returns the buffer (the caller owns it); on failure returns NULL, sets
 * tga_last_error and leaves the out-parameters untouched. A read that the
 * caller asks to stop (io_cancelled, base/io_progress.h: seen every 64 rows
 * or so) fails with TGA_ERR_CANCELLED; so does every reader here. */
unsigned char *tga_read_image(const char *path, int *width_out, int *height_out,
                              unsigned format);

/* Flags of the extended entry points. */
enum {
    TGA_TOP_FIRST = 1,   /* the buffer holds the top row first */
    TGA_RLE = 2,         /* writers: run-length encoded (image type 10) */
    TGA_REGULAR_ONLY = 4, /* reader: refuse (TGA_ERR_OPEN) at once whatever is
                            no regular file (a FIFO, a device), without
                            waiting on it */
    /* Reader: how the channel that the header may leave unread is taken (the
     * fourth byte of 32-bit pixels and colour map entries, the top bit of
     * 16-bit ones; for the bit 1 is opaque). Without these flags the
     * header's rule holds, except that a TGA 2.0 attributes type of 3 reads
     * the channel as alpha and 4 as well, with the colours taken as stored
     * premultiplied (unless a colour is above its alpha: then as 3, with
     * TGA_WARN_NOT_PREMULTIPLIED); a stream that is no regular file (a pipe)
     * has its footer after the pixels, so its attributes type is not seen
     * there. */
    TGA_ALPHA_HEADER = 8,  /* the header's rule, whatever the attributes type */
    TGA_ALPHA_USE = 16,    /* the channel is alpha whatever the header says */
    TGA_ALPHA_AUTO = 32    /* as TGA_ALPHA_USE, except that a channel that is
                              the same in every pixel reads opaque; unless the
                              attributes type says alpha (3, 4) */
};
/* With more than one of the three, TGA_ALPHA_HEADER wins, then TGA_ALPHA_USE. */

/* As tga_read_image; with TGA_TOP_FIRST the buffer holds the top row first. */
unsigned char *tga_read_image_ex(const char *path, int *width_out, int *height_out,
                                 unsigned format, unsigned flags);

/* As tga_read_image_ex, decoding from a stream that the caller opened and
 * still owns (it is neither buffered anew nor closed here). The header is
 * read and checked first, then only the bytes it implies: a pipe is read no
 * further than its image. */
unsigned char *tga_read_stream(FILE *stream, int *width_out, int *height_out,
                               unsigned format, unsigned flags);

/* As tga_read_stream, for a stream from which the caller took the first n
 * bytes of the file (n at most 18, the header's size) to tell its format:
 * taken holds them. Where tga_read_stream fails with TGA_ERR_EOF on a stream
 * that cannot seek past the image ID, this one reads past it (a pipe). Both
 * read a stream that gives bytes as fread asks for them (unbuffered) no
 * further than an uncompressed image. */
unsigned char *tga_read_stream_after(FILE *stream, const void *taken, size_t n,
                                     int *width_out, int *height_out,
                                     unsigned format, unsigned flags);

/* As tga_read_image_ex, decoding a file image held in memory. */
unsigned char *tga_read_memory(const void *data, size_t size, int *width_out,
                               int *height_out, unsigned format, unsigned flags);

/* Writes an uncompressed true-colour TGA (type 2), 24 or 32 bits, from a
 * buffer with the bottom row first. Returns 1 on success, 0 on failure with
 * tga_last_error set (and tga_error_detail). The file appears complete or not
 * at all, and an existing file keeps what it is (base/output.h): it is
 * written into a temporary file beside the target and renamed over it when
 * complete, or written in place behind a backup copy when a rename cannot
 * keep the file as it was, so a failure leaves an existing file as it was and
 * no new one; when neither can be done the write fails (TGA_ERR_OPEN). A
 * write that the caller asks to stop (io_cancelled, seen after each block
 * of about a MiB) fails with TGA_ERR_CANCELLED and leaves the file so. */
int tga_save_plain(const char *path, unsigned width, unsigned height,
                   const unsigned char *data, unsigned format);

/* As tga_save_plain, run-length encoded (type 10). */
int tga_save_rle(const char *path, unsigned width, unsigned height,
                 const unsigned char *data, unsigned format);

/* As the two writers, selected by flags: TGA_RLE for type 10, TGA_TOP_FIRST
 * when the buffer holds the top row first (the file is the same). */
int tga_save_ex(const char *path, unsigned width, unsigned height,
                const unsigned char *data, unsigned format, unsigned flags);

/* The reader's premultiplication, in place: each colour byte of count RGBA
 * pixels becomes trunc(colour * alpha / 255) as the reader makes it from a
 * 32-bit file; opaque pixels are left as they are. For other formats that
 * hold straight alpha. */
void tga_premultiply(unsigned char *rgba, size_t count);

/* The writers' un-premultiplication, in place: count RGBA pixels become the
 * red, green, blue and alpha bytes a 32-bit file gets from them. Each colour
 * becomes the middle (rounding down) of the straight colours that
 * tga_premultiply turns into it again, so reading what is written gives the
 * same pixels back; alpha, and the colours under alpha 0 and 255, stay as
 * they are. */
void tga_unpremultiply(unsigned char *rgba, size_t count);

/* As tga_save_ex, writing the file to stream (which stays open; nothing is
 * replaced, so a failure may leave part of the file written). */
int tga_save_stream(FILE *stream, unsigned width, unsigned height,
                    const unsigned char *data, unsigned format, unsigned flags);

#ifdef __cplusplus
}
#endif

#endif
