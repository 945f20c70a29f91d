// Plain reference versions of smoothing, black-and-white dithering and
// integer scaling, written for clarity, not speed: the model's kernels are
// checked against them pixel for pixel. Images are top-first RGBA vectors.
#pragma once

#include <cstdint>
#include <vector>

namespace ref {

using Image = std::vector<uint8_t>;

inline int at(int w, int i, int j, int c) { return (i * w + j) * 4 + c; }

inline int blur(int p, int c, int q) { return (p + q) / 4 + c / 2; }

// One smoothing pass: horizontal 1-2-1 blur into a new buffer (column 0
// copies the blurred column 1, the last column keeps its value, rows less
// than three wide are copied unchanged), then the vertical blur in place on
// it from the top down (row 0 copies the finished row 1, the last row gets
// back its value from before the pass).
inline Image smooth(const Image &o, int w, int h) {
    Image n(o.size());
    if (w < 3) n = o;
    for (int i = 0; i < h; ++i) {
        for (int j = 1; j <= w - 2; ++j) {
            for (int c = 0; c < 4; ++c) {
                n[at(w, i, j, c)] = uint8_t(blur(o[at(w, i, j - 1, c)], o[at(w, i, j, c)], o[at(w, i, j + 1, c)]));
                if (j == 1) n[at(w, i, 0, c)] = n[at(w, i, j, c)];
                if (j == w - 2) n[at(w, i, w - 1, c)] = o[at(w, i, w - 1, c)];
            }
        }
    }
    for (int i = 1; i <= h - 2; ++i) {
        for (int j = 0; j < w; ++j) {
            int v[4];
            for (int c = 0; c < 4; ++c)
                v[c] = blur(n[at(w, i - 1, j, c)], n[at(w, i, j, c)], n[at(w, i + 1, j, c)]);
            for (int c = 0; c < 4; ++c) n[at(w, i, j, c)] = uint8_t(v[c]);
            if (i == 1)
                for (int c = 0; c < 4; ++c) n[at(w, 0, j, c)] = uint8_t(v[c]);
            if (i == h - 2)
                for (int c = 0; c < 4; ++c) n[at(w, h - 1, j, c)] = o[at(w, h - 1, j, c)];
        }
    }
    return n;
}

inline Image smooth_times(Image img, int w, int h, int passes) {
    for (int p = 0; p < passes; ++p) img = smooth(img, w, h);
    return img;
}

inline int grey(int r, int g, int b) { return (2 * r + 4 * g + b + 3) / 7; }

// Shares of an error e: (e * k) / n, truncated toward zero.
inline int share(int e, int k, int n) { return (e * k) / n; }
inline int share_along(int e) {
    int r = e - (share(e, 7, 16) + share(e, 3, 16) + share(e, 5, 16) + share(e, 1, 16));
    return share(e, 7, 16) + r;
}
inline int edge_down(int e) { return share(e, 3, 8); }
inline int edge_diagonal(int e) { return e - share(e, 3, 8); }

// Black-and-white dithering, step by step: the working image is an RGBA
// copy holding the grey value in all four bytes; an added share sets R, G
// and B to the saturated sum and only R is read.
inline Image to_bw(const Image &src, int w, int h) {
    Image work(src.size()), out(src.size());
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            int g = grey(src[at(w, i, j, 0)], src[at(w, i, j, 1)], src[at(w, i, j, 2)]);
            for (int c = 0; c < 4; ++c) work[at(w, i, j, c)] = uint8_t(g);
        }
    auto add = [&](int i, int j, int s) {
        if (i < 0 || i >= h || j < 0 || j >= w) return;
        int t = work[at(w, i, j, 0)] + s;
        if (t > 255) t = 255;
        if (t < 0) t = 0;
        for (int c = 0; c < 3; ++c) work[at(w, i, j, c)] = uint8_t(t);
    };
    auto set = [&](int i, int j, int v) {
        for (int c = 0; c < 4; ++c) out[at(w, i, j, c)] = uint8_t(v);
    };
    for (int i = 0; i < h; ++i) {
        if (i == h - 1) {
            for (int j = 0; j < w; ++j) set(i, j, work[at(w, i, j, 0)] >= 128 ? 255 : 0);
            continue;
        }
        bool even = i % 2 == 0;
        for (int step = 0; step < w; ++step) {
            int j = even ? step : w - 1 - step;
            int v = work[at(w, i, j, 0)];
            int e;
            if (v >= 128) {
                set(i, j, 255);
                e = v - 255;
            } else {
                set(i, j, 0);
                e = v;
            }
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
inline Image scale_up(const Image &src, int w, int h, int n) {
    int nw = w * n, nh = h * n;
    Image out(size_t(nw) * nh * 4);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            for (int k = 0; k < n; ++k)
                for (int l = 0; l < n; ++l)
                    for (int c = 0; c < 4; ++c) out[at(nw, n * i + k, n * j + l, c)] = src[at(w, i, j, c)];
    return smooth_times(out, nw, nh, n - 1);
}

// n - 1 smoothing passes, then the top-left pixel of every n x n block.
inline Image scale_down(const Image &src, int w, int h, int n) {
    Image smoothed = smooth_times(src, w, h, n - 1);
    int nw = w / n, nh = h / n;
    Image out(size_t(nw) * nh * 4);
    for (int i = 0; i < nh; ++i)
        for (int j = 0; j < nw; ++j)
            for (int c = 0; c < 4; ++c) out[at(nw, i, j, c)] = smoothed[at(w, n * i, n * j, c)];
    return out;
}

}  // namespace ref
