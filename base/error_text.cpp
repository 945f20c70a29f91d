// The error word as one line of text.
#include "base/error_text.h"

std::string error_text(int code) {
    std::string text = tga_error_message(code);
    if (*tga_error_detail()) text += std::string(": ") + tga_error_detail();
    return text;
}
