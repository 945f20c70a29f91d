// The modal loop of the parameter dialogs.
#include "app/modal_dialog.h"

#include <FL/Fl.H>

// Waits for events and drains the read queue, where widgets with the toolkit's default callback
// land, until one of them decides the answer.
bool run_modal_dialog(Fl_Window &dialog, const Fl_Widget &cancel, const Fl_Widget &confirm) {
    dialog.hotspot(&cancel, 0);
    dialog.end();
    dialog.set_modal();
    dialog.show();
    for (;;) {
        Fl::wait();
        while (Fl_Widget *o = Fl::readqueue()) {
            if (o == &confirm) return true;
            if (o == &cancel || o == &dialog) return false;
        }
    }
}
