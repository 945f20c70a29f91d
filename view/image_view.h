// The child window that shows the image model and turns mouse presses and
// releases into a selection box.
#pragma once

#include <FL/Fl_Window.H>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ops/image_model.h"
#include "view/dialogs.h"

// An Fl_Window over an ImageModel. Its widget size follows the image size
// after every load, Undo and operation; its position stays where it was put.
class ImageView : public Fl_Window, public ImageModel {
public:
    // A view at (x, y) of w x h pixels, without an image, label or children,
    // its colour FL_BLACK. The toolkit leaves it the current group. Its
    // callback does nothing, so Escape over it does not hide it.
    ImageView(int x, int y, int w, int h);
    ~ImageView() override = default;

    // Draws the current image at the view's top-left corner (alpha does not
    // show); nothing at all while the image is empty.
    void draw() override;
    // A press or release inside the image goes to the model's selection and
    // is used (1); everything else goes to Fl_Window.
    int handle(int event) override;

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

    // When set, the editor seeds every stroke painting with this value
    // instead of the clock (the tests set it).
    std::optional<uint32_t> stroke_seed;

protected:
    void image_resized() override;
    void damage_view() override;
    // Shows the alert of a failure or warning (or holds it).
    void notify(Notice kind, const std::string &lines, const char *file_of,
                const std::string &detail) const override;

private:
    bool holding = false;
    mutable std::vector<std::pair<AlertKind, std::string>> held;
};
