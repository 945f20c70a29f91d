// The child window that shows the image model and turns mouse presses and
// releases into a selection box.
#pragma once

#include <FL/Fl_Window.H>

#include "ops/image_model.h"

class ImageView : public Fl_Window, public ImageModel {
public:
    ImageView(int x, int y, int w, int h);
    ~ImageView() override = default;

    void draw() override;
    int handle(int event) override;

protected:
    void image_resized() override;
    void damage_view() override;
};
