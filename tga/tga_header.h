/* The one check of what a TGA header may declare, shared by the reader, the
 * header call (tga_info.h) and the recogniser of file formats: a header that
 * fails it cannot describe an image, and is refused before any pixel or
 * colour map byte is read. */
#ifndef PIXQUILL_TGA_HEADER_H
#define PIXQUILL_TGA_HEADER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The first reason why the 18 header bytes at header cannot describe an
 * image the reader decodes, in the reader's order: TGA_ERR_ZERO_SIZE, then
 * (after the image ID, which the reader skips here) TGA_ERR_NO_DATA,
 * TGA_ERR_GRAY_COLORMAP, TGA_ERR_COLORMAP_SIZE, TGA_ERR_IMAGE_TYPE,
 * TGA_ERR_NO_COLORMAP (a colour-mapped type without a colour map) and
 * TGA_ERR_DEPTH (a pixel depth that the type's pixels cannot have: see
 * tga_type_depths). TGA_ERR_NONE when the header can be an image. With a
 * detail buffer (detail_size bytes), the sentence that names the fields at
 * fault for the last two ("" for the others). */
int tga_header_problem(const unsigned char *header, char *detail, size_t detail_size);

/* The pixel depths the reader takes for an image type, as text ("8 or 16"),
 * and whether depth is among them: colour-mapped (1, 9) 8 or 16 bits an
 * index; true-colour (2, 10) 15, 16, 24 or 32 bits, and 8, read as grey;
 * grey (3, 11) 8, or 16 with alpha, and 1 (a writer's packed bits, read a
 * byte a pixel). Any other type takes none. */
const char *tga_type_depths(unsigned image_type);
int tga_depth_allowed(unsigned image_type, unsigned depth);

/* The kind of an image type, as the reader's messages name it:
 * "colour-mapped", "true-colour", "grey", "no image data" or "unknown". */
const char *tga_type_kind(unsigned image_type);

#ifdef __cplusplus
}
#endif

#endif
