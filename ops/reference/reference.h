// The plain rule of every image operation, written for clarity, not speed:
// the fast kernels in ops/ are checked against these pixel for pixel by the
// unit tests and the differential fuzz target. Not part of
// the product. Images are top-first RGBA vectors of 4 bytes a pixel.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace ref {

using Image = std::vector<uint8_t>;

// Byte index of channel c of pixel (row i, column j) of an image w wide.
int at(int w, int i, int j, int c);

// The 1-2-1 blur of three values: (p + q) / 4 + c / 2.
int blur(int p, int c, int q);

// One smoothing pass: horizontal 1-2-1 blur into a new buffer (column 0
// copies the blurred column 1, the last column keeps its value, rows less
// than three wide are copied unchanged), then the vertical blur in place on
// it from the top down (row 0 copies the finished row 1, the last row gets
// back its value from before the pass).
Image smooth(const Image &o, int w, int h);
// `passes` smoothing passes one after another.
Image smooth_times(Image img, int w, int h, int passes);

// Grey value of black-and-white dithering: weights 2/7, 4/7, 1/7, rounded.
int grey(int r, int g, int b);
// Shares of a dithering error e: (e * k) / n truncated toward zero; along
// the row (7/16 and what the four shares leave), down and diagonal at the
// edge columns (3/8 and the rest).
int share(int e, int k, int n);
int share_along(int e);
int edge_down(int e);
int edge_diagonal(int e);
// Black-and-white dithering by serpentine error diffusion.
Image to_bw(const Image &src, int w, int h);

// Every pixel as an n x n block, nothing else.
Image replicate(const Image &src, int w, int h, int n);
// Every pixel becomes an n x n block, then n - 1 smoothing passes.
Image scale_up(const Image &src, int w, int h, int n);
// n - 1 smoothing passes, then the top-left pixel of every n x n block.
Image scale_down(const Image &src, int w, int h, int n);

// The edge map: white where a pixel's edge grey exceeds that of one of its
// eight neighbours by more than threshold, transparent black elsewhere and
// on the outermost rows and columns.
Image edges(const Image &src, int w, int h, int threshold);

// Red reduction of the rectangle x0..x1, y0..y1 (ends included, clipped to
// the image): a reddish pixel gets R / 4 in R, G and B, its alpha kept.
Image reduce_red(const Image &src, int w, int h, int x0, int y0, int x1, int y1, float ratio);

// Sideways offset of line t of a stroke: 0, -1, +1, -2, +2, ...
int64_t stroke_line_offset(int64_t t);

// The covered positions of line t of a stroke centred at (x, y) with
// half-length half, in direction code direction (0..3), clipped to a w x h
// image: pixel (x0 + k * dx, y0 + k * dy) for k = 0 .. count - 1. count is 0
// when the line misses the image or the code is outside 0..3.
struct StrokeSpan {
    int64_t x0, y0, dx, dy, count;
};
StrokeSpan stroke_line_span(uint32_t w, uint32_t h, int64_t x, int64_t y, int64_t t, int64_t half,
                            int direction);

// The positions of a line with sideways offset o as the direction table
// lists them, unclipped (none for a code outside 0..3).
std::vector<std::pair<int64_t, int64_t>> stroke_table_line(int64_t x, int64_t y, int64_t o, int64_t half,
                                                           int direction);

// The strokes of a whole painting laid onto canvas, without smoothing: the
// generator written out, every covered position of the table tested against
// the border one at a time.
void paint_strokes(const Image &source, Image &canvas, uint32_t w, uint32_t h, int brush, int length,
                   int direction, uint32_t seed);

// The thumbnail's area average: the w x h image (premultiplied colours)
// shrunk to tw x th (tw <= w, th <= h, both at least 1). Each target pixel
// covers the rectangle [tx * w / tw, (tx + 1) * w / tw) x [ty * h / th,
// (ty + 1) * h / th) of the source, and every source pixel counts by the
// area it shares with it. The averages are exact: lengths are counted in
// units of 1 / tw of a source pixel across and 1 / th down, so every
// overlap is a whole number and a target pixel's area is w * h units. Alpha
// is the average alpha rounded; each colour is the average colour divided
// by the average alpha, rounded (0 where alpha averages 0): straight alpha.
Image area_average(const Image &src, int w, int h, int tw, int th);

// The codec's plain conversions. Premultiplication as the reader does it:
// trunc((c / 255) * (a / 255) * 255) in double precision.
uint8_t premultiply(unsigned c, unsigned a);
// The writers' un-premultiplication of one colour byte: the middle (rounding
// down) of the straight colours that premultiply to c under alpha a.
uint8_t unpremultiply(unsigned c, unsigned a);
// A 5-bit field widened: trunc(v * 8.2258f).
uint8_t widen5(unsigned v);
// The file form of a buffer of fmt bytes a pixel (3: RGB, 4: RGBA
// premultiplied) as the uncompressed writer stores it, pixel by pixel in the
// buffer's order: BGR or BGRA, colours un-premultiplied.
Image tga_file_pixels(const Image &pixels, unsigned fmt);
// The run-length packets of a file form of w x h pixels of fmt bytes, by
// the encoder's state machine transcribed literally: one pixel at a time,
// scratch slots, the closing table.
Image tga_rle_packets(const Image &file_form, unsigned w, unsigned h, unsigned fmt);

}  // namespace ref
