// pixquill-batch: the editor's codec and operations from the command line.
#include <cstdio>

#include "batch/run.h"
#include "tga/signals.h"

int main(int argc, char **argv) {
    // Ctrl+C, a hang-up or a kill leave no temporary file behind
    tga_output_install_signal_cleanup();
    return batch_main(argc, argv, stdout, stderr);
}
