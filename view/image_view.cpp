// The FLTK window over the image model.
#include "view/image_view.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

ImageView::ImageView(int x, int y, int w, int h) : Fl_Window(x, y, w, h, nullptr) {
    color(FL_BLACK);
    // the toolkit calls a window's callback on Escape, whose default hides
    // it; the view is never closed on its own
    callback([](Fl_Widget *, void *) {});
}

void ImageView::draw() {
    if (!pixels || width == 0 || height == 0) return;
    fl_draw_image(pixels.get(), 0, 0, int(width), int(height), 4, 0);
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
