// Reading image files of every input format into the model's pixels, and
// writing those pixels as PNG or PAM.
#include "formats/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "formats/pam.h"
#include "formats/png.h"
#include "formats/recognise.h"
#include "base/alloc.h"
#include "base/budget.h"
#include "tga/tga.h"

namespace {

// The codec's message of the last failure, with its detail.
std::string codec_error() { return codec_error_text(tga_error_code()); }

// A stream that gives the bytes already taken from a pipe first, then the
// rest of the pipe. It seeks forward only, by reading (the reader skips the
// image ID so).
struct Joined {
    std::vector<unsigned char> head;
    size_t at = 0;
    std::FILE *rest;
    off64_t pos = 0;  // bytes delivered so far
};

ssize_t joined_read(void *cookie, char *buf, size_t size) {
    Joined &j = *static_cast<Joined *>(cookie);
    size_t got = 0;
    if (j.at < j.head.size()) {
        got = std::min(size, j.head.size() - j.at);
        std::memcpy(buf, j.head.data() + j.at, got);
        j.at += got;
    } else {
        got = std::fread(buf, 1, size, j.rest);
        if (got == 0 && std::ferror(j.rest)) return -1;
    }
    j.pos += off64_t(got);
    return ssize_t(got);
}

int joined_seek(void *cookie, off64_t *offset, int whence) {
    Joined &j = *static_cast<Joined *>(cookie);
    off64_t target = whence == SEEK_SET ? *offset : whence == SEEK_CUR ? j.pos + *offset : -1;
    if (target < j.pos) return -1;
    char skip[4096];
    while (j.pos < target) {
        ssize_t got = joined_read(cookie, skip, size_t(std::min<off64_t>(target - j.pos, sizeof skip)));
        if (got <= 0) return -1;  // the end comes first: as a file's seek, reported as failed
    }
    *offset = j.pos;
    return 0;
}

int joined_close(void *cookie) {
    delete static_cast<Joined *>(cookie);
    return 0;
}

// Everything in f, in one buffer; its length in size. Each growth is within
// the memory budget.
Pixels read_stream(std::FILE *f, uint64_t &size, std::string &error) {
    size_t capacity = 1 << 16;
    Pixels data(static_cast<unsigned char *>(buffer_alloc(capacity)));
    size_t used = 0;
    while (data) {
        used += std::fread(data.get() + used, 1, capacity - used, f);
        if (used < capacity) break;
        Pixels bigger;
        if (capacity <= SIZE_MAX / 2 && memory_check(uint64_t(capacity) * 3))
            bigger.reset(static_cast<unsigned char *>(buffer_alloc(capacity * 2)));
        if (bigger) std::memcpy(bigger.get(), data.get(), used);
        data = std::move(bigger);
        capacity *= 2;
    }
    if (!data) {
        error = codec_error_text(TGA_ERR_NO_MEMORY);
        return nullptr;
    }
    if (std::ferror(f)) {
        error = tga_error_message(TGA_ERR_READ);
        return nullptr;
    }
    size = used;
    return data;
}

// Reads the image of an opened regular file of the given format from its
// start.
Pixels read_regular(std::FILE *f, const char *path, InputFormat format, uint32_t &w, uint32_t &h,
                    std::string &error, unsigned tga_alpha) {
    if (format != InputFormat::Tga && std::fseek(f, 0, SEEK_SET) != 0) {
        error = tga_error_message(TGA_ERR_READ);
        return nullptr;
    }
    // read as it comes, its image data counted by the chunks' lengths
    // first, premultiplied row by row as the model holds it
    if (format == InputFormat::Png) return png_read_file(f, w, h, error, nullptr, true);
    if (format == InputFormat::Pam) return pam_read(f, w, h, error);
    int tw = 0, th = 0;
    Pixels pixels(tga_read_image_ex(path, &tw, &th, TGA_RGBA32, TGA_TOP_FIRST | tga_alpha));
    if (!pixels) error = codec_error();
    w = uint32_t(tw);
    h = uint32_t(th);
    return pixels;
}

// Reads the image of a stream that is no regular file (a pipe, a device)
// on descriptor fd, only as far as its header implies. Every read goes to
// the descriptor as the reader asks for it: a buffer would take bytes past
// the image, and stdio's own streams over a buffer of ours give them a byte
// a call. The format is told from as few bytes as tell it.
Pixels read_piped(int fd, uint32_t &w, uint32_t &h, InputFormat &format, std::string &error, unsigned tga_alpha) {
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::FILE *f = own >= 0 ? fdopen(own, "rb") : nullptr;
    if (!f) {
        error = tga_error_message(TGA_ERR_OPEN) + std::string(": ") + std::strerror(errno);
        if (own >= 0) close(own);
        return nullptr;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    // as few bytes as tell the format: a tiny image is not read past
    unsigned char head[kRecogniseBytes];
    size_t n = 0;
    for (size_t want; (want = recognise_wants(head, n)) > n;) {
        const size_t got = std::fread(head + n, 1, want - n, f);
        n += got;
        if (got == 0) break;
    }
    const Recognised what = recognise(head, n);
    format = what.format;
    Pixels pixels;
    if (std::ferror(f)) {
        error = tga_error_message(TGA_ERR_READ);
    } else if (what.foreign) {
        error = foreign_text(*what.foreign);
    } else if (format == InputFormat::Pam) {
        pixels = pam_read(f, w, h, error, head);
    } else if (format == InputFormat::Png) {
        pixels = png_read_stream_after(f, head, n, w, h, error, true);
    } else {
        int tw = 0, th = 0;
        // more than a header taken (an icon's directory was looked for):
        // the reader gets them through a joined stream
        std::FILE *joined = n > 18 ? open_joined(head, n, f) : nullptr;
        if (n > 18 && !joined) {
            error = tga_error_message(TGA_ERR_NO_MEMORY);
        } else {
            pixels.reset(joined ? tga_read_stream(joined, &tw, &th, TGA_RGBA32, TGA_TOP_FIRST | tga_alpha)
                                : tga_read_stream_after(f, head, n, &tw, &th, TGA_RGBA32, TGA_TOP_FIRST | tga_alpha));
            if (!pixels) error = codec_error();
        }
        if (joined) std::fclose(joined);
        w = uint32_t(tw);
        h = uint32_t(th);
    }
    std::fclose(f);
    return pixels;
}

// The input named path ("-": standard input), or null with the reason in
// error.
std::FILE *open_input(const char *path, std::string &error) {
    const bool from_stdin = std::strcmp(path, "-") == 0;
    std::FILE *f = from_stdin ? stdin : std::fopen(path, "rb");
    struct stat st;
    if (f && ::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        // a folder opens for reading but holds no bytes to read
        if (!from_stdin) std::fclose(f);
        f = nullptr;
        errno = EISDIR;
    }
    if (!f) error = tga_error_message(TGA_ERR_OPEN) + std::string(": ") + std::strerror(errno);
    return f;
}

// The regular file at path, opened without waiting on a FIFO; null with the
// reason in error for anything else.
std::FILE *open_regular(const char *path, std::string &error) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = tga_error_message(TGA_ERR_OPEN) + std::string(": ") +
                (fd < 0 ? std::strerror(errno) : "it is not a regular file");
        if (fd >= 0) close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE *f = fdopen(fd, "rb");
    if (!f) {
        error = tga_error_message(TGA_ERR_NO_MEMORY);
        close(fd);
    }
    return f;
}

}  // namespace

std::FILE *open_joined(const unsigned char *head, size_t n, std::FILE *rest) {
    auto *joined = new Joined{std::vector<unsigned char>(head, head + n), 0, rest, 0};
    cookie_io_functions_t io{joined_read, nullptr, joined_seek, joined_close};
    std::FILE *f = fopencookie(joined, "rb", io);
    if (!f) delete joined;
    return f;
}

bool read_all(const char *path, Pixels &data, uint64_t &size, std::string &error) {
    const bool from_stdin = std::strcmp(path, "-") == 0;
    std::FILE *f = open_input(path, error);
    if (!f) return false;
    data = read_stream(f, size, error);
    if (!from_stdin) std::fclose(f);
    return data != nullptr;
}

Pixels decode_image(const unsigned char *data, size_t size, uint32_t &w, uint32_t &h, std::string &error) {
    const Recognised what = recognise(data, std::min(size, kRecogniseBytes));
    if (what.foreign) {
        error = foreign_text(*what.foreign);
        return nullptr;
    }
    switch (what.format) {
    case InputFormat::Png: return png_read_memory(data, size, w, h, error);
    case InputFormat::Pam: return pam_read_memory(data, size, w, h, error);
    case InputFormat::Tga: break;
    }
    int tw = 0, th = 0;
    Pixels pixels(tga_read_memory(data, size, &tw, &th, TGA_RGBA32, TGA_TOP_FIRST));
    if (!pixels) {
        error = codec_error();
        return nullptr;
    }
    w = uint32_t(tw);
    h = uint32_t(th);
    return pixels;
}

Pixels read_image_file(const char *path, uint32_t &w, uint32_t &h, InputFormat &format, std::string &error,
                       const ReadOptions &options) {
    const bool from_stdin = !options.regular_only && std::strcmp(path, "-") == 0;
    std::FILE *f = options.regular_only ? open_regular(path, error) : open_input(path, error);
    if (!f) return nullptr;
    struct stat st;
    const bool stream = from_stdin || (::fstat(fileno(f), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
    Pixels pixels;
    if (stream) {
        pixels = read_piped(fileno(f), w, h, format, error, options.tga_alpha);
    } else {
        unsigned char head[kRecogniseBytes];
        const size_t n = std::fread(head, 1, sizeof head, f);
        const Recognised what = recognise(head, n);
        format = what.format;
        if (what.foreign) {
            error = foreign_text(*what.foreign);
        } else {
            pixels = read_regular(f, path, format, w, h, error, options.tga_alpha);
        }
    }
    if (!from_stdin) std::fclose(f);
    if (!pixels) return nullptr;
    // netpbm holds straight alpha; the model holds premultiplied colours, as
    // the TGA reader makes them (and the PNG reader, asked so)
    if (format == InputFormat::Pam && !options.premultiplied_netpbm)
        tga_premultiply(pixels.get(), size_t(w) * h);
    return pixels;
}

bool regular_file_head(const char *path, unsigned char *head, size_t max, size_t &n) {
    std::string error;
    std::FILE *f = open_regular(path, error);
    if (!f) return false;
    n = std::fread(head, 1, max, f);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool image_file_kind_of(const std::string &name, ImageFileKind &kind) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".png") {
        kind = ImageFileKind::Png;
        return true;
    }
    if (ext == ".pam") {
        kind = ImageFileKind::Pam;
        return true;
    }
    return false;
}

bool write_image_file(const char *path, ImageFileKind kind, const unsigned char *rgba, uint32_t w, uint32_t h,
                      std::string &error) {
    const uint64_t bytes = rgba_bytes(w, h);
    Pixels straight = memory_check(bytes) ? alloc_pixels(w, h) : nullptr;
    if (!straight) {
        error = codec_error_text(TGA_ERR_NO_MEMORY);
        return false;
    }
    if (bytes != 0) std::memcpy(straight.get(), rgba, size_t(bytes));
    tga_unpremultiply(straight.get(), size_t(w) * h);
    if (kind == ImageFileKind::Pam) return pam_write_file(path, w, h, straight.get(), error);
    PngBytes png;
    if (!png_encode(straight.get(), w, h, 4, kDefaultPngLevel, png, error)) return false;
    straight.reset();  // only the encoded file is needed from here on
    return png_write_file(path, png, error);
}
