// The image being edited: the current image, the previous one for Undo, the
// selection box with the clean copy beside it, and every image operation.
// No toolkit and no display: ImageView draws it, pixquill-batch and the unit
// tests drive it directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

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
    // After a load the previous image is the current one (without a box):
    // the two share one buffer, prev_pixels stays empty, and the first change
    // of the current image gives the previous one a buffer of its own.
    bool prev_shared = false;

    // The previous image's pixels, shared or not (null when there is none).
    const unsigned char *previous_pixels() const;

    // Where failure lines go (standard output in the editor).
    std::FILE *report = stdout;
    // Where the detail of a failure goes, as "program: detail", after its
    // line on report (how much memory was needed and how much is available,
    // why a file could not be opened).
    std::FILE *detail_report = stderr;
    const char *program_name = "pixquill";
    // When set, every stroke painting seeds its random source with this
    // value instead of the clock.
    std::optional<uint32_t> stroke_seed;

    // Reads a TGA file; on success it becomes the current image and the
    // previous one (shared), the images held before are released, and it
    // counts as saved. A FIFO or a device is refused at once, and an image
    // that does not fit in the memory budget before it is read. On failure
    // prints "Error trying to set image!\n" and the codec's message with a
    // line end (its detail on detail_report), and keeps everything as it was.
    // A file whose pixel data ends early loads and prints the warning
    // kTruncatedLine. The view is marked for redrawing in every case.
    bool load_file(const char *name);
    // Writes the current image as a 32-bit uncompressed TGA (the box is
    // dropped first and never written), through a temporary file that
    // replaces the file only when complete; afterwards the image counts as
    // saved under name. An image without pixels is not written: prints
    // "There is no image to save!\n". On failure prints "Couldn't write TGA
    // image!\n" and the codec's message with a line end (its detail on
    // detail_report); an existing file stays as it was. The image is
    // unchanged either way.
    bool save_file(const char *name);
    // Makes a copy of the given top-first RGBA pixels the current image and
    // the previous one (shared), as a successful load does (it counts as
    // saved, under no file name).
    bool set_image(const unsigned char *rgba, uint32_t w, uint32_t h);

    // The line printed after loading a file whose pixel data ends early.
    static constexpr const char *kTruncatedLine =
        "The file ends early; its missing pixels were filled!\n";

    // Whether the current image differs from the one last loaded or saved:
    // every operation changes it, Undo back to that image does not, and a
    // selection box (never saved) is no change.
    bool unsaved_changes() const { return generation != saved_generation; }
    // True when the image has at least one pixel.
    bool has_pixels() const { return width != 0 && height != 0; }
    // The file the image was loaded from, and the one it was last saved to;
    // empty when there is none.
    const std::string &loaded_from() const { return loaded_file; }
    const std::string &saved_to() const { return saved_file; }
    // Whether saving to name would replace an existing file that is neither
    // loaded_from() nor saved_to() (compared as files: device and inode).
    bool would_replace(const char *name) const;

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
    // Prints the failure's lines on report, then passes them to notify with
    // the file they concern (null: none) and the codec's detail of the
    // failure (shown, not printed on report).
    void fail(const std::string &lines, const char *file_of = nullptr,
              const std::string &detail = std::string()) const;
    // Prints the codec's detail of the last failure about the file name, when
    // there is one, on detail_report.
    void report_detail(const char *name) const;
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
    // Each image state gets a number of its own; Undo swaps them with the
    // images, so the image last loaded or saved is recognised when it is
    // back.
    uint64_t next_generation = 0;
    uint64_t generation = 0;       // of the current image
    uint64_t prev_generation = 0;  // of the previous image
    uint64_t saved_generation = 0; // of the image last loaded or saved
    std::string loaded_file, saved_file;
    // The current and the previous image are one new state that counts as
    // saved, loaded from name (a load, or set_image without a name).
    void mark_loaded(const char *name);

protected:
    // The current image changed in place (smooth).
    void mark_changed() { generation = ++next_generation; }
};
