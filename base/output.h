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
 * made beside it), the file is written in place instead. The file is
 * opened once, and that descriptor must be the file examined (device and
 * inode: a name swapped meanwhile, for a symbolic link or another file, is
 * refused); it is locked for writing (an open file description lock, else
 * flock) until the output is closed, and a second writer is refused while
 * the lock is held. A complete backup copy is made from the descriptor,
 * beside the file as ".NAME.pixquill-backup" (or, where no file can be made
 * there, as "NAME.DEV-INO.pixquill-backup" in "pixquill" in the user's cache
 * directory, or in "pixquill-UID" in the temporary directory), flushed to the
 * disk with its directory; then the new bytes are written over the old ones
 * through the same descriptor and flushed, and only then is the backup
 * removed. A failure (or a terminating signal, base/signals.h) puts the old
 * bytes back from the backup. What cannot be caught (SIGKILL, a power loss)
 * leaves the backup: output_leftover_backup finds it, and every output
 * onto that file is refused, naming it, until it is removed. When no backup
 * can be made anywhere the output is refused when opened, before anything is
 * written, with the reason.
 *
 * A descriptor (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/PID/fd/N, or a
 * link to one) is written where it points: through that open descriptor, at
 * its offset, its append mode respected, whatever it is (a file, a pipe, a
 * terminal). Any other target that is no regular file (a device, a FIFO, a
 * socket) is written directly too. Nothing is renamed there. With waiting
 * off (output_set_wait) a FIFO or device is opened without blocking: a
 * FIFO that no program reads is refused.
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
    int keep_mode;            /* the mode to give the file again after the writes, -1 for none */
    int polled;               /* a FIFO opened without waiting: a full pipe is waited on in
                                 slices, stopping when the write is cancelled (io_cancelled) */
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

/* Whether opening a FIFO or a device for writing may wait (for a reader):
 * 1 (the default) or 0, for the outputs opened afterwards. The editor turns
 * it off, so that a save never blocks in open. */
void output_set_wait(int on);

/* What is remembered of a file to tell later whether it is still the same
 * file with the same content: device, inode, size and modification time. */
typedef struct file_id {
    int known;                /* 0: no regular file was there */
    unsigned long long dev, ino;
    long long size;
    long long mtime_sec;
    long mtime_nsec;
} file_id;

/* The identity of the regular file at path (symbolic links followed); known
 * is 0 when there is none. */
void file_id_of(const char *path, file_id *id);

/* The identity of the file that the last successful output_commit of
 * this process wrote (taken from its descriptor before it was closed);
 * known is 0 after a descriptor, a device or a pipe. */
void output_last_commit(file_id *id);

/* Whether a backup copy that an interrupted in-place output left of the file
 * at path is there (beside it, or in the cache or temporary directory). When
 * so, writes at most size bytes of its name into backup (may be null) and
 * returns 1. */
int output_leftover_backup(const char *path, char *backup, size_t size);

/* The sentence that names such a backup: "a backup of PATH from an
 * interrupted save is at BACKUP; the file may be incomplete", into text (at
 * most size bytes). Returns 0 (text "") when there is none. */
int output_leftover_note(const char *path, char *text, size_t size);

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
