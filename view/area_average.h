// The picture of an image zoomed out: each screen pixel the average of the
// image pixels it covers. No toolkit.
#pragma once

#include <cstdint>

// Screen pixels first .. first + count - 1 of screen row `row` of the w x h
// RGBA image at 1/div: screen pixel (x, y) covers the image pixels of
// columns x * div .. x * div + div - 1 and rows y * div .. y * div + div - 1,
// those of them inside the image (fewer at the right and bottom edges), and
// shows each channel's mean over them, rounded to nearest (halves up). The
// screen pixels must cover at least one image pixel each. Writes 4 bytes a
// pixel to out.
void area_average_row(const unsigned char *pixels, uint32_t w, uint32_t h, uint32_t div, int64_t first,
                      int64_t row, int count, unsigned char *out);
