/* How far a long read or write of a codec is, for a caller that shows it
 * (pixquill-batch on a terminal, the editor), and the caller's request to
 * stop it. Reports come only on the thread that set the hook; the readers'
 * and writers' helper threads report nothing, but look at the request. */
#ifndef PIXQUILL_BASE_IO_PROGRESS_H
#define PIXQUILL_BASE_IO_PROGRESS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the share done (0 to 1) of the running read or write. */
typedef void (*IoProgressHook)(void *context, double done);

/* Sets the hook (null: none) and its context, for the calling thread. */
void set_io_progress_hook(IoProgressHook hook, void *context);

/* Reports done (0 to 1) to the hook when one is set and this is its thread.
 * Returns io_cancelled(): nonzero when the work is to stop. */
int report_io_progress(double done);

/* Cancellation. Any thread may ask the running read or write to stop
 * (set_io_cancelled(1)); the readers and writers look at io_cancelled()
 * where they report progress (a block of rows or about a MiB at a time,
 * their helper threads as often) and end early: a read fails with
 * TGA_ERR_CANCELLED ("cancelled") and hands out nothing, a write fails so
 * and goes through the safe output's failure path (output_abort), so that
 * the file it was to replace stays as it was and nothing is left beside it.
 * The request stays until cleared (set_io_cancelled(0)), which the caller
 * does before it starts the next piece of work. Nobody asks in
 * pixquill-batch, whose interruption is the signal's (base/signals.h).
 * The operations' request (ops/progress.h) is this one. */
void set_io_cancelled(int cancelled);
int io_cancelled(void);

#ifdef __cplusplus
}
#endif

#endif
