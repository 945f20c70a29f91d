// The arithmetic of looking at an image: zoom steps, the mapping between
// screen pixels of the view and image pixels, and where scrollbars go. No
// toolkit: the view and the tests use it alike.
#pragma once

#include <algorithm>
#include <cstdint>

// A zoom step: 1/8 ... 1/2, 1, 2 ... 8. Step 0 shows actual pixels; step s > 0
// shows each image pixel as an (s + 1) x (s + 1) block, step s < 0 shows one
// of each (1 - s) x (1 - s) block of image pixels.
constexpr int kMinZoomStep = -7;
constexpr int kMaxZoomStep = 7;

struct Zoom {
    int mul = 1;  // screen pixels per image pixel
    int div = 1;  // image pixels per screen pixel
};

inline Zoom zoom_of_step(int step) {
    step = std::clamp(step, kMinZoomStep, kMaxZoomStep);
    return step >= 0 ? Zoom{step + 1, 1} : Zoom{1, 1 - step};
}

// Screen pixels that n image pixels take at zoom z (a part block counts).
inline int64_t zoomed(int64_t n, Zoom z) { return (n * z.mul + z.div - 1) / z.div; }

// The image pixel under screen pixel d (counted from the image's corner).
inline int64_t unzoomed(int64_t d, Zoom z) { return d * z.div / z.mul; }

// The first screen pixel of image pixel i.
inline int64_t zoomed_start(int64_t i, Zoom z) { return (i * z.mul + z.div - 1) / z.div; }

// The largest step at which a w x h image fits in max_w x max_h (the smallest
// step when none does).
inline int fit_zoom_step(int64_t w, int64_t h, int64_t max_w, int64_t max_h) {
    for (int s = kMaxZoomStep; s > kMinZoomStep; --s)
        if (zoomed(w, zoom_of_step(s)) <= max_w && zoomed(h, zoom_of_step(s)) <= max_h) return s;
    return kMinZoomStep;
}

// Which scrollbars a view of view_w x view_h needs to show content of
// content_w x content_h, with bars bar pixels thick.
struct Bars {
    bool horizontal = false, vertical = false;
};
inline Bars bars_for(int64_t content_w, int64_t content_h, int64_t view_w, int64_t view_h, int bar) {
    Bars b;
    b.horizontal = content_w > view_w;
    b.vertical = content_h > view_h;
    if (b.horizontal && !b.vertical) b.vertical = content_h > view_h - bar;
    if (b.vertical && !b.horizontal) b.horizontal = content_w > view_w - bar;
    return b;
}

// The view's size for content of content_w x content_h within at most
// max_w x max_h: the content's size when it fits (no scrollbars), else capped
// to the maximum in the direction that overflows, with room for the bars.
struct ViewSize {
    int w = 0, h = 0;
    bool scrolls = false;
};
inline ViewSize view_size_for(int64_t content_w, int64_t content_h, int max_w, int max_h, int bar) {
    max_w = std::max(max_w, 0);
    max_h = std::max(max_h, 0);
    if (content_w <= max_w && content_h <= max_h) return {int(content_w), int(content_h), false};
    bool hb = content_w > max_w, vb = content_h > max_h;
    if (hb && !vb) vb = content_h + bar > max_h;
    if (vb && !hb) hb = content_w + bar > max_w;
    ViewSize v;
    v.w = int(std::min<int64_t>(content_w + (vb ? bar : 0), max_w));
    v.h = int(std::min<int64_t>(content_h + (hb ? bar : 0), max_h));
    v.scrolls = true;
    return v;
}
