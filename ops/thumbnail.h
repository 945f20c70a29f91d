// Thumbnails: an image shrunk to fit in a square by the average over each
// target pixel's whole area, computed as the rows arrive, so that a caller
// that decodes a band of rows at a time never holds the whole image. The
// plain rule is ref::area_average (ops/reference); this engine gives the
// same bytes.
#pragma once

#include <cstdint>
#include <string>

#include "base/pixels.h"

// The size of the thumbnail of a w x h image that fits in size x size: the
// image's own when it fits (never enlarged), else the longer side becomes
// size and the shorter keeps the aspect, rounded, at least 1.
void thumbnail_size(uint32_t w, uint32_t h, uint32_t size, uint32_t &tw, uint32_t &th);

// Shrinks a w x h image to tw x th (at most w x h, at least 1 x 1) from its
// rows, given in order from the top down or from the bottom up, each once:
// premultiplied RGBA in; the result 8-bit RGBA with straight alpha, rows top
// first. Every row adds to the column sums of the target rows it falls in
// (at most two); a target row that has all its rows is reduced across and
// finished at once. Integer arithmetic throughout: the bytes are those of
// ref::area_average.
class AreaShrinker {
public:
    AreaShrinker(uint32_t w, uint32_t h, uint32_t tw, uint32_t th);
    AreaShrinker(const AreaShrinker &) = delete;
    AreaShrinker &operator=(const AreaShrinker &) = delete;
    ~AreaShrinker();

    // The bytes begin allocates: the result, two rows of column sums (and
    // of 16-bit sums), the column table and one target row's sums.
    uint64_t working_bytes() const;

    // Allocates within the memory budget; false with the reason in error.
    bool begin(std::string &error);

    // Source row y (w pixels). False, and the row ignored, when y is out of
    // range or out of order.
    bool add_row(uint32_t y, const unsigned char *rgba);

    // Whether every row has been added.
    bool complete() const { return rows_added_ == h_; }

    // The thumbnail (tw x th), once complete; the shrinker is empty after.
    Pixels take_result();

private:
    void finish_row(uint32_t ty, uint32_t *sums);
    void fold(unsigned slot);

    uint32_t w_, h_, tw_, th_;
    Pixels result_;
    uint32_t *sums_ = nullptr;     // two target rows' column sums, w * 4 each (slot ty & 1)
    // The bytes of the rows that lie wholly in a slot's target row, each of
    // the same share (th units), summed as they stand: 16 bits hold 257 of
    // them, then they are folded into the column sums, times th.
    uint16_t *plain_ = nullptr;
    uint32_t plain_rows_[2] = {0, 0};
    uint32_t *column_ = nullptr;   // per source column: its target column
    uint32_t *share_ = nullptr;    // per source column: its units in that column (the rest in the next)
    uint64_t *across_ = nullptr;   // one target row's sums, tw * 4
    uint32_t received_[2] = {0, 0};  // the units each slot's target row has got
    uint32_t slot_row_[2] = {0, 0};
    uint32_t rows_added_ = 0;
    int64_t last_y_ = -1;
    int direction_ = 0;  // +1 top down, -1 bottom up, 0 not known yet
};

// The thumbnail of a whole premultiplied w x h image (rows top first) in
// size x size, through AreaShrinker; null with the reason in error.
Pixels shrink_image(const unsigned char *rgba, uint32_t w, uint32_t h, uint32_t size, uint32_t &tw,
                    uint32_t &th, std::string &error);
