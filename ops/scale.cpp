#include "ops/image_model.h"
bool ImageModel::scale_up(int) { return false; }
bool ImageModel::scale_down(int) { return false; }
