// The format of an input file, told by its content: a name's extension is
// never trusted for what is read.
#pragma once

#include <cstddef>
#include <string>

enum class InputFormat { Tga, Pam, Png };

// The number of leading bytes that tell a file's format (formats/recognise.h).
constexpr size_t kFormatHeadBytes = 32;

// The readable format of a file beginning with the n bytes at head (n may be
// below kFormatHeadBytes for a short file), as recognise tells it: PNG,
// netpbm, else TGA.
InputFormat input_format(const unsigned char *head, size_t n);

// The name of the format that no reader here reads of a file beginning so
// ("BMP"), as recognise tells it; null for a file that is read.
const char *foreign_format(const unsigned char *head, size_t n);

// The codec's message of code (TGA_ERR_*), followed by ": " and the codec's
// detail of the last failure when there is one: how pixquill-batch reports
// a failure of the codec, of the memory budget or of a file.
std::string codec_error_text(int code);
