// PNG files: read into 8-bit RGBA with straight alpha, written as 8-bit
// RGBA or RGB, rows top first. Every reader checks the chunks as they
// arrive (signature, IHDR first, their order and lengths, the checksums of
// the critical chunks), skips ancillary chunks without keeping them, and
// refuses a stream that breaks the rules at its first bad chunk; a stream
// is read up to and with the end chunk (IEND), no further.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/alloc.h"
#include "formats/png_info.h"
#include "formats/row_sink.h"
#include "base/pixels.h"

// Whether the first bytes of a file are the PNG signature (8 bytes).
bool png_magic(const unsigned char *head, size_t n);


// The name of a PNG colour type: "grey", "RGB", "palette", "grey+alpha",
// "RGBA".
const char *png_color_type_name(int color_type);

// Reads the PNG file image in data (size bytes): every colour type and bit
// depth, interlaced or not, with a tRNS chunk's transparency, reduced to
// 8-bit RGBA (16-bit samples scaled to 8 bits and rounded, grey spread to
// red, green and blue, alpha 255 where the file has none); colours with
// straight alpha, as PNG holds them. A file whose header declares more image
// data than its compressed data can hold is refused before anything of the
// image's size is allocated. On success returns a new buffer of w x h
// pixels, rows top first, and fills info when given; on failure returns null
// with a one-line reason (without newline) in error: "cancelled" when the
// caller asked the read to stop (io_cancelled, base/io_progress.h; seen
// every 64 rows or so).
Pixels png_read_memory(const unsigned char *data, size_t size, uint32_t &w, uint32_t &h, std::string &error,
                       PngInfo *info = nullptr);

// As png_read_memory, reading f from its current position (a regular
// file: its image data counted by the chunks' lengths first, as in memory);
// with premultiply the colours come premultiplied by alpha, exactly as
// tga_premultiply makes them (row by row, while they are in the cache).
Pixels png_read_file(std::FILE *f, uint32_t &w, uint32_t &h, std::string &error, PngInfo *info = nullptr,
                     bool premultiply = false);

// As png_read_memory, reading f from its first byte (a pipe) only as far as
// the image goes. How much data there is cannot be known first: the image
// is allocated, within the budget, once the data has made its first row,
// and a stream that ends inside the image data is held to the data limit
// then.
Pixels png_read_stream(std::FILE *f, uint32_t &w, uint32_t &h, std::string &error, PngInfo *info = nullptr);

// As png_read_stream, for a stream from which the caller took the first n
// bytes of the file (at most 64) to tell its format: taken holds them.
// premultiply: as png_read_file's.
Pixels png_read_stream_after(std::FILE *f, const unsigned char *taken, size_t n, uint32_t &w, uint32_t &h,
                             std::string &error, bool premultiply = false);

// As png_read_stream_after (n = 0 for a regular file at its first byte,
// whose image data is counted first), the colours premultiplied, each row
// handed to sink as it is decoded instead of kept: a few rows of memory
// whatever the image's size. An interlaced image, whose rows are complete
// only in its last pass, goes to the sink pass by pass, or is gathered
// whole (within the budget) first, as the sink's start says. The size into w and h; false with the reason in error,
// possibly after rows were handed.
bool png_read_rows(std::FILE *f, const unsigned char *taken, size_t n, const RowSink &sink, uint32_t &w,
                   uint32_t &h, std::string &error);

// What the reader says of the PNG of f (the first n bytes, at most 64,
// taken already into taken) or of a file image in memory, decoding every
// row and keeping none: a few rows of memory whatever the image's size.
// Fills info (complete: the end chunk is there); false with the reader's
// reason in error.
bool png_check_stream(std::FILE *f, const unsigned char *taken, size_t n, PngInfo &info, std::string &error);
bool png_check_memory(const unsigned char *data, size_t size, PngInfo &info, std::string &error);

// What the reader would say of f from its header and its chunks' lengths,
// without decoding the image: the header and the chunks before the image
// data checked as the reader checks them, then every chunk skipped by its
// length (a regular file by seeking; a stream read through) to the end
// chunk. Fills info (complete: the end chunk is there); false with the
// reader's reason in error when it would refuse the file at its header, when
// the file ends inside the image data, or when a regular file is too small
// for the image its header declares. The image data itself is not inflated.
bool png_header_info(std::FILE *f, PngInfo &info, std::string &error);

// Compression levels of --png-level and the default.
constexpr int kMinPngLevel = 0;
constexpr int kMaxPngLevel = 9;
constexpr int kDefaultPngLevel = 6;

// An encoded PNG file in a buffer_alloc block.
struct PngBytes {
    Pixels data;
    size_t size = 0;
};

// Encodes pixels (w x h, rows top first, channels 4 for RGBA or 3 for RGB,
// 8 bits a sample, not changed) as a PNG file of that colour type at the
// given compression level (0 stores, 9 compresses hardest). False with a
// one-line reason in error when memory runs out, or "cancelled" when the
// caller asked it to stop (io_cancelled; each thread looks after each piece
// of about 2 MiB of rows).
bool png_encode(const unsigned char *pixels, uint32_t w, uint32_t h, unsigned channels, int level, PngBytes &out,
                std::string &error);

// Writes bytes as the file path through the codec's output file (a
// temporary file beside it, renamed over it when complete), 4 MiB at a
// time. Returns false with a one-line reason in error ("cancelled" when the
// caller asked it to stop), leaving no new file behind and an existing
// target unchanged.
bool png_write_file(const char *path, const PngBytes &bytes, std::string &error);
