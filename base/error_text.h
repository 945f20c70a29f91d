// The error word as one line of text, for the C++ callers of every layer.
#pragma once

#include <string>

#include "base/error.h"

// The message of code (TGA_ERR_*), followed by ": " and the detail of the
// last failure when there is one: how pixquill-batch reports a failure of a
// codec, of the memory budget or of a file.
std::string error_text(int code);
