// The child window that shows the image model and turns mouse presses and
// releases into a selection box.
#pragma once

#include <FL/Fl_Scrollbar.H>
#include <FL/Fl_Window.H>

#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "ops/image_model.h"
#include "view/message_dialogs.h"
#include "view/view_geometry.h"

// An Fl_Window over an ImageModel. While the image, at the view's zoom, fits
// in the room the main window gives it (fit_into), the view's widget size is
// the shown image's size and it has no scrollbars; otherwise it is capped to
// that room and shows the visible part with scrollbars. Zoom and scrolling
// are only how the image is looked at: the model, its selection and every
// operation stay in image pixels. Its position stays where it was put.
class ImageView : public Fl_Window, public ImageModel {
public:
    // A view at (x, y) of w x h pixels, without an image, label or children,
    // its colour FL_BLACK. The toolkit leaves it the current group. Its
    // callback does nothing, so Escape over it does not hide it.
    ImageView(int x, int y, int w, int h);
    ~ImageView() override;

    // Draws the visible part of the current image (alpha does not show),
    // converting only what is on the screen: nearest pixels above zoom 1,
    // below it each screen pixel the average of the image pixels it covers
    // (area_average_row). Black fills the view beyond the image, the
    // outline follows a drag; while the image is empty the view shows the
    // window's background colour.
    void draw() override;
    // A press or release on the image goes to the model's selection, in image
    // pixels, and is used (1); a drag shows the outline and scrolls when it
    // nears an edge. The wheel scrolls (Shift+wheel sideways, Ctrl+wheel
    // zooms at the pointer); the keys + (and =) and - step the zoom, 1 shows
    // actual pixels, 0 the whole image; Ctrl with plus (or =), minus and 0
    // do the same. Everything else goes to Fl_Window.
    int handle(int event) override;
    // The scrollbars follow the new size.
    void resize(int x, int y, int w, int h) override;

    // Sizes the view for the image at the current zoom within max_w x max_h
    // (the room remembered for later size changes of the image): the shown
    // image's size when it fits, else capped, with scrollbars. Returns true
    // when the view scrolls. Before any image was given it keeps its size.
    bool fit_into(int max_w, int max_h);
    // The view is capped and scrolls (set by fit_into; the main window then
    // lets the user resize it and gives the view all its room).
    bool scrolls() const { return scrolls_; }

    int zoom_step() const { return zoom_step_; }
    Zoom zoom() const { return zoom_of_step(zoom_step_); }
    // Changes the zoom keeping the image point under (focus_x, focus_y) of the
    // view there where it can, then calls zoom_changed (or refits the view in
    // its room when none is set) and redraws.
    void set_zoom_step(int step, int focus_x, int focus_y);
    // The step that shows the whole image in the room of the last fit_into.
    int fit_step() const;
    // Called after a key or the wheel changed the zoom; the editor refits
    // its main window around the view.
    std::function<void(ImageView &)> zoom_changed;

    // The shown image's size at the current zoom, in screen pixels.
    int64_t shown_w() const { return zoomed(width(), zoom()); }
    int64_t shown_h() const { return zoomed(height(), zoom()); }
    // The part of the view that shows the image (the view without its
    // scrollbars).
    int area_w() const;
    int area_h() const;
    // Screen pixels of the shown image scrolled past the view's left and top.
    int scroll_x() const { return scroll_x_; }
    int scroll_y() const { return scroll_y_; }
    // Scrolls to (x, y) of the shown image, kept within what can be scrolled.
    void scroll_to(int64_t x, int64_t y);

    // The image pixel under point (x, y) of the view; false when no image
    // pixel is there (outside the image, on a scrollbar).
    bool to_image(int x, int y, int &ix, int &iy) const;
    // While a press on the image is held: the pixel the drag is at now.
    bool dragging() const { return dragging_; }
    int drag_x() const { return drag_x_; }
    int drag_y() const { return drag_y_; }

    Fl_Scrollbar *horizontal_bar() const { return hbar_.get(); }
    Fl_Scrollbar *vertical_bar() const { return vbar_.get(); }

    // From hold_notices on, failures and warnings wait (printed already)
    // instead of showing their alerts; show_held_notices shows those that
    // waited, in order, and shows later ones at once again. Start-up holds
    // them until the editor is on the screen.
    void hold_notices() { holding = true; }
    void show_held_notices();

    // The alert text of a notice: its lines without the last line end, the
    // codec's detail on a line of its own, then the file it concerns, if it
    // names one.
    static std::string alert_text(const std::string &lines, const char *file_of,
                                  const std::string &detail = std::string());

    // Work on another thread. While the view works (begin_work until
    // end_work), the model belongs to the thread that runs the command: the
    // view draws the picture it showed when the work began, takes no mouse
    // input, and keeps what the model asks of it from that thread (a new
    // image, a new size, a redraw, the alerts of failures and warnings)
    // until end_work, which does it all on the toolkit's thread. The
    // hidden-alpha question is put to the toolkit's thread, where
    // serve_question (called by its event loop during the work) asks it.
    void begin_work();
    void end_work();
    bool working() const { return working_; }
    void serve_question();

    // When set, the editor seeds every stroke painting with this value
    // instead of the clock (the tests set it).
    std::optional<uint32_t> stroke_seed;
    // When set, every frame is reported on standard error once the display
    // has it ("pixquill: frame WxH drawn at SECONDS", monotonic clock; WxH
    // the image's size, during work that of the picture it keeps): the
    // editor's latency benchmark waits for these lines.
    bool report_frames = false;

protected:
    void image_resized() override;
    void image_loaded() override;
    // Asks the user: "Keep opaque" (the default, Enter and Escape, K) or
    // "Use transparency" (U).
    bool read_hidden_alpha(const char *name, const TgaHiddenAlpha &found) override;
    void damage_view() override;
    // Shows the alert of a failure or warning (or holds it).
    void notify(Notice kind, const std::string &lines, const char *file_of,
                const std::string &detail) const override;

private:
    bool on_toolkit_thread() const { return std::this_thread::get_id() == home_; }
    // Converts the visible part (vw x vh screen pixels) into out, 4 bytes a
    // pixel, rows of vw.
    void render_visible(int vw, int vh, std::vector<unsigned char> &out) const;
    void place_bars();
    Fl_Scrollbar &make_bar(std::unique_ptr<Fl_Scrollbar> &bar, int type);
    void drag_to(int x, int y);
    bool autoscroll_step();
    static void autoscroll_tick(void *view);
    static void bar_moved(Fl_Widget *bar, void *view);
    bool wheel();
    bool zoom_key();
    void end_drag();
    void draw_outline() const;

    int zoom_step_ = 0;
    int scroll_x_ = 0, scroll_y_ = 0;
    int max_w_ = 32767, max_h_ = 32767;
    bool scrolls_ = false;
    bool sized_ = false;  // an image has been given
    bool dragging_ = false;
    bool autoscrolling_ = false;
    int drag_x_ = 0, drag_y_ = 0;        // image pixel of the drag's end
    int pointer_x_ = 0, pointer_y_ = 0;  // the pointer in the view during a drag
    std::unique_ptr<Fl_Scrollbar> hbar_, vbar_;
    bool holding = false;
    mutable std::vector<std::pair<AlertKind, std::string>> held;

    // The work on another thread (begin_work)
    std::thread::id home_ = std::this_thread::get_id();
    bool working_ = false;
    std::vector<unsigned char> frozen_;  // the picture shown when it began
    int frozen_w_ = 0, frozen_h_ = 0;
    std::atomic<bool> loaded_later_{false}, resized_later_{false}, damaged_later_{false};
    mutable std::mutex later_mutex_;
    mutable std::vector<std::pair<AlertKind, std::string>> notices_later_;
    // the hidden-alpha question from the working thread
    std::mutex question_mutex_;
    std::condition_variable question_answered_;
    const char *question_name_ = nullptr;
    const TgaHiddenAlpha *question_found_ = nullptr;
    bool question_asked_ = false, question_done_ = false, question_answer_ = false;
};
