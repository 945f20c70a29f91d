// Telling input formats apart.
#include "formats/format.h"

#include "formats/pam.h"
#include "formats/png.h"
#include "tga/tga.h"

InputFormat input_format(const unsigned char *head, size_t n) {
    if (png_magic(head, n)) return InputFormat::Png;
    if (pam_magic(head, n)) return InputFormat::Pam;
    return InputFormat::Tga;
}

std::string codec_error_text(int code) {
    std::string text = tga_error_message(code);
    if (*tga_error_detail()) text += std::string(": ") + tga_error_detail();
    return text;
}
