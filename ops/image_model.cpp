// Buffers, loading, saving, Undo and the selection box of the image model.
#include "ops/image_model.h"

#include <cstring>
#include <limits>
#include <utility>

Pixels alloc_pixels(uint64_t w, uint64_t h) {
    if (h != 0 && w > std::numeric_limits<uint64_t>::max() / 4 / h) return nullptr;
    uint64_t bytes = rgba_bytes(w, h);
    if (bytes > std::numeric_limits<size_t>::max()) return nullptr;
    return Pixels(static_cast<unsigned char *>(tga_malloc(static_cast<size_t>(bytes))));
}

void ImageModel::fail(const char *line) const {
    std::fputs(line, report);
    std::fflush(report);
}

bool ImageModel::load_file(const char *name) {
    drop_selection_box();
    int w = 0, h = 0;
    Pixels loaded(tga_read_image_ex(name, &w, &h, TGA_RGBA32, TGA_TOP_FIRST));
    Pixels copy;
    if (loaded) {
        copy = alloc_pixels(uint32_t(w), uint32_t(h));
        if (!copy) {
            loaded.reset();
            tga_last_error = TGA_ERR_NO_MEMORY;
        }
    }
    if (!loaded) {
        // the image that was there stays; the codec's message is plain text
        fail("Error trying to set image!\n");
        fail(tga_error_message(tga_error_code()));
        damage_view();
        return false;
    }
    width = prev_width = uint32_t(w);
    height = prev_height = uint32_t(h);
    pixels = std::move(loaded);
    std::memcpy(copy.get(), pixels.get(), size_t(rgba_bytes(width, height)));
    prev_pixels = std::move(copy);
    image_loaded();
    image_resized();
    damage_view();
    return true;
}

bool ImageModel::save_file(const char *name) {
    drop_selection_box();
    if (tga_save_ex(name, width, height, pixels.get(), TGA_RGBA32, TGA_TOP_FIRST)) return true;
    fail("Couldn't write TGA image!\n");
    fail(tga_error_message(tga_error_code()));
    return false;
}

bool ImageModel::set_image(const unsigned char *rgba, uint32_t w, uint32_t h) {
    Pixels current = alloc_pixels(w, h);
    Pixels copy = current ? alloc_pixels(w, h) : nullptr;
    if (!current || !copy) {
        fail("Not enough memory to set the image!\n");
        return false;
    }
    // rgba may be one of the model's own buffers: copy before releasing
    size_t bytes = size_t(rgba_bytes(w, h));
    if (bytes != 0) {
        std::memcpy(current.get(), rgba, bytes);
        std::memcpy(copy.get(), rgba, bytes);
    }
    drop_selection_box();
    width = prev_width = w;
    height = prev_height = h;
    pixels = std::move(current);
    prev_pixels = std::move(copy);
    image_loaded();
    image_resized();
    return true;
}

bool ImageModel::flip_rows() {
    Pixels flipped = alloc_pixels(width, height);
    if (!flipped) {
        fail("Not enough memory to flip the image!\n");
        return false;
    }
    drop_selection_box();
    size_t row = size_t(width) * 4;
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(flipped.get() + size_t(y) * row, pixels.get() + size_t(height - 1 - y) * row, row);
    pixels = std::move(flipped);
    return true;
}

void ImageModel::copy_pixels(unsigned char *dest) const {
    size_t bytes = size_t(rgba_bytes(width, height));
    if (bytes != 0) std::memcpy(dest, pixels.get(), bytes);
}

void ImageModel::undo() {
    drop_selection_box();
    std::swap(pixels, prev_pixels);
    std::swap(width, prev_width);
    std::swap(height, prev_height);
    image_resized();
}

void ImageModel::drop_selection_box() {
    if (!has_box) return;
    pixels = std::move(clean_pixels);  // the copy with the box drawn in is released
    has_box = 0;
}

void ImageModel::commit(Pixels result, uint32_t w, uint32_t h, Pixels previous,
                        uint32_t previous_w, uint32_t previous_h) {
    bool resized = w != width || h != height;
    prev_pixels = std::move(previous);
    prev_width = previous_w;
    prev_height = previous_h;
    pixels = std::move(result);
    width = w;
    height = h;
    has_box = 0;
    clean_pixels.reset();
    if (resized) image_resized();
}

bool ImageModel::inside(int x, int y) const {
    return x >= 0 && y >= 0 && uint32_t(x) < width && uint32_t(y) < height;
}

bool ImageModel::press(int x, int y) {
    if (!inside(x, y)) return false;
    sel_x0 = x;
    sel_y0 = y;
    return true;
}

bool ImageModel::release(int x, int y) {
    if (!inside(x, y)) return false;
    sel_x1 = x;
    sel_y1 = y;
    // the press may lie outside an image that changed size during the drag
    if (sel_x1 != sel_x0 && sel_y1 != sel_y0 && inside(sel_x0, sel_y0)) draw_selection_box();
    damage_view();
    return true;
}

bool ImageModel::draw_selection_box() {
    Pixels clean = alloc_pixels(width, height);
    if (!clean) {
        fail("Not enough memory to draw the selection box!\n");
        return false;
    }
    drop_selection_box();
    copy_pixels(clean.get());
    clean_pixels = std::move(clean);
    has_box = 1;
    if (sel_x0 > sel_x1) std::swap(sel_x0, sel_x1);
    if (sel_y0 > sel_y1) std::swap(sel_y0, sel_y1);
    unsigned char *p = pixels.get();
    auto clear = [&](int32_t x, int32_t y) {
        if (inside(x, y)) std::memset(p + (size_t(y) * width + size_t(x)) * 4, 0, 4);
    };
    for (int32_t x = sel_x0; x <= sel_x1; ++x) clear(x, sel_y0);
    for (int32_t x = sel_x0; x <= sel_x1; ++x) clear(x, sel_y1);
    for (int32_t y = sel_y0; y <= sel_y1; ++y) clear(sel_x0, y);
    for (int32_t y = sel_y0; y <= sel_y1; ++y) clear(sel_x1, y);
    return true;
}
