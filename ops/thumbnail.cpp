// The thumbnail's area average, row by row (ops/thumbnail.h).
#include "ops/thumbnail.h"

#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "base/budget.h"
#include "tga/tga.h"

void thumbnail_size(uint32_t w, uint32_t h, uint32_t size, uint32_t &tw, uint32_t &th) {
    if (w <= size && h <= size) {
        tw = w;
        th = h;
        return;
    }
    const uint64_t longer = std::max(w, h), shorter = std::min(w, h);
    const uint32_t scaled = uint32_t(std::max<uint64_t>(1, (2 * shorter * size + longer) / (2 * longer)));
    tw = w >= h ? size : scaled;
    th = w >= h ? scaled : size;
}

AreaShrinker::AreaShrinker(uint32_t w, uint32_t h, uint32_t tw, uint32_t th) : w_(w), h_(h), tw_(tw), th_(th) {}

AreaShrinker::~AreaShrinker() {
    buffer_free(sums_);
    buffer_free(column_);
    buffer_free(share_);
    buffer_free(across_);
}

uint64_t AreaShrinker::working_bytes() const {
    return rgba_bytes(tw_, th_) + uint64_t(w_) * 4 * sizeof(uint32_t) * 2 + uint64_t(w_) * sizeof(uint32_t) * 2 +
           uint64_t(tw_) * 4 * sizeof(uint64_t);
}

bool AreaShrinker::begin(std::string &error) {
    if (tw_ == 0 || th_ == 0 || tw_ > w_ || th_ > h_) {
        error = "a thumbnail is at least 1 x 1 pixels and no larger than its image";
        return false;
    }
    if (!memory_check(working_bytes())) {
        error = tga_error_message(TGA_ERR_NO_MEMORY) + std::string(": ") + tga_error_detail();
        return false;
    }
    result_ = alloc_pixels(tw_, th_);
    sums_ = static_cast<uint32_t *>(buffer_alloc(size_t(w_) * 4 * sizeof(uint32_t) * 2));
    column_ = static_cast<uint32_t *>(buffer_alloc(size_t(w_) * sizeof(uint32_t)));
    share_ = static_cast<uint32_t *>(buffer_alloc(size_t(w_) * sizeof(uint32_t)));
    across_ = static_cast<uint64_t *>(buffer_alloc(size_t(tw_) * 4 * sizeof(uint64_t)));
    if (!result_ || !sums_ || !column_ || !share_ || !across_) {
        error = tga_error_message(TGA_ERR_NO_MEMORY);
        return false;
    }
    std::memset(sums_, 0, size_t(w_) * 4 * sizeof(uint32_t) * 2);
    // Source column x spans [x * tw, (x + 1) * tw) in units, target column
    // c spans [c * w, (c + 1) * w): a source column lies in one target
    // column or is split between two, since tw <= w.
    for (uint32_t x = 0; x < w_; ++x) {
        const uint64_t start = uint64_t(x) * tw_;
        const uint32_t c = uint32_t(start / w_);
        const uint64_t boundary = uint64_t(c + 1) * w_;
        column_[x] = c;
        share_[x] = uint32_t(std::min<uint64_t>(tw_, boundary - start));
    }
    return true;
}

bool AreaShrinker::add_row(uint32_t y, const unsigned char *rgba) {
    if (!sums_ || y >= h_) return false;
    if (last_y_ >= 0) {
        const int step = int64_t(y) > last_y_ ? 1 : -1;
        if (int64_t(y) - last_y_ != step || (direction_ != 0 && step != direction_)) return false;
        direction_ = step;
    }
    last_y_ = y;
    ++rows_added_;
    // Row y spans [y * th, (y + 1) * th) in units, target row ty spans
    // [ty * h, (ty + 1) * h): the row falls in one target row or two.
    const uint64_t start = uint64_t(y) * th_;
    const uint32_t ty = uint32_t(start / h_);
    const uint64_t boundary = uint64_t(ty + 1) * h_;
    const uint32_t first = uint32_t(std::min<uint64_t>(th_, boundary - start));
    const size_t n = size_t(w_) * 4;
    struct Part {
        uint32_t row, units;
    } parts[2] = {{ty, first}, {ty + 1, th_ - first}};
    for (const Part &part : parts) {
        if (part.units == 0) continue;
        const unsigned slot = part.row & 1u;
        uint32_t *sums = sums_ + n * slot;
        const uint32_t units = part.units;
        // the inner loop of the whole shrink: every byte of the image once
        for (size_t i = 0; i < n; ++i) sums[i] += units * rgba[i];
        slot_row_[slot] = part.row;
        received_[slot] += units;
        if (received_[slot] == h_) {
            finish_row(part.row, sums);
            std::memset(sums, 0, n * sizeof(uint32_t));
            received_[slot] = 0;
        }
    }
    return true;
}

void AreaShrinker::finish_row(uint32_t ty, uint32_t *sums) {
    std::memset(across_, 0, size_t(tw_) * 4 * sizeof(uint64_t));
    for (uint32_t x = 0; x < w_; ++x) {
        const uint32_t c = column_[x], share = share_[x], rest = tw_ - share;
        const uint32_t *s = sums + size_t(x) * 4;
        uint64_t *a = across_ + size_t(c) * 4;
        for (int k = 0; k < 4; ++k) a[k] += uint64_t(share) * s[k];
        if (rest != 0)
            for (int k = 0; k < 4; ++k) a[4 + k] += uint64_t(rest) * s[k];
    }
    const uint64_t area = uint64_t(w_) * h_;
    unsigned char *out = result_.get() + size_t(ty) * tw_ * 4;
    for (uint32_t c = 0; c < tw_; ++c, out += 4) {
        const uint64_t *a = across_ + size_t(c) * 4;
        for (int k = 0; k < 3; ++k)
            out[k] = a[3] == 0 ? 0 : uint8_t(std::min<uint64_t>(255, (2 * 255 * a[k] + a[3]) / (2 * a[3])));
        out[3] = uint8_t((2 * a[3] + area) / (2 * area));
    }
}

Pixels AreaShrinker::take_result() {
    if (!complete()) return nullptr;
    return std::move(result_);
}

Pixels shrink_image(const unsigned char *rgba, uint32_t w, uint32_t h, uint32_t size, uint32_t &tw, uint32_t &th,
                    std::string &error) {
    thumbnail_size(w, h, size, tw, th);
    AreaShrinker shrinker(w, h, tw, th);
    if (!shrinker.begin(error)) return nullptr;
    for (uint32_t y = 0; y < h; ++y) shrinker.add_row(y, rgba + size_t(y) * w * 4);
    return shrinker.take_result();
}
