/* The header call: what a TGA file's header, image ID, colour map
 * description and TGA 2.0 footer say, and whether its pixel data is all
 * there, found by walking the data without keeping the image. Memory stays
 * at one block of 64 KiB (and, for a stream, up to 2 MiB of its last bytes)
 * whatever the file declares or holds.
 *
 * The checks and their order are the reader's (tga_read_image), so a file
 * the header call accepts is one the reader decodes (memory permitting). */
#ifndef PIXQUILL_TGA_INFO_H
#define PIXQUILL_TGA_INFO_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "tga/tga_meta.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    /* the 18 header bytes, field by field */
    unsigned id_length, map_type, image_type, first_entry, map_length, entry_size;
    unsigned x_origin, y_origin, width, height, depth, descriptor;
    unsigned char id[255];    /* the image ID bytes present ... */
    unsigned id_present;      /* ... and how many (below id_length: cut short) */
    uint64_t data_offset;     /* the first pixel byte: 18 + ID + colour map */
    uint64_t data_end;        /* the byte after the last pixel byte present */
    uint64_t file_size;       /* the file's bytes (a stream: all that came) */
    uint64_t pixels_present;  /* pixels whose stored bytes are all there */
    int complete;             /* every pixel (and run-length packet) is there */
    uint64_t row_crossings;   /* run-length packets running across a row end */
    uint64_t first_crossing;  /* the offset of the first of them */
    TgaMeta meta;             /* the TGA 2.0 footer and extension area */
    unsigned developer_tags;  /* the developer directory's count (when read) */
    int developer_read;       /* the developer directory lies in the file */
    uint64_t unaccounted;     /* bytes after the pixel data that no TGA 2.0
                                 part (footer, extension area, postage
                                 stamp, tables, developer area) covers */
    uint64_t first_unaccounted; /* the offset of the first of them */
    int damaged_signature;    /* no footer, but "TRUEVISION-XFILE" stands in
                                 the last bytes, not as a footer has it */
} TgaInfo;

/* What a visit holds (kind): count pixels of the header's bytes each; one
 * pixel standing for count (a run-length packet); or count colour map
 * entries of ceil(entry_size / 8) bytes each. */
enum { TGA_VISIT_PIXELS = 0, TGA_VISIT_RUN = 1, TGA_VISIT_MAP = 2 };

/* Receives the stored bytes as the walk meets them, with the offset of the
 * first: the colour map's entries first (when the file has a map), then the
 * pixels. */
typedef void (*TgaPixelVisitor)(void *context, const unsigned char *stored, size_t count, int kind,
                                uint64_t offset);

/* Fills info from the file at path (a regular file is read at the offsets
 * that matter; anything else as a stream). Returns 1 when the reader would
 * accept the header, else 0 with tga_last_error set as the reader sets it
 * (info then holds what was read). visit, when not null, receives every
 * colour map entry and every stored pixel (the uncompressed data is then
 * read whole). */
int tga_info(const char *path, TgaInfo *info, TgaPixelVisitor visit, void *context);

/* As tga_info, from a stream the caller opened and still owns, read from its
 * current position to its end. */
int tga_info_stream(FILE *stream, TgaInfo *info, TgaPixelVisitor visit, void *context);

/* As tga_info, from a file image in memory. */
int tga_info_memory(const void *data, size_t size, TgaInfo *info, TgaPixelVisitor visit, void *context);

/* The bytes of one stored pixel: ceil(depth / 8), at least 1. */
unsigned tga_pixel_bytes(unsigned depth);

#ifdef __cplusplus
}
#endif

#endif
