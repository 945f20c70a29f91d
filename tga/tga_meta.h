/* TGA 2.0 metadata: the footer (a file's last 26 bytes) and the extension
 * area it points to, parsed from bytes the caller holds. Nothing here reads
 * a file or touches the pixels; the readers and pixquill-batch's --info and
 * --check find the bytes and ask these functions what they say.
 *
 * Layout (all numbers little-endian):
 *   footer, 26 bytes: extension area offset (4), developer directory offset
 *     (4), "TRUEVISION-XFILE" ".", a NUL;
 *   extension area, 495 bytes: its size (2, 495), author name (41), comments
 *     (4 lines of 81), date and time (6 x 2: month, day, year, hour, minute,
 *     second), job name (41), job time (3 x 2: hours, minutes, seconds),
 *     software ID (41), software version (2: version x 100, then 1: a
 *     letter), key colour (4: B, G, R, A bytes), pixel aspect ratio (2 x 2),
 *     gamma (2 x 2), colour correction, postage stamp and scan line table
 *     offsets (3 x 4), attributes type (1). */
#ifndef PIXQUILL_TGA_META_H
#define PIXQUILL_TGA_META_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    TGA_FOOTER_SIZE = 26,
    TGA_EXTENSION_SIZE = 495
};

/* What the extension area's attributes type says of the fourth channel. */
enum {
    TGA_ATTR_NO_ALPHA = 0,
    TGA_ATTR_UNDEFINED_IGNORE = 1,
    TGA_ATTR_UNDEFINED_RETAIN = 2,
    TGA_ATTR_ALPHA = 3,
    TGA_ATTR_PREMULTIPLIED = 4
};

typedef struct {
    uint32_t extension_offset; /* 0: no extension area */
    uint32_t developer_offset; /* 0: no developer directory */
} TgaFooter;

typedef struct {
    unsigned size;                /* the size field: 495 in a sound file */
    char author[41];              /* text fields: NUL-terminated copies */
    char comments[4][81];
    unsigned date[6];             /* month, day, year, hour, minute, second; 0s: none */
    char job[41];
    unsigned job_time[3];         /* hours, minutes, seconds */
    char software[41];
    unsigned software_version;    /* the version times 100; 0: none */
    char software_letter;         /* ' ' or NUL: none */
    uint32_t key_color;           /* 0xAARRGGBB */
    unsigned aspect_num, aspect_den; /* 0 / 0: none */
    unsigned gamma_num, gamma_den;   /* 0 / 0: none */
    uint32_t color_correction_offset, postage_stamp_offset, scan_line_offset;
    unsigned attributes_type;     /* TGA_ATTR_* (other values are kept as read) */
} TgaExtension;

/* What a whole file's bytes say beyond the header and the pixels. */
typedef struct {
    int has_footer;      /* the last 26 bytes are a TGA 2.0 footer */
    TgaFooter footer;
    int has_extension;   /* the footer's offset points at 495 bytes that end
                            at or before the footer */
    TgaExtension ext;
    int has_stamp;       /* the postage stamp offset points at its 2-byte size */
    unsigned stamp_width, stamp_height;
} TgaMeta;

/* 1 when the 26 bytes at p are a TGA 2.0 footer, and fills footer; else 0. */
int tga_parse_footer(const unsigned char *p, TgaFooter *footer);

/* Parses the 495 bytes at p as an extension area into ext (the size field is
 * stored as read, whatever it says). */
void tga_parse_extension(const unsigned char *p, TgaExtension *ext);

/* Reads the footer, the extension area and the postage stamp's size from a
 * whole file of size bytes at data; fills meta (zeroed first) and returns
 * has_footer. Offsets that point past the bytes there are leave their part
 * absent. */
int tga_read_meta(const unsigned char *data, size_t size, TgaMeta *meta);

/* Reads n bytes at offset into out; 1 when they are all there, else 0. */
typedef int (*TgaReadAt)(void *context, uint64_t offset, void *out, size_t n);

/* As tga_read_meta, for a file of size bytes that read_at reaches (a file
 * read with pread, or the bytes of a stream kept in hand). A part whose
 * bytes read_at cannot give is absent. */
int tga_read_meta_at(TgaReadAt read_at, void *context, uint64_t size, TgaMeta *meta);

#ifdef __cplusplus
}
#endif

#endif
