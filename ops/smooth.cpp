#include "ops/image_model.h"
bool ImageModel::smooth() { return false; }
