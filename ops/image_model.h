// The image being edited: the current image, the previous one for Undo, the
// selection box with the clean copy beside it, and every image operation.
// No toolkit and no display: ImageView draws it, pixquill-batch and the unit
// tests drive it directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "tga/tga.h"

struct FreeDeleter {
    void operator()(unsigned char *p) const noexcept { tga_free(p); }
};
// A pixel buffer with exactly one owner: width x height x 4 bytes, R G B A,
// rows top first, from tga_malloc.
using Pixels = std::unique_ptr<unsigned char[], FreeDeleter>;

// Bytes of an RGBA image of w x h pixels, computed in 64 bits.
inline uint64_t rgba_bytes(uint64_t w, uint64_t h) { return w * h * 4; }

// A new uninitialised RGBA buffer of w x h pixels, or null when it cannot be
// allocated (also when the byte count does not fit in size_t).
Pixels alloc_pixels(uint64_t w, uint64_t h);

// Stroke direction codes of paint_strokes.
enum BrushDirection {
    BRUSH_HORIZONTAL = 0,
    BRUSH_SLOPE_MINUS_ONE = 1,
    BRUSH_VERTICAL = 2,
    BRUSH_SLOPE_ONE = 3
};

class ImageModel {
public:
    ImageModel() = default;
    virtual ~ImageModel() = default;
    ImageModel(const ImageModel &) = delete;
    ImageModel &operator=(const ImageModel &) = delete;

    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t prev_height = 0;
    uint32_t prev_width = 0;
    int32_t sel_x0 = 0;
    int32_t sel_x1 = 0;
    int32_t sel_y0 = 0;
    int32_t sel_y1 = 0;
    int32_t has_box = 0;
    Pixels pixels;        // the current image
    Pixels prev_pixels;   // the previous image, prev_width x prev_height
    Pixels clean_pixels;  // while has_box: the current image without the box

    // Where failure lines go (standard output in the editor).
    std::FILE *report = stdout;
    // When set, every stroke painting seeds its random source with this
    // value instead of the clock.
    std::optional<uint32_t> stroke_seed;

    // Reads a TGA file; on success it becomes the current image and a copy of
    // it the previous one. On failure prints "Error trying to set image!\n"
    // and the codec's message, and keeps everything as it was. The view is
    // marked for redrawing in both cases.
    bool load_file(const char *name);
    // Writes the current image as a 32-bit uncompressed TGA (the box is
    // dropped first and never written). On failure prints "Couldn't write TGA
    // image!\n" and the codec's message. The image is unchanged either way.
    bool save_file(const char *name);
    // Makes a copy of the given top-first RGBA pixels the current image and
    // another the previous one, as a successful load does.
    bool set_image(const unsigned char *rgba, uint32_t w, uint32_t h);

    // Reverses the row order of the current image (dropping the box first).
    bool flip_rows();
    // Copies the current image into dest, at least width x height x 4 bytes.
    void copy_pixels(unsigned char *dest) const;
    // Exchanges the current and the previous image with their sizes.
    void undo();
    // Discards the selection box, if one is drawn.
    void drop_selection_box();

    // Mouse selection, in image coordinates. Each returns true when the event
    // was used (it lay inside the image).
    bool inside(int x, int y) const;
    bool press(int x, int y);
    bool release(int x, int y);
    // Draws the box for the current corners (ordering them first).
    bool draw_selection_box();

    // Image operations. Each drops the box first, keeps the image it started
    // from as the previous image, and returns false (changing nothing and
    // printing one line on report) when it cannot be carried out. smooth is
    // the exception, a step of the others: one blur pass over the current
    // image in place, leaving the box and the Undo image alone.
    bool smooth();
    bool to_black_white();
    bool scale_up(int factor);
    bool scale_down(int factor);
    bool paint_strokes(int brush_size, int stroke_length, int direction);
    bool paint_edges(int threshold);
    bool reduce_red(float ratio);

protected:
    // Called when a load or set_image has made a new image current, before
    // image_resized; the view starts looking at it afresh.
    virtual void image_loaded() {}
    // Called after the image size changed; the view resizes its window.
    virtual void image_resized() {}
    // Called when the view should be redrawn (after a load or a selection).
    virtual void damage_view() {}

    // Commits an operation's result: the image it started from becomes the
    // previous image, result the current one; buffers no field refers to any
    // more are released, and the view is told when the size changed.
    void commit(Pixels result, uint32_t w, uint32_t h, Pixels previous,
                uint32_t previous_w, uint32_t previous_h);
    // Prints one failure line on report.
    void fail(const char *line) const;
};
