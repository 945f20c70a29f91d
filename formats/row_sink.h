// Where a reader hands an image's rows as they are decoded, instead of
// gathering them into one buffer: the one shape of every format's row reader
// (FileFormat::read_rows), for a caller that holds no more than a band of
// rows (the thumbnails).
#pragma once

#include <cstdint>
#include <string>

struct RowSink {
    void *context;
    // The image's size, once its header is accepted and the data checked
    // against the data limit where its length is known, before any pixel is
    // decoded. passes comes in true for an image stored in passes (an
    // interlaced PNG), whose rows are complete only in the last: the callee
    // leaves it true to take its pixels as they come (pixels), or sets it
    // false to have the image gathered whole, within the budget, and then
    // handed by rows. False stops the read, which then fails with the
    // reason the callee put in error.
    bool (*start)(void *context, uint32_t width, uint32_t height, bool &passes, std::string &error);
    // Image row y (0: the top row) of width RGBA pixels. The rows come in
    // the file's order, top to bottom or bottom to top, each once; the bytes
    // are valid during the call only.
    void (*row)(void *context, uint32_t y, const unsigned char *rgba);
    // The n RGBA pixels of row y at columns x0, x0 + dx, ...: the passes of
    // an image whose start kept passes, each pixel once in all. Null: such
    // an image is always gathered.
    void (*pixels)(void *context, uint32_t y, uint32_t x0, uint32_t dx, uint32_t n, const unsigned char *rgba);
};
