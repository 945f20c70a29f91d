// The parameter dialogs (to be built).
#include "app/commands.h"
#include "view/image_view.h"

void scale_up_dialog(ImageView *) {}
void scale_down_dialog(ImageView *) {}
void painter_dialog(ImageView *) {}
void red_ratio_dialog(ImageView *) {}
