// Image files as both programs read, describe and write them, through the
// table of formats (formats/file_format.h): a file of any format read here
// (told by its content) read into the model's pixels, rows top first with
// premultiplied colours; its header described for --info and --check; and
// those pixels written in the format its name (or --format) asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/pixels.h"
#include "formats/file_format.h"

// Reads the image of the file at path ("-": standard input unless
// options.regular_only), told by its content: rows top first, R G B A,
// colours premultiplied by alpha as the TGA reader gives them (formats of
// straight alpha premultiplied the same way). A file of a format not read
// here is refused naming it (foreign_text). With regular_only a
// file that is not regular is refused at once by the TGA reader, the kind
// of file in the detail.
ImageRead read_image(const char *path, const ReadOptions &options = ReadOptions());

// As read_image: on success returns the pixels with their size and the
// entry that read them; on failure null with the reason and its detail as
// one line in error.
Pixels read_image_file(const char *path, uint32_t &w, uint32_t &h, const FileFormat *&format, std::string &error,
                       const ReadOptions &options = ReadOptions());

// Reads the image of f, told by its content, handing its rows to sink as
// they are decoded (FileFormat::read_rows) instead of gathering them: rows
// premultiplied as read_image gives them, in the file's order. f is the
// regular file at path at its first byte, or (piped) a stream read no
// further than its image. read holds the size, the warnings and the error as
// read_image's would, never pixels. A format without a row reader is read
// whole and its rows handed from the image.
ImageRead read_image_rows(std::FILE *f, const char *path, bool piped, const ReadOptions &options,
                          const RowSink &sink);

// Decodes a file image of any format read here held in memory into a new
// RGBA buffer, rows top first, the colours as the format holds them (the
// TGA reader's premultiplied, the others' straight); null with the reason
// in error.
Pixels decode_image(const unsigned char *data, size_t size, uint32_t &w, uint32_t &h, std::string &error);

// Writes picture in format to target (format.write non-null): the file
// appears complete or not at all (base/output.h). False with the reason in
// error, leaving no new file behind and an existing target unchanged.
bool write_image(const FileFormat &format, const WriteTarget &target, const Picture &picture,
                 const WriteOptions &options, FileError &error);

// For the writers: picture's pixels where they may be changed: writable
// itself, else a copy in copy taken within the memory budget; null (out of
// memory, in error) when there is no room for one.
unsigned char *writable_pixels(const Picture &picture, Pixels &copy, FileError &error);

// For the writers: packs count RGBA pixels to 3 bytes each in place, alpha
// dropped, the colours kept as they are held and shown.
void pack_rgb24(unsigned char *p, uint64_t count);

// For the readers: a reader's result into read: pixels of w x h, or (null)
// the reason in error. True on success.
bool take_read(Pixels pixels, uint32_t w, uint32_t h, const std::string &error, ImageRead &read);

// For the row readers that read a whole image first: read's image handed to
// sink a row at a time (its start first), then let go. False, with the
// sink's refusal as read's error, when the sink refuses it.
bool hand_rows(const RowSink &sink, ImageRead &read);

// The header question of the stream f from its current position (a regular
// file, or a file image in memory, is read at the offsets that matter;
// anything else once through): info from the entry of its format (a file of
// a format not read here: info.foreign, named in info.error). visit, when given, receives a
// TGA file's stored pixels (tga/tga_info.h).
void describe_stream(std::FILE *f, FileInfo &info, TgaPixelVisitor visit = nullptr, void *context = nullptr);

// Opens and describes the file named name ("-": standard input); a file
// that cannot be opened gets the reason.
void describe_file(const std::string &name, FileInfo &info, TgaPixelVisitor visit = nullptr,
                   void *context = nullptr);

// Describes the file image in data (size bytes).
void describe_memory(const unsigned char *data, size_t size, FileInfo &info, TgaPixelVisitor visit = nullptr,
                     void *context = nullptr);

// A stream that gives the n bytes at head (already taken from rest, a pipe)
// and then the rest of rest, which stays open when the stream is closed. It
// seeks forward only, by reading. Null when no memory is left.
std::FILE *open_joined(const unsigned char *head, size_t n, std::FILE *rest);

// Everything in the file at path ("-": standard input), in one buffer, each
// growth within the memory budget.
bool read_all(const char *path, Pixels &data, uint64_t &size, std::string &error);

// Everything in f from its position, in one buffer (its length in size),
// each growth within the memory budget.
Pixels read_whole_stream(std::FILE *f, uint64_t &size, std::string &error);

// The first bytes of the regular file at path, up to max bytes, into head
// (n: how many there were); false, without waiting, for a file that cannot
// be opened or is not a regular file (a FIFO, a device, a folder).
bool regular_file_head(const char *path, unsigned char *head, size_t max, size_t &n);
