#include "ops/image_model.h"
bool ImageModel::reduce_red(float) { return false; }
