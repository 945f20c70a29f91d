/* How far a long read or write of the codec is, for a caller that shows it
 * (pixquill-batch on a terminal). Reports come only on the thread that set
 * the hook; the codec's helper threads report nothing. */
#ifndef PIXQUILL_TGA_PROGRESS_H
#define PIXQUILL_TGA_PROGRESS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the share done (0 to 1) of the running read or write. */
typedef void (*TgaProgressHook)(void *context, double done);

/* Sets the hook (null: none) and its context, for the calling thread. */
void tga_set_progress_hook(TgaProgressHook hook, void *context);

/* Reports done (0 to 1) to the hook when one is set and this is its thread. */
void tga_report_progress(double done);

#ifdef __cplusplus
}
#endif

#endif
