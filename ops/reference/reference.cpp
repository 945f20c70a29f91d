// The plain rules; see reference.h.
#include "ops/reference/reference.h"

#include <algorithm>
#include <utility>

#include "ops/edges.h"
#include "ops/image_model.h"
#include "ops/reduce_red.h"

namespace ref {

// Byte offset of channel c in row i, column j: the row comes before the column. The sum is done in
// int, so an image must stay below 2^31 bytes, about 536 million pixels.
int at(int w, int i, int j, int c) { return (i * w + j) * 4 + c; }

// The two divisions truncate separately and must not be merged: for 3, 5, 4 this gives 7 / 4 + 5 /
// 2 = 1 + 2 = 3, where (3 + 10 + 4) / 4 would give 4. The largest result is 127 + 127 = 254, so it
// fits a byte, and a flat area of 255 drops to 254.
int blur(int p, int c, int q) { return (p + q) / 4 + c / 2; }

// One smoothing pass: horizontal 1-2-1 blur into a new buffer (column 0
// copies the blurred column 1, the last column keeps its value, rows less
// than three wide are copied unchanged), then the vertical blur in place on
// it from the top down (row 0 copies the finished row 1, the last row gets
// back its value from before the pass).
Image smooth(const Image &o, int w, int h) {
    Image n(o.size());
    // Below three columns the loop over j has no turns, so the copy has to be made here.
    if (w < 3) n = o;
    for (int i = 0; i < h; ++i) {
        for (int j = 1; j <= w - 2; ++j) {
            for (int c = 0; c < 4; ++c) {
                n[at(w, i, j, c)] = uint8_t(blur(o[at(w, i, j - 1, c)], o[at(w, i, j, c)], o[at(w, i, j + 1, c)]));
                // The two edge columns are filled on the way, at the first and the last inner
                // column. At width 3 these are the same column, and both lines run in one step.
                if (j == 1) n[at(w, i, 0, c)] = n[at(w, i, j, c)];
                if (j == w - 2) n[at(w, i, w - 1, c)] = o[at(w, i, w - 1, c)];
            }
        }
    }
    // The row above is already finished while the row below holds only its horizontal blur, so the
    // top-down order is part of the result. With fewer than three rows nothing happens here, and
    // even the last row keeps its horizontal blur.
    for (int i = 1; i <= h - 2; ++i) {
        for (int j = 0; j < w; ++j) {
            int v[4];
            for (int c = 0; c < 4; ++c)
                v[c] = blur(n[at(w, i - 1, j, c)], n[at(w, i, j, c)], n[at(w, i + 1, j, c)]);
            for (int c = 0; c < 4; ++c) n[at(w, i, j, c)] = uint8_t(v[c]);
            if (i == 1)
                for (int c = 0; c < 4; ++c) n[at(w, 0, j, c)] = uint8_t(v[c]);
            // This has to follow the computation of v, which for row h - 2 still needs the last
            // row's blurred value.
            if (i == h - 2)
                for (int c = 0; c < 4; ++c) n[at(w, h - 1, j, c)] = o[at(w, h - 1, j, c)];
        }
    }
    return n;
}

// The image is taken by value and replaced after each pass; with zero passes it comes back
// unchanged.
Image smooth_times(Image img, int w, int h, int passes) {
    for (int p = 0; p < passes; ++p) img = smooth(img, w, h);
    return img;
}

// The weights add up to 7 and the 3 rounds to the nearest whole number: pure red 255 gives 513 / 7
// = 73, and white stays 255.
int grey(int r, int g, int b) { return (2 * r + 4 * g + b + 3) / 7; }

// Shares of an error e: (e * k) / n, truncated toward zero.
int share(int e, int k, int n) { return (e * k) / n; }
// The pixel ahead in the row also takes what the four truncations lose, so the shares add up to e
// exactly. For e = -100 the shares are -43, -18, -31 and -6, which leaves -2, and the pixel ahead
// gets -45.
int share_along(int e) {
    int r = e - (share(e, 7, 16) + share(e, 3, 16) + share(e, 5, 16) + share(e, 1, 16));
    return share(e, 7, 16) + r;
}
int edge_down(int e) { return share(e, 3, 8); }
// Takes the remainder instead of a truncated 5/8, so nothing is lost at the edge columns: e = 100
// splits into 37 down and 63 diagonally.
int edge_diagonal(int e) { return e - share(e, 3, 8); }

// Black-and-white dithering, step by step: the working image is an RGBA
// copy holding the grey value in all four bytes; an added share sets R, G
// and B to the saturated sum and only R is read.
Image to_bw(const Image &src, int w, int h) {
    Image work(src.size()), out(src.size());
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            int g = grey(src[at(w, i, j, 0)], src[at(w, i, j, 1)], src[at(w, i, j, 2)]);
            for (int c = 0; c < 4; ++c) work[at(w, i, j, c)] = uint8_t(g);
        }
    // Shares aimed outside the image are dropped. Because each addition saturates, the order in
    // which shares reach a pixel matters: 250 + 20 - 20 ends at 235, not 250.
    auto add = [&](int i, int j, int s) {
        if (i < 0 || i >= h || j < 0 || j >= w) return;
        int t = work[at(w, i, j, 0)] + s;
        if (t > 255) t = 255;
        if (t < 0) t = 0;
        for (int c = 0; c < 3; ++c) work[at(w, i, j, c)] = uint8_t(t);
    };
    // Alpha gets the same value as the colour, so a black pixel is written with alpha 0.
    auto set = [&](int i, int j, int v) {
        for (int c = 0; c < 4; ++c) out[at(w, i, j, c)] = uint8_t(v);
    };
    for (int i = 0; i < h; ++i) {
        // The last row has no row below to pass an error to, so it is only thresholded, on values
        // that already hold the shares from the row above.
        if (i == h - 1) {
            for (int j = 0; j < w; ++j) set(i, j, work[at(w, i, j, 0)] >= 128 ? 255 : 0);
            continue;
        }
        // Rows alternate in direction, and the share along the row follows it, so that it lands on
        // a pixel not yet thresholded.
        bool even = i % 2 == 0;
        for (int step = 0; step < w; ++step) {
            int j = even ? step : w - 1 - step;
            int v = work[at(w, i, j, 0)];
            int e;
            if (v >= 128) {
                set(i, j, 255);
                // White leaves an error of -127 to 0, black one of 0 to 127: a value of 200
                // becomes 255 and passes on -55.
                e = v - 255;
            } else {
                set(i, j, 0);
                e = v;
            }
            // Both edge columns send their error only downward, whichever way the row runs. In an
            // image one column wide this branch is taken, and its diagonal share falls outside and
            // is dropped.
            if (j == w - 1) {
                add(i + 1, j - 1, edge_diagonal(e));
                add(i + 1, j, edge_down(e));
            } else if (j == 0) {
                add(i + 1, j + 1, edge_diagonal(e));
                add(i + 1, j, edge_down(e));
            } else if (even) {
                add(i, j + 1, share_along(e));
                add(i + 1, j - 1, share(e, 3, 16));
                add(i + 1, j, share(e, 5, 16));
                add(i + 1, j + 1, share(e, 1, 16));
            } else {
                add(i, j - 1, share_along(e));
                add(i + 1, j + 1, share(e, 3, 16));
                add(i + 1, j, share(e, 5, 16));
                add(i + 1, j - 1, share(e, 1, 16));
            }
        }
    }
    return out;
}

// Every pixel becomes an n x n block, then n - 1 smoothing passes.
Image replicate(const Image &src, int w, int h, int n) {
    int nw = w * n, nh = h * n;
    Image out(size_t(nw) * nh * 4);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            for (int k = 0; k < n; ++k)
                for (int l = 0; l < n; ++l)
                    for (int c = 0; c < 4; ++c) out[at(nw, n * i + k, n * j + l, c)] = src[at(w, i, j, c)];
    return out;
}

// The n - 1 passes run at the enlarged size, where they soften the borders between blocks. For n =
// 1 the result is a plain copy.
Image scale_up(const Image &src, int w, int h, int n) {
    return smooth_times(replicate(src, w, h, n), w * n, h * n, n - 1);
}

// n - 1 smoothing passes, then the top-left pixel of every n x n block.
Image scale_down(const Image &src, int w, int h, int n) {
    Image smoothed = smooth_times(src, w, h, n - 1);
    // Leftover columns and rows get no target pixel: a width of 10 with n = 3 samples columns 0, 3
    // and 6. They can still influence the result through the smoothing.
    int nw = w / n, nh = h / n;
    Image out(size_t(nw) * nh * 4);
    for (int i = 0; i < nh; ++i)
        for (int j = 0; j < nw; ++j)
            for (int c = 0; c < 4; ++c) out[at(nw, i, j, c)] = smoothed[at(w, n * i, n * j, c)];
    return out;
}


namespace {

// The length shared by [a0, a1) and [b0, b1).
int64_t overlap(int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
    return std::max<int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

}  // namespace

// Works in whole units so that no coverage is rounded: across, a target pixel is w units wide and
// a source pixel tw units, and both rows are w * tw long. From 3 columns to 2, target pixel 0
// spans [0, 3) and takes 2 units of source column 0 and 1 unit of column 1.
Image area_average(const Image &src, int w, int h, int tw, int th) {
    Image out(size_t(tw) * th * 4);
    for (int ty = 0; ty < th; ++ty) {
        for (int tx = 0; tx < tw; ++tx) {
            // the target pixel in units: across w per pixel, down h per pixel
            const int64_t left = int64_t(tx) * w, right = left + w;
            const int64_t top = int64_t(ty) * h, bottom = top + h;
            uint64_t sum[4] = {0, 0, 0, 0};
            for (int y = 0; y < h; ++y) {
                // source row y spans [y * th, (y + 1) * th)
                const int64_t down = overlap(top, bottom, int64_t(y) * th, int64_t(y + 1) * th);
                if (down == 0) continue;
                for (int x = 0; x < w; ++x) {
                    const int64_t across = overlap(left, right, int64_t(x) * tw, int64_t(x + 1) * tw);
                    for (int c = 0; c < 4; ++c) sum[c] += uint64_t(across * down) * src[at(w, y, x, c)];
                }
            }
            const uint64_t area = uint64_t(w) * h;
            // Rounds to nearest, halves upward; every target pixel covers exactly w * h units.
            const uint64_t alpha = (2 * sum[3] + area) / (2 * area);
            for (int c = 0; c < 3; ++c) {
                // The colour sums are not weighted by alpha, so the source is taken as
                // premultiplied, and dividing by the alpha sum makes the result straight: 64 under
                // alpha 128 becomes 128. Zero alpha gives colour 0, and a colour above its alpha
                // is capped at 255 below.
                const uint64_t colour = sum[3] == 0 ? 0 : (2 * 255 * sum[c] + sum[3]) / (2 * sum[3]);
                out[at(tw, ty, tx, c)] = uint8_t(std::min<uint64_t>(colour, 255));
            }
            out[at(tw, ty, tx, 3)] = uint8_t(alpha);
        }
    }
    return out;
}

// Marks a pixel when its grey exceeds that of at least one of its eight neighbours by more than
// the threshold, so only the higher side of a step is marked. At threshold 10, 50 beside 39 is
// marked but 50 beside 40 is not. Marked pixels are 255 in all four bytes, the rest 0, and the
// outermost rows and columns stay 0.
Image edges(const Image &src, int w, int h, int threshold) {
    std::vector<int> g(size_t(w) * h);
    for (int k = 0; k < w * h; ++k) g[k] = edge_grey(src[k * 4], src[k * 4 + 1], src[k * 4 + 2]);
    Image out(src.size(), 0);
    for (int i = 1; i + 1 < h; ++i)
        for (int j = 1; j + 1 < w; ++j) {
            bool edge = false;
            for (int di = -1; di <= 1; ++di)
                for (int dj = -1; dj <= 1; ++dj)
                    if ((di != 0 || dj != 0) && g[i * w + j] - g[(i + di) * w + j + dj] > threshold) edge = true;
            if (edge)
                for (int c = 0; c < 4; ++c) out[(size_t(i) * w + j) * 4 + c] = 255;
        }
    return out;
}

// The rectangle's ends are included and the parts outside the image are skipped. Testing the copy
// is the same as testing src, since each pixel is visited once.
Image reduce_red(const Image &src, int w, int h, int x0, int y0, int x1, int y1, float ratio) {
    Image out = src;
    for (int y = std::max(y0, 0); y <= y1 && y < h; ++y)
        for (int x = std::max(x0, 0); x <= x1 && x < w; ++x) {
            uint8_t *p = &out[(size_t(y) * w + x) * 4];
            if (is_reddish(p[0], p[1], p[2], ratio)) p[0] = p[1] = p[2] = uint8_t(p[0] / 4);
        }
    return out;
}

// Lines spread outward from the centre, the negative side first: t = 0, 1, 2, 3, 4 gives 0, -1, 1,
// -2, 2.
int64_t stroke_line_offset(int64_t t) { return t == 0 ? 0 : (t % 2 ? -(t + 1) / 2 : t / 2); }

// Computes by clipping the part of a stroke line inside the image: first column and row, the step
// in each, and the pixel count. A count of 0 means nothing is visible.
StrokeSpan stroke_line_span(uint32_t w, uint32_t h, int64_t x, int64_t y, int64_t t, int64_t half,
                            int direction) {
    const int64_t o = stroke_line_offset(t), right = int64_t(w) - 1, bottom = int64_t(h) - 1;
    StrokeSpan s{0, 0, 0, 0, 0};
    switch (direction) {
    case BRUSH_HORIZONTAL: {
        // This direction covers 2 * half + 1 pixels, the others 2 * half: 7 against 6 for half =
        // 3.
        int64_t row = y + o, lo = std::max<int64_t>(x - half, 0), hi = std::min(x + half, right);
        if (row < 0 || row > bottom || hi < lo) return s;
        return StrokeSpan{lo, row, 1, 0, hi - lo + 1};
    }
    case BRUSH_VERTICAL: {
        int64_t col = x + o, lo = std::max<int64_t>(y + 1 - half, 0), hi = std::min(y + half, bottom);
        if (col < 0 || col > right || hi < lo) return s;
        return StrokeSpan{col, lo, 0, 1, hi - lo + 1};
    }
    case BRUSH_SLOPE_MINUS_ONE: {
        // (x + o + k, y + k) for k = 1 - half .. half
        int64_t base = x + o;
        // Each bound is a limit on k from one image side. For base = 1, y = 0 and half = 3 in a 10
        // x 10 image, k runs from max(-2, -1, 0) = 0 to min(3, 8, 9) = 3, so four pixels starting
        // at (1, 0) remain.
        int64_t lo = std::max({1 - half, -base, -y}), hi = std::min({half, right - base, bottom - y});
        if (hi < lo) return s;
        return StrokeSpan{base + lo, y + lo, 1, 1, hi - lo + 1};
    }
    case BRUSH_SLOPE_ONE: {
        // (x + o + k, y - k) for k = 1 - half .. half
        int64_t base = x + o;
        // The row falls as k grows, so the bottom side now limits k from below and the top side
        // from above.
        int64_t lo = std::max({1 - half, -base, y - bottom}), hi = std::min({half, right - base, y});
        if (hi < lo) return s;
        return StrokeSpan{base + lo, y - lo, 1, -1, hi - lo + 1};
    }
    default:
        return s;
    }
}

// Lists the pixels of one line without clipping, so coordinates may be negative or past the image;
// paint_strokes tests each one. An unknown direction gives an empty list.
std::vector<std::pair<int64_t, int64_t>> stroke_table_line(int64_t x, int64_t y, int64_t o, int64_t half,
                                                           int direction) {
    std::vector<std::pair<int64_t, int64_t>> out;
    switch (direction) {
    case 0:
        for (int64_t c = x - half; c <= x + half; ++c) out.push_back({c, y + o});
        break;
    case 1:
        for (int64_t k = 1 - half; k <= half; ++k) out.push_back({x + o + k, y + k});
        break;
    case 2:
        for (int64_t r = y + 1 - half; r <= y + half; ++r) out.push_back({x + o, r});
        break;
    case 3:
        for (int64_t k = 1 - half; k <= half; ++k) out.push_back({x + o + k, y - k});
        break;
    }
    return out;
}

// Colours come from source and never from the canvas, so strokes do not pick up earlier paint, but
// later ones cover earlier ones. The result therefore depends on the stroke order. length and
// brush must be at least 1, as the stroke count divides by their product.
void paint_strokes(const Image &source, Image &canvas, uint32_t w, uint32_t h, int brush, int length,
                   int direction, uint32_t seed) {
    uint32_t state = seed;
    auto draw = [&] {
        // The state wraps modulo 2^32 and bits 16 to 30 are the number, 0 to 32767. Seed 0 gives a
        // state of 2531011 and draws 38.
        state = state * 214013u + 2531011u;
        return int64_t((state >> 16) & 0x7FFF);
    };
    int64_t count = int64_t(w) * h / (int64_t(length) * brush);
    int64_t half = length;
    for (int pass = 0; pass < brush; ++pass) {
        for (int64_t n = 0; n < count; ++n) {
            // The draw for x must come before the one for y, or the same seed paints another
            // picture. As a draw is below 32768, x stays below w and y below h.
            int64_t x = draw() * w / 32768;
            int64_t y = draw() * h / 32768;
            const uint8_t *colour = &source[(size_t(y) * w + size_t(x)) * 4];
            for (int t = 0; t < brush; ++t) {
                int64_t o = t == 0 ? 0 : (t % 2 == 1 ? -(t + 1) / 2 : t / 2);  // written out
                for (auto p : stroke_table_line(x, y, o, half, direction)) {
                    if (p.first < 0 || p.first >= w || p.second < 0 || p.second >= h) continue;
                    std::copy(colour, colour + 4, &canvas[(size_t(p.second) * w + size_t(p.first)) * 4]);
                }
            }
        }
        // Later passes have shorter and fewer strokes: 640 x 480 with length 10 and brush 4 paints
        // 7680, 3840, 1920 and 960 strokes with half at 10, 9, 8 and 7. Once the count reaches 0
        // the remaining passes paint nothing.
        if (half > 1) --half;
        count /= 2;
    }
}

// trunc((c / 255) * (a / 255) * 255) in double precision.
uint8_t premultiply(unsigned c, unsigned a) {
    // The truncation makes the last bit of the product matter, so regrouping the factors could
    // change a byte.
    return uint8_t((double(c) / 255) * (double(a) / 255) * 255);
}

// The straight colour a writer stores for premultiplied colour c under alpha
// a: of the straight colours that premultiply to c, the middle one (rounding
// down). Alpha 0 and 255 leave c as it is; a colour that no straight colour
// premultiplies to (above its alpha) becomes 255.
uint8_t unpremultiply(unsigned c, unsigned a) {
    if (a == 0 || a == 255) return uint8_t(c);
    int lowest = -1, highest = -1;
    // Tries every straight colour. For c = 100 under alpha 128, 200 and 201 match and 200 is
    // returned; for c = 200 under alpha 128 none does, so the answer is 255.
    for (unsigned s = 0; s < 256; ++s) {
        if (premultiply(s, a) != c) continue;
        if (lowest < 0) lowest = int(s);
        highest = int(s);
    }
    if (lowest < 0) return 255;
    return uint8_t((lowest + highest) / 2);
}

// A 5-bit field widened: trunc(v * 8.2258f).
uint8_t widen5(unsigned v) { return uint8_t(double(8.2258f) * v); }

// Swaps the first and third byte of each pixel. Three-byte pixels are otherwise unchanged, while
// the other branch reads four bytes and turns premultiplied colours into straight ones. The size
// must be a multiple of fmt.
Image tga_file_pixels(const Image &pixels, unsigned fmt) {
    Image out(pixels.size());
    for (size_t i = 0; i < pixels.size(); i += fmt) {
        if (fmt == 3) {
            out[i] = pixels[i + 2];
            out[i + 1] = pixels[i + 1];
            out[i + 2] = pixels[i];
        } else {
            const unsigned a = pixels[i + 3];
            out[i] = unpremultiply(pixels[i + 2], a);
            out[i + 1] = unpremultiply(pixels[i + 1], a);
            out[i + 2] = unpremultiply(pixels[i], a);
            out[i + 3] = uint8_t(a);
        }
    }
    return out;
}

// Each turn looks at a new pixel but settles the one before it, so a pixel is always held back
// until the end. The header byte is the pixel count less one, plus 0x80 for a run: A A A in one
// row becomes 0x82 A, and A B B becomes 0 A 0x81 B.
Image tga_rle_packets(const Image &file_form, unsigned w, unsigned h, unsigned fmt) {
    Image out;
    enum { START, PENDING, RUN, RAW } state = START;
    uint8_t count = 0;
    // One row of slots is enough because a raw packet never crosses a row's end.
    Image scratch(size_t(w) * fmt);
    Image cur, prev;
    auto emit = [&](const Image &px) { out.insert(out.end(), px.begin(), px.end()); };
    auto emit_slots = [&](unsigned c) {
        out.insert(out.end(), scratch.begin(), scratch.begin() + (c + 1) * fmt);
    };
    auto slot = [&](unsigned c, const Image &px) { std::copy(px.begin(), px.end(), scratch.begin() + c * fmt); };
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        prev = cur;
        cur.assign(file_form.begin() + i * fmt, file_form.begin() + (i + 1) * fmt);
        const bool col0 = i % w == 0;
        switch (state) {
        case START:
            state = PENDING;
            break;
        case PENDING:
            // Column 0 is tested before equality, so a packet ends with its row even when the next
            // row starts with the same pixel.
            if (col0) {
                out.push_back(0);
                emit(prev);
            } else if (cur == prev) {
                count = 0;
                state = RUN;
            } else {
                count = 0;
                slot(0, prev);
                state = RAW;
            }
            break;
        case RUN:
            ++count;
            // At count 127 the packet holds 128 pixels, the most a header can state. The current
            // pixel is not part of it and becomes the pending one.
            if (col0 || count == 127 || cur != prev) {
                out.push_back(uint8_t(0x80 + count));
                emit(prev);
                state = PENDING;
            }
            break;
        case RAW:
            ++count;
            if (col0 || count == 127) {
                slot(count, prev);
                out.push_back(count);
                emit_slots(count);
                state = PENDING;
            } else if (cur == prev) {
                // The previous pixel equals the current one and belongs to the new run, so it is
                // taken back out of the raw packet. At least slot 0 remains to be written.
                --count;
                out.push_back(count);
                emit_slots(count);
                count = 0;
                state = RUN;
            } else {
                slot(count, prev);
            }
            break;
        }
    }
    // Writes out the pixel or packet still held back. START is left only by an image without
    // pixels, which gives no output.
    switch (state) {
    case START:
        break;
    case PENDING:
        out.push_back(0);
        emit(cur);
        break;
    case RUN:
        ++count;
        out.push_back(uint8_t(0x80 + count));
        // In this state the last two pixels were equal, so prev is the run's pixel as much as cur
        // is.
        emit(prev);
        break;
    case RAW:
        ++count;
        slot(count, cur);
        out.push_back(count);
        emit_slots(count);
        break;
    }
    return out;
}

}  // namespace ref
