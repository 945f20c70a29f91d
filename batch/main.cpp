// pixquill-batch: the editor's codec and operations from the command line.
#include <cstdio>

#include "batch/run.h"

int main(int argc, char **argv) { return batch_main(argc, argv, stdout, stderr); }
