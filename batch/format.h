// The format of an input file, told by its content: pixquill-batch never
// trusts a name's extension for what it reads.
#pragma once

#include <cstddef>

enum class InputFormat { Tga, Pam, Png };

// The number of leading bytes input_format looks at.
constexpr size_t kFormatHeadBytes = 8;

// The format of a file beginning with the n bytes at head (n may be below
// kFormatHeadBytes for a short file): the PNG signature, a netpbm magic
// (P7, P6, P5 and a blank), else TGA, which has no magic of its own.
InputFormat input_format(const unsigned char *head, size_t n);
