// Buffers, loading, saving, Undo and the selection box of the image model.
#include "ops/image_model.h"

#include <sys/stat.h>

#include <limits.h>

#include <cstring>
#include <limits>
#include <utility>
#include "base/alloc.h"
#include "base/budget.h"
#include "base/io_progress.h"
#include "formats/image_file.h"

// Writes the lines to the report stream and flushes before notify passes on the same text with the
// file and detail. No image state changes here, so callers decide what stays in place.
void ImageModel::fail(const std::string &lines, const char *file_of, const std::string &detail) const {
    std::fputs(lines.c_str(), output_.report);
    std::fflush(output_.report);
    notify(Notice::Failure, lines, file_of, detail);
}

void ImageModel::mark_loaded(const char *name) {
    generation = prev_generation = saved_generation = ++next_generation;
    loaded_file = name ? name : "";
    saved_file.clear();
    loaded_id = saved_id = file_id{};
}

ImageModel::ReplaceCheck ImageModel::replace_check(const char *name) const {
    ReplaceCheck check;
    struct stat target, own;
    if (::stat(name, &target) != 0) return check;
    // the last save first: a save under the loaded name is that name's file now
    const std::pair<const std::string *, const file_id *> files[] = {{&saved_file, &saved_id},
                                                                          {&loaded_file, &loaded_id}};
    for (const auto &file : files) {
        const std::string &known = *file.first;
        const file_id &id = *file.second;
        if (known.empty() || ::stat(known.c_str(), &own) != 0 || own.st_dev != target.st_dev ||
            own.st_ino != target.st_ino)
            continue;
        // the name of the image's file: is it still that file, as it was?
        check.since_save = file.first == &saved_file;
        file_id now;
        file_id_of(name, &now);
        if (!id.known || !now.known) return check;  // no regular file to remember (a device)
        if (now.dev != id.dev || now.ino != id.ino)
            check.kind = ReplaceCheck::kReplaced;
        else if (now.size != id.size || now.mtime_sec != id.mtime_sec || now.mtime_nsec != id.mtime_nsec)
            check.kind = ReplaceCheck::kChanged;
        return check;
    }
    check.kind = ReplaceCheck::kOtherFile;
    return check;
}

void ImageModel::mark_saved(const char *name) {
    saved_generation = generation;
    saved_file = name;
    // the file the writer committed, from its descriptor; else as it stands
    output_last_commit(&saved_id);
    if (!saved_id.known) file_id_of(name, &saved_id);
}

void ImageModel::fail_memory(const char *line) const {
    const char *detail = tga_error_detail();
    fail(line, nullptr, detail);
    if (*detail && output_.detail_report) {
        std::fprintf(output_.detail_report, "%s: %s\n", output_.program_name, detail);
        std::fflush(output_.detail_report);
    }
}

void ImageModel::report_detail(const char *name, const std::string &detail) const {
    if (detail.empty() || !output_.detail_report) return;
    std::fprintf(output_.detail_report, "%s: %s: %s\n", output_.program_name, name, detail.c_str());
    std::fflush(output_.detail_report);
}

bool ImageModel::reserve(uint64_t bytes, const char *line) const {
    if (memory_check(bytes)) return true;
    fail_memory(line);
    return false;
}

// Null means that either the check or the allocation failed, and both have been reported with line
// by then.
Pixels ImageModel::alloc_image(uint64_t w, uint64_t h, const char *line) const {
    if (!reserve(rgba_bytes(w, h), line)) return nullptr;
    Pixels p = alloc_pixels(w, h);
    if (!p) fail_memory(line);
    return p;
}

// While prev_shared_ is set, the previous image is the current one and has no buffer of its own.
// This gives it one, and the flag is cleared after the copy is in place, so a failure leaves the
// sharing as it was.
bool ImageModel::unshare_previous(const char *line) {
    if (!prev_shared_) return true;
    const uint64_t bytes = rgba_bytes(width_, height_);
    Pixels copy = alloc_image(width_, height_, line);
    if (!copy) return false;
    std::memcpy(copy.get(), clean_pixels(), size_t(bytes));
    prev_pixels_ = std::move(copy);
    prev_shared_ = false;
    return true;
}

const unsigned char *ImageModel::previous_pixels() const {
    return prev_shared_ ? clean_pixels() : prev_pixels_.get();
}

bool ImageModel::load_file(const char *name) {
    drop_selection_box();
    // what the file is before it is read: a change during the read shows later
    file_id id;
    file_id_of(name, &id);
    // A FIFO or a device would make the editor wait, or read forever.
    ReadOptions options;
    options.regular_only = true;
    options.threads = kernels.threads == 1 ? 1 : 0;
    options.vector_bytes = kernels.vector_bytes;
    auto read = [&] {
        ImageRead image = read_image(name, options);
        if (!image.pixels) {
            // the image that was there stays; stopped on request, no failure
            damage_view();
            if (io_cancelled()) return image;
            fail("Error trying to set image!\n" + image.error.reason + "\n", name, image.error.detail);
            report_detail(name, image.error.detail);
        }
        return image;
    };
    ImageRead loaded = read();
    if (!loaded.pixels) return false;
    // a channel the header's rule dropped although it varies: the user may
    // have it read as alpha, for this load
    if (loaded.hidden_found && read_hidden_alpha(name, loaded.hidden)) {
        loaded.pixels.reset();
        options.tga_alpha = TGA_ALPHA_USE;
        loaded = read();
        if (!loaded.pixels) return false;
    }
    take_loaded(name, std::move(loaded.pixels), loaded.width, loaded.height, id);
    if (loaded.truncated) {
        std::fputs(kTruncatedLine, output_.report);
        std::fflush(output_.report);
        notify(Notice::Warning, kTruncatedLine, name, std::string());
    }
    if (loaded.false_claim) {
        const std::string line = premultiplied_claim_text(name, loaded.claim.above) + "\n";
        std::fputs(line.c_str(), output_.report);
        std::fflush(output_.report);
        notify(Notice::Warning, line, name, std::string());
    }
    return true;
}

std::string ImageModel::premultiplied_claim_text(const std::string &name, uint64_t above) {
    return name + " says its colours are premultiplied, but " + std::to_string(above) +
           (above == 1 ? " pixel has colours above its alpha" : " pixels have colours above their alpha") +
           "; read as straight alpha";
}

void ImageModel::take_loaded(const char *name, Pixels loaded, uint32_t w, uint32_t h, const file_id &id) {
    // the images held before go as soon as the new one is in place
    width_ = prev_width_ = w;
    height_ = prev_height_ = h;
    pixels_ = std::move(loaded);
    prev_pixels_.reset();
    prev_shared_ = true;
    mark_loaded(name);
    loaded_id = id;
    image_loaded();
    image_resized();
    damage_view();
    // a save of this file that was cut off left its old bytes beside it
    char note[2 * PATH_MAX + 100];
    if (output_leftover_note(name, note, sizeof note)) {
        const std::string line = std::string("Warning: ") + note + "\n";
        std::fputs(line.c_str(), output_.report);
        std::fflush(output_.report);
        notify(Notice::Warning, line, name, std::string());
    }
}

bool ImageModel::load_pixels(const char *name, Pixels pixels, uint32_t w, uint32_t h, const std::string &reason) {
    drop_selection_box();
    if (!pixels) {
        damage_view();
        fail("Error trying to set image!\n" + reason + "\n", name);
        return false;
    }
    // read by another reader just now: the file as it is after the read
    file_id id;
    file_id_of(name, &id);
    take_loaded(name, std::move(pixels), w, h, id);
    return true;
}

bool ImageModel::save_file(const char *name, ImageWriter writer, const char *failure_line) {
    drop_selection_box();
    if (!has_pixels()) {
        fail("There is no image to save!\n", name);
        return false;
    }
    std::string error;
    if (writer(name, pixels_.get(), width_, height_, error)) {
        mark_saved(name);
        return true;
    }
    if (io_cancelled()) return false;  // stopped on request: the file is as it was
    fail(failure_line + error + "\n", name);
    return false;
}

bool ImageModel::save_file(const char *name) {
    drop_selection_box();
    if (!has_pixels()) {
        // a file of 0 pixels is no image that a reader accepts
        fail("There is no image to save!\n", name);
        return false;
    }
    // the format the name's ending asks for, else the editor's own
    const FileFormat *format = writer_for_name(name);
    if (!format) format = &tga_format();
    WriteOptions options;
    options.threads = kernels.threads == 1 ? 1 : 0;
    options.vector_bytes = kernels.vector_bytes;
    WriteTarget target;
    target.path = name;
    FileError error;
    if (write_image(*format, target, Picture{pixels_.get(), width_, height_}, options, error)) {
        mark_saved(name);
        return true;
    }
    if (io_cancelled()) return false;  // stopped on request: the file is as it was
    std::string kind = format->id;
    for (char &c : kind) c = char(c - 'a' + 'A');
    fail("Couldn't write " + kind + " image!\n" + error.reason + "\n", name, error.detail);
    report_detail(name, error.detail);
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

// Takes over the buffer without copying. With keep_previous the new image is also its own previous
// one; without it the previous image is empty, 0 x 0, and undo swaps to that.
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

// Hands the buffer to the caller and leaves the model empty at 0 x 0. Dropping the box first makes
// sure the pixels handed over have no outline in them.
Pixels ImageModel::take_pixels(uint32_t *w, uint32_t *h) {
    drop_selection_box();
    *w = width_;
    *h = height_;
    Pixels taken = std::move(pixels_);
    prev_pixels_.reset();
    prev_shared_ = false;
    width_ = height_ = prev_width_ = prev_height_ = 0;
    mark_loaded(nullptr);
    image_loaded();
    image_resized();
    return taken;
}

bool ImageModel::flip_rows() {
    const char *line = "Not enough memory to flip the image!\n";
    // Allocated before the box is dropped, so running out of memory changes nothing.
    Pixels flipped = alloc_image(width_, height_, line);
    if (!flipped) return false;
    drop_selection_box();
    size_t row = size_t(width_) * 4;
    for (uint32_t y = 0; y < height_; ++y)
        std::memcpy(flipped.get() + size_t(y) * row, pixels_.get() + size_t(height_ - 1 - y) * row, row);
    // the unflipped image stays the previous one
    if (prev_shared_) {
        // The old buffer becomes the previous image by a move, without a copy; the previous size
        // already matches, since the image was shared.
        prev_pixels_ = std::move(pixels_);
        prev_shared_ = false;
    }
    pixels_ = std::move(flipped);
    mark_changed();
    return true;
}

// dest must hold 4 bytes per pixel. A selection box that is drawn in is copied along with the
// rest.
void ImageModel::copy_pixels(unsigned char *dest) const {
    size_t bytes = size_t(rgba_bytes(width_, height_));
    if (bytes != 0) std::memcpy(dest, pixels_.get(), bytes);
}

// Swaps instead of restoring, so a second call redoes the step. Generations travel with their
// images: after a load numbered 1 and a commit numbered 2, undo returns to 1, which equals
// saved_generation again.
void ImageModel::undo() {
    drop_selection_box();
    // a previous image that is the current one changes nothing
    if (prev_shared_) {
        image_resized();
        return;
    }
    std::swap(pixels_, prev_pixels_);
    std::swap(width_, prev_width_);
    std::swap(height_, prev_height_);
    std::swap(generation, prev_generation);
    image_resized();
}

// A region draws nothing, so only its kind is reset. A box is removed by moving the clean copy
// back, which needs no memory but frees the old buffer, so pointers into pixels_ taken earlier
// become invalid. The corners stay in sel_, and draw_selection_box relies on that.
void ImageModel::drop_selection_box() {
    if (sel_.kind == Selection::Kind::kRegion) sel_.kind = Selection::Kind::kNone;
    if (sel_.kind != Selection::Kind::kBox) return;
    pixels_ = std::move(clean_pixels_);  // the copy with the box drawn in is released
    sel_.kind = Selection::Kind::kNone;
}

void ImageModel::commit(Pixels result, uint32_t w, uint32_t h, Pixels previous,
                        uint32_t previous_w, uint32_t previous_h) {
    // Compared before width_ and height_ are overwritten below.
    bool resized = w != width_ || h != height_;
    prev_shared_ = false;
    prev_pixels_ = std::move(previous);
    prev_width_ = previous_w;
    prev_height_ = previous_h;
    prev_generation = generation;
    // Taken from the counter, not from generation + 1, so a number left behind by an undo is never
    // given to a different image.
    generation = ++next_generation;
    pixels_ = std::move(result);
    width_ = w;
    height_ = h;
    // drop_selection_box would not do here: it would move the clean copy over the result just put
    // in place.
    sel_.kind = Selection::Kind::kNone;
    clean_pixels_.reset();
    if (resized) image_resized();
}

bool ImageModel::inside(int x, int y) const {
    return x >= 0 && y >= 0 && uint32_t(x) < width_ && uint32_t(y) < height_;
}

// Notes the first corner only; the kind is untouched, so a box already drawn can still be removed
// properly.
bool ImageModel::press(int x, int y) {
    if (!inside(x, y)) return false;
    sel_.x0 = x;
    sel_.y0 = y;
    return true;
}

// A click or a drag along a single row or column selects nothing: from (10, 20) to (10, 50) the x
// values are equal. The return value says that the point was inside, not that a box was drawn.
bool ImageModel::release(int x, int y) {
    if (!inside(x, y)) return false;
    sel_.x1 = x;
    sel_.y1 = y;
    // the press may lie outside an image that changed size during the drag
    if (sel_.x1 != sel_.x0 && sel_.y1 != sel_.y0 && inside(sel_.x0, sel_.y0)) select(sel_.x0, sel_.y0, sel_.x1, sel_.y1);
    damage_view();
    return true;
}

bool ImageModel::draw_selection_box() {
    const char *line = "Not enough memory to draw the selection box!\n";
    Pixels clean = alloc_image(width_, height_, line);
    if (!clean) return false;
    // The earlier box goes before the copy is made, or its outline would become part of the clean
    // image.
    drop_selection_box();
    copy_pixels(clean.get());
    clean_pixels_ = std::move(clean);
    sel_.kind = Selection::Kind::kBox;
    // A drag may run in any direction: from (30, 40) to (10, 5) becomes x 10 to 30 and y 5 to 40,
    // which the loops below need.
    if (sel_.x0 > sel_.x1) std::swap(sel_.x0, sel_.x1);
    if (sel_.y0 > sel_.y1) std::swap(sel_.y0, sel_.y1);
    unsigned char *p = pixels_.get();
    // Clears all four bytes of a pixel and skips points outside the image, since select does not
    // check its corners. The size_t arithmetic keeps large offsets from wrapping at 32 bits.
    auto clear = [&](int32_t x, int32_t y) {
        if (inside(x, y)) std::memset(p + (size_t(y) * width_ + size_t(x)) * 4, 0, 4);
    };
    for (int32_t x = sel_.x0; x <= sel_.x1; ++x) clear(x, sel_.y0);
    for (int32_t x = sel_.x0; x <= sel_.x1; ++x) clear(x, sel_.y1);
    for (int32_t y = sel_.y0; y <= sel_.y1; ++y) clear(sel_.x0, y);
    for (int32_t y = sel_.y0; y <= sel_.y1; ++y) clear(sel_.x1, y);
    return true;
}

bool ImageModel::select(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // the corners change only with the box: a failure keeps the ones before
    const Selection kept = sel_;
    sel_.x0 = x0;
    sel_.y0 = y0;
    sel_.x1 = x1;
    sel_.y1 = y1;
    // Drawing can fail only at its allocation, before it touches sel_ or the pixels, so putting
    // back kept, kind included, matches what is still drawn.
    if (draw_selection_box()) return true;
    sel_ = kept;
    return false;
}

void ImageModel::select_region(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // Must come before the kind is overwritten; otherwise a drawn box would stay in pixels_ with
    // nothing left to mark it for removal.
    drop_selection_box();
    // The corners are stored as given, neither sorted nor checked against the image size.
    sel_.x0 = x0;
    sel_.y0 = y0;
    sel_.x1 = x1;
    sel_.y1 = y1;
    sel_.kind = Selection::Kind::kRegion;
}
