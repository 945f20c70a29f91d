#include <cstdio>

#include "ops/image_model.h"

int main(int, char **) {
    std::fprintf(stderr, "usage: pixquill-batch INPUT.tga OUTPUT.pam\n");
    return 2;
}
