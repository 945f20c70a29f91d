/* The error word of the program's C-style layers: the codec, the safe
 * output, the memory budget and the data limit, and the PNG and netpbm
 * readers and writers each report a failure through it. The codes and the
 * word keep the names the codec has always published (tga_last_error,
 * TGA_ERR_*, tga_error_message); every layer above reads them so.
 *
 * A failing call returns its failure (NULL or 0) and stores its code in
 * tga_last_error; a success never resets it. The word and the detail belong
 * to the calling thread. */
#ifndef PIXQUILL_BASE_ERROR_H
#define PIXQUILL_BASE_ERROR_H

/* Storage that each thread has a copy of. */
#if defined(__GNUC__)
#define PIXQUILL_THREAD_LOCAL __thread
#elif defined(__cplusplus)
#define PIXQUILL_THREAD_LOCAL thread_local
#else
#define PIXQUILL_THREAD_LOCAL _Thread_local
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes; tga_error_message gives their texts. */
enum {
    TGA_ERR_NONE = 0,
    TGA_ERR_HEADER = 1,
    TGA_ERR_OPEN = 2,
    TGA_ERR_FORMAT_ARG = 3,
    TGA_ERR_EOF = 4,
    TGA_ERR_NO_DATA = 5,
    TGA_ERR_GRAY_COLORMAP = 6,
    TGA_ERR_COLORMAP_SIZE = 7,
    TGA_ERR_COLORMAP_READ = 8,
    TGA_ERR_READ = 9,
    TGA_ERR_IMAGE_TYPE = 10,
    TGA_ERR_ZERO_SIZE = 11,
    TGA_ERR_WRITE = 12,
    TGA_ERR_TOO_LARGE = 13,
    TGA_ERR_NO_MEMORY = 14,
    TGA_ERR_DEPTH = 15,       /* a pixel depth the image type cannot have */
    TGA_ERR_NO_COLORMAP = 16, /* a colour-mapped image type without a colour map */
    TGA_ERR_CANCELLED = 17    /* the caller asked the read or write to stop (io_cancelled) */
};

/* The last-error word of this thread: 0 when the thread starts, set by every
 * failing call, never reset. */
extern PIXQUILL_THREAD_LOCAL int tga_last_error;

/* Returns tga_last_error. */
int tga_error_code(void);

/* The fixed message of an error code ("unknown error" outside 0..17); a
 * constant string the caller neither frees nor changes. */
const char *tga_error_message(int code);

/* More about the last failure of a reading, writing or budget call, in words
 * (for example how much memory an image needs and how much is available, or
 * why no temporary file could be made), without a trailing newline; "" when
 * that failure has none. Each such call clears it when it starts, so it is
 * to be read right after the failure. The messages of tga_error_message stay
 * as they are. */
const char *tga_error_detail(void);

/* Sets the text that tga_error_detail returns (printf-style, cut at 511
 * bytes), or clears it. Each public reading and writing call clears it when
 * it starts. */
void set_error_detail(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void clear_error_detail(void);

#ifdef __cplusplus
}
#endif

#endif
