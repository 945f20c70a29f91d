// The band of rows that the reader's decoder writes into when its caller
// takes the image a band at a time (tga/tga_rows.h): the rows asked for in
// turn, handed on whenever the band is full and at the end.
#ifndef PIXQUILL_TGA_READ_BAND_H
#define PIXQUILL_TGA_READ_BAND_H

#include <stddef.h>
#include <stdint.h>

#include "base/alloc.h"
#include "tga/tga_rows.h"

namespace tga_reader {

constexpr size_t kBandBytes = size_t(1) << 20;

struct RowBand {
    const TgaRows *sink = nullptr;
    uint8_t *rows = nullptr;  // capacity rows of row_bytes (buffer_alloc)
    uint32_t *ys = nullptr;   // the image row held in each
    size_t row_bytes = 0;
    uint32_t capacity = 0, count = 0;

    RowBand() = default;
    RowBand(const RowBand &) = delete;
    RowBand &operator=(const RowBand &) = delete;
    ~RowBand() {
        buffer_free(rows);
        buffer_free(ys);
    }

    // How many rows of width pixels a band holds: about kBandBytes, at
    // least one, at most the image's.
    static uint32_t rows_for(uint32_t width, uint32_t height) {
        const size_t bytes = size_t(width) * 4;
        size_t n = kBandBytes / bytes;
        if (n < 1) n = 1;
        if (n > height) n = height;
        return uint32_t(n);
    }

    bool alloc(uint32_t width, uint32_t height) {
        row_bytes = size_t(width) * 4;
        capacity = rows_for(width, height);
        rows = static_cast<uint8_t *>(buffer_alloc(row_bytes * capacity));
        ys = static_cast<uint32_t *>(buffer_alloc(sizeof(uint32_t) * capacity));
        return rows && ys;
    }

    // The place of image row y: the row being written when it is the last
    // one asked for (a row is asked for again where its data ended early),
    // else the next one of the band, which is handed on first when full.
    uint8_t *row(uint32_t y) {
        if (count > 0 && ys[count - 1] == y) return rows + row_bytes * (count - 1);
        if (count == capacity) flush();
        ys[count] = y;
        return rows + row_bytes * count++;
    }

    void flush() {
        for (uint32_t i = 0; i < count; ++i) sink->row(sink->context, ys[i], rows + row_bytes * i);
        count = 0;
    }
};

}  // namespace tga_reader

#endif
