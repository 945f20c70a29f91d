// The words of pixquill-batch's warnings about what a reader found.
#pragma once

#include <string>

#include "tga/tga.h"

// What a warning says of a channel that the header's rule dropped although
// it varies (after "NAME: warning: "); --check says it as a finding.
std::string hidden_alpha_text(const TgaHiddenAlpha &found);
