// The image being edited: the current image, the previous one for Undo, the
// selection box with the clean copy beside it, and every image operation.
// No toolkit and no display: ImageView draws it, pixquill-batch and the unit
// tests drive it directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "ops/kernel_options.h"
#include "ops/progress.h"
#include "base/alloc.h"
#include "base/pixels.h"
#include "base/output.h"
#include "formats/file_format.h"

// The directions of paint_strokes' strokes; the codes are those that the
// editor's dialog and pixquill-batch take. Any other code paints nothing.
enum BrushDirection : int {
    BRUSH_HORIZONTAL = 0,
    BRUSH_SLOPE_MINUS_ONE = 1,
    BRUSH_VERTICAL = 2,
    BRUSH_SLOPE_ONE = 3
};

// Where the model's failure lines and details go, and the program name the
// details begin with.
struct ModelOutput {
    // Failure and warning lines (standard output in the editor).
    std::FILE *report;
    // The detail of a failure, as "program: detail", after its line on
    // report (how much memory was needed and how much is available, why a
    // file could not be opened).
    std::FILE *detail_report;
    const char *program_name;
    explicit ModelOutput(std::FILE *report_to = stdout, std::FILE *details_to = stderr,
                         const char *program = "pixquill")
        : report(report_to), detail_report(details_to), program_name(program) {}
};

// The selection: a box drawn into the current image (by the mouse or
// select), a region selected without drawing (select_region), or none.
struct Selection {
    enum class Kind { kNone, kBox, kRegion };
    Kind kind = Kind::kNone;
    // The corners. A box has them ordered (x0 <= x1, y0 <= y1), a region as
    // given. Without a selection they are those of the last one, x0 and y0
    // those of the last press when it came after it.
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class ImageModel {
public:
    explicit ImageModel(const ModelOutput &output = ModelOutput()) : output_(output) {}
    virtual ~ImageModel() = default;
    ImageModel(const ImageModel &) = delete;
    ImageModel &operator=(const ImageModel &) = delete;

    // The current image: its size and its pixels (width x height RGBA, rows
    // top first, colours premultiplied by alpha; null when it has none).
    // Only the model's own operations change them.
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    const unsigned char *pixels() const { return pixels_.get(); }
    // The previous image, for Undo (null when there is none).
    uint32_t prev_width() const { return prev_width_; }
    uint32_t prev_height() const { return prev_height_; }
    const unsigned char *previous_pixels() const;
    // The current image without the selection box: while a box is drawn the
    // copy kept beside it, else the current image itself.
    const unsigned char *clean_pixels() const {
        return sel_.kind == Selection::Kind::kBox ? clean_pixels_.get() : pixels_.get();
    }

    // Where failures are reported.
    const ModelOutput &model_output() const { return output_; }
    void set_model_output(const ModelOutput &output) { output_ = output; }

    // A load or a save stopped on the caller's request (set_cancelled: the
    // readers and writers look every block of rows) returns false without a
    // failure line and changes nothing but the box, which is dropped as
    // every call here drops it: the image, the Undo image, the file names
    // and the saved state stay, and the file a save was to replace keeps
    // its bytes.
    //
    // Reads the image file name (any format read here, told by its
    // content, through formats/); on success it becomes the current image
    // and the previous one (shared), the images held before are released,
    // and it counts as saved. A FIFO or a device is refused at once, and an
    // image that does not fit in the memory budget before it is read. On
    // failure prints "Error trying to set image!\n" and the reader's reason
    // with a line end (its detail on detail_report), and keeps everything
    // as it was. A file whose pixel data ends early loads and prints the
    // warning kTruncatedLine. A TGA file whose header leaves a channel
    // unread that varies (tga_hidden_alpha) loads opaque unless
    // read_hidden_alpha says to read it as alpha; then it is read again so.
    // A file that says its colours are premultiplied but has colours above
    // their alpha loads as straight alpha and prints the warning
    // premultiplied_claim_text. The view is marked for redrawing in every
    // case.
    bool load_file(const char *name);
    // What load_file does with an image that another reader has read from
    // name (pixels of w x h, rows top first, premultiplied): on success it
    // becomes the current image and the previous one (shared) and counts as
    // saved, loaded from name. With null pixels nothing changes and the
    // failure is told as load_file tells it: "Error trying to set image!\n"
    // and reason with a line end. The view is marked for redrawing either way.
    bool load_pixels(const char *name, Pixels pixels, uint32_t w, uint32_t h, const std::string &reason);
    // Writes the current image (the box is dropped first and never written)
    // in the format its name's ending asks for (formats/: ".png" PNG, ".pam"
    // PAM), else as a 32-bit uncompressed TGA, through a temporary file that
    // replaces the file only when complete; afterwards the image counts as
    // saved under name. An image without pixels is not written: prints
    // "There is no image to save!\n". On failure prints "Couldn't write TGA
    // image!\n" (PNG, PAM) and the writer's reason with a line end (its
    // detail on detail_report); an existing file stays as it was. The image
    // is unchanged either way.
    bool save_file(const char *name);
    // Writes the current image with writer(name, pixels, width, height,
    // error) instead (pixels as the model holds them),
    // as save_file does otherwise: the box dropped first, "There is no image
    // to save!\n" without pixels, saved under name on success; on failure
    // prints failure_line and the writer's error with a line end.
    using ImageWriter = bool (*)(const char *name, const unsigned char *rgba, uint32_t w, uint32_t h,
                                 std::string &error);
    bool save_file(const char *name, ImageWriter writer, const char *failure_line);
    // Makes a copy of the given top-first RGBA pixels the current image and
    // the previous one (shared), as a successful load does (it counts as
    // saved, under no file name).
    bool set_image(const unsigned char *rgba, uint32_t w, uint32_t h);
    // Makes buffer (w x h pixels, from alloc_pixels; null only when it has
    // no pixel) the current image without a copy, the images held before
    // released. With keep_previous the previous image is the same one
    // (shared), as after a load; without it there is none. It counts as
    // saved, under no file name.
    void adopt(Pixels buffer, uint32_t w, uint32_t h, bool keep_previous);
    // Hands the current image over to the caller without a copy, the box
    // dropped first, its size in *w and *h; the model is left without images
    // (0 x 0, no previous one), as a new one.
    Pixels take_pixels(uint32_t *w, uint32_t *h);

    // The line printed after loading a file whose pixel data ends early.
    static constexpr const char *kTruncatedLine =
        "The file ends early; its missing pixels were filled!\n";
    // The warning about the file name whose TGA 2.0 attributes type says its
    // colours are premultiplied while `above` pixels have colours above
    // their alpha (tga_premultiplied_claim): read as straight alpha.
    static std::string premultiplied_claim_text(const std::string &name, uint64_t above);

    // Whether the current image differs from the one last loaded or saved:
    // every operation changes it, Undo back to that image does not, and a
    // selection box (never saved) is no change.
    bool unsaved_changes() const { return generation != saved_generation; }
    // True when the image has at least one pixel.
    bool has_pixels() const { return width_ != 0 && height_ != 0; }
    // The file the image was loaded from, and the one it was last saved to;
    // empty when there is none.
    const std::string &loaded_from() const { return loaded_file; }
    const std::string &saved_to() const { return saved_file; }
    // What saving to name would replace. Nothing: no file is there, or the
    // file loaded_from() or saved_to() names (compared as files: device and
    // inode, however it is spelt), as it was when loaded or saved (its
    // device, inode, size and modification time). Else another existing
    // file; the file under such a name changed since (written by another
    // program); or another file put under that name since.
    struct ReplaceCheck {
        enum Kind { kNothing, kOtherFile, kChanged, kReplaced } kind = kNothing;
        bool since_save = false;  // kChanged, kReplaced: since the last save, else since the load
    };
    ReplaceCheck replace_check(const char *name) const;
    // Whether saving to name would replace anything but the image's own
    // unchanged file.
    bool would_replace(const char *name) const { return replace_check(name).kind != ReplaceCheck::kNothing; }

    // Reverses the row order of the current image (dropping the box first).
    bool flip_rows();
    // Copies the current image into dest, at least width x height x 4 bytes.
    void copy_pixels(unsigned char *dest) const;
    // Exchanges the current and the previous image with their sizes.
    void undo();
    // Discards the selection box, if one is drawn.
    void drop_selection_box();

    // Mouse selection, in image coordinates. Each returns true when the event
    // was used (it lay inside the image): press sets the first corner,
    // release the second and selects the box between them, as select does,
    // when the two differ in both coordinates.
    bool inside(int x, int y) const;
    bool press(int x, int y);
    bool release(int x, int y);
    // Draws the box with corners (x0, y0) and (x1, y1), ordered, into the
    // current image and keeps the image without it beside, as the mouse
    // draws a box. False, changing nothing, when there is no memory for the
    // copy (after its line on report).
    bool select(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    // Selects the rectangle of columns x0 to x1 and rows y0 to y1 as given
    // (not reordered: x0 > x1 or y0 > y1 selects no pixel; parts outside the
    // image are left out) without drawing it, for reduce_red: nothing is
    // copied and the current image stays as it is. Any box drawn before is
    // dropped.
    void select_region(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    // The selection, and whether there is one (a box drawn or a region
    // selected).
    const Selection &selection() const { return sel_; }
    bool has_selection() const { return sel_.kind != Selection::Kind::kNone; }

    // Image operations. Each drops the box first, keeps the image it started
    // from as the previous image, and returns false (changing nothing and
    // printing one line on report) when it cannot be carried out; reduce_red
    // works on the selection and does nothing without one. smooth is
    // the exception, a step of the others: one blur pass over the current
    // image in place, leaving the box and the Undo image alone.
    bool smooth();
    bool to_black_white();
    bool scale_up(int factor);
    bool scale_down(int factor);
    // The strokes' random source is seeded with seed (the editor passes the
    // clock, pixquill-batch --seed or the clock).
    bool paint_strokes(int brush_size, int stroke_length, BrushDirection direction, uint32_t seed);
    bool paint_edges(int threshold);
    bool reduce_red(float ratio);

    // The settings every operation runs its kernels under (threads, strips,
    // vectors, stroke tiles); the results are the same for any of them.
    const KernelOptions &kernel_options() const { return kernels; }
    void set_kernel_options(const KernelOptions &options) { kernels = options; }

protected:
    // Called when a load or set_image has made a new image current, before
    // image_resized; the view starts looking at it afresh.
    virtual void image_loaded() {}
    // Called after the image size changed; the view resizes its window.
    virtual void image_resized() {}
    // Called when the view should be redrawn (after a load or a selection).
    virtual void damage_view() {}
    // Asked during a load of the file name whose header leaves a channel
    // unread that varies (found gives the counts): true reads it as alpha.
    // The model alone keeps the header's rule.
    virtual bool read_hidden_alpha(const char *name, const TgaHiddenAlpha &found) {
        (void)name;
        (void)found;
        return false;
    }

    // Commits an operation's result: the image it started from becomes the
    // previous image, result the current one; buffers no field refers to any
    // more are released, and the view is told when the size changed.
    void commit(Pixels result, uint32_t w, uint32_t h, Pixels previous,
                uint32_t previous_w, uint32_t previous_h);

    // The buffers of one operation, given to its kernel: result (null when
    // the operation works in place), work and scratch (null when none was
    // asked for).
    struct OpBuffers {
        Pixels result, work, scratch;
    };
    // What an operation needs before its kernel runs, each field set by
    // name.
    struct OpPlan {
        // Where the kernel writes.
        enum class Result {
            // a new buffer of result_w x result_h pixels
            NewBuffer,
            // the previous image's buffer, released by the operation anyway
            // (it must hold result_w x result_h pixels)
            ReusePrevious,
            // the current image, changed in place: the previous image gets a
            // buffer of its own first when it shares the current one, the
            // box stays and the Undo image is left alone
            InPlace
        };
        const char *line = nullptr;  // printed when the memory is not there
        Result result = Result::NewBuffer;
        uint64_t result_w = 0, result_h = 0;  // the result's size
        uint64_t scratch_bytes = 0;  // the kernel's scratch, allocated last
        uint64_t work_bytes = 0;     // a second buffer, allocated after the result
    };
    // The one prologue and epilogue of every operation: checks the memory
    // budget for all of the plan's buffers at once, allocates the result,
    // the work buffer and the scratch in that order, then lets prepare(buffers)
    // allocate what else the kernel needs (false: no memory). Any failure
    // prints plan.line (fail_memory) and changes nothing. Then the box is
    // dropped (unless in place), kernel(buffers) runs, and the result is
    // committed with the image it started from as the previous one.
    template <class Prepare, class Kernel>
    bool run_operation(const OpPlan &plan, Prepare &&prepare, Kernel &&kernel);
    template <class Kernel>
    bool run_operation(const OpPlan &plan, Kernel &&kernel) {
        return run_operation(plan, [](OpBuffers &) { return true; }, kernel);
    }
    // Prints the failure's lines on report, then passes them to notify with
    // the file they concern (null: none) and the codec's detail of the
    // failure (shown, not printed on report).
    void fail(const std::string &lines, const char *file_of = nullptr,
              const std::string &detail = std::string()) const;
    // Prints the codec's detail of the last failure about the file name, when
    // there is one, on detail_report.
    void report_detail(const char *name, const std::string &detail) const;
    // Prints a failure line for want of memory on report, and the codec's
    // detail of it, when there is one, on detail_report.
    void fail_memory(const char *line) const;
    // Whether bytes more fit in the memory budget; if not, fail_memory(line)
    // and false. Every operation asks before it allocates its buffers.
    bool reserve(uint64_t bytes, const char *line) const;
    // A new buffer of w x h pixels within the budget, or null after
    // fail_memory(line).
    Pixels alloc_image(uint64_t w, uint64_t h, const char *line) const;
    // Gives the previous image a buffer of its own while it shares the
    // current one, before the current image is changed in place; false (with
    // fail_memory(line)) when there is no memory for it.
    bool unshare_previous(const char *line);

    // What the user should be told besides the lines on report.
    enum class Notice { Failure, Warning };
    // Called after every failure or warning has printed its lines, with the
    // file it concerns (null: none) and the codec's detail of the failure
    // (empty: none; it is not printed on report); the view shows it.
    virtual void notify(Notice, const std::string &lines, const char *file_of,
                        const std::string &detail) const {
        (void)lines;
        (void)file_of;
        (void)detail;
    }

private:
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t prev_height_ = 0;
    uint32_t prev_width_ = 0;
    Selection sel_;
    Pixels pixels_;
    Pixels prev_pixels_;
    Pixels clean_pixels_;
    // After a load the previous image is the current one (without a box):
    // the two share one buffer, prev_pixels_ stays empty, and the first
    // change of the current image gives the previous one a buffer of its own.
    bool prev_shared_ = false;
    ModelOutput output_;

    // A loaded image of w x h becomes the current and the previous one.
    // id: the file as it was before it was read.
    void take_loaded(const char *name, Pixels loaded, uint32_t w, uint32_t h, const file_id &id);
    // The image was saved under name: it counts as saved, and the file
    // written is remembered.
    void mark_saved(const char *name);
    // Draws the box for the current corners (ordering them first).
    bool draw_selection_box();

    // Each image state gets a number of its own; Undo swaps them with the
    // images, so the image last loaded or saved is recognised when it is
    // back.
    uint64_t next_generation = 0;
    uint64_t generation = 0;       // of the current image
    uint64_t prev_generation = 0;  // of the previous image
    uint64_t saved_generation = 0; // of the image last loaded or saved
    std::string loaded_file, saved_file;
    // what the files were when loaded (taken before the read) and saved
    file_id loaded_id{}, saved_id{};
    KernelOptions kernels;
    // The current and the previous image are one new state that counts as
    // saved, loaded from name (a load, or set_image without a name).
    void mark_loaded(const char *name);
    // The current image changed in place (smooth).
    void mark_changed() { generation = ++next_generation; }
};

template <class Prepare, class Kernel>
bool ImageModel::run_operation(const OpPlan &plan, Prepare &&prepare, Kernel &&kernel) {
    using Result = OpPlan::Result;
    const bool in_place = plan.result == Result::InPlace;
    const uint64_t result_bytes = plan.result == Result::NewBuffer ? rgba_bytes(plan.result_w, plan.result_h) : 0;
    const uint64_t unshare_bytes = in_place && prev_shared_ ? rgba_bytes(width_, height_) : 0;
    if (!reserve(result_bytes + plan.work_bytes + plan.scratch_bytes + unshare_bytes, plan.line)) return false;
    OpBuffers buffers;
    bool ok = true;
    if (plan.result == Result::NewBuffer) {
        buffers.result = alloc_pixels(plan.result_w, plan.result_h);
        ok = bool(buffers.result);
    }
    if (ok && plan.work_bytes != 0) {
        buffers.work.reset(static_cast<unsigned char *>(buffer_alloc(size_t(plan.work_bytes))));
        ok = bool(buffers.work);
    }
    if (ok && plan.scratch_bytes != 0) {
        buffers.scratch.reset(static_cast<unsigned char *>(buffer_alloc(size_t(plan.scratch_bytes))));
        ok = bool(buffers.scratch);
    }
    if (ok) ok = prepare(buffers);
    if (!ok) {
        fail_memory(plan.line);
        return false;
    }
    if (in_place) {
        if (!unshare_previous(plan.line)) return false;
        kernel(buffers);
        mark_changed();
        return true;
    }
    if (progress_cancelled()) return false;
    if (plan.result == Result::ReusePrevious) buffers.result = std::move(prev_pixels_);
    // the kernel reads the image without the box; the box is kept aside
    // until the result is committed
    const Selection selected = sel_;
    Pixels boxed;
    if (sel_.kind == Selection::Kind::kBox) {
        boxed = std::move(pixels_);
        pixels_ = std::move(clean_pixels_);
    }
    sel_.kind = Selection::Kind::kNone;
    kernel(buffers);
    // cancelled: the partial result goes, the model stays as it was, box and
    // all (no operation reuses the Undo image's buffer where a caller may
    // cancel)
    if (progress_cancelled()) {
        if (plan.result == Result::ReusePrevious) prev_pixels_ = std::move(buffers.result);
        if (boxed) {
            clean_pixels_ = std::move(pixels_);
            pixels_ = std::move(boxed);
        }
        sel_ = selected;
        return false;
    }
    boxed.reset();
    const uint32_t w = width_, h = height_;
    commit(std::move(buffers.result), uint32_t(plan.result_w), uint32_t(plan.result_h), std::move(pixels_), w, h);
    return true;
}
