// TGA 2.0 footer and extension area.
#include "tga/tga_meta.h"

#include <cstring>
#include <utility>

namespace {

const char kSignature[18] = "TRUEVISION-XFILE.";  // and its NUL: 18 bytes

// The low byte comes first: EF 01 reads as 0xEF | 0x100 = 495.
unsigned le16(const unsigned char *p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }
uint32_t le32(const unsigned char *p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }

// A NUL-terminated copy of a text field of n bytes (the last kept for the NUL).
void text(char *out, const unsigned char *p, size_t n) {
    // Copies n - 1 bytes whatever they hold, so out needs room for n and a field with no NUL of
    // its own still ends in one.
    std::memcpy(out, p, n - 1);
    out[n - 1] = '\0';
}

}  // namespace

int tga_parse_footer(const unsigned char *p, TgaFooter *footer) {
    // The signature sits after the two 4-byte offsets, and 8 + 18 makes up the 26 bytes. On a
    // mismatch footer is left untouched.
    if (std::memcmp(p + 8, kSignature, sizeof kSignature) != 0) return 0;
    footer->extension_offset = le32(p);
    footer->developer_offset = le32(p + 4);
    return 1;
}

void tga_parse_extension(const unsigned char *p, TgaExtension *e) {
    std::memset(e, 0, sizeof *e);
    e->size = le16(p);
    text(e->author, p + 2, 41);
    for (int line = 0; line < 4; ++line) text(e->comments[line], p + 43 + 81 * line, 81);
    for (int i = 0; i < 6; ++i) e->date[i] = le16(p + 367 + 2 * i);
    text(e->job, p + 379, 41);
    for (int i = 0; i < 3; ++i) e->job_time[i] = le16(p + 420 + 2 * i);
    text(e->software, p + 426, 41);
    e->software_version = le16(p + 467);
    e->software_letter = char(p[469]);
    // Stored as B, G, R, A, so the bytes 10 20 30 FF give 0xFF302010.
    e->key_color = le32(p + 470);
    e->aspect_num = le16(p + 474);
    e->aspect_den = le16(p + 476);
    e->gamma_num = le16(p + 478);
    e->gamma_den = le16(p + 480);
    e->color_correction_offset = le32(p + 482);
    e->postage_stamp_offset = le32(p + 486);
    e->scan_line_offset = le32(p + 490);
    e->attributes_type = p[494];
}

namespace {

int read_memory(void *context, uint64_t offset, void *out, size_t n) {
    const auto *span = static_cast<const std::pair<const unsigned char *, size_t> *>(context);
    // The offset is compared first so that the subtraction cannot wrap, and offset + n is never
    // formed. With 100 bytes, offset 90 and n 20, 10 < 20 refuses the read.
    if (offset > span->second || span->second - offset < n) return 0;
    std::memcpy(out, span->first + offset, n);
    return 1;
}

}  // namespace

int tga_read_meta(const unsigned char *data, size_t size, TgaMeta *meta) {
    std::pair<const unsigned char *, size_t> span(data, size);
    return tga_read_meta_at(read_memory, &span, size, meta);
}

int tga_read_meta_at(TgaReadAt read_at, void *context, uint64_t size, TgaMeta *meta) {
    std::memset(meta, 0, sizeof *meta);
    // A file must hold the 18-byte header and the footer, 44 bytes; this also keeps footer_at from
    // wrapping.
    if (size < 18 + TGA_FOOTER_SIZE) return 0;
    const uint64_t footer_at = size - TGA_FOOTER_SIZE;
    unsigned char footer[TGA_FOOTER_SIZE];
    if (!read_at(context, footer_at, footer, sizeof footer) || !tga_parse_footer(footer, &meta->footer)) return 0;
    meta->has_footer = 1;
    const uint32_t at = meta->footer.extension_offset;
    unsigned char ext[TGA_EXTENSION_SIZE];
    // In a 1000-byte file footer_at is 974, so the last offset accepted is 479.
    if (at != 0 && at >= 18 && at <= footer_at && footer_at - at >= TGA_EXTENSION_SIZE &&
        read_at(context, at, ext, sizeof ext)) {
        meta->has_extension = 1;
        tga_parse_extension(ext, &meta->ext);
        const uint32_t stamp = meta->ext.postage_stamp_offset;
        unsigned char size_bytes[2];
        // Only the two size bytes must fit before the footer; the stamp's pixels are not checked.
        if (stamp != 0 && stamp >= 18 && stamp <= footer_at && footer_at - stamp >= 2 &&
            read_at(context, stamp, size_bytes, 2)) {
            meta->has_stamp = 1;
            meta->stamp_width = size_bytes[0];
            meta->stamp_height = size_bytes[1];
        }
    }
    return 1;
}
