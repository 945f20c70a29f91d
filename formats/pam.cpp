// Reading and writing PAM files.
#include "formats/pam.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/error_text.h"
#include "base/alloc.h"
#include "base/budget.h"
#include "base/data_limit.h"
#include "tga/tga.h"
#include "base/output.h"

namespace {

constexpr size_t kMaxHeaderBytes = 65536;
constexpr uint64_t kMaxSide = INT32_MAX;

bool blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A decimal field of the header, 0 when it is not a plain number in range.
uint64_t header_number(const std::string &text) {
    if (text.empty() || text.size() > 12) return 0;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + uint64_t(c - '0');
    }
    return v;
}

// Reads one header line (without its newline). False at end of file or when
// the header grows past its limit.
bool header_line(std::FILE *f, std::string &line, size_t &total) {
    line.clear();
    for (;;) {
        int c = std::getc(f);
        if (c == EOF) return false;
        if (++total > kMaxHeaderBytes) return false;
        if (c == '\n') return true;
        line.push_back(char(c));
    }
}

}  // namespace

bool pam_magic(const unsigned char *head, size_t n) {
    return n >= 3 && head[0] == 'P' && (head[1] == '7' || head[1] == '6' || head[1] == '5') && blank(head[2]);
}

namespace {

// The header of a binary PPM or PGM (P6, P5): width, height and maxval as
// blank-separated numbers, comments from '#' to the end of a line, then one
// blank before the samples.
bool pnm_header(std::FILE *f, PamInfo &info, std::string &error) {
    uint64_t fields[3] = {0, 0, 0};
    size_t total = 3;
    for (int i = 0; i < 3; ++i) {
        int c = std::getc(f);
        for (;;) {
            if (c == '#') {
                while (c != EOF && c != '\n' && c != '\r') c = std::getc(f);
            } else if (c != EOF && blank(c)) {
                c = std::getc(f);
            } else {
                break;
            }
            if (++total > kMaxHeaderBytes) c = EOF;
        }
        if (c == EOF) {
            error = "PNM header ends early";
            return false;
        }
        std::string digits;
        while (c != EOF && c >= '0' && c <= '9' && digits.size() <= 12) {
            digits.push_back(char(c));
            c = std::getc(f);
        }
        const char *names[] = {"width", "height", "maxval"};
        if (digits.empty() || (c != EOF && !blank(c))) {
            error = std::string("PNM header has a bad ") + names[i];
            return false;
        }
        if (c == EOF) {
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
    info.depth = info.kind == '6' ? 3 : 1;
    info.tupltype = info.kind == '6' ? "RGB" : "GRAYSCALE";
    return true;
}

bool pam_fields(std::FILE *f, const unsigned char *magic, PamInfo &info, std::string &error) {
    size_t total = 3;
    std::string line;
    if (magic[2] != '\n' && !header_line(f, line, total)) {
        error = "PAM header ends early";
        return false;
    }
    uint64_t width = 0, height = 0, depth = 0, maxval = 0;
    bool have_width = false, have_height = false, have_depth = false, have_maxval = false;
    std::string tupltype;
    for (;;) {
        if (!header_line(f, line, total)) {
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
    return (depth == 4 && tupltype == "RGB_ALPHA") || (depth == 3 && tupltype == "RGB") ||
           (depth == 2 && (tupltype == "GRAYSCALE_ALPHA" || tupltype == "BLACKANDWHITE_ALPHA")) ||
           (depth == 1 && (tupltype == "GRAYSCALE" || tupltype == "BLACKANDWHITE"));
}

}  // namespace

bool pam_read_header(std::FILE *f, PamInfo &info, std::string &error, const unsigned char *magic_taken) {
    unsigned char magic[3];
    if (magic_taken) std::memcpy(magic, magic_taken, 3);
    if ((!magic_taken && std::fread(magic, 1, 3, f) != 3) || !pam_magic(magic, 3)) {
        error = "not a PAM file";
        return false;
    }
    info = PamInfo();
    info.kind = char(magic[1]);
    if (info.kind == '7' ? !pam_fields(f, magic, info, error) : !pnm_header(f, info, error)) return false;
    const char *what = info.kind == '7' ? "PAM" : "PNM";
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

bool pam_info(std::FILE *f, PamInfo &info, std::string &error, const unsigned char *magic_taken) {
    if (!pam_read_header(f, info, error, magic_taken)) return false;
    const char *what = info.kind == '7' ? "PAM" : "PNM";
    const unsigned __int128 need =
        (unsigned __int128)(info.width * info.depth * (info.maxval > 255 ? 2 : 1)) * info.height;
    unsigned __int128 have = 0;
    // as pam_read: what can seek (a file, a file image in memory) by its size
    const off_t here = ::ftello(f);
    off_t end = -1;
    if (here >= 0 && ::fseeko(f, 0, SEEK_END) == 0) {
        end = ::ftello(f);
        if (::fseeko(f, here, SEEK_SET) != 0) {
            error = tga_error_message(TGA_ERR_READ);
            return false;
        }
    }
    if (end >= 0) {
        have = end > here ? uint64_t(end - here) : 0;
        // as the reader: a file may not declare much more than it holds
        const uint64_t pixel_bytes = info.depth * (info.maxval > 255 ? 2 : 1);
        const uint64_t left = uint64_t(have);
        if (!data_check(info.width, info.height, unsigned(pixel_bytes * 8),
                            data_most_pixels(left, unsigned(pixel_bytes), 0), left)) {
            error = std::string(what) + " image data ends early: " + tga_error_detail();
            return false;
        }
    } else {
        char buf[16384];
        size_t got;
        while (have < need && (got = std::fread(buf, 1, sizeof buf, f)) > 0) have += got;
        if (std::ferror(f)) {
            error = tga_error_message(TGA_ERR_READ);
            return false;
        }
    }
    if (have < need) {
        error = std::string(what) + " image data ends early";
        return false;
    }
    return true;
}

Pixels pam_read(std::FILE *f, uint32_t &w_out, uint32_t &h_out, std::string &error,
                const unsigned char *magic_taken) {
    PamInfo info;
    if (!pam_read_header(f, info, error, magic_taken)) return nullptr;
    const char *what = info.kind == '7' ? "PAM" : "PNM";
    const uint64_t width = info.width, height = info.height, depth = info.depth, maxval = info.maxval;
    const unsigned sample_bytes = maxval > 255 ? 2 : 1;
    const uint64_t row_bytes = width * depth * sample_bytes;
    // up to 2^65: the sides are below 2^31, a pixel up to 8 bytes
    const unsigned __int128 data_bytes = (unsigned __int128)row_bytes * height;
    const uint64_t pixel_bytes = depth * sample_bytes;
    // A seekable file is checked against its length before its buffer is
    // allocated, so a header that declares a huge image costs nothing; a
    // pipe's image grows with the rows that arrive.
    bool known = false;
    off_t here = ::ftello(f);
    if (here >= 0 && ::fseeko(f, 0, SEEK_END) == 0) {
        off_t end = ::ftello(f);
        bool back = ::fseeko(f, here, SEEK_SET) == 0;
        if (!back) {
            error = tga_error_message(TGA_ERR_READ);
            return nullptr;
        }
        const uint64_t left = end > here ? uint64_t(end - here) : 0;
        if (!data_check(width, height, unsigned(pixel_bytes * 8), data_most_pixels(left, unsigned(pixel_bytes), 0), left)) {
            error = std::string(what) + " image data ends early: " + tga_error_detail();
            return nullptr;
        }
        if (left < data_bytes) {
            error = std::string(what) + " image data ends early";
            return nullptr;
        }
        known = true;
    }
    std::clearerr(f);
    // The image as a run of pixels, read a piece (about 1 MiB) at a time.
    const uint64_t total = width * height;
    const uint64_t piece = std::max<uint64_t>(1, std::min(total, (uint64_t(1) << 20) / pixel_bytes));
    Pixels pixels;
    uint64_t held = 0;  // pixels the buffer has room for
    auto no_memory = [&]() {
        error = error_text(TGA_ERR_NO_MEMORY);
        return nullptr;
    };
    // Room for the first n pixels: all of them at once for a file; from a
    // pipe, growing by half as the data arrives, never far ahead of it.
    auto room_for = [&](uint64_t n) {
        if (n <= held) return true;
        const uint64_t want =
            known ? total : std::min(total, std::max<uint64_t>({held + held / 2, n, (uint64_t(1) << 20) / 4}));
        if (want > SIZE_MAX / 4 || !memory_check(want * 4 + held * 4)) return false;
        Pixels grown(static_cast<unsigned char *>(buffer_alloc(size_t(want * 4))));
        if (!grown) return false;
        if (held) std::memcpy(grown.get(), pixels.get(), size_t(held * 4));
        pixels = std::move(grown);
        held = want;
        return true;
    };
    if (!room_for(std::min(total, piece))) return no_memory();
    auto ends_early = [&]() {
        error = std::ferror(f) ? tga_error_message(TGA_ERR_READ) : std::string(what) + " image data ends early";
        return nullptr;
    };
    if (depth == 4 && maxval == 255) {
        // the file's bytes are the buffer's
        for (uint64_t at = 0; at < total;) {
            if (!room_for(std::min(total, at + piece))) return no_memory();
            const size_t bytes = size_t(std::min(held - at, piece) * 4);
            if (std::fread(pixels.get() + size_t(at * 4), 1, bytes, f) != bytes) return ends_early();
            at += bytes / 4;
        }
        w_out = uint32_t(width);
        h_out = uint32_t(height);
        return pixels;
    }
    Pixels row(static_cast<unsigned char *>(buffer_alloc(size_t(piece * pixel_bytes))));
    if (!row) return no_memory();
    // every sample value scaled to 0..255, rounded
    std::vector<uint8_t> scale;
    if (sample_bytes == 1) {
        scale.resize(256);
        for (uint64_t v = 0; v <= maxval; ++v) scale[v] = uint8_t((v * 255 + maxval / 2) / maxval);
    }
    for (uint64_t at = 0; at < total;) {
        const uint64_t count = std::min(piece, total - at);
        if (std::fread(row.get(), 1, size_t(count * pixel_bytes), f) != size_t(count * pixel_bytes))
            return ends_early();
        if (!room_for(at + count)) return no_memory();
        unsigned char *out = pixels.get() + size_t(at * 4);
        at += count;
        const unsigned char *s = row.get();
        for (uint64_t x = 0; x < count; ++x, out += 4) {
            uint8_t v[4] = {0, 0, 0, 0};
            for (uint64_t k = 0; k < depth; ++k, s += sample_bytes) {
                uint64_t sample = sample_bytes == 1 ? s[0] : uint64_t(s[0]) << 8 | s[1];
                if (sample > maxval) {
                    error = std::string(what) + " sample " + std::to_string(sample) + " above MAXVAL " +
                            std::to_string(maxval);
                    return nullptr;
                }
                v[k] = sample_bytes == 1 ? scale[sample] : uint8_t((sample * 255 + maxval / 2) / maxval);
            }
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
    }
    w_out = uint32_t(width);
    h_out = uint32_t(height);
    return pixels;
}

bool pam_write_stream(std::FILE *f, uint32_t w, uint32_t h, const unsigned char *rgba, std::string &error) {
    std::string header = pam_header(w, h);
    uint64_t bytes = rgba_bytes(w, h);
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    if (ok && bytes != 0) ok = std::fwrite(rgba, 1, size_t(bytes), f) == size_t(bytes);
    if (std::fflush(f) != 0 || std::ferror(f)) ok = false;
    if (!ok) error = "cannot write to file";
    return ok;
}

std::string pam_header(uint32_t w, uint32_t h) {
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
    bool ok = output_open(&out, path) && output_write(&out, header.data(), header.size()) &&
              output_write(&out, rgba, size_t(bytes)) && output_commit(&out);
    if (ok) return true;
    output_abort(&out);
    error = error_text(tga_error_code());
    return false;
}
