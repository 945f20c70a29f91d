// The child window that shows the image model and turns mouse presses and
// releases into a selection box.
#pragma once

#include <FL/Fl_Window.H>

#include "ops/image_model.h"

// An Fl_Window over an ImageModel. Its widget size follows the image size
// after every load, Undo and operation; its position stays where it was put.
class ImageView : public Fl_Window, public ImageModel {
public:
    // A view at (x, y) of w x h pixels, without an image, label or children,
    // its colour FL_BLACK. The toolkit leaves it the current group.
    ImageView(int x, int y, int w, int h);
    ~ImageView() override = default;

    // Draws the current image at the view's top-left corner (alpha does not
    // show); nothing at all while the image is empty.
    void draw() override;
    // A press or release inside the image goes to the model's selection and
    // is used (1); everything else goes to Fl_Window.
    int handle(int event) override;

protected:
    void image_resized() override;
    void damage_view() override;
};
