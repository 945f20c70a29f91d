/* Files that appear complete or not at all, and keep what they replace: the
 * one way every writer of the program (TGA, PAM, PNG) puts a file on disk.
 *
 * A new regular file is written into a temporary file beside it (in the same
 * directory, so the rename stays on one file system), created as
 * open(O_CREAT, 0666) creates a file there (the umask or the directory's
 * default ACL decide its permissions), and renamed to the final name only
 * when everything was written.
 *
 * An existing regular file is replaced the same way when the temporary file
 * can carry everything the old one has: its owner and its group (each set on
 * its own), its mode, and every extended attribute (ACLs included). When a
 * rename cannot keep the file as it was (the file has other hard links; its
 * owner, group, mode, ACL or an attribute cannot be given to a new file; the
 * directory is sticky and would refuse the rename; no temporary file can be
 * made beside it), the file is written in place instead: first a complete
 * backup copy of it is made beside it (or, where no file can be made there,
 * in the user's cache directory or temporary directory), then the new bytes
 * are written over the old ones and flushed to the disk, then the backup is
 * removed. A failure (or a terminating signal, base/signals.h) puts the old
 * bytes back from the backup. When no backup can be made anywhere the output
 * is refused when opened, before anything is written, with the reason.
 *
 * A descriptor (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/PID/fd/N, or a
 * link to one) is written where it points: through that open descriptor, at
 * its offset, its append mode respected, whatever it is (a file, a pipe, a
 * terminal). Any other target that is no regular file (a device, a FIFO, a
 * socket) is written directly too. Nothing is renamed there.
 *
 * A symbolic link to a file is followed: the file it names is written (or
 * created, when the link dangles) and the link stays a link.
 *
 * Flushing to the disk: with sync on (the default; output_set_sync) a
 * replaced or new file is flushed before its rename and its directory after
 * it. A file written in place is always flushed before its backup goes.
 *
 * C-style like the codecs: a failing call returns 0, stores
 * TGA_ERR_OPEN or TGA_ERR_WRITE in tga_last_error and leaves the reason in
 * tga_error_detail(). */
#ifndef PIXQUILL_BASE_OUTPUT_H
#define PIXQUILL_BASE_OUTPUT_H

#include <limits.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct safe_output {
    int fd;                   /* -1 when closed */
    int direct;               /* a descriptor, device or pipe written where it points */
    char target[PATH_MAX];    /* the final name, symbolic links followed */
    char temp[PATH_MAX];      /* the temporary file, "" when there is none */
    /* written in place: */
    int in_place;
    int restore_fd;           /* the file again, for putting the old bytes back */
    int backup_fd;            /* the backup copy */
    char backup[PATH_MAX];    /* its name */
    long long old_size;       /* the bytes it holds */
    int sync;                 /* flush to the disk when committing */
} safe_output;

/* Opens the output for path. On failure nothing was created or changed. */
int output_open(safe_output *out, const char *path);

/* Appends n bytes. On failure the output is still open: abort it. */
int output_write(safe_output *out, const void *bytes, size_t n);

/* Finishes the output: a temporary file is flushed (with sync on), closed
 * and renamed over the final name; a file written in place is cut to its new
 * length and flushed, and its backup removed. On failure the final name is
 * as it was (the temporary file removed, the old bytes put back). Either way
 * the output is closed afterwards. */
int output_commit(safe_output *out);

/* Closes the output and removes its temporary file, or puts the old bytes
 * of a file written in place back and removes its backup. Does nothing on an
 * output that is closed already. */
void output_abort(safe_output *out);

/* Whether the output at path could be opened now, decided as
 * output_open decides it (whether the file would be replaced or written
 * in place, and then whether a backup copy can be made): its directory
 * exists and may be written, and path is no directory and no file that may
 * not be written. Leaves nothing behind. On failure sets TGA_ERR_OPEN and the
 * detail. */
int output_check(const char *path);

/* Whether a replaced or new file (and its directory) is flushed to the disk
 * when committed: 1 (the default) or 0, for the outputs opened afterwards. */
void output_set_sync(int on);
int output_sync(void);

/* The temporary name for the final name target (the part after the last
 * slash is used): "." + the name + ".XXXXXX" in the same directory, the name
 * shortened (at a character boundary of UTF-8) so that the last component
 * has at most name_max bytes. Writes at most size bytes with the zero;
 * returns 0 when it does not fit. */
int output_temp_pattern(const char *target, size_t name_max, char *pattern, size_t size);

#ifdef __cplusplus
}
#endif

#endif
