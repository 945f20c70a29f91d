#include "ops/image_model.h"
bool ImageModel::paint_strokes(int, int, int) { return false; }
