// Netpbm PAM files (P7) of 8-bit RGB or RGB_ALPHA samples, rows top first:
// the raw-image companion format of pixquill-batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ops/image_model.h"

// Whether the first bytes of a file are the PAM magic: "P7" and a blank.
bool pam_magic(const unsigned char *head, size_t n);

// Reads one PAM image from f, positioned at its first byte. Accepts DEPTH 4
// with TUPLTYPE RGB_ALPHA and DEPTH 3 with TUPLTYPE RGB (alpha 255), MAXVAL
// 255, WIDTH and HEIGHT from 1 to 2^31 - 1; bytes after the image are
// ignored. The samples are taken as they stand (the model's convention:
// colours premultiplied by alpha). On success returns a new RGBA buffer of
// w x h pixels, rows top first, owned by the caller; on failure returns null
// and a one-line reason (without newline) in error. A caller that has already
// taken the three magic bytes from f (a pipe cannot be rewound) passes them
// in magic.
Pixels pam_read(std::FILE *f, uint32_t &w, uint32_t &h, std::string &error,
                const unsigned char *magic = nullptr);

// The PAM header of an RGB_ALPHA image of w x h pixels, ending in "ENDHDR\n".
std::string pam_header(uint32_t w, uint32_t h);

// Writes rgba (w x h x 4 bytes, rows top first, not changed) as a PAM file
// of DEPTH 4, MAXVAL 255, TUPLTYPE RGB_ALPHA, through the codec's output
// file (tga/tga_output.h), as the TGA writers do: the file appears complete
// or not at all, and where no temporary file can be made beside it the write
// fails. Returns false with a one-line reason in error (the codec's message,
// then ": " and its detail), leaving no new file behind and an existing
// target unchanged.
bool pam_write_file(const char *path, uint32_t w, uint32_t h, const unsigned char *rgba,
                    std::string &error);
