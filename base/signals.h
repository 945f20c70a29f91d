/* What a signal that ends the process undoes first: the output being
 * written (base/output.h) leaves no temporary file and no backup copy
 * behind, and a file written in place gets its old bytes back.
 *
 * C-style like the codecs. One output is registered at a time;
 * the handlers use async-signal-safe calls only. */
#ifndef PIXQUILL_BASE_SIGNALS_H
#define PIXQUILL_BASE_SIGNALS_H

#include <signal.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Installs the cleanup handler for every signal whose default action ends
 * the process (HUP, INT, QUIT, TERM, PIPE, ALRM, USR1, USR2, XCPU, VTALRM,
 * PROF, the real-time signals and the rest) and that still has that default
 * action: a signal that is ignored stays ignored, a handler of someone else
 * stays. After the cleanup the process ends by the same signal. SIGXFSZ is
 * ignored from then on, so that a write over the file-size limit fails like
 * a full disk instead of ending the process with its temporary file left. */
void install_signal_cleanup(void);

/* For the writer. Blocks the cleanup signals in this thread (the old mask in
 * old) while an output changes what is registered. */
void signals_block(sigset_t *old);
void signals_unblock(const sigset_t *old);

/* Registers the temporary file at path: removed by a terminating signal. */
void signals_register_temp(const char *path);

/* Registers a file written in place through write_fd: a terminating signal
 * first sends the writes of every thread to /dev/null, then copies old_size
 * bytes of backup_fd back over the file through restore_fd (a descriptor of
 * the same file that the writer does not use), cuts it to old_size, and
 * removes the backup copy at backup_path once its bytes are back. */
void signals_register_in_place(int write_fd, int restore_fd, int backup_fd, const char *backup_path,
                                   off_t old_size);

/* Around each write of an output written in place, so that a handler in
 * another thread waits for a write under way before it restores. */
void signals_write_begins(void);
void signals_write_ends(void);

/* Nothing is registered any more. */
void signals_unregister(void);

#ifdef __cplusplus
}
#endif

#endif
