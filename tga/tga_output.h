/* Files that appear complete or not at all: the one way every writer of the
 * program (TGA, PAM) puts a file on disk.
 *
 * A regular file, existing or new, is written into a temporary file beside
 * it (in the same directory, so the rename stays on one file system), which
 * is flushed to the disk, closed and renamed over the final name only when
 * everything was written. When no temporary file can be made the write fails
 * and an existing file stays as it was; nothing is ever written in place.
 * A device or a pipe (/dev/null, /dev/stdout) has nothing to lose and is
 * written directly. A symbolic link is followed: the file it names is
 * replaced (or created, when the link dangles) and the link stays a link.
 *
 * C-style like the rest of the codec: a failing call returns 0, stores
 * TGA_ERR_OPEN or TGA_ERR_WRITE in tga_last_error and leaves the reason in
 * tga_error_detail(). */
#ifndef PIXQUILL_TGA_OUTPUT_H
#define PIXQUILL_TGA_OUTPUT_H

#include <limits.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tga_output {
    int fd;                   /* -1 when closed */
    int direct;               /* a device or pipe written in place */
    char target[PATH_MAX];    /* the final name, symbolic links followed */
    char temp[PATH_MAX];      /* the temporary file, "" when there is none */
} tga_output;

/* Opens the output for path. On failure nothing was created or changed. */
int tga_output_open(tga_output *out, const char *path);

/* Appends n bytes. On failure the output is still open: abort it. */
int tga_output_write(tga_output *out, const void *bytes, size_t n);

/* Flushes the file to the disk, closes it and renames it over the final
 * name. On failure the temporary file is removed and the final name is as it
 * was. Either way the output is closed afterwards. */
int tga_output_commit(tga_output *out);

/* Closes the output and removes its temporary file, if any. Does nothing on
 * an output that is closed already. */
void tga_output_abort(tga_output *out);

/* Whether an output file could be created at path now: its directory exists
 * and may be written, and path is no directory and no file that may not be
 * written. Creates nothing. On failure sets TGA_ERR_OPEN and the detail. */
int tga_output_check(const char *path);

/* The temporary name for the final name target (the part after the last
 * slash is used): "." + the name + ".XXXXXX" in the same directory, the name
 * shortened (at a character boundary of UTF-8) so that the last component
 * has at most name_max bytes. Writes at most size bytes with the zero;
 * returns 0 when it does not fit. */
int tga_output_temp_pattern(const char *target, size_t name_max, char *pattern, size_t size);

/* Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the
 * temporary file of the output being written, if any, and then end the
 * process by the same signal (a signal that is ignored stays ignored).
 * SIGXFSZ is ignored from then on, so that a write over the file-size limit
 * fails like a full disk instead of ending the process with its temporary
 * file left behind. */
void tga_output_install_signal_cleanup(void);

#ifdef __cplusplus
}
#endif

#endif
