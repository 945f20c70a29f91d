// pixquill-batch --thumbnail SIZE INPUT OUTPUT.png: the image shrunk to fit
// in SIZE x SIZE by the area average (ops/thumbnail.h), written as an 8-bit
// RGBA PNG with straight alpha. The input, of any format, is decoded a band
// of rows at a time by its entry's row reader (FileFormat::read_rows) and
// shrunk as it goes, so that it costs the thumbnail and a band, whatever its
// size (an interlaced PNG a pass at a time, into every thumbnail pixel's
// sums at once).
#pragma once

#include <cstdio>

#include "batch/cli.h"

// Runs a job with job.thumbnail set. A file that cannot be read, is refused,
// or ends before its image is complete fails (exit status 1) with its reason
// on err and no OUTPUT, so that a file manager shows its own icon instead.
int run_thumbnail(const BatchJob &job, std::FILE *err);
