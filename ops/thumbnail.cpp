// The thumbnail's area average, row by row (ops/thumbnail.h).
#include "ops/thumbnail.h"

#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "base/budget.h"
#include "base/error.h"

// Each source pixel is spread over the target pixels it overlaps, in whole units of 1/tw by 1/th
// of a pixel, and the sums are divided only at the end. After begin, add_row takes neighbouring
// rows and keeps sums for just two target rows, finishing each as it fills. After begin_scattered,
// add_pixels takes pixels in any order into a grid of sums for the whole target. Both ways share
// the column tables and put_row, and take_result hands over the pixels once the count is full.
void thumbnail_size(uint32_t w, uint32_t h, uint32_t size, uint32_t &tw, uint32_t &th) {
    if (w <= size && h <= size) {
        tw = w;
        th = h;
        return;
    }
    const uint64_t longer = std::max(w, h), shorter = std::min(w, h);
    // Adding longer before dividing by 2 * longer rounds to nearest: 1000 x 335 into 100 gives
    // 68000 / 2000 = 34. A 1000 x 1 strip would give 0, hence the floor of 1.
    const uint32_t scaled = uint32_t(std::max<uint64_t>(1, (2 * shorter * size + longer) / (2 * longer)));
    tw = w >= h ? size : scaled;
    th = w >= h ? scaled : size;
}

namespace {

// sums[i] += bytes[i] for n bytes, eight at a time where the compiler has
// vectors (16-bit lanes: at most 257 rows are summed before they are folded).
void add_bytes(uint16_t *sums, const unsigned char *bytes, size_t n) {
    size_t i = 0;
#if defined(__GNUC__)
    typedef uint8_t Bytes8 __attribute__((vector_size(8)));
    typedef uint16_t Words8 __attribute__((vector_size(16)));
    for (; i + 8 <= n; i += 8) {
        Bytes8 b;
        Words8 s;
        std::memcpy(&b, bytes + i, sizeof b);
        std::memcpy(&s, sums + i, sizeof s);
        s += __builtin_convertvector(b, Words8);
        std::memcpy(sums + i, &s, sizeof s);
    }
#endif
    // Takes the last n % 8 bytes, or the whole row where the vector loop is not compiled.
    for (; i < n; ++i) sums[i] = uint16_t(sums[i] + bytes[i]);
}

}  // namespace

AreaShrinker::AreaShrinker(uint32_t w, uint32_t h, uint32_t tw, uint32_t th) : w_(w), h_(h), tw_(tw), th_(th) {}

AreaShrinker::~AreaShrinker() {
    buffer_free(targets_);
    buffer_free(sums_);
    buffer_free(plain_);
    buffer_free(column_);
    buffer_free(share_);
    buffer_free(across_);
}

// Has to match the allocations in begin and allocate_tables, as the budget check sees only this
// sum. The factor 2 after the element sizes is the two slots: at w = 1000 they take 1000 * 4 * 10
// * 2 = 80000 bytes.
uint64_t AreaShrinker::working_bytes() const {
    return rgba_bytes(tw_, th_) + uint64_t(w_) * 4 * (sizeof(uint64_t) + sizeof(uint16_t)) * 2 +
           uint64_t(w_) * sizeof(uint32_t) * 2 +
           uint64_t(tw_) * 4 * sizeof(uint64_t);
}

uint64_t AreaShrinker::scattered_bytes() const {
    return rgba_bytes(tw_, th_) + uint64_t(w_) * sizeof(uint32_t) * 2 + uint64_t(tw_) * 4 * sizeof(uint64_t) +
           uint64_t(tw_) * th_ * 4 * sizeof(uint64_t);
}

namespace {

bool refuse_size(uint32_t w, uint32_t h, uint32_t tw, uint32_t th, std::string &error) {
    if (tw != 0 && th != 0 && tw <= w && th <= h) return false;
    error = "a thumbnail is at least 1 x 1 pixels and no larger than its image";
    return true;
}

bool refuse_budget(uint64_t bytes, std::string &error) {
    // The limit comes first so that the size_t casts in the allocations cannot cut off a 64-bit
    // count where size_t is 32 bits.
    if (bytes <= SIZE_MAX / 2 && memory_check(bytes)) return false;
    error = tga_error_message(TGA_ERR_NO_MEMORY) + std::string(": ") + tga_error_detail();
    return true;
}

}  // namespace

bool AreaShrinker::begin(std::string &error) {
    if (refuse_size(w_, h_, tw_, th_, error) || refuse_budget(working_bytes(), error)) return false;
    sums_ = static_cast<uint64_t *>(buffer_alloc(size_t(w_) * 4 * sizeof(uint64_t) * 2));
    plain_ = static_cast<uint16_t *>(buffer_alloc(size_t(w_) * 4 * sizeof(uint16_t) * 2));
    if (!sums_ || !plain_) {
        error = tga_error_message(TGA_ERR_NO_MEMORY);
        return false;
    }
    // Rows are only ever added to these sums, so they must start at zero; add_row clears a slot
    // again when its target row is done.
    std::memset(sums_, 0, size_t(w_) * 4 * sizeof(uint64_t) * 2);
    std::memset(plain_, 0, size_t(w_) * 4 * sizeof(uint16_t) * 2);
    return allocate_tables(error);
}

bool AreaShrinker::begin_scattered(std::string &error) {
    if (refuse_size(w_, h_, tw_, th_, error) || refuse_budget(scattered_bytes(), error)) return false;
    const size_t bytes = size_t(tw_) * th_ * 4 * sizeof(uint64_t);
    targets_ = static_cast<uint64_t *>(buffer_alloc(bytes));
    if (!targets_) {
        error = tga_error_message(TGA_ERR_NO_MEMORY);
        return false;
    }
    std::memset(targets_, 0, bytes);
    // From here add_row forwards to add_pixels, and complete() counts pixels instead of rows.
    scattered_ = true;
    return allocate_tables(error);
}

// The result and the column tables.
bool AreaShrinker::allocate_tables(std::string &error) {
    result_ = alloc_pixels(tw_, th_);
    column_ = static_cast<uint32_t *>(buffer_alloc(size_t(w_) * sizeof(uint32_t)));
    share_ = static_cast<uint32_t *>(buffer_alloc(size_t(w_) * sizeof(uint32_t)));
    across_ = static_cast<uint64_t *>(buffer_alloc(size_t(tw_) * 4 * sizeof(uint64_t)));
    if (!result_ || !column_ || !share_ || !across_) {
        error = tga_error_message(TGA_ERR_NO_MEMORY);
        return false;
    }
    // Source column x spans [x * tw, (x + 1) * tw) in units, target column
    // c spans [c * w, (c + 1) * w): a source column lies in one target
    // column or is split between two, since tw <= w.
    for (uint32_t x = 0; x < w_; ++x) {
        const uint64_t start = uint64_t(x) * tw_;
        const uint32_t c = uint32_t(start / w_);
        const uint64_t boundary = uint64_t(c + 1) * w_;
        column_[x] = c;
        // With w = 5 and tw = 3, column 1 starts at 3 and the boundary is 5, so 2 units go to
        // target column 0 and 1 to column 1. The last source column ends exactly on the last
        // boundary, so it leaves no rest to spill past the table.
        share_[x] = uint32_t(std::min<uint64_t>(tw_, boundary - start));
    }
    return true;
}

bool AreaShrinker::add_row(uint32_t y, const unsigned char *rgba) {
    if (scattered_) return add_pixels(y, 0, 1, w_, rgba);
    if (!sums_ || y >= h_) return false;
    // The second row must be a neighbour of the first and sets the direction. A repeated, skipped
    // or reversed row is refused before any state changes.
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
        // A row that ends on a boundary has no second part; for the image's last row that part
        // would name target row th, which does not exist.
        if (part.units == 0) continue;
        // Neighbouring target rows differ in parity, so the two parts never share a slot, and with
        // rows in order a slot is emptied before the target row two further on needs it.
        const unsigned slot = part.row & 1u;
        uint64_t *sums = sums_ + n * slot;
        const uint32_t units = part.units;
        if (units == th_) {
            // the inner loop of the whole shrink: almost every byte of the
            // image comes here once
            add_bytes(plain_ + n * slot, rgba, n);
            // 257 * 255 = 65535 just fits 16 bits; one more row could overflow.
            if (++plain_rows_[slot] == 257) fold(slot);
        } else {
            // A split row weighs less than th, so it cannot join the plain sums, which fold
            // multiplies by th as a whole.
            for (size_t i = 0; i < n; ++i) sums[i] += uint64_t(units * rgba[i]);
        }
        slot_row_[slot] = part.row;
        received_[slot] += units;
        // A target row is h units tall: with h = 5 and th = 3, row 0 gets 3 units from source row
        // 0 and 2 from row 1.
        if (received_[slot] == h_) {
            // Plain rows still waiting must enter the sums before the row is reduced.
            fold(slot);
            finish_row(part.row, sums);
            std::memset(sums, 0, n * sizeof(uint64_t));
            received_[slot] = 0;
        }
    }
    return true;
}

void AreaShrinker::fold(unsigned slot) {
    if (plain_rows_[slot] == 0) return;
    const size_t n = size_t(w_) * 4;
    uint64_t *sums = sums_ + n * slot;
    uint16_t *plain = plain_ + n * slot;
    for (size_t i = 0; i < n; ++i) sums[i] += th_ * uint32_t(plain[i]);
    std::memset(plain, 0, n * sizeof(uint16_t));
    plain_rows_[slot] = 0;
}

void AreaShrinker::finish_row(uint32_t ty, uint64_t *sums) {
    std::memset(across_, 0, size_t(tw_) * 4 * sizeof(uint64_t));
    for (uint32_t x = 0; x < w_; ++x) {
        const uint32_t c = column_[x], share = share_[x], rest = tw_ - share;
        const uint64_t *s = sums + size_t(x) * 4;
        uint64_t *a = across_ + size_t(c) * 4;
        for (int k = 0; k < 4; ++k) a[k] += share * s[k];
        if (rest != 0)
            for (int k = 0; k < 4; ++k) a[4 + k] += rest * s[k];
    }
    put_row(ty, across_);
}

bool AreaShrinker::add_pixels(uint32_t y, uint32_t x0, uint32_t dx, uint32_t n, const unsigned char *rgba) {
    // The division finds the last column without overflow: w = 10, x0 = 1, dx = 2 gives 8 / 2 = 4,
    // so at most 5 pixels fit.
    if (!targets_ || y >= h_ || n == 0 || dx == 0 || x0 >= w_ || (w_ - 1 - x0) / dx < n - 1 ||
        uint64_t(w_) * h_ - pixels_added_ < n)
        return false;
    pixels_added_ += n;
    // across first: the row's sums per target column, as finish_row makes
    // them of a target row's column sums
    std::memset(across_, 0, size_t(tw_) * 4 * sizeof(uint64_t));
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t x = x0 + i * dx;
        const uint32_t c = column_[x], share = share_[x], rest = tw_ - share;
        // The input is packed, so it is indexed by i, not by the image column x.
        const unsigned char *p = rgba + size_t(i) * 4;
        uint64_t *a = across_ + size_t(c) * 4;
        for (int k = 0; k < 4; ++k) a[k] += uint64_t(share) * p[k];
        if (rest != 0)
            for (int k = 0; k < 4; ++k) a[4 + k] += uint64_t(rest) * p[k];
    }
    // then down: into the one or two target rows the row falls in
    const uint64_t start = uint64_t(y) * th_;
    const uint32_t ty = uint32_t(start / h_);
    const uint32_t first = uint32_t(std::min<uint64_t>(th_, uint64_t(ty + 1) * h_ - start));
    const size_t row = size_t(tw_) * 4;
    uint64_t *t = targets_ + size_t(ty) * row;
    for (size_t i = 0; i < row; ++i) t[i] += first * across_[i];
    // Also keeps t inside the grid, since the last source row falls wholly in the last target row.
    if (first < th_) {
        t += row;
        for (size_t i = 0; i < row; ++i) t[i] += (th_ - first) * across_[i];
    }
    // Arrival order is free, so no target row is written until the pixel count is full.
    if (pixels_added_ == uint64_t(w_) * h_)
        for (uint32_t r = 0; r < th_; ++r) put_row(r, targets_ + size_t(r) * row);
    return true;
}

// Target row ty from its sums (tw * 4, in units of 1 / tw by 1 / th of a
// pixel): colours divided by alpha, alpha by the area.
void AreaShrinker::put_row(uint32_t ty, const uint64_t *across) {
    const uint64_t area = uint64_t(w_) * h_;
    unsigned char *out = result_.get() + size_t(ty) * tw_ * 4;
    for (uint32_t c = 0; c < tw_; ++c, out += 4) {
        const uint64_t *a = across + size_t(c) * 4;
        // Zero alpha gives black and avoids dividing by zero; the cap holds colours larger than
        // their alpha. Sums of 100 over alpha 200 give 51200 / 400 = 128.
        for (int k = 0; k < 3; ++k)
            out[k] = a[3] == 0 ? 0 : uint8_t(std::min<uint64_t>(255, (2 * 255 * a[k] + a[3]) / (2 * a[3])));
        // A target pixel covers w * h units, so alpha sums to at most 255 * area and the rounded
        // result fits a byte.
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
    // Zero width, height or size ends here with a message, as begin refuses such sizes; tw and th
    // are already set by then.
    if (!shrinker.begin(error)) return nullptr;
    // The results need no check: y runs from 0 to h - 1 in steps of one, which add_row accepts.
    for (uint32_t y = 0; y < h; ++y) shrinker.add_row(y, rgba + size_t(y) * w * 4);
    return shrinker.take_result();
}
