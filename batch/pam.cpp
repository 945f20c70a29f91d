// Reading and writing PAM files.
#include "batch/pam.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tga/tga_output.h"

namespace {

// Caps the whole header, not one line, so input without a newline cannot make the line buffer grow
// without end.
constexpr size_t kMaxHeaderBytes = 65536;
constexpr uint64_t kMaxSide = INT32_MAX;

bool blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A decimal field of the header, 0 when it is not a plain number in range.
uint64_t header_number(const std::string &text) {
    // Twelve digits stay far below the limit of uint64_t, so the sum cannot overflow. A width of
    // 3000000000 is thus returned as it is and refused later as too large, while one of 13 digits
    // counts as a bad field.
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
    // total runs on across calls and counts the newlines too. A last line that ends at end of file
    // without a newline is refused, even if it reads ENDHDR.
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
    // The length is tested first, so head is not read beyond n bytes.
    return n >= 3 && head[0] == 'P' && head[1] == '7' && blank(head[2]);
}

Pixels pam_read(std::FILE *f, uint32_t &w_out, uint32_t &h_out, std::string &error,
                const unsigned char *magic_taken) {
    unsigned char magic[3];
    if (magic_taken) std::memcpy(magic, magic_taken, 3);
    // When the caller has taken the magic, f already stands behind it and must not be read for it
    // again.
    if ((!magic_taken && std::fread(magic, 1, 3, f) != 3) || !pam_magic(magic, 3)) {
        error = "not a PAM file";
        return nullptr;
    }
    size_t total = 3;
    std::string line;
    // If the third byte is the newline, the first line is already over. With any other blank, the
    // rest of that line is read and dropped, or it would be parsed as a field.
    if (magic[2] != '\n' && !header_line(f, line, total)) {
        error = "PAM header ends early";
        return nullptr;
    }
    uint64_t width = 0, height = 0, depth = 0, maxval = 0;
    bool have_width = false, have_height = false, have_depth = false, have_maxval = false;
    std::string tupltype;
    for (;;) {
        if (!header_line(f, line, total)) {
            error = "PAM header ends early";
            return nullptr;
        }
        size_t start = 0;
        while (start < line.size() && blank(line[start])) ++start;
        // Empty lines and lines whose first nonblank character is '#' carry no field.
        if (start == line.size() || line[start] == '#') continue;
        size_t key_end = start;
        while (key_end < line.size() && !blank(line[key_end])) ++key_end;
        std::string key = line.substr(start, key_end - start);
        size_t value_start = key_end;
        while (value_start < line.size() && blank(line[value_start])) ++value_start;
        size_t value_end = line.size();
        while (value_end > value_start && blank(line[value_end - 1])) --value_end;
        std::string value = line.substr(value_start, value_end - value_start);
        // Tested before any number is parsed, since ENDHDR has no value. f then stands at the
        // first sample byte.
        if (key == "ENDHDR") break;
        if (key == "TUPLTYPE") {
            // Repeated TUPLTYPE lines are joined with a blank, so RGB given twice becomes "RGB
            // RGB" and is refused below. For the numeric fields the last line wins.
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
            return nullptr;
        }
        // header_number gives 0 both for a real zero and for malformed text, so the text tells
        // them apart: WIDTH 0 gets the codec's zero-size message, WIDTH 1x the general one below.
        if (number == 0 && value == "0" && (key == "WIDTH" || key == "HEIGHT")) {
            error = tga_error_message(TGA_ERR_ZERO_SIZE);
            return nullptr;
        }
        if (number == 0) {
            error = "PAM header has a bad " + key + " '" + value + "'";
            return nullptr;
        }
    }
    // Only the first missing field is named, in this order. A missing TUPLTYPE shows up further
    // down as an empty type.
    if (!have_width || !have_height || !have_depth || !have_maxval) {
        error = std::string("PAM header lacks ") +
                (!have_width ? "WIDTH" : !have_height ? "HEIGHT" : !have_depth ? "DEPTH" : "MAXVAL");
        return nullptr;
    }
    if (width > kMaxSide || height > kMaxSide) {
        error = "PAM image too large";
        return nullptr;
    }
    if (maxval != 255) {
        error = "unsupported PAM: MAXVAL " + std::to_string(maxval) + " (only 255 is read)";
        return nullptr;
    }
    if (!((depth == 4 && tupltype == "RGB_ALPHA") || (depth == 3 && tupltype == "RGB"))) {
        error = "unsupported PAM: DEPTH " + std::to_string(depth) + " with TUPLTYPE '" + tupltype +
                "' (only DEPTH 4 RGB_ALPHA and DEPTH 3 RGB are read)";
        return nullptr;
    }

    // The side limit above must come first: two sides of 2^31 - 1 at depth 4 give 2^64 - 2^34 + 4
    // bytes, which still fits in uint64_t.
    uint64_t data_bytes = width * height * depth;
    // A seekable file that is too short is refused before its buffer is
    // allocated, so a header that declares a huge image costs nothing.
    off_t here = ::ftello(f);
    // On a pipe ftello fails and the check is skipped; a short image is then noticed by the fread
    // below.
    if (here >= 0 && ::fseeko(f, 0, SEEK_END) == 0) {
        off_t end = ::ftello(f);
        bool back = ::fseeko(f, here, SEEK_SET) == 0;
        // Once the seek to the end has succeeded, the samples can be read only if the old position
        // is restored, so failing here ends the read.
        if (!back) {
            error = "cannot read from file";
            return nullptr;
        }
        if (end >= here && uint64_t(end - here) < data_bytes) {
            error = "PAM image data ends early";
            return nullptr;
        }
    }
    // Clears what earlier calls may have left on the stream, so that ferror after the fread speaks
    // of that read.
    std::clearerr(f);
    Pixels pixels = tga_memory_check(rgba_bytes(width, height)) ? alloc_pixels(width, height) : nullptr;
    if (!pixels) {
        error = tga_error_message(TGA_ERR_NO_MEMORY);
        if (*tga_error_detail()) error += std::string(": ") + tga_error_detail();
        return nullptr;
    }
    uint64_t count = width * height;
    // RGB samples are read into the tail of the buffer and spread forward:
    // pixel i is written to bytes 4i..4i+3, never past the samples of the
    // pixels after it, which start at count + 3(i + 1).
    unsigned char *target = pixels.get() + (depth == 4 ? 0 : count);
    if (std::fread(target, 1, size_t(data_bytes), f) != size_t(data_bytes)) {
        error = std::ferror(f) ? "cannot read from file" : "PAM image data ends early";
        return nullptr;
    }
    if (depth == 3) {
        unsigned char *p = pixels.get();
        for (uint64_t i = 0; i < count; ++i) {
            // All three samples are taken before any is written, because source and target overlap
            // near the end: of 2 pixels, the second is read from bytes 5 to 7 and written to 4 to
            // 7.
            unsigned char r = target[3 * i], g = target[3 * i + 1], b = target[3 * i + 2];
            p[4 * i] = r;
            p[4 * i + 1] = g;
            p[4 * i + 2] = b;
            p[4 * i + 3] = 255;
        }
    }
    w_out = uint32_t(width);
    h_out = uint32_t(height);
    return pixels;
}

// DEPTH, MAXVAL and TUPLTYPE form a combination that pam_read accepts, so change them together
// with its checks.
std::string pam_header(uint32_t w, uint32_t h) {
    return "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
           "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
}

bool pam_write_file(const char *path, uint32_t w, uint32_t h, const unsigned char *rgba,
                    std::string &error) {
    std::string header = pam_header(w, h);
    uint64_t bytes = rgba_bytes(w, h);
    // This matters where size_t has 32 bits: 32768 by 32768 pixels take 2^32 bytes, one more than
    // SIZE_MAX there.
    if (bytes > SIZE_MAX) {
        error = "image too large";
        return false;
    }
    tga_output out;
    // The chain stops at the first step that fails, and commit comes last, so it runs only when
    // header and samples were both written.
    bool ok = tga_output_open(&out, path) && tga_output_write(&out, header.data(), header.size()) &&
              tga_output_write(&out, rgba, size_t(bytes)) && tga_output_commit(&out);
    if (ok) return true;
    tga_output_abort(&out);
    error = tga_error_message(tga_error_code());
    if (*tga_error_detail()) error += std::string(": ") + tga_error_detail();
    return false;
}
