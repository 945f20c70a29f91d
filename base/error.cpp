// The error word, its messages and its detail.
#include "base/error.h"

#include <cstdarg>
#include <cstdio>

extern "C" {
// Keeps the failure code and its detail text as two independent per-thread values: setting or
// clearing one leaves the other as it was.
PIXQUILL_THREAD_LOCAL int tga_last_error = TGA_ERR_NONE;

int tga_error_code(void) { return tga_last_error; }

static PIXQUILL_THREAD_LOCAL char error_detail[512];

// Hands out the thread's own buffer, not a copy: the next set or clear on this thread changes the
// text, so output_abort copies it before it formats a longer detail.
const char *tga_error_detail(void) { return error_detail; }

void set_error_detail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(error_detail, sizeof error_detail, format, args);
    va_end(args);
}

void clear_error_detail(void) { error_detail[0] = '\0'; }

const char *tga_error_message(int code) {
    // Indexed by code, so the order must match the TGA_ERR_* values: 4 gives "unexpected
    // end-of-file".
    static const char *const messages[] = {
        "no error",
        "bad image header",
        "cannot open file",
        "bad format argument",
        "unexpected end-of-file",
        "image contains no data",
        "found colormap for a grayscale image",
        "unsupported colormap entry size",
        "bad colormap",
        "cannot read from file",
        "unknown image type",
        "image has size 0 width or height (or both)",
        "cannot write to file",
        "image too large for TGA",
        "out of memory",
        "unsupported pixel depth for the image type",
        "no colormap for a colormapped image",
        "cancelled",
    };
    // The bound follows the table: with 18 texts, 17 is the last code accepted.
    if (code < 0 || code >= int(sizeof messages / sizeof messages[0])) return "unknown error";
    return messages[code];
}

}  // extern "C"
