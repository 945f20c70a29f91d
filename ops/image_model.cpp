// Buffers, loading, saving, Undo and the selection box of the image model.
#include "ops/image_model.h"

#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <utility>
#include "tga/alloc.h"
#include "tga/budget.h"

void ImageModel::fail(const std::string &lines, const char *file_of, const std::string &detail) const {
    std::fputs(lines.c_str(), report);
    std::fflush(report);
    notify(Notice::Failure, lines, file_of, detail);
}

void ImageModel::mark_loaded(const char *name) {
    generation = prev_generation = saved_generation = ++next_generation;
    loaded_file = name ? name : "";
    saved_file.clear();
}

bool ImageModel::would_replace(const char *name) const {
    struct stat target, own;
    if (::stat(name, &target) != 0) return false;
    for (const std::string *file : {&loaded_file, &saved_file}) {
        if (!file->empty() && ::stat(file->c_str(), &own) == 0 && own.st_dev == target.st_dev &&
            own.st_ino == target.st_ino)
            return false;
    }
    return true;
}

void ImageModel::fail_memory(const char *line) const {
    const char *detail = tga_error_detail();
    fail(line, nullptr, detail);
    if (*detail && detail_report) {
        std::fprintf(detail_report, "%s: %s\n", program_name, detail);
        std::fflush(detail_report);
    }
}

void ImageModel::report_detail(const char *name) const {
    const char *detail = tga_error_detail();
    if (!*detail || !detail_report) return;
    std::fprintf(detail_report, "%s: %s: %s\n", program_name, name, detail);
    std::fflush(detail_report);
}

bool ImageModel::reserve(uint64_t bytes, const char *line) const {
    if (tga_memory_check(bytes)) return true;
    fail_memory(line);
    return false;
}

Pixels ImageModel::alloc_image(uint64_t w, uint64_t h, const char *line) const {
    if (!reserve(rgba_bytes(w, h), line)) return nullptr;
    Pixels p = alloc_pixels(w, h);
    if (!p) fail_memory(line);
    return p;
}

bool ImageModel::unshare_previous(const char *line) {
    if (!prev_shared) return true;
    const uint64_t bytes = rgba_bytes(width, height);
    Pixels copy = alloc_image(width, height, line);
    if (!copy) return false;
    std::memcpy(copy.get(), has_box ? clean_pixels.get() : pixels.get(), size_t(bytes));
    prev_pixels_ = std::move(copy);
    prev_shared_ = false;
    return true;
}

const unsigned char *ImageModel::previous_pixels() const {
    if (!prev_shared) return prev_pixels.get();
    return has_box ? clean_pixels.get() : pixels.get();
}

bool ImageModel::load_file(const char *name) {
    drop_selection_box();
    int w = 0, h = 0;
    // A FIFO or a device would make the editor wait, or read forever.
    Pixels loaded(tga_read_image_ex(name, &w, &h, TGA_RGBA32, TGA_TOP_FIRST | TGA_REGULAR_ONLY));
    if (!loaded) {
        // the image that was there stays
        damage_view();
        fail(std::string("Error trying to set image!\n") + tga_error_message(tga_error_code()) + "\n", name,
             tga_error_detail());
        report_detail(name);
        return false;
    }
    // the images held before go as soon as the new one is in place
    const bool truncated = tga_warning_code() == TGA_WARN_TRUNCATED;
    width_ = prev_width_ = uint32_t(w);
    height_ = prev_height_ = uint32_t(h);
    pixels_ = std::move(loaded);
    prev_pixels_.reset();
    prev_shared_ = true;
    mark_loaded(name);
    image_loaded();
    image_resized();
    damage_view();
    if (truncated) {
        std::fputs(kTruncatedLine, report);
        std::fflush(report);
        notify(Notice::Warning, kTruncatedLine, name, std::string());
    }
    return true;
}

bool ImageModel::save_file(const char *name) {
    drop_selection_box();
    if (!has_pixels()) {
        // a file of 0 pixels is no image that a reader accepts
        fail("There is no image to save!\n", name);
        return false;
    }
    if (tga_save_ex(name, width, height, pixels.get(), TGA_RGBA32, TGA_TOP_FIRST)) {
        saved_generation = generation;
        saved_file = name;
        return true;
    }
    fail(std::string("Couldn't write TGA image!\n") + tga_error_message(tga_error_code()) + "\n", name,
         tga_error_detail());
    report_detail(name);
    return false;
}

bool ImageModel::set_image(const unsigned char *rgba, uint32_t w, uint32_t h) {
    const char *line = "Not enough memory to set the image!\n";
    Pixels current = alloc_image(w, h, line);
    if (!current) return false;
    // rgba may be one of the model's own buffers: copy before releasing
    size_t bytes = size_t(rgba_bytes(w, h));
    if (bytes != 0) std::memcpy(current.get(), rgba, bytes);
    adopt(std::move(current), w, h, true);
    return true;
}

void ImageModel::adopt(Pixels buffer, uint32_t w, uint32_t h, bool keep_previous) {
    drop_selection_box();
    width_ = w;
    height_ = h;
    pixels_ = std::move(buffer);
    prev_pixels_.reset();
    prev_shared_ = keep_previous;
    prev_width_ = keep_previous ? w : 0;
    prev_height_ = keep_previous ? h : 0;
    mark_loaded(nullptr);
    image_loaded();
    image_resized();
}

bool ImageModel::flip_rows() {
    const char *line = "Not enough memory to flip the image!\n";
    Pixels flipped = alloc_image(width, height, line);
    if (!flipped) return false;
    drop_selection_box();
    size_t row = size_t(width) * 4;
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(flipped.get() + size_t(y) * row, pixels.get() + size_t(height - 1 - y) * row, row);
    // the unflipped image stays the previous one
    if (prev_shared) {
        prev_pixels_ = std::move(pixels_);
        prev_shared_ = false;
    }
    pixels_ = std::move(flipped);
    mark_changed();
    return true;
}

void ImageModel::copy_pixels(unsigned char *dest) const {
    size_t bytes = size_t(rgba_bytes(width, height));
    if (bytes != 0) std::memcpy(dest, pixels.get(), bytes);
}

void ImageModel::undo() {
    drop_selection_box();
    // a previous image that is the current one changes nothing
    if (prev_shared) {
        image_resized();
        return;
    }
    std::swap(pixels_, prev_pixels_);
    std::swap(width_, prev_width_);
    std::swap(height_, prev_height_);
    std::swap(generation, prev_generation);
    image_resized();
}

void ImageModel::drop_selection_box() {
    region_selected_ = false;
    if (!has_box) return;
    pixels_ = std::move(clean_pixels_);  // the copy with the box drawn in is released
    has_box_ = 0;
}

void ImageModel::commit(Pixels result, uint32_t w, uint32_t h, Pixels previous,
                        uint32_t previous_w, uint32_t previous_h) {
    bool resized = w != width || h != height;
    prev_shared_ = false;
    prev_pixels_ = std::move(previous);
    prev_width_ = previous_w;
    prev_height_ = previous_h;
    prev_generation = generation;
    generation = ++next_generation;
    pixels_ = std::move(result);
    width_ = w;
    height_ = h;
    has_box_ = 0;
    region_selected_ = false;
    clean_pixels_.reset();
    if (resized) image_resized();
}

bool ImageModel::inside(int x, int y) const {
    return x >= 0 && y >= 0 && uint32_t(x) < width && uint32_t(y) < height;
}

bool ImageModel::press(int x, int y) {
    if (!inside(x, y)) return false;
    sel_x0_ = x;
    sel_y0_ = y;
    return true;
}

bool ImageModel::release(int x, int y) {
    if (!inside(x, y)) return false;
    sel_x1_ = x;
    sel_y1_ = y;
    // the press may lie outside an image that changed size during the drag
    if (sel_x1 != sel_x0 && sel_y1 != sel_y0 && inside(sel_x0, sel_y0)) select(sel_x0, sel_y0, sel_x1, sel_y1);
    damage_view();
    return true;
}

bool ImageModel::draw_selection_box() {
    const char *line = "Not enough memory to draw the selection box!\n";
    Pixels clean = alloc_image(width, height, line);
    if (!clean) return false;
    drop_selection_box();
    copy_pixels(clean.get());
    clean_pixels_ = std::move(clean);
    has_box_ = 1;
    if (sel_x0_ > sel_x1_) std::swap(sel_x0_, sel_x1_);
    if (sel_y0_ > sel_y1_) std::swap(sel_y0_, sel_y1_);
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

bool ImageModel::select(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // the corners change only with the box: a failure keeps the ones before
    const int32_t kept[4] = {sel_x0_, sel_y0_, sel_x1_, sel_y1_};
    sel_x0_ = x0;
    sel_y0_ = y0;
    sel_x1_ = x1;
    sel_y1_ = y1;
    if (draw_selection_box()) return true;
    sel_x0_ = kept[0];
    sel_y0_ = kept[1];
    sel_x1_ = kept[2];
    sel_y1_ = kept[3];
    return false;
}

void ImageModel::select_region(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    drop_selection_box();
    sel_x0_ = x0;
    sel_y0_ = y0;
    sel_x1_ = x1;
    sel_y1_ = y1;
    region_selected_ = true;
}
