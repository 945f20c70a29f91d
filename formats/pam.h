// Netpbm files: PAM (P7) of RGB, RGB_ALPHA, GRAYSCALE or GRAYSCALE_ALPHA
// samples, PPM, PGM and PBM, binary and plain (P6, P5, P4, P3, P2, P1), read; PAM of 8-bit RGB_ALPHA,
// written; rows top first: the raw-image companion format of both programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "formats/byte_source.h"
#include "formats/row_sink.h"
#include "base/pixels.h"

// Whether the first bytes of a file are a netpbm magic read here: "P1" to
// "P6" and a blank or the start of a comment, or "P7" and a blank.
bool pam_magic(const unsigned char *head, size_t n);

// What a header holds. PPM, PGM and PBM get the PAM fields they stand for:
// DEPTH 3 RGB, DEPTH 1 GRAYSCALE and DEPTH 1 BLACKANDWHITE of MAXVAL 1.
struct PamInfo {
    char kind = '7';  // the digit of the magic
    uint64_t width = 0, height = 0, depth = 0, maxval = 0;
    std::string tupltype;
};

// Reads the header from src (see pam_read) and checks that it is one that
// pam_read reads; on failure a one-line reason in error.
bool pam_read_header(ByteSource &src, PamInfo &info, std::string &error, const unsigned char *magic = nullptr);

// What pam_read would say of src without keeping the image: the header, and
// whether every sample is there (a binary raster of known length by that
// length; any other read through to its end, bounded as pam_read is). False
// with pam_read's reason in error.
bool pam_info(ByteSource &src, PamInfo &info, std::string &error, const unsigned char *magic = nullptr);
bool pam_info(std::FILE *f, PamInfo &info, std::string &error, const unsigned char *magic = nullptr);

// Reads one image from src, positioned at its first byte. Accepts PAM with
// DEPTH 4 RGB_ALPHA, 3 RGB, 2 GRAYSCALE_ALPHA or 1 GRAYSCALE (BLACKANDWHITE
// as GRAYSCALE); PPM, PGM and PBM, binary (P6, P5, P4) and plain (P3, P2,
// P1), with comments wherever netpbm allows them (from '#' to the end of the
// line, in place of a blank; in a plain raster too); MAXVAL 1 to 65535 (two
// bytes a binary sample, most significant first, above 255), each sample
// scaled to 0..255 and rounded; PBM's 1 black, 0 white; WIDTH and HEIGHT
// from 1 to 2^31 - 1. A header, comments included, may be 64 KiB long, as
// may the blanks and comments between two samples of a plain raster. Bytes
// after the image are ignored, and a stream is never read past the image's
// last byte (a plain one's last byte is the newline after its last sample,
// with the blanks before it, as netpbm's writers end it).
// Grey is spread to red, green and blue; without alpha, alpha is 255. The
// colours are as the file holds them: netpbm's alpha is straight, and the
// caller premultiplies. On success returns a new RGBA buffer of w x h
// pixels, rows top first, owned by the caller; on failure returns null and a
// one-line reason (without newline) in error ("cancelled" when the caller
// asked the read to stop: io_cancelled, base/io_progress.h, seen about
// every MiB of raster). A caller that has already taken the three magic
// bytes passes them in magic.
Pixels pam_read(ByteSource &src, uint32_t &w, uint32_t &h, std::string &error, const unsigned char *magic = nullptr);
// The same from a stream (read in blocks no further than the image) and
// from a file image in memory.
Pixels pam_read(std::FILE *f, uint32_t &w, uint32_t &h, std::string &error, const unsigned char *magic = nullptr);
Pixels pam_read_memory(const unsigned char *data, size_t size, uint32_t &w, uint32_t &h, std::string &error);
// As pam_read of a stream, each row handed to sink once it is complete
// instead of kept (with premultiply its colours premultiplied, as
// tga_premultiply makes them; else as the file holds them): a band of rows
// of about a MiB whatever the image's size, made as the data arrives. The
// size into w and h; false with the reason in error, possibly after rows
// were handed.
bool pam_read_rows(std::FILE *f, const RowSink &sink, bool premultiply, uint32_t &w, uint32_t &h,
                   std::string &error, const unsigned char *magic = nullptr);

// Writes the PAM file (as pam_write_file) to a stream that stays open.
bool pam_write_stream(std::FILE *f, uint32_t w, uint32_t h, const unsigned char *rgba, std::string &error);

// The PAM header of an RGB_ALPHA image of w x h pixels, ending in "ENDHDR\n".
std::string pam_header(uint32_t w, uint32_t h);

// Writes rgba (w x h x 4 bytes, rows top first, not changed) as a PAM file
// of DEPTH 4, MAXVAL 255, TUPLTYPE RGB_ALPHA, through the codec's output
// file (base/output.h), as the TGA writers do: the file appears complete
// or not at all, and where no temporary file can be made beside it the write
// fails. Returns false with a one-line reason in error (the codec's message,
// then ": " and its detail; "cancelled" when the caller asked the write to
// stop, looked at after each MiB written), leaving no new file behind and
// an existing target unchanged.
bool pam_write_file(const char *path, uint32_t w, uint32_t h, const unsigned char *rgba,
                    std::string &error);
