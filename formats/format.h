// The formats read here as the recogniser tells them apart
// (formats/recognise.h); each has its entry in the table of formats
// (formats/file_format.h).
#pragma once

#include <cstddef>

enum class InputFormat { Tga, Pam, Png };

// The number of leading bytes that tell a file's format (formats/recognise.h).
constexpr size_t kFormatHeadBytes = 32;
