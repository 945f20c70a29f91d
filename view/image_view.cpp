// The FLTK window over the image model: drawing the visible part, zoom,
// scrolling and the mouse selection.
#include "view/image_view.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cstdio>
#include <ctime>

namespace {
// Shows the model's image in a window: draw paints the visible part at the current zoom, and
// handle turns mouse, wheel and keys into selection, scrolling and zoom steps. User scrolling ends
// in scroll_to, which keeps the offsets in range, and place_bars refits the scrollbars when the
// size changes. Between begin_work and end_work the model is a worker's, so the view paints a
// stored picture and ignores input. Calls from off the toolkit's thread leave flags and notices
// for end_work to carry out, while a question blocks its caller until serve_question has the
// answer.
void report_frame(uint32_t w, uint32_t h) {
#if !defined(_WIN32) && !defined(__APPLE__)
    // Waits until the X server has handled the drawing requests, so the time printed is not merely
    // when they were queued. False keeps the events already waiting.
    XSync(fl_display, False);
#endif
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    std::fprintf(stderr, "pixquill: frame %ux%u drawn at %.6f\n", w, h, double(t.tv_sec) + double(t.tv_nsec) * 1e-9);
    std::fflush(stderr);
}
}  // namespace

#include <cstring>

#include "view/area_average.h"

namespace {

constexpr int kEdge = 16;        // a drag this near an edge scrolls
constexpr int kWheelStep = 48;   // screen pixels per wheel notch
// In seconds, the unit of Fl::add_timeout; about 33 scroll steps a second while the pointer rests
// near an edge.
constexpr double kAutoscrollPeriod = 0.03;

// What one call of fl_draw_image's line callback needs.
struct LineSource {
    const unsigned char *pixels;
    uint32_t width, height;
    Zoom zoom;
    int64_t left, top;  // the first shown screen pixel, in the shown image
};

// One screen line of a zoomed image: the image pixel under each screen pixel
// above 1, the average of the block each covers below.
void zoomed_line(void *data, int x, int y, int w, uchar *out) {
    // The x and y passed in count from the corner of the drawn area, so left and top must be added
    // to reach the shown image. render_visible calls this function directly with the same
    // convention, which keeps the stored picture equal to the drawn one.
    const LineSource &s = *static_cast<const LineSource *>(data);
    if (s.zoom.div > 1) {
        area_average_row(s.pixels, s.width, s.height, uint32_t(s.zoom.div), s.left + x, s.top + y, w, out);
        return;
    }
    const unsigned char *row = s.pixels + size_t(unzoomed(s.top + y, s.zoom)) * s.width * 4;
    int64_t d = s.left + x;
    for (int i = 0; i < w; ++i, ++d, out += 4) std::memcpy(out, row + size_t(unzoomed(d, s.zoom)) * 4, 4);
}

}  // namespace

ImageView::ImageView(int x, int y, int w, int h) : Fl_Window(x, y, w, h, nullptr) {
    color(FL_BLACK);
    // the toolkit calls a window's callback on Escape, whose default hides
    // it; the view is never closed on its own
    callback([](Fl_Widget *, void *) {});
}

// The timer holds a bare pointer to this view, so a tick still pending must not outlive it.
ImageView::~ImageView() { Fl::remove_timeout(autoscroll_tick, this); }

// The bars are made on first need, so their pointers may be null; a hidden bar takes no room.
int ImageView::area_w() const { return w() - (vbar_ && vbar_->visible() ? vbar_->w() : 0); }
int ImageView::area_h() const { return h() - (hbar_ && hbar_->visible() ? hbar_->h() : 0); }

// Paints into memory instead of the window, 4 bytes a pixel with no padding between rows. The
// caller must keep vw and vh within what is left of the shown image after the scroll offsets, as
// begin_work does.
void ImageView::render_visible(int vw, int vh, std::vector<unsigned char> &out) const {
    out.assign(size_t(vw) * size_t(vh) * 4, 0);
    LineSource source{pixels(), width(), height(), zoom(), scroll_x_, scroll_y_};
    for (int y = 0; y < vh; ++y) zoomed_line(&source, 0, y, vw, out.data() + size_t(y) * size_t(vw) * 4);
}

void ImageView::draw() {
    if (working_) {
        // the picture of when the work began; the model is the worker's
        fl_rectf(0, 0, w(), h(), frozen_.empty() ? FL_BACKGROUND_COLOR : FL_BLACK);
        if (!frozen_.empty()) {
            // The window can be resized during the work, so the stored picture may be larger than
            // the area now; the clip keeps it off the scrollbars.
            fl_push_clip(0, 0, area_w(), area_h());
            fl_draw_image(frozen_.data(), 0, 0, frozen_w_, frozen_h_, 4, frozen_w_ * 4);
            fl_pop_clip();
        }
        if (hbar_ && hbar_->visible()) draw_child(*hbar_);
        if (vbar_ && vbar_->visible()) draw_child(*vbar_);
        if (report_frames) report_frame(uint32_t(frozen_w_), uint32_t(frozen_h_));
        return;
    }
    if (!pixels() || width() == 0 || height() == 0) {
        // no image: the main window's background, no black square
        fl_rectf(0, 0, w(), h(), FL_BACKGROUND_COLOR);
        return;
    }
    int aw = area_w(), ah = area_h();
    // The shown image may end before the area does. With an area 100 wide, 500 shown pixels and a
    // scroll of 450, only 50 columns are drawn and the rest is filled below.
    int64_t vw = std::min<int64_t>(aw, shown_w() - scroll_x_);
    int64_t vh = std::min<int64_t>(ah, shown_h() - scroll_y_);
    if (vw > 0 && vh > 0) {
        Zoom z = zoom();
        // Unzoomed, the toolkit can read the model's pixels in place: the start is moved to the
        // scroll offset and the line step stays the full image width, so nothing is copied here.
        if (z.mul == 1 && z.div == 1) {
            const unsigned char *first = pixels() + (size_t(scroll_y_) * width() + size_t(scroll_x_)) * 4;
            fl_draw_image(first, 0, 0, int(vw), int(vh), 4, int(width() * 4));
        } else {
            LineSource source{pixels(), width(), height(), z, scroll_x_, scroll_y_};
            fl_draw_image(zoomed_line, &source, 0, 0, int(vw), int(vh), 4);
        }
    }
    // A scroll offset past the image's end gives a negative size, which would make the strips
    // below start outside the area.
    vw = std::max<int64_t>(vw, 0);
    vh = std::max<int64_t>(vh, 0);
    fl_color(FL_BLACK);
    // The right strip takes the full height and the bottom one stops at vw, so the two do not
    // overlap. For a 100 x 80 area showing 60 x 50 pixels they are 40 x 80 and 60 x 30.
    if (vw < aw) fl_rectf(int(vw), 0, aw - int(vw), ah);
    if (vh < ah) fl_rectf(0, int(vh), int(vw), ah - int(vh));
    if (dragging_) draw_outline();
    bool h_shown = hbar_ && hbar_->visible(), v_shown = vbar_ && vbar_->visible();
    if (h_shown) draw_child(*hbar_);
    if (v_shown) draw_child(*vbar_);
    // The square where both bars meet belongs to neither of them, so it has to be painted here.
    if (h_shown && v_shown) fl_rectf(aw, ah, w() - aw, h() - ah, FL_BACKGROUND_COLOR);
    if (report_frames) report_frame(width(), height());
}

// The rectangle a release at the drag's pixel would select: black, with a
// white dotted line over it so that it shows on any colour.
void ImageView::draw_outline() const {
    // The selection's first corner is the fixed end of the outline; when it is not inside the
    // image there is nothing to span.
    if (!ImageModel::inside(selection().x0, selection().y0)) return;
    Zoom z = zoom();
    int x0 = std::min(selection().x0, drag_x_), x1 = std::max(selection().x0, drag_x_);
    int y0 = std::min(selection().y0, drag_y_), y1 = std::max(selection().y0, drag_y_);
    // Both corner pixels belong to the rectangle, so the far edges are the starts of the pixels
    // after them. The dragged corner may lie on either side of the fixed one, hence the min and
    // max above.
    int64_t left = zoomed_start(x0, z) - scroll_x_, right = zoomed_start(x1 + 1, z) - scroll_x_;
    int64_t top = zoomed_start(y0, z) - scroll_y_, bottom = zoomed_start(y1 + 1, z) - scroll_y_;
    // kept near the view, as the toolkit's coordinates are 16 bits on X
    auto near = [](int64_t v, int limit) { return int(std::clamp<int64_t>(v, -2, int64_t(limit) + 2)); };
    // Edges beyond the view land just outside the clip and stay invisible. With an area 300 wide,
    // an edge at 5000 becomes 302, so no false border appears at the view's rim.
    int l = near(left, area_w()), r = near(right, area_w()), t = near(top, area_h()), b = near(bottom, area_h());
    if (r - l < 1 || b - t < 1) return;
    fl_push_clip(0, 0, area_w(), area_h());
    fl_color(FL_BLACK);
    fl_rect(l, t, r - l, b - t);
    fl_color(FL_WHITE);
    fl_line_style(FL_DOT);
    fl_rect(l, t, r - l, b - t);
    // The line style stays in force for later drawing, so it is put back to the default.
    fl_line_style(0);
    fl_pop_clip();
}

// Fails for points over the scrollbars, outside the window or on the black beside the image, and
// then leaves ix and iy untouched.
bool ImageView::to_image(int x, int y, int &ix, int &iy) const {
    if (x < 0 || y < 0 || x >= area_w() || y >= area_h()) return false;
    Zoom z = zoom();
    int64_t px = unzoomed(int64_t(x) + scroll_x_, z), py = unzoomed(int64_t(y) + scroll_y_, z);
    if (px >= int64_t(width()) || py >= int64_t(height())) return false;
    ix = int(px);
    iy = int(py);
    return true;
}

int ImageView::handle(int event) {
    int ix, iy;
    if (working_) {
        // the model is the worker's: no selection, scrolling or zoom now
        switch (event) {
        case FL_PUSH:
        case FL_DRAG:
        case FL_RELEASE:
        case FL_MOUSEWHEEL:
            // Taken without passing them on, so the scrollbars do not get them either; a moved bar
            // would call scroll_to, which reads the model's size.
            return 1;
        case FL_KEYBOARD:
        case FL_SHORTCUT:
            return 0;
        default:
            return Fl_Window::handle(event);
        }
    }
    switch (event) {
    case FL_PUSH:
        // A press that misses the image falls through to the window's own handling, which is how
        // the scrollbars get their clicks. Returning 1 for a press makes the toolkit send the drag
        // and release events here.
        if (to_image(Fl::event_x(), Fl::event_y(), ix, iy)) {
            press(ix, iy);
            dragging_ = true;
            drag_x_ = ix;
            drag_y_ = iy;
            return 1;
        }
        break;
    case FL_DRAG:
        if (dragging_) {
            drag_to(Fl::event_x(), Fl::event_y());
            return 1;
        }
        break;
    case FL_RELEASE: {
        bool was_dragging = dragging_;
        // The drag ends first wherever the button is let go, so the outline and the timer stop
        // even when the release misses the image.
        end_drag();
        if (to_image(Fl::event_x(), Fl::event_y(), ix, iy)) {
            release(ix, iy);
            return 1;
        }
        if (was_dragging) return 1;
        break;
    }
    case FL_MOUSEWHEEL:
        if (wheel()) return 1;
        break;
    case FL_KEYBOARD:
    case FL_SHORTCUT:
        if (zoom_key()) return 1;
        break;
    default:
        break;
    }
    return Fl_Window::handle(event);
}

void ImageView::end_drag() {
    if (!dragging_) return;
    dragging_ = false;
    autoscrolling_ = false;
    Fl::remove_timeout(autoscroll_tick, this);
    // Any damage is enough: draw does not look at the damage bits and paints the whole view again,
    // which wipes the old outline.
    damage(FL_DAMAGE_CHILD);  // the outline goes
}

// The drag's pixel follows the pointer, kept inside the image; near an edge
// the view starts scrolling toward it.
void ImageView::drag_to(int x, int y) {
    // Kept because autoscroll_tick repeats the drag with the last position when the pointer rests
    // and no event comes.
    pointer_x_ = x;
    pointer_y_ = y;
    Zoom z = zoom();
    // The pointer may be far outside the window during a drag. It is first held to the area, then
    // the pixel to the image, since the area can reach past the image's end.
    int64_t px = unzoomed(std::clamp<int64_t>(x, 0, std::max(area_w() - 1, 0)) + scroll_x_, z);
    int64_t py = unzoomed(std::clamp<int64_t>(y, 0, std::max(area_h() - 1, 0)) + scroll_y_, z);
    drag_x_ = int(std::clamp<int64_t>(px, 0, int64_t(width()) - 1));
    drag_y_ = int(std::clamp<int64_t>(py, 0, int64_t(height()) - 1));
    damage(FL_DAMAGE_CHILD);
    // While a timer is pending, pointer events only move the outline, so the scrolling speed does
    // not depend on how many arrive. When no step is possible no timer is set, and a later drag
    // event tries again.
    if (!autoscrolling_ && autoscroll_step()) {
        autoscrolling_ = true;
        Fl::add_timeout(kAutoscrollPeriod, autoscroll_tick, this);
    }
}

// Scrolls toward the edge the pointer is near (faster the farther past it);
// false when it cannot go that way.
bool ImageView::autoscroll_step() {
    auto speed = [](int p, int size) -> int {
        // Screen pixels per step: at 10 from the near edge this gives 4 + 6 = 10, at 50 beyond it
        // 4 + 66 = 70, and from 180 beyond it the limit of 200 holds.
        if (p < kEdge) return -std::min(4 + (kEdge - p), 200);
        if (p >= size - kEdge) return std::min(4 + (p - (size - kEdge)), 200);
        return 0;
    };
    int dx = speed(pointer_x_, area_w()), dy = speed(pointer_y_, area_h());
    int old_x = scroll_x_, old_y = scroll_y_;
    scroll_to(int64_t(scroll_x_) + dx, int64_t(scroll_y_) + dy);
    return scroll_x_ != old_x || scroll_y_ != old_y;
}

void ImageView::autoscroll_tick(void *data) {
    ImageView *view = static_cast<ImageView *>(data);
    // The toolkit's timeout fires once, so the flag is cleared before drag_to, which would
    // otherwise neither scroll nor set the next timer.
    view->autoscrolling_ = false;
    // one step more, and the next tick while the view could scroll
    if (view->dragging_) view->drag_to(view->pointer_x_, view->pointer_y_);
}

bool ImageView::wheel() {
    if (!pixels() || width() == 0 || height() == 0) return false;
    int dx = Fl::event_dx(), dy = Fl::event_dy();
    if (Fl::event_state() & FL_CTRL) {
        if (dy == 0) return false;
        // One zoom step an event, whatever the number of notches, with the image point under the
        // pointer as the focus.
        set_zoom_step(zoom_step_ + (dy < 0 ? 1 : -1), Fl::event_x(), Fl::event_y());
        return true;
    }
    if (Fl::event_state() & FL_SHIFT) {
        // With Shift a vertical wheel scrolls sideways: 2 notches down become 2 * 48 = 96 pixels
        // to the right.
        dx += dy;
        dy = 0;
    }
    scroll_to(int64_t(scroll_x_) + int64_t(dx) * kWheelStep, int64_t(scroll_y_) + int64_t(dy) * kWheelStep);
    return true;
}

bool ImageView::zoom_key() {
    if (Fl::event_state() & (FL_ALT | FL_META)) return false;
    int step;
    if (Fl::event_state() & FL_CTRL) {
        // Ctrl with plus (or =), minus and 0, on the main keys or the keypad
        switch (Fl::event_key()) {
        case '+': case '=': case FL_KP + '+': step = zoom_step_ + 1; break;
        case '-': case FL_KP + '-': step = zoom_step_ - 1; break;
        case '0': case FL_KP + '0': step = fit_step(); break;
        default: return false;
        }
    } else {
        const char *text = Fl::event_text();
        // Only a text of exactly one byte can be a zoom key; empty text and longer sequences go on
        // to other handlers.
        if (text == nullptr || text[0] == '\0' || text[1] != '\0') return false;
        switch (text[0]) {
        case '+': case '=': step = zoom_step_ + 1; break;
        case '-': step = zoom_step_ - 1; break;
        // Step 0 is also the one image_loaded starts with.
        case '1': step = 0; break;
        case '0': step = fit_step(); break;
        default: return false;
        }
    }
    // A key has no place in the picture, so the middle of the view stays put.
    set_zoom_step(step, area_w() / 2, area_h() / 2);
    return true;
}

int ImageView::fit_step() const { return fit_zoom_step(width(), height(), max_w_, max_h_); }

void ImageView::set_zoom_step(int step, int focus_x, int focus_y) {
    step = std::clamp(step, kMinZoomStep, kMaxZoomStep);
    // At either end of the range a further step changes nothing, so the window is not refitted.
    if (step == zoom_step_) return;
    Zoom from = zoom(), to = zoom_of_step(step);
    // the image point under the focus, in image pixels with fractions
    double fx = double(int64_t(scroll_x_) + focus_x) * from.div / from.mul;
    double fy = double(int64_t(scroll_y_) + focus_y) * from.div / from.mul;
    // The focus point above had to be worked out with the old scroll offsets, since refitting the
    // window below can change them.
    zoom_step_ = step;
    if (zoom_changed)
        zoom_changed(*this);
    else
        fit_into(max_w_, max_h_);
    // Puts the same image point back under the focus, once the area has its new size. From 1:1 to
    // mul 2 with scroll 100 and focus 50, the point is 150 and the new scroll 150 * 2 - 50 = 250;
    // scroll_to then limits it.
    scroll_to(int64_t(fx * to.mul / to.div - focus_x), int64_t(fy * to.mul / to.div - focus_y));
    redraw();
}

void ImageView::scroll_to(int64_t x, int64_t y) {
    // An image smaller than the area gives a limit of 0, so it stays at the top left.
    int64_t max_x = std::max<int64_t>(shown_w() - area_w(), 0), max_y = std::max<int64_t>(shown_h() - area_h(), 0);
    int nx = int(std::clamp<int64_t>(x, 0, max_x)), ny = int(std::clamp<int64_t>(y, 0, max_y));
    // Nothing is repainted and the bars are not touched when the clamped place is the old one;
    // place_bars relies on -1 never matching here.
    if (nx == scroll_x_ && ny == scroll_y_) return;
    scroll_x_ = nx;
    scroll_y_ = ny;
    if (hbar_ && hbar_->visible()) hbar_->value(scroll_x_, area_w(), 0, int(shown_w()));
    if (vbar_ && vbar_->visible()) vbar_->value(scroll_y_, area_h(), 0, int(shown_h()));
    damage(FL_DAMAGE_ALL);
}

bool ImageView::fit_into(int max_w, int max_h) {
    // The limits are stored even before the first image has a size, as image_resized and fit_step
    // use them later.
    max_w_ = std::min(max_w, 32767);
    max_h_ = std::min(max_h, 32767);
    if (!sized_) return false;
    ViewSize s = view_size_for(shown_w(), shown_h(), max_w_, max_h_, Fl::scrollbar_size());
    scrolls_ = s.scrolls;
    // A zoom step can change which bars are needed or their ranges while the window keeps its
    // size; resize would otherwise have called place_bars itself.
    if (s.w == w() && s.h == h())
        place_bars();
    else
        resize(x(), y(), s.w, s.h);
    return scrolls_;
}

void ImageView::resize(int x, int y, int w, int h) {
    Fl_Window::resize(x, y, w, h);
    // the bars follow the image's size, which waits for the work's end
    if (working_) return;  // end_work places them
    place_bars();
}

Fl_Scrollbar &ImageView::make_bar(std::unique_ptr<Fl_Scrollbar> &bar, int type) {
    if (!bar) {
        Fl_Group *current = Fl_Group::current();
        // A new widget joins the toolkit's current group, which may be another window's. With none
        // set, the bar joins only this view through add.
        Fl_Group::current(nullptr);
        bar = std::make_unique<Fl_Scrollbar>(0, 0, 1, 1);
        Fl_Group::current(current);
        bar->type(uchar(type));
        bar->linesize(kWheelStep);
        bar->callback(bar_moved, this);
        // The view is now the bar's parent while the unique_ptr still owns it. The members go
        // before the base window does, and a widget leaves its parent when destroyed, so the bar
        // is not deleted twice.
        add(*bar);
    }
    return *bar;
}

// Shows the scrollbars the view needs at its size, hides the others and keeps
// the scrolling within what the image allows.
void ImageView::place_bars() {
    int bar = Fl::scrollbar_size();
    Bars b = bars_for(shown_w(), shown_h(), w(), h(), bar);
    // Without an image that has been sized there is nothing to scroll, so both bars are hidden.
    if (!sized_ || !pixels() || width() == 0 || height() == 0) b = Bars{};
    // Each bar stops short of the other, leaving the corner square that draw fills.
    int aw = w() - (b.vertical ? bar : 0), ah = h() - (b.horizontal ? bar : 0);
    if (b.horizontal) {
        Fl_Scrollbar &s = make_bar(hbar_, FL_HORIZONTAL);
        s.resize(0, ah, aw, bar);
        s.show();
    } else if (hbar_) {
        hbar_->hide();
    }
    if (b.vertical) {
        Fl_Scrollbar &s = make_bar(vbar_, FL_VERTICAL);
        s.resize(aw, 0, bar, ah);
        s.show();
    } else if (vbar_) {
        vbar_->hide();
    }
    int x = scroll_x_, y = scroll_y_;
    // No valid offset is -1, so scroll_to cannot return early and always sets the bars' values and
    // clamps the old offsets to the new area.
    scroll_x_ = scroll_y_ = -1;  // scroll_to sets the bars' values
    scroll_to(x, y);
    redraw();
}

void ImageView::bar_moved(Fl_Widget *bar, void *data) {
    ImageView *view = static_cast<ImageView *>(data);
    int v = static_cast<Fl_Scrollbar *>(bar)->value();
    if (bar == view->hbar_.get())
        view->scroll_to(v, view->scroll_y_);
    else
        view->scroll_to(view->scroll_x_, v);
}

void ImageView::image_loaded() {
    if (!on_toolkit_thread()) {
        // Only a flag is set off the toolkit's thread; end_work calls this method again on the
        // right one. Repeated calls meanwhile count as one.
        loaded_later_ = true;
        return;
    }
    zoom_step_ = 0;
    scroll_x_ = scroll_y_ = 0;
    end_drag();
}

bool ImageView::read_hidden_alpha(const char *name, const TgaHiddenAlpha &found) {
    if (!on_toolkit_thread()) {
        // asked on the toolkit's thread by serve_question; this one waits
        std::unique_lock<std::mutex> lock(question_mutex_);
        question_name_ = name;
        // A pointer to the caller's object is enough, because this thread stays blocked here until
        // the answer is in.
        question_found_ = &found;
        question_done_ = false;
        question_asked_ = true;
        lock.unlock();
        Fl::awake();
        lock.lock();
        // The predicate covers both a spurious wakeup and an answer given before the wait began.
        // The lock is held again on return, so the answer is read under it.
        question_answered_.wait(lock, [this] { return question_done_; });
        return question_answer_;
    }
    const std::string question = std::string(name) + " declares no transparency, but " +
                                 std::to_string(found.below) + " of its pixels carry some. Read them as transparent?";
    // no first answer: Escape and closing give 0, Enter the second, "Keep opaque";
    // K and U answer too
    return ask_choice("Transparency", question, nullptr, "&Keep opaque", "&Use transparency") == 2;
}

void ImageView::image_resized() {
    if (!on_toolkit_thread()) {
        resized_later_ = true;
        return;
    }
    // From now on fit_into and place_bars do their work; before this they have no image size to go
    // by.
    sized_ = true;
    ViewSize s = view_size_for(shown_w(), shown_h(), max_w_, max_h_, Fl::scrollbar_size());
    scrolls_ = s.scrolls;
    resize(x(), y(), s.w, s.h);
}

void ImageView::damage_view() {
    if (!on_toolkit_thread()) {
        damaged_later_ = true;
        return;
    }
    damage(FL_DAMAGE_CHILD);
}

void ImageView::serve_question() {
    std::unique_lock<std::mutex> lock(question_mutex_);
    if (!question_asked_) return;
    // Cleared before asking, so that a second call from the dialog's event loop returns at once
    // instead of asking twice.
    question_asked_ = false;
    const char *name = question_name_;
    const TgaHiddenAlpha found = *question_found_;
    // The mutex must not be held while the dialog is open, or a nested call of this method would
    // lock it twice on one thread.
    lock.unlock();
    // on this thread the question is asked as ever
    const bool answer = read_hidden_alpha(name, found);
    lock.lock();
    question_answer_ = answer;
    question_done_ = true;
    question_answered_.notify_all();
}

void ImageView::begin_work() {
    if (working_) return;
    // The picture must be taken while this thread may still read the model, so before working_ is
    // set. With no image, frozen_ stays empty and draw shows the plain background.
    frozen_.clear();
    frozen_w_ = frozen_h_ = 0;
    if (pixels() && width() != 0 && height() != 0) {
        int64_t vw = std::min<int64_t>(area_w(), shown_w() - scroll_x_);
        int64_t vh = std::min<int64_t>(area_h(), shown_h() - scroll_y_);
        if (vw > 0 && vh > 0) {
            frozen_w_ = int(vw);
            frozen_h_ = int(vh);
            render_visible(frozen_w_, frozen_h_, frozen_);
        }
    }
    // Also removes the autoscroll timer, whose tick would read the model during the work.
    end_drag();
    working_ = true;
}

void ImageView::end_work() {
    if (!working_) return;
    // Has to come first: resize returns before place_bars while this is set, so the sizing below
    // would leave the bars as they were.
    working_ = false;
    frozen_.clear();
    frozen_.shrink_to_fit();
    // what the model asked for meanwhile, in the order it asks
    if (loaded_later_.exchange(false)) image_loaded();
    const bool resized = resized_later_.exchange(false);
    if (resized) image_resized();
    if (damaged_later_.exchange(false)) damage_view();
    // image_resized has already placed the bars through resize; otherwise a window resized during
    // the work still needs it.
    if (!resized) place_bars();
    std::vector<std::pair<AlertKind, std::string>> notices;
    {
        std::lock_guard<std::mutex> lock(later_mutex_);
        // Taken out under the lock and shown after it is released, so an open alert does not block
        // a thread calling notify.
        notices.swap(notices_later_);
    }
    redraw();
    for (auto &n : notices) {
        if (holding)
            held.push_back(std::move(n));
        else
            show_alert(n.first, n.second);
    }
}

std::string ImageView::alert_text(const std::string &lines, const char *file_of, const std::string &detail) {
    // Trailing newlines go first so that the parts join evenly: "Failed\n" with detail "disk full"
    // and file "a.tga" becomes "Failed", "disk full", an empty line and "File: a.tga".
    std::string text = lines;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (!detail.empty()) text += "\n" + detail;
    if (file_of && *file_of) text += std::string("\n\nFile: ") + file_of;
    return text;
}

void ImageView::notify(Notice kind, const std::string &lines, const char *file_of,
                       const std::string &detail) const {
    AlertKind alert = kind == Notice::Warning ? AlertKind::Warning : AlertKind::Failure;
    std::string text = alert_text(lines, file_of, detail);
    // The thread is checked before holding, so held is used here on the toolkit's thread only and
    // needs no lock.
    if (!on_toolkit_thread()) {
        std::lock_guard<std::mutex> lock(later_mutex_);
        notices_later_.emplace_back(alert, std::move(text));
        return;
    }
    if (holding) {
        held.emplace_back(alert, std::move(text));
        return;
    }
    show_alert(alert, text);
}

void ImageView::show_held_notices() {
    // Notices raised while these alerts are open are then shown directly, and the swap keeps the
    // loop's list apart from held.
    holding = false;
    std::vector<std::pair<AlertKind, std::string>> waiting;
    waiting.swap(held);
    for (const auto &n : waiting) show_alert(n.first, n.second);
}
