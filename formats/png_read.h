// The parts of the PNG reader (png_read.cpp), for png.cpp and the tests:
// the byte source, the chunk reader and the row converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "formats/png_info.h"
#include "formats/row_sink.h"
#include "base/pixels.h"

namespace png_detail {

// Bytes from a file image in memory, or from a stream (a regular file, a
// pipe), the first few of which the caller may have taken already. A
// stream is read no further than asked (a pipe is left after the image).
class Source {
public:
    Source(const unsigned char *data, size_t size);
    Source(std::FILE *f, const unsigned char *taken, size_t n);
    // Up to n bytes (at least 1 unless the data ends or fails), at p: valid
    // until the next call.
    size_t take(size_t n, const unsigned char *&p);
    // As take, always into the source's own buffer, with zeros after the
    // bytes (for ISA-L, which loads past the end of its input).
    size_t take_padded(size_t n, const unsigned char *&p);
    // Exactly n bytes into out; false when the data ends first.
    bool read(unsigned char *out, size_t n);
    // Moves on by n bytes (a regular file by seeking); false when it ends
    // first.
    bool skip(uint64_t n);
    // With the reader inside a chunk of image data of length bytes, whose
    // header it has read: the bytes of image data the source holds from
    // here on, when its length is known (memory, a regular file).
    bool image_data_bytes(uint64_t length, uint64_t &total);
    // The bytes left when known (memory, a regular file), else n.
    uint64_t left_or(uint64_t n) const;
    bool failed() const { return failed_; }
    bool no_memory() const { return no_memory_; }

private:
    const unsigned char *mem_ = nullptr;
    size_t left_ = 0;
    std::FILE *file_ = nullptr;
    bool regular_ = false;
    uint64_t size_ = 0;
    unsigned char taken_[64] = {};  // at least what a caller takes to tell the format
    size_t taken_n_ = 0, taken_at_ = 0;
    Pixels buf_;
    uint64_t offset_ = 0;
    bool failed_ = false, no_memory_ = false;
};

// What IHDR declares.
struct Header {
    uint32_t width = 0, height = 0;
    unsigned depth = 0, color = 0, channels = 0, pixel_bits = 0;
    bool interlaced = false;
};

// Whether the 13 bytes of an IHDR chunk are a valid header (into h).
bool parse_ihdr(const unsigned char *d, Header &h);

// Bytes of a row of width pixels of pixel_bits bits.
uint64_t row_bytes(uint64_t width, unsigned pixel_bits);

// PLTE and tRNS as the reader keeps them.
struct Palette {
    unsigned entries = 0;  // PLTE's, at most 2^depth
    unsigned char rgb[768] = {};
    unsigned alphas = 0;  // tRNS of a palette image
    unsigned char alpha[256] = {};
    bool has_key = false;  // tRNS of grey or RGB: the transparent sample values
    uint16_t key[3] = {};
};

// Unfiltered rows of any colour type and depth to 8-bit RGBA as libpng's
// transformations make them: palette expanded, grey spread to three
// channels, tRNS to alpha (0 or 255), 16 bits scaled with rounding,
// alpha 255 where the file has none. With premultiply, the rows that go
// through the table (palette images, grey below 8 bits) come out
// premultiplied as tga_premultiply makes them: the table's entries are.
struct Converter {
    Header header;
    uint32_t lut[256] = {};
    bool key = false;
    uint16_t key16[3] = {};
    bool premultiplied = false;  // row() gives premultiplied colours
    void setup(const Header &h, const Palette &pal, bool premultiply = false);
    // Whether every pixel comes out with alpha 255 (no alpha channel, no tRNS).
    bool opaque() const { return !(header.color & 4) && !key && !(header.color == 3 && has_alpha); }
    bool has_alpha = false;
    // n pixels from the raw row s to RGBA at d.
    void row(const unsigned char *s, size_t n, unsigned char *d) const;
};

// The chunk reader and the decoder of the rows.
class Reader {
public:
    explicit Reader(Source &src);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool read_head();
    bool decode(bool keep);
    bool finish_data();
    bool read_tail();
    bool walk_chunks(bool &end);
    bool data_rule(uint64_t present);
    bool fail(const std::string &message);
    uint32_t chunk_length() const { return length_; }
    Pixels take_image() { return std::move(image_); }

    Header header;
    Palette palette;
    std::string error;
    bool complete = false;  // the end chunk was read
    bool premultiply = false;  // colours premultiplied by alpha, as tga_premultiply
    // Where the rows go instead of the image (an interlaced image's pixels
    // pass by pass, or it is gathered whole first: formats/row_sink.h).
    const RowSink *sink = nullptr;

private:
    bool read_signature();
    bool chunk_header();
    bool is(const char *type) const;
    bool check_crc();
    bool chunk_data(unsigned char *out);
    bool before_data_chunk();
    bool transparency();
    bool skip_chunk();
    bool ends_early();
    bool data_ends();
    bool start_inflate();
    bool inflate(unsigned char *out, size_t n);
    unsigned char *image_row(uint64_t y);
    // Whether converted rows still need premultiplying (the table's rows
    // come premultiplied already).
    bool rows_to_premultiply() const { return premultiply && !conv_.opaque() && !conv_.premultiplied; }
    bool decode_plain(bool keep, unsigned char *scratch, uint64_t stride, unsigned char *line, uint64_t per_block,
                      bool two);

    Source &src_;
    uint32_t length_ = 0, crc_ = 0;
    char type_[5] = {};
    bool seen_plte_ = false, seen_trns_ = false;
    void *inflater_ = nullptr;  // ISA-L's state, buffer_alloc
    unsigned zlib_header_ = 0;  // bytes of the zlib header read
    unsigned char zlib_bytes_[2] = {};
    uint64_t idat_left_ = 0, idat_read_ = 0, rows_total_ = 0;
    Converter conv_;
    Pixels image_;
    unsigned char *out_row_ = nullptr;  // a row of RGBA for the sink
    std::string row_error_;
};

// Reads the PNG of src: the image (keep) or every row decoded and dropped
// (--check), the header into info; false with the reason in error. With
// sink (and keep) the rows go there as they are decoded and image stays
// null: nothing of the image's size is allocated unless an interlaced one
// is gathered whole.
bool read_png(Source &src, bool keep, Pixels &image, PngInfo &info, std::string &error, bool premultiply = false,
              const RowSink *sink = nullptr);

// The header and the chunks' lengths, without inflating (--info).
bool walk_png(Source &src, PngInfo &info, std::string &error);

}  // namespace png_detail
