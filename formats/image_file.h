// Image files as both programs read and write them: a TGA, PNG or netpbm
// file (told apart by its content) read into the model's pixels, rows top
// first with premultiplied colours, and those pixels written as PNG or PAM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "formats/format.h"
#include "base/pixels.h"

// How read_image_file reads.
struct ReadOptions {
    // A netpbm file's samples are taken as they stand (already premultiplied)
    // instead of being premultiplied.
    bool premultiplied_netpbm = false;
    // Anything but a regular file (a FIFO, a device, a folder) is refused at
    // once with the codec's "cannot open file" and the kind of file in the
    // reason, as the editor wants; otherwise "-" is standard input and a pipe
    // or a device is read only as far as its header implies.
    bool regular_only = false;
    // The TGA reader's TGA_ALPHA_* flags: how a TGA file's channel that its
    // header leaves unread is taken.
    unsigned tga_alpha = 0;
};

// Reads the image of the file at path (a TGA, PNG or netpbm file, told by
// its content): rows top first, R G B A, colours premultiplied by alpha as
// the TGA reader gives them (PNG and netpbm hold straight alpha and are
// premultiplied the same way). On success returns a new buffer of w x h
// pixels and sets format; on failure null with the reason in error (the
// codec's message, and ": " and its detail, for a TGA file or a file that
// cannot be opened; the reader's reason for the others).
Pixels read_image_file(const char *path, uint32_t &w, uint32_t &h, InputFormat &format, std::string &error,
                       const ReadOptions &options = ReadOptions());

// Decodes a file image of any input format held in memory into a new RGBA
// buffer, rows top first, the colours as the format holds them (the TGA
// reader's premultiplied, the others' straight); null with the reason in
// error.
Pixels decode_image(const unsigned char *data, size_t size, uint32_t &w, uint32_t &h, std::string &error);

// A stream that gives the n bytes at head (already taken from rest, a pipe)
// and then the rest of rest, which stays open when the stream is closed. It
// seeks forward only, by reading. Null when no memory is left.
std::FILE *open_joined(const unsigned char *head, size_t n, std::FILE *rest);

// Everything in the file at path ("-": standard input), in one buffer, each
// growth within the memory budget.
bool read_all(const char *path, Pixels &data, uint64_t &size, std::string &error);

// The first bytes of the regular file at path, up to max bytes, into head
// (n: how many there were); false, without waiting, for a file that cannot
// be opened or is not a regular file (a FIFO, a device, a folder).
bool regular_file_head(const char *path, unsigned char *head, size_t max, size_t &n);

// The kinds of file write_image_file writes.
enum class ImageFileKind { Png, Pam };

// The kind of file a name asks for by its extension, any case: ".png" PNG,
// ".pam" PAM; false for every other name.
bool image_file_kind_of(const std::string &name, ImageFileKind &kind);

// Writes rgba (w x h pixels, rows top first, premultiplied colours, not
// changed) as a PNG file of 8-bit RGBA at the default compression level, or
// a PAM file of RGB_ALPHA, both with straight alpha, through the writers of
// png.h and pam.h: the file appears complete or not at all. The straight
// copy is taken within the memory budget. False with a one-line reason in
// error, leaving no new file behind and an existing target unchanged.
bool write_image_file(const char *path, ImageFileKind kind, const unsigned char *rgba, uint32_t w, uint32_t h,
                      std::string &error);
