#include "ops/image_model.h"
bool ImageModel::to_black_white() { return false; }
