// The words of pixquill-batch's warnings.
#include "batch/warnings.h"

// Puts the two counts into one shared phrase, then picks the sentence around it by the number of
// alpha bits found.
std::string hidden_alpha_text(const TgaHiddenAlpha &found) {
    const std::string counts = std::to_string(found.below) + " of " + std::to_string(found.pixels) + " pixels";
    // A single bit is either set or clear, so this wording counts clear bits, not values below
    // 255.
    if (found.bits == 1)
        return "the header's 1 alpha bit is not read, but the top bit varies (" + counts +
               " have it clear); read as opaque (--alpha use reads it as alpha)";
    return "the header declares no alpha, but the fourth byte varies (" + counts +
           " below 255); read as opaque (--alpha use reads it as alpha)";
}

