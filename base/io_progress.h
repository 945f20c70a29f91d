/* How far a long read or write of a codec is, for a caller that shows it
 * (pixquill-batch on a terminal). Reports come only on the thread that set
 * the hook; the readers' helper threads report nothing. */
#ifndef PIXQUILL_BASE_IO_PROGRESS_H
#define PIXQUILL_BASE_IO_PROGRESS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the share done (0 to 1) of the running read or write. */
typedef void (*IoProgressHook)(void *context, double done);

/* Sets the hook (null: none) and its context, for the calling thread. */
void set_io_progress_hook(IoProgressHook hook, void *context);

/* Reports done (0 to 1) to the hook when one is set and this is its thread. */
void report_io_progress(double done);

#ifdef __cplusplus
}
#endif

#endif
