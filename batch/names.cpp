/*
 * Turns file names, which may hold arbitrary bytes, into text for prose lines or JSON. Both forms
 * walk the name from left to right: prose splits it into runs of control and other bytes, while
 * JSON takes one UTF-8 sequence at a time and escapes what does not decode. Prose passes bytes
 * from 0x80 up through unchecked, so only the JSON form is sure to be valid UTF-8.
 */
#include "batch/names.h"

#include <cstdint>
#include <cstdio>

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The length of the valid UTF-8 sequence at s[i] (1 to 4), or 0 when the
// bytes there are none: no overlong forms, no surrogates, nothing past
// U+10FFFF.
size_t utf8_length(const std::string &s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    size_t n;
    uint32_t cp;
    // C0 and C1 could begin only overlong forms, so they are refused like stray continuation
    // bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    // Refuses a sequence cut off by the end of the string before b(k) could read past it.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0u) != 0x80u) return 0;
        cp = cp << 6 | (b(k) & 0x3Fu);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below 0x800, and ED A0
    // 80 to the surrogate 0xD800.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

std::string prose_name(const std::string &name) {
    bool plain = true;
    for (unsigned char c : name) plain = plain && !is_control(c);
    if (plain) return name;
    std::string out;
    // Each pass consumes one whole run and leaves j at the first byte of the other kind: a,
    // newline, b gives 'a'$'\n''b', which a shell joins into one word.
    for (size_t i = 0; i < name.size();) {
        size_t j = i;
        if (is_control(static_cast<unsigned char>(name[i]))) {
            out += "$'";
            for (; j < name.size() && is_control(static_cast<unsigned char>(name[j])); ++j) {
                const unsigned char c = static_cast<unsigned char>(name[j]);
                if (c == '\n') {
                    out += "\\n";
                } else if (c == '\t') {
                    out += "\\t";
                } else if (c == '\r') {
                    out += "\\r";
                } else {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\%03o", unsigned(c));
                    out += esc;
                }
            }
            out += "'";
        } else {
            out += "'";
            for (; j < name.size() && !is_control(static_cast<unsigned char>(name[j])); ++j)
                out += name[j] == '\'' ? std::string("'\\''") : std::string(1, name[j]);
            out += "'";
        }
        i = j;
    }
    return out;
}

std::string prose_name_quoted(const std::string &name) {
    const std::string shown = prose_name(name);
    return shown == name ? "'" + name + "'" : shown;
}

std::string json_name(const std::string &name, bool &escaped) {
    escaped = false;
    std::string s = "\"";
    char esc[8];
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const size_t n = utf8_length(name, i);
        if (n == 0) {
            std::snprintf(esc, sizeof esc, "\\udc%02x", unsigned(c));
            s += esc;
            escaped = true;
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            s += '\\';
            s += char(c);
        } else if (is_control(c)) {
            std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(c));
            s += esc;
        } else {
            s.append(name, i, n);
        }
        i += n;
    }
    return s + "\"";
}

void report_line(std::FILE *err, const std::string &name, const std::string &text) {
    std::fprintf(err, "pixquill-batch: %s: %s\n", prose_name(name).c_str(), text.c_str());
}
