// What a file is, told by its first bytes: one of the formats read here
// (PNG and netpbm by their magic, TGA by a header that can be an image), or
// the name of a common format that no reader here reads. A name's extension
// is never trusted for what is read.
#pragma once

#include <cstddef>
#include <string>

#include "formats/format.h"

// A format that no reader here reads, told by the bytes its files begin
// with (at most kRecogniseBytes of them; n may be fewer for a short file).
struct ForeignFormat {
    const char *name;     // "BMP"
    const char *article;  // "a" or "an", as the name is spoken
    bool (*magic)(const unsigned char *head, size_t n);
};

// Every foreign format, in the order they are tried.
extern const ForeignFormat kForeignFormats[];
extern const size_t kForeignFormatCount;

// What recognise found.
struct Recognised {
    InputFormat format = InputFormat::Tga;  // a file no other test claims is read as TGA
    const ForeignFormat *foreign = nullptr; // set: a file of that format, which is not read
};

// The number of first bytes that recognise needs at most.
constexpr size_t kRecogniseBytes = kFormatHeadBytes;

// What the n bytes at head are: the PNG signature, a netpbm magic, a foreign
// format's magic, else TGA. head holds the file's first bytes, all of them
// when n is below 18 (the size of a TGA header). A TGA header that cannot be
// an image whose bytes are all text, or a file of text shorter than a
// header, is a text file (foreign).
Recognised recognise(const unsigned char *head, size_t n);

// How many first bytes recognise wants, knowing the first n: as few as tell
// the format, so that a stream (a pipe) is never read past a small image to
// tell it; n when n are enough.
size_t recognise_wants(const unsigned char *head, size_t n);

// Whether the 18 bytes at head are a TGA header that can be an image.
bool tga_magic(const unsigned char *head, size_t n);

// The one sentence that names a foreign file's format, after the file's name
// and ": ": "a BMP file; pixquill reads TGA, PNG and netpbm images".
std::string foreign_text(const ForeignFormat &format);
