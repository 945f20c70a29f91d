// Telling input formats apart.
#include "formats/format.h"

#include <cstring>

#include "formats/pam.h"
#include "formats/png.h"
#include "tga/tga.h"

// Matches a file's leading bytes against known signatures and treats whatever matches none as TGA,
// so a JPEG also comes back as Tga unless the caller asks foreign_format first.
InputFormat input_format(const unsigned char *head, size_t n) {
    if (png_magic(head, n)) return InputFormat::Png;
    if (pam_magic(head, n)) return InputFormat::Pam;
    return InputFormat::Tga;
}

const char *foreign_format(const unsigned char *head, size_t n) {
    auto starts = [&](const char *magic, size_t len, size_t at = 0) {
        // The length test comes first, so a short head is not read past its end: WebP needs 8 + 4
        // = 12 bytes.
        return n >= at + len && std::memcmp(head + at, magic, len) == 0;
    };
    if (starts("\xFF\xD8\xFF", 3)) return "JPEG";
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "GIF";
    if (starts("BM", 2)) return "BMP";
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return "WebP";
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return "TIFF";
    return nullptr;
}

std::string codec_error_text(int code) {
    std::string text = tga_error_message(code);
    if (*tga_error_detail()) text += std::string(": ") + tga_error_detail();
    return text;
}
