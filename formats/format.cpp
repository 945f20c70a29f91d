// Telling input formats apart.
#include "formats/format.h"

#include <cstring>

#include "formats/recognise.h"
#include "tga/tga.h"

// Answers in simple types, an enum or a plain name, what the recogniser finds, and words TGA codec
// errors.
InputFormat input_format(const unsigned char *head, size_t n) { return recognise(head, n).format; }

const char *foreign_format(const unsigned char *head, size_t n) {
    const Recognised r = recognise(head, n);
    return r.foreign ? r.foreign->name : nullptr;
}

std::string codec_error_text(int code) {
    std::string text = tga_error_message(code);
    // An empty detail is left out, so no colon dangles.
    if (*tga_error_detail()) text += std::string(": ") + tga_error_detail();
    return text;
}
