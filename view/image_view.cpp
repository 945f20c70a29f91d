// The FLTK window over the image model.
#include "view/image_view.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {
// With PIXQUILL_FRAME_LOG set, every frame is reported on standard error
// once the display has it, at seconds of the monotonic clock: the editor's
// latency benchmark waits for these lines. Unset, it costs one test a frame.
bool frame_log() {
    static const bool on = std::getenv("PIXQUILL_FRAME_LOG") != nullptr;
    return on;
}

void report_frame(uint32_t w, uint32_t h) {
#if !defined(_WIN32) && !defined(__APPLE__)
    XSync(fl_display, False);
#endif
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    std::fprintf(stderr, "pixquill: frame %ux%u drawn at %.6f\n", w, h, double(t.tv_sec) + double(t.tv_nsec) * 1e-9);
    std::fflush(stderr);
}
}  // namespace

ImageView::ImageView(int x, int y, int w, int h) : Fl_Window(x, y, w, h, nullptr) {
    color(FL_BLACK);
    // the toolkit calls a window's callback on Escape, whose default hides
    // it; the view is never closed on its own
    callback([](Fl_Widget *, void *) {});
}

void ImageView::draw() {
    if (!pixels || width == 0 || height == 0) return;
    fl_draw_image(pixels.get(), 0, 0, int(width), int(height), 4, 0);
    if (frame_log()) report_frame(width, height);
}

int ImageView::handle(int event) {
    if ((event == FL_PUSH || event == FL_RELEASE) && Fl::event_inside(0, 0, int(width), int(height))) {
        if (event == FL_PUSH)
            press(Fl::event_x(), Fl::event_y());
        else
            release(Fl::event_x(), Fl::event_y());
        return 1;
    }
    return Fl_Window::handle(event);
}

void ImageView::image_resized() { resize(x(), y(), int(width), int(height)); }

void ImageView::damage_view() { damage(FL_DAMAGE_CHILD); }

std::string ImageView::alert_text(const std::string &lines, const char *file_of, const std::string &detail) {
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
    if (holding) {
        held.emplace_back(alert, std::move(text));
        return;
    }
    show_alert(alert, text);
}

void ImageView::show_held_notices() {
    holding = false;
    std::vector<std::pair<AlertKind, std::string>> waiting;
    waiting.swap(held);
    for (const auto &n : waiting) show_alert(n.first, n.second);
}
