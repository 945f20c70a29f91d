// pixquill-batch: the editor's codec and operations from the command line.
#include <cstdio>

#include "batch/run.h"
#include "base/signals.h"

int main(int argc, char **argv) {
    // a signal that ends the program leaves no temporary file behind and
    // the old file as it was
    install_signal_cleanup();
    return batch_main(argc, argv, stdout, stderr);
}
