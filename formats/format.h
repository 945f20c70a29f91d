// The format of an input file, told by its content: a name's extension is
// never trusted for what is read.
#pragma once

#include <cstddef>
#include <string>

enum class InputFormat { Tga, Pam, Png };

// The number of leading bytes input_format looks at.
constexpr size_t kFormatHeadBytes = 8;

// The format of a file beginning with the n bytes at head (n may be below
// kFormatHeadBytes for a short file): the PNG signature, a netpbm magic
// (P7, P6, P5 and a blank), else TGA, which has no magic of its own.
InputFormat input_format(const unsigned char *head, size_t n);

// The name of a common image format that no reader here reads, told by the
// magic bytes its files begin with: "JPEG", "GIF", "BMP", "WebP" or "TIFF";
// null for any other beginning (kForeignHeadBytes are enough to tell).
const char *foreign_format(const unsigned char *head, size_t n);
constexpr size_t kForeignHeadBytes = 12;

// The codec's message of code (TGA_ERR_*), followed by ": " and the codec's
// detail of the last failure when there is one: how pixquill-batch reports
// a failure of the codec, of the memory budget or of a file.
std::string codec_error_text(int code);
