// The FLTK window over the image model.
#include "view/image_view.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

ImageView::ImageView(int x, int y, int w, int h) : Fl_Window(x, y, w, h, nullptr) {
    color(FL_BLACK);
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
