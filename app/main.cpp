/*
 * Hands the arguments to pixquill_main and returns its exit status.
 */
#include "app/commands.h"

int main(int argc, char **argv) { return pixquill_main(argc, argv); }
