// Telling input formats apart.
#include "batch/format.h"

#include "batch/pam.h"
#include "batch/png.h"

// Tests the PNG signature, then the netpbm magic; anything matching neither is taken as TGA.
InputFormat input_format(const unsigned char *head, size_t n) {
    if (png_magic(head, n)) return InputFormat::Png;
    if (pam_magic(head, n)) return InputFormat::Pam;
    return InputFormat::Tga;
}
