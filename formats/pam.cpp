// Reading and writing netpbm files: PAM, PPM, PGM and PBM, binary and plain.
#include "formats/pam.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "formats/byte_source.h"
#include "base/error_text.h"
#include "base/alloc.h"
#include "base/budget.h"
#include "base/data_limit.h"
#include "tga/tga.h"
#include "base/output.h"
#include "base/io_progress.h"

namespace {

// A header, comments included, is at most this long: beyond it the file is
// refused ("header ends early"), as are comments in a plain raster that
// come to more.
constexpr uint64_t kMaxHeaderBytes = 65536;
// With both sides at most 2^31 - 1, width * height stays below 2^62 and fits 64 bits, and the
// casts to uint32_t lose nothing.
constexpr uint64_t kMaxSide = INT32_MAX;

// The progress of a raster, at most every block of about a MiB; false,
// with "cancelled" in error, when the caller asked the read to stop.
bool raster_progress(double done, std::string &error) {
    if (!report_io_progress(done)) return true;
    error = tga_error_message(TGA_ERR_CANCELLED);
    return false;
}

bool blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool digit(int c) { return c >= '0' && c <= '9'; }

// A decimal field of the header, 0 when it is not a plain number in range.
uint64_t header_number(const std::string &text) {
    if (text.empty() || text.size() > 12) return 0;
    uint64_t v = 0;
    for (char c : text) {
        if (!digit(c)) return 0;
        v = v * 10 + uint64_t(c - '0');
    }
    return v;
}

bool plain(char kind) { return kind >= '1' && kind <= '3'; }
bool bitmap(char kind) { return kind == '1' || kind == '4'; }
const char *what_of(char kind) { return kind == '7' ? "PAM" : "PNM"; }

// The next character of a PNM header or plain raster, a comment read as the
// newline that ends it (netpbm's rule: a comment runs from '#' to the end of
// its line, and may stand wherever a blank may, even inside a number).
// budget: the comment bytes still allowed; at_least as for ByteSource::get.
int pnm_char(ByteSource &src, uint64_t &budget, uint64_t at_least) {
    int c = src.get(at_least);
    if (c != '#') return c;
    while (c != -1 && c != '\n' && c != '\r') {
        if (budget == 0) return -1;
        --budget;
        c = src.get(at_least + 1);
    }
    return c;
}

// The header of a PBM, PGM or PPM file after its magic: width, height and
// (but for PBM) maxval as blank-separated numbers, then one blank (or a
// comment) before the raster.
bool pnm_header(ByteSource &src, const unsigned char *magic, PamInfo &info, std::string &error) {
    const int count = bitmap(info.kind) ? 2 : 3;
    uint64_t fields[3] = {0, 0, 1};
    uint64_t budget = kMaxHeaderBytes - 3;
    const char *names[] = {"width", "height", "maxval"};
    // a comment straight after the magic
    while (magic[2] == '#') {
        const int c = src.get(2 * uint64_t(count) + 1);
        if (c == -1 || budget == 0) {
            error = "PNM header ends early";
            return false;
        }
        --budget;
        if (c == '\n' || c == '\r') break;
    }
    for (int i = 0; i < count; ++i) {
        // the fields left, each a digit and a blank, and one byte of raster
        const uint64_t at_least = 2 * uint64_t(count - i);
        int c = pnm_char(src, budget, at_least);
        while (c != -1 && blank(c) && budget > 0) {
            --budget;
            c = pnm_char(src, budget, at_least);
        }
        if (c == -1 || budget == 0) {
            error = "PNM header ends early";
            return false;
        }
        std::string digits;
        while (digit(c) && digits.size() <= 12) {
            digits.push_back(char(c));
            c = pnm_char(src, budget, at_least - 1);
        }
        if (digits.empty() || (c != -1 && !blank(c))) {
            error = std::string("PNM header has a bad ") + names[i];
            return false;
        }
        if (c == -1) {
            error = "PNM header ends early";
            return false;
        }
        fields[i] = header_number(digits);
        if (digits.find_first_not_of('0') == std::string::npos && i < 2) {
            error = tga_error_message(TGA_ERR_ZERO_SIZE);
            return false;
        }
        if (fields[i] == 0) {
            error = std::string("PNM header has a bad ") + names[i];
            return false;
        }
    }
    info.width = fields[0];
    info.height = fields[1];
    info.maxval = fields[2];
    const bool colour = info.kind == '3' || info.kind == '6';
    info.depth = colour ? 3 : 1;
    info.tupltype = colour ? "RGB" : bitmap(info.kind) ? "BLACKANDWHITE" : "GRAYSCALE";
    return true;
}

// One line of a PAM header (without its newline). False at the end of the
// data or when the header grows past its limit.
bool header_line(ByteSource &src, std::string &line, uint64_t &total) {
    line.clear();
    static const char kEnd[] = "ENDHDR";
    size_t key = 0;         // the characters of the line after its leading blanks
    bool maybe_end = true;  // they begin "ENDHDR"
    for (;;) {
        // the line's end, "ENDHDR" and its newline, and a byte of raster;
        // less when this line may be the "ENDHDR" one
        const uint64_t at_least = maybe_end ? 8 - std::min<size_t>(key, 6) : 9;
        const int c = src.get(at_least);
        if (c == -1) return false;
        if (++total > kMaxHeaderBytes) return false;
        if (c == '\n') return true;
        line.push_back(char(c));
        if (key > 0 || !blank(c)) {
            maybe_end = maybe_end && (key >= 6 || c == kEnd[key]);
            ++key;
        }
    }
}

bool pam_fields(ByteSource &src, const unsigned char *magic, PamInfo &info, std::string &error) {
    uint64_t total = 3;
    std::string line;
    if (magic[2] != '\n' && !header_line(src, line, total)) {
        error = "PAM header ends early";
        return false;
    }
    uint64_t width = 0, height = 0, depth = 0, maxval = 0;
    bool have_width = false, have_height = false, have_depth = false, have_maxval = false;
    std::string tupltype;
    for (;;) {
        if (!header_line(src, line, total)) {
            error = "PAM header ends early";
            return false;
        }
        size_t start = 0;
        while (start < line.size() && blank(line[start])) ++start;
        if (start == line.size() || line[start] == '#') continue;
        size_t key_end = start;
        while (key_end < line.size() && !blank(line[key_end])) ++key_end;
        std::string key = line.substr(start, key_end - start);
        size_t value_start = key_end;
        while (value_start < line.size() && blank(line[value_start])) ++value_start;
        size_t value_end = line.size();
        while (value_end > value_start && blank(line[value_end - 1])) --value_end;
        std::string value = line.substr(value_start, value_end - value_start);
        if (key == "ENDHDR") break;
        if (key == "TUPLTYPE") {
            if (!tupltype.empty()) tupltype += ' ';
            tupltype += value;
            continue;
        }
        uint64_t number = header_number(value);
        if (key == "WIDTH") {
            width = number;
            have_width = true;
        } else if (key == "HEIGHT") {
            height = number;
            have_height = true;
        } else if (key == "DEPTH") {
            depth = number;
            have_depth = true;
        } else if (key == "MAXVAL") {
            maxval = number;
            have_maxval = true;
        } else {
            error = "PAM header has an unknown field '" + key + "'";
            return false;
        }
        if (number == 0 && value == "0" && (key == "WIDTH" || key == "HEIGHT")) {
            error = tga_error_message(TGA_ERR_ZERO_SIZE);
            return false;
        }
        if (number == 0) {
            error = "PAM header has a bad " + key + " '" + value + "'";
            return false;
        }
    }
    if (!have_width || !have_height || !have_depth || !have_maxval) {
        error = std::string("PAM header lacks ") +
                (!have_width ? "WIDTH" : !have_height ? "HEIGHT" : !have_depth ? "DEPTH" : "MAXVAL");
        return false;
    }
    info.width = width;
    info.height = height;
    info.depth = depth;
    info.maxval = maxval;
    info.tupltype = tupltype;
    return true;
}

// The tuple types read, with their depths.
bool known_tuple(const std::string &tupltype, uint64_t depth) {
    // Limits depth to 1 to 4, which the size arithmetic and the four-sample array in pam_read rely
    // on. BLACKANDWHITE needs no case of its own: with maxval 1, its samples 0 and 1 scale to 0
    // and 255.
    return (depth == 4 && tupltype == "RGB_ALPHA") || (depth == 3 && tupltype == "RGB") ||
           (depth == 2 && (tupltype == "GRAYSCALE_ALPHA" || tupltype == "BLACKANDWHITE_ALPHA")) ||
           (depth == 1 && (tupltype == "GRAYSCALE" || tupltype == "BLACKANDWHITE"));
}

bool read_header(ByteSource &src, PamInfo &info, std::string &error, const unsigned char *magic_taken) {
    unsigned char magic[3];
    if (magic_taken) {
        std::memcpy(magic, magic_taken, 3);
    } else if (src.read(magic, 3) != 3) {  // the shortest netpbm file is longer
        error = "not a PAM file";
        return false;
    }
    if (!pam_magic(magic, 3)) {
        error = "not a PAM file";
        return false;
    }
    info = PamInfo();
    info.kind = char(magic[1]);
    if (info.kind == '7' ? !pam_fields(src, magic, info, error) : !pnm_header(src, magic, info, error)) return false;
    const char *what = what_of(info.kind);
    if (info.width > kMaxSide || info.height > kMaxSide) {
        error = std::string(what) + " image too large";
        return false;
    }
    if (info.maxval > 65535) {
        error = std::string("unsupported ") + what + ": MAXVAL " + std::to_string(info.maxval) +
                " (1 to 65535 are read)";
        return false;
    }
    if (!known_tuple(info.tupltype, info.depth)) {
        error = "unsupported PAM: DEPTH " + std::to_string(info.depth) + " with TUPLTYPE '" + info.tupltype +
                "' (only DEPTH 4 RGB_ALPHA, 3 RGB, 2 GRAYSCALE_ALPHA and 1 GRAYSCALE are read)";
        return false;
    }
    return true;
}

// The bytes of one pixel in a binary raster (PBM: none; its rows are bits).
uint64_t pixel_bytes(const PamInfo &info) { return info.depth * (info.maxval > 255 ? 2 : 1); }

// The bytes of a binary raster.
unsigned __int128 raster_bytes(const PamInfo &info) {
    if (info.kind == '4') return (unsigned __int128)((info.width + 7) / 8) * info.height;
    return (unsigned __int128)(info.width * pixel_bytes(info)) * info.height;
}

// The most pixels that bytes of raster can hold.
uint64_t most_pixels(const PamInfo &info, uint64_t bytes) {
    switch (info.kind) {
    case '1': return bytes;  // a digit a pixel
    case '2': return bytes / 2 + 1;  // a digit and a blank a sample
    case '3': return bytes / 6 + 1;
    case '4': return bytes / ((info.width + 7) / 8) * info.width;
    }
    return bytes / pixel_bytes(info);
}

// Whether the rest of the input can hold the raster, when its length is
// known (tga/data_limit.h; a binary raster must be there whole). known is
// false for a stream of unknown length.
bool data_fits(ByteSource &src, const PamInfo &info, bool &known, std::string &error) {
    const char *what = what_of(info.kind);
    uint64_t left = 0;
    known = src.left(left);
    if (src.failed()) {
        error = tga_error_message(TGA_ERR_READ);
        return false;
    }
    if (!known) return true;
    const unsigned bits = info.kind == '4' || info.kind == '1' ? 1 : unsigned(pixel_bytes(info) * 8);
    if (!data_check(info.width, info.height, bits, most_pixels(info, left), left)) {
        error = std::string(what) + " image data ends early: " + tga_error_detail();
        return false;
    }
    if (!plain(info.kind) && left < raster_bytes(info)) {
        error = std::string(what) + " image data ends early";
        return false;
    }
    return true;
}

// Where the raster's pixels go: a buffer that grows with the data (all at
// once when its length is known), a band of rows handed on as they are
// complete (rows), or nowhere (what --info asks). The readers write the
// pixels in order: after room_for(n), those from the previous call's n up
// to n.
struct Sink {
    bool keep = true;
    bool known = false;
    uint64_t total = 0;  // pixels
    Pixels pixels;
    uint64_t held = 0;  // pixels the buffer has room for (a band: the pixel after its last)

    const RowSink *rows = nullptr;
    bool premultiply = false;  // the rows' colours, as they are handed
    uint64_t width = 0;
    uint64_t first = 0;     // a band: the pixel at its start, a row's first
    uint64_t band = 0;      // pixels a band holds at most: whole rows
    uint64_t room = 0;      // pixels it has room for now
    uint64_t asked = 0;     // the n of the last room_for
    uint64_t next_row = 0;  // the first row not handed yet

    // A band of band_pixels pixels at least, made as the data comes.
    void plan_band(uint64_t band_pixels) {
        band = std::min(total / width, (band_pixels + 2 * width - 2) / width) * width;
    }

    // Hands the rows before row end.
    void hand(uint64_t end) {
        for (; next_row < end; ++next_row) {
            unsigned char *row = at(next_row * width);
            if (premultiply) tga_premultiply(row, size_t(width));
            rows->row(rows->context, uint32_t(next_row), row);
        }
    }

    // A band with room up to pixel n: the rows complete before the pixels
    // to be written handed, the part of a row before them moved to the
    // band's start; the band grown (by half, within the budget, never past
    // its size) as the data arrives.
    bool band_room(uint64_t n) {
        if (n > held) {
            const uint64_t start = asked / width * width;
            hand(asked / width);
            if (asked > start) std::memmove(pixels.get(), at(start), size_t(asked - start) * 4);
            first = start;
            held = std::min(total, first + room);
        }
        if (n > held) {
            const uint64_t want = std::min(band, std::max<uint64_t>({n - first, room + room / 2, uint64_t(1) << 18}));
            if (n - first > want || want > SIZE_MAX / 4 || !memory_check(want * 4 + room * 4)) return false;
            Pixels grown(static_cast<unsigned char *>(buffer_alloc(size_t(want * 4))));
            if (!grown) return false;
            if (asked > first) std::memcpy(grown.get(), pixels.get(), size_t(asked - first) * 4);
            pixels = std::move(grown);
            room = want;
            held = std::min(total, first + room);
        }
        asked = n;
        return true;
    }

    // The rows left, once every pixel is written.
    void finish() {
        if (rows) hand(total / width);
    }

    // Room for the first n pixels: from a pipe growing by half as the data
    // arrives, never far ahead of it.
    bool room_for(uint64_t n) {
        if (keep && rows) return band_room(n);
        if (!keep || n <= held) return true;
        const uint64_t want =
            known ? total : std::min(total, std::max<uint64_t>({held + held / 2, n, (uint64_t(1) << 20) / 4}));
        if (want > SIZE_MAX / 4 || !memory_check(want * 4 + held * 4)) return false;
        Pixels grown(static_cast<unsigned char *>(buffer_alloc(size_t(want * 4))));
        if (!grown) return false;
        if (held) std::memcpy(grown.get(), pixels.get(), size_t(held * 4));
        pixels = std::move(grown);
        held = want;
        return true;
    }
    unsigned char *at(uint64_t pixel) { return keep ? pixels.get() + size_t((pixel - first) * 4) : nullptr; }
};

// Samples of 0..maxval as 0..255, rounded.
struct Scale {
    uint64_t maxval;
    std::vector<uint8_t> table;
    explicit Scale(uint64_t m) : maxval(m) {
        if (m <= 255) {
            table.resize(256);
            for (uint64_t v = 0; v <= m; ++v) table[v] = uint8_t((v * 255 + m / 2) / m);
        }
    }
    uint8_t operator()(uint64_t v) const { return maxval <= 255 ? table[v] : uint8_t((v * 255 + maxval / 2) / maxval); }
};

// One pixel of depth samples, already scaled, at out (null: not kept).
void put_pixel(unsigned char *out, const uint8_t *v, uint64_t depth) {
    if (!out) return;
    if (depth <= 2) {
        out[0] = out[1] = out[2] = v[0];
        out[3] = depth == 2 ? v[1] : 255;
    } else {
        out[0] = v[0];
        out[1] = v[1];
        out[2] = v[2];
        out[3] = depth == 4 ? v[3] : 255;
    }
}

std::string sample_error(const char *what, uint64_t sample, uint64_t maxval) {
    return std::string(what) + " sample " + std::to_string(sample) + " above MAXVAL " + std::to_string(maxval);
}

// A plain raster (P1, P2, P3): numbers in ASCII, blanks and comments
// between them (P1's digits need none).
bool read_plain(ByteSource &src, const PamInfo &info, Sink &sink, std::string &error) {
    const uint64_t depth = info.depth, samples = sink.total * depth;
    const Scale scale(info.maxval);
    uint64_t budget = kMaxHeaderBytes;
    uint8_t v[4] = {0, 0, 0, 0};
    auto ends_early = [&]() {
        error = src.failed() ? tga_error_message(TGA_ERR_READ) : "PNM image data ends early";
        return false;
    };
    for (uint64_t s = 0; s < samples; ++s) {
        if ((s & 0xFFFFF) == 0 && !raster_progress(double(s) / double(samples), error)) return false;
        const uint64_t after = samples - s - 1;  // the samples after this one, a byte each at least
        // the blanks and comments before a sample: at most the header's limit
        budget = kMaxHeaderBytes;
        int c = pnm_char(src, budget, after + 1);
        while (c != -1 && blank(c) && budget > 0) {
            --budget;
            c = pnm_char(src, budget, after + 1);
        }
        if (budget == 0) {
            error = "PNM plain data has more than " + std::to_string(kMaxHeaderBytes) +
                    " bytes of blanks and comments between two samples";
            return false;
        }
        if (c == -1) return ends_early();
        uint64_t value = 0;
        if (info.kind == '1') {
            if (c != '0' && c != '1') {
                error = "PNM plain data has a bad sample";
                return false;
            }
            value = c == '0' ? 1 : 0;  // PBM's 1 is black
            if (after == 0) c = pnm_char(src, budget, 1);
        } else {
            if (!digit(c)) {
                error = "PNM plain data has a bad sample";
                return false;
            }
            int digits = 0;
            while (digit(c)) {
                if (++digits > 6) {
                    error = "PNM plain data has a bad sample";
                    return false;
                }
                value = value * 10 + uint64_t(c - '0');
                c = pnm_char(src, budget, std::max<uint64_t>(after, 1));
            }
            if (c >= 0 && !blank(c) && after > 0) {
                error = "PNM plain data has a bad sample";
                return false;
            }
            if (value > info.maxval) {
                error = sample_error("PNM", value, info.maxval);
                return false;
            }
        }
        // the blanks after the last sample up to the newline that ends the
        // file (netpbm's writers put one there) are the file's too
        while (after == 0 && c != '\n' && c >= 0 && blank(c) && budget-- > 0) c = pnm_char(src, budget, 1);
        if (src.failed()) return ends_early();
        const uint64_t k = s % depth;
        v[k] = info.kind == '1' ? uint8_t(value * 255) : scale(value);
        if (k + 1 == depth) {
            const uint64_t pixel = s / depth;
            if (!sink.room_for(pixel + 1)) {
                error = error_text(TGA_ERR_NO_MEMORY);
                return false;
            }
            put_pixel(sink.at(pixel), v, depth);
        }
    }
    return true;
}

// The pixels a reader writes at once: a sample's, a row of bits, or a piece
// of a binary raster (about 1 MiB of it).
uint64_t piece_pixels(const PamInfo &info) {
    if (plain(info.kind)) return 1;
    if (info.kind == '4') return info.width;
    return std::max<uint64_t>(1, std::min(info.width * info.height, (uint64_t(1) << 20) / pixel_bytes(info)));
}

// A binary raster (P4, P5, P6, P7), read a piece (about 1 MiB) at a time.
bool read_binary(ByteSource &src, const PamInfo &info, Sink &sink, std::string &error) {
    const char *what = what_of(info.kind);
    const uint64_t width = info.width, depth = info.depth, total = sink.total;
    const unsigned sample_bytes = info.maxval > 255 ? 2 : 1;
    const uint64_t px_bytes = info.kind == '4' ? 1 : depth * sample_bytes;
    auto ends_early = [&]() {
        error = src.failed() ? tga_error_message(TGA_ERR_READ) : std::string(what) + " image data ends early";
        return false;
    };
    auto no_memory = [&]() {
        error = error_text(TGA_ERR_NO_MEMORY);
        return false;
    };
    if (info.kind == '4') {
        // rows of bits, the first pixel in the highest bit; 1 is black
        const uint64_t row_bytes = (width + 7) / 8;
        std::vector<unsigned char> row;
        row.resize(size_t(row_bytes));
        const uint64_t rows_per_report = std::max<uint64_t>(1, (uint64_t(1) << 20) / row_bytes);
        for (uint64_t y = 0; y < info.height; ++y) {
            if (y % rows_per_report == 0 && !raster_progress(double(y) / double(info.height), error)) return false;
            if (src.read(row.data(), row.size()) != row.size()) return ends_early();
            if (!sink.room_for((y + 1) * width)) return no_memory();
            unsigned char *out = sink.at(y * width);
            for (uint64_t x = 0; out && x < width; ++x, out += 4) {
                const uint8_t level = (row[size_t(x / 8)] >> (7 - x % 8)) & 1 ? 0 : 255;
                out[0] = out[1] = out[2] = level;
                out[3] = 255;
            }
        }
        return true;
    }
    const uint64_t piece = piece_pixels(info);
    if (!sink.room_for(std::min(total, piece))) return no_memory();
    if (depth == 4 && info.maxval == 255 && sink.keep) {
        // the file's bytes are the buffer's
        for (uint64_t at = 0; at < total;) {
            if (!raster_progress(double(at) / double(total), error)) return false;
            if (!sink.room_for(std::min(total, at + piece))) return no_memory();
            const size_t bytes = size_t(std::min(sink.held - at, piece) * 4);
            if (src.read(sink.at(at), bytes) != bytes) return ends_early();
            at += bytes / 4;
        }
        return true;
    }
    Pixels row(static_cast<unsigned char *>(buffer_alloc(size_t(piece * px_bytes))));
    if (!row) return no_memory();
    const Scale scale(info.maxval);
    for (uint64_t at = 0; at < total;) {
        if (!raster_progress(double(at) / double(total), error)) return false;
        const uint64_t count = std::min(piece, total - at);
        if (src.read(row.get(), size_t(count * px_bytes)) != size_t(count * px_bytes)) return ends_early();
        if (!sink.room_for(at + count)) return no_memory();
        unsigned char *out = sink.at(at);
        at += count;
        const unsigned char *s = row.get();
        for (uint64_t x = 0; x < count; ++x) {
            uint8_t v[4] = {0, 0, 0, 0};
            for (uint64_t k = 0; k < depth; ++k, s += sample_bytes) {
                const uint64_t sample = sample_bytes == 1 ? s[0] : uint64_t(s[0]) << 8 | s[1];
                if (sample > info.maxval) {
                    error = sample_error(what, sample, info.maxval);
                    return false;
                }
                v[k] = scale(sample);
            }
            put_pixel(out, v, depth);
            if (out) out += 4;
        }
    }
    return true;
}

// Reads the header and then the raster into sink.
bool read_netpbm(ByteSource &src, PamInfo &info, Sink &sink, std::string &error, const unsigned char *magic) {
    if (!read_header(src, info, error, magic)) return false;
    if (!data_fits(src, info, sink.known, error)) return false;
    sink.total = info.width * info.height;
    if (sink.rows) {
        // a band of rows, handed on as they are complete
        sink.width = info.width;
        bool passes = false;
        if (!sink.rows->start(sink.rows->context, uint32_t(info.width), uint32_t(info.height), passes, error))
            return false;
        sink.plan_band(piece_pixels(info) + info.width - 1);
    }
    const bool ok = plain(info.kind) ? read_plain(src, info, sink, error) : read_binary(src, info, sink, error);
    if (ok) sink.finish();
    return ok;
}

}  // namespace

bool pam_magic(const unsigned char *head, size_t n) {
    if (n < 3 || head[0] != 'P' || head[1] < '1' || head[1] > '7') return false;
    return blank(head[2]) || (head[1] != '7' && head[2] == '#');
}

bool pam_read_header(ByteSource &src, PamInfo &info, std::string &error, const unsigned char *magic) {
    return read_header(src, info, error, magic);
}

bool pam_info(ByteSource &src, PamInfo &info, std::string &error, const unsigned char *magic) {
    if (!read_header(src, info, error, magic)) return false;
    bool known = false;
    if (!data_fits(src, info, known, error)) return false;
    // a binary raster of known length is all there (data_fits); any other
    // is read through without keeping it
    if (known && !plain(info.kind)) return true;
    Sink sink;
    sink.keep = false;
    sink.total = info.width * info.height;
    return plain(info.kind) ? read_plain(src, info, sink, error) : read_binary(src, info, sink, error);
}

Pixels pam_read(ByteSource &src, uint32_t &w_out, uint32_t &h_out, std::string &error, const unsigned char *magic) {
    PamInfo info;
    Sink sink;
    if (!read_netpbm(src, info, sink, error, magic)) return nullptr;
    w_out = uint32_t(info.width);
    h_out = uint32_t(info.height);
    return std::move(sink.pixels);
}

bool pam_info(std::FILE *f, PamInfo &info, std::string &error, const unsigned char *magic) {
    ByteSource src(f, true);
    return pam_info(src, info, error, magic);
}

Pixels pam_read(std::FILE *f, uint32_t &w, uint32_t &h, std::string &error, const unsigned char *magic) {
    ByteSource src(f, true);
    return pam_read(src, w, h, error, magic);
}

bool pam_read_rows(std::FILE *f, const RowSink &sink, bool premultiply, uint32_t &w, uint32_t &h,
                   std::string &error, const unsigned char *magic) {
    ByteSource src(f, true);
    PamInfo info;
    Sink rows;
    rows.rows = &sink;
    rows.premultiply = premultiply;
    if (!read_netpbm(src, info, rows, error, magic)) return false;
    w = uint32_t(info.width);
    h = uint32_t(info.height);
    return true;
}

Pixels pam_read_memory(const unsigned char *data, size_t size, uint32_t &w, uint32_t &h, std::string &error) {
    ByteSource src(data, size);
    return pam_read(src, w, h, error, nullptr);
}

// Writes the bytes of rgba as they stand, without touching alpha, and leaves f open for the
// caller.
bool pam_write_stream(std::FILE *f, uint32_t w, uint32_t h, const unsigned char *rgba, std::string &error) {
    std::string header = pam_header(w, h);
    uint64_t bytes = rgba_bytes(w, h);
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    if (ok && bytes != 0) ok = std::fwrite(rgba, 1, size_t(bytes), f) == size_t(bytes);
    // Buffered bytes may fail only when they are flushed, so success is not reported before that.
    if (std::fflush(f) != 0 || std::ferror(f)) ok = false;
    if (!ok) error = "cannot write to file";
    return ok;
}

std::string pam_header(uint32_t w, uint32_t h) {
    // The fields match the direct path of pam_read (depth 4, maxval 255), and the samples must
    // follow the last newline at once.
    return "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
           "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
}

bool pam_write_file(const char *path, uint32_t w, uint32_t h, const unsigned char *rgba,
                    std::string &error) {
    std::string header = pam_header(w, h);
    uint64_t bytes = rgba_bytes(w, h);
    if (bytes > SIZE_MAX) {
        error = "image too large";
        return false;
    }
    safe_output out;
    bool ok = output_open(&out, path) && output_write(&out, header.data(), header.size());
    // a MiB at a time, with its progress; a request to stop leaves the file
    // as it was
    const size_t block = size_t(1) << 20;
    for (uint64_t at = 0; ok && at < bytes;) {
        const size_t n = size_t(std::min<uint64_t>(bytes - at, block));
        ok = output_write(&out, rgba + at, n) != 0;
        at += n;
        if (ok && report_io_progress(double(at) / double(bytes))) {
            tga_last_error = TGA_ERR_CANCELLED;
            ok = false;
        }
    }
    ok = ok && output_commit(&out);
    if (ok) return true;
    output_abort(&out);
    const int code = tga_error_code();
    error = code == TGA_ERR_CANCELLED ? tga_error_message(code) : error_text(code);
    return false;
}
