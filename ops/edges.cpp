#include "ops/image_model.h"
bool ImageModel::paint_edges(int) { return false; }
