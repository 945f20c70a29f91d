// Placeholder codec: error words and messages; reading and writing follow.
#include "tga/tga.h"

extern "C" {
int tga_last_error = TGA_ERR_NONE;

int tga_error_code(void) { return tga_last_error; }

const char *tga_error_message(int code) {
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
    };
    if (code < 0 || code >= int(sizeof messages / sizeof messages[0])) return "unknown error";
    return messages[code];
}

unsigned char *tga_new_image(unsigned, unsigned, unsigned) { tga_last_error = TGA_ERR_NO_MEMORY; return nullptr; }
unsigned char *tga_read_image(const char *, int *, int *, unsigned) { tga_last_error = TGA_ERR_OPEN; return nullptr; }
unsigned char *tga_read_image_ex(const char *, int *, int *, unsigned, unsigned) { tga_last_error = TGA_ERR_OPEN; return nullptr; }
unsigned char *tga_read_memory(const void *, size_t, int *, int *, unsigned, unsigned) { tga_last_error = TGA_ERR_HEADER; return nullptr; }
int tga_save_plain(const char *, unsigned, unsigned, const unsigned char *, unsigned) { tga_last_error = TGA_ERR_OPEN; return 0; }
int tga_save_rle(const char *, unsigned, unsigned, const unsigned char *, unsigned) { tga_last_error = TGA_ERR_OPEN; return 0; }
int tga_save_ex(const char *, unsigned, unsigned, const unsigned char *, unsigned, unsigned) { tga_last_error = TGA_ERR_OPEN; return 0; }
}
