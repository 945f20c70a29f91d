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

    // Pixels in any order instead of rows (an interlaced image's passes):
    // every target pixel's sums held at once, tw * th * 4 of 64 bits, and
    // the result made when the last pixel has come. The bytes are the same:
    // the sums are the same whole numbers in another order.
    uint64_t scattered_bytes() const;
    bool begin_scattered(std::string &error);
    // The n pixels of source row y at columns x0, x0 + dx, ... (premultiplied
    // RGBA), each pixel of the image once in all. False, and the pixels
    // ignored, when they fall outside the image or are more than it holds.
    bool add_pixels(uint32_t y, uint32_t x0, uint32_t dx, uint32_t n, const unsigned char *rgba);

    // Whether every row (every pixel) has been added.
    bool complete() const { return scattered_ ? pixels_added_ == uint64_t(w_) * h_ : rows_added_ == h_; }

    // The thumbnail (tw x th), once complete; the shrinker is empty after.
    Pixels take_result();

private:
    bool allocate_tables(std::string &error);
    void finish_row(uint32_t ty, uint64_t *sums);
    void put_row(uint32_t ty, const uint64_t *across);
    void fold(unsigned slot);

    uint32_t w_, h_, tw_, th_;
    Pixels result_;
    // two target rows' column sums, w * 4 each (slot ty & 1); 64 bits, as a
    // column of more than 16843009 rows sums past 32
    uint64_t *sums_ = nullptr;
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
    // scattered: every target pixel's sums (th * tw * 4), and the pixels come
    bool scattered_ = false;
    uint64_t *targets_ = nullptr;
    uint64_t pixels_added_ = 0;
};

// The thumbnail of a whole premultiplied w x h image (rows top first) in
// size x size, through AreaShrinker; null with the reason in error.
Pixels shrink_image(const unsigned char *rgba, uint32_t w, uint32_t h, uint32_t size, uint32_t &tw,
                    uint32_t &th, std::string &error);
