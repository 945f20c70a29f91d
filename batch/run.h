// Running a pixquill-batch job: read the input into an image model, apply
// the operations as the editor applies them, write the output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "batch/cli.h"
#include "batch/operations.h"
#include "formats/image_file.h"
#include "ops/image_model.h"

// Reads a TGA, PNG or netpbm file (told apart by content, not by the name;
// "-" is standard input) into model through read_image_file, the editor's
// reader too: rows top first, colours premultiplied; with premultiplied a
// netpbm file's samples are taken as they stand. With
// keep_previous the previous (Undo) image is a
// copy of it, as after the editor's load; without it the previous image is
// left empty, for callers whose first operation replaces it anyway. On
// failure returns false with the reason (the codec's message for TGA) in
// error; the model is unchanged.
// alpha: the reader's TGA_ALPHA_* flags for a TGA input. format, when
// given, receives the format's entry that read it.
bool read_input(const char *path, ImageModel &model, bool keep_previous, std::string &error,
                bool premultiplied = false, unsigned alpha = 0, const FileFormat **format = nullptr);

// Applies one operation to model through its entry in the table of
// operations. Failed: the model refused (it printed its line on its report stream and changed nothing).
// BadArgument: the operation does not fit the current image (a --reduce-red
// corner outside it); problem says why and the model is unchanged. Stroke
// paintings are seeded with seed, without one with the clock.
ApplyResult apply_operation(ImageModel &model, const Operation &op, std::string &problem,
                            std::optional<uint32_t> seed = std::nullopt);

// Takes the model's current image (take_pixels: the model is left empty) and
// writes it to job.output ("-": standard output) in job's format, packing it
// to 3 bytes a pixel for --rgb24 and dividing the colours by alpha for PNG
// and PAM in its own buffer. On failure returns false with
// the reason in error; no new file is left behind and an existing one is
// unchanged.
bool write_output(const BatchJob &job, ImageModel &model, std::string &error);

// Runs job from start to end with messages on err (also the model's report).
// Returns the exit status.
int run_job(const BatchJob &job, std::FILE *err);

// Parses and runs a whole command line: --help on out, everything else on
// err. Returns the exit status.
int batch_main(int argc, const char *const *argv, std::FILE *out, std::FILE *err);
