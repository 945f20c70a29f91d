// Reading, describing and writing image files of every format through the
// table of formats.
#include "formats/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/alloc.h"
#include "base/budget.h"
#include "base/error_text.h"
#include "tga/tga.h"

namespace {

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
Pixels read_stream_whole(std::FILE *f, uint64_t &size, std::string &error) {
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
        error = error_text(TGA_ERR_NO_MEMORY);
        return nullptr;
    }
    if (std::ferror(f)) {
        error = tga_error_message(TGA_ERR_READ);
        return nullptr;
    }
    size = used;
    return data;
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

// Reads the first bytes of stream f into head (n: how many): as few as tell
// the format, so that a pipe is never read past a small image to tell it.
size_t read_head(std::FILE *f, unsigned char *head) {
    size_t n = 0;
    for (size_t want; (want = recognise_wants(head, n)) > n;) {
        const size_t got = std::fread(head + n, 1, want - n, f);
        n += got;
        if (got == 0) break;
    }
    return n;
}

// Reads the image of a stream that is no regular file (a pipe, a device)
// on descriptor fd, only as far as its header implies. Every read goes to
// the descriptor as the reader asks for it: a buffer would take bytes past
// the image, and stdio's own streams over a buffer of ours give them a byte
// a call. The format is told from as few bytes as tell it.
void read_piped(int fd, const ReadOptions &options, ImageRead &read) {
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::FILE *f = own >= 0 ? fdopen(own, "rb") : nullptr;
    if (!f) {
        read.error.reason = tga_error_message(TGA_ERR_OPEN) + std::string(": ") + std::strerror(errno);
        if (own >= 0) close(own);
        return;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    unsigned char head[kRecogniseBytes];
    const size_t n = read_head(f, head);
    const FormatOf what = format_of(head, n);
    read.format = what.format;
    if (std::ferror(f)) {
        read.error.reason = tga_error_message(TGA_ERR_READ);
    } else if (what.foreign) {
        read.error.reason = foreign_text(*what.foreign);
    } else {
        what.format->read_stream(f, head, n, options, read);
    }
    std::fclose(f);
}

// Reads the image of the opened regular file f at path.
void read_regular(std::FILE *f, const char *path, const ReadOptions &options, ImageRead &read) {
    unsigned char head[kRecogniseBytes];
    const size_t n = std::fread(head, 1, sizeof head, f);
    const FormatOf what = format_of(head, n);
    read.format = what.format;
    if (what.foreign) {
        read.error.reason = foreign_text(*what.foreign);
        return;
    }
    if (std::fseek(f, 0, SEEK_SET) != 0) {
        read.error.reason = tga_error_message(TGA_ERR_READ);
        return;
    }
    what.format->read_file(f, path, options, read);
}

// Whether pixels a format reads are premultiplied by the table.
bool table_premultiplies(const FileFormat &format, const ReadOptions &options) {
    return format.straight_alpha && !(options.premultiplied_netpbm && std::strcmp(format.id, "pam") == 0);
}

// A straight-alpha format's pixels premultiplied, as the model holds them.
void premultiply_read(const ReadOptions &options, ImageRead &read) {
    if (!read.pixels || !table_premultiplies(*read.format, options)) return;
    tga_premultiply(read.pixels.get(), size_t(read.width) * read.height);
}

// Whether a stream without a descriptor is a file image in memory, which
// seeks anywhere (a joined pipe seeks forward only).
bool seekable_image(std::FILE *f) {
    const off_t at = ftello(f);
    return at >= 0 && fseeko(f, 0, SEEK_END) == 0 && fseeko(f, at, SEEK_SET) == 0;
}

// Describes f (positioned at the file's first byte) of the given format.
void describe_as(std::FILE *f, const FileFormat &format, FileInfo &info, TgaPixelVisitor visit, void *context) {
    info.format = &format;
    format.describe(f, info, visit, context);
}

}  // namespace

std::FILE *open_joined(const unsigned char *head, size_t n, std::FILE *rest) {
    auto *joined = new Joined{std::vector<unsigned char>(head, head + n), 0, rest, 0};
    cookie_io_functions_t io{joined_read, nullptr, joined_seek, joined_close};
    std::FILE *f = fopencookie(joined, "rb", io);
    if (!f) delete joined;
    return f;
}

Pixels read_whole_stream(std::FILE *f, uint64_t &size, std::string &error) { return read_stream_whole(f, size, error); }

bool read_all(const char *path, Pixels &data, uint64_t &size, std::string &error) {
    const bool from_stdin = std::strcmp(path, "-") == 0;
    std::FILE *f = open_input(path, error);
    if (!f) return false;
    data = read_stream_whole(f, size, error);
    if (!from_stdin) std::fclose(f);
    return data != nullptr;
}

Pixels decode_image(const unsigned char *data, size_t size, uint32_t &w, uint32_t &h, std::string &error) {
    const FormatOf what = format_of(data, size);
    if (what.foreign) {
        error = foreign_text(*what.foreign);
        return nullptr;
    }
    ImageRead read;
    read.format = what.format;
    if (!what.format->read_memory(data, size, ReadOptions(), read)) {
        error = read.error.line();
        return nullptr;
    }
    w = read.width;
    h = read.height;
    return std::move(read.pixels);
}

ImageRead read_image(const char *path, const ReadOptions &options) {
    ImageRead read;
    if (options.regular_only) {
        // anything but a regular file is refused by the TGA reader, which
        // says what it is
        std::string ignored;
        std::FILE *f = open_regular(path, ignored);
        if (!f) {
            read.format = &tga_format();
            tga_format().read_file(nullptr, path, options, read);
            return read;
        }
        read_regular(f, path, options, read);
        std::fclose(f);
    } else {
        const bool from_stdin = std::strcmp(path, "-") == 0;
        std::FILE *f = open_input(path, read.error.reason);
        if (!f) return read;
        struct stat st;
        const bool stream =
            from_stdin || (::fstat(fileno(f), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
        if (stream) {
            read_piped(fileno(f), options, read);
        } else {
            read_regular(f, path, options, read);
        }
        if (!from_stdin) std::fclose(f);
    }
    premultiply_read(options, read);
    return read;
}

ImageRead read_image_rows(std::FILE *f, const char *path, bool piped, const ReadOptions &options,
                          const RowSink &sink) {
    ImageRead read;
    unsigned char head[kRecogniseBytes];
    size_t n = piped ? read_head(f, head) : std::fread(head, 1, sizeof head, f);
    const FormatOf what = format_of(head, n);
    read.format = what.format;
    if (std::ferror(f)) {
        read.error.reason = tga_error_message(TGA_ERR_READ);
        return read;
    }
    if (what.foreign) {
        read.error.reason = foreign_text(*what.foreign);
        return read;
    }
    if (!piped) {
        // a regular file is read again from its first byte
        n = 0;
        if (std::fseek(f, 0, SEEK_SET) != 0) {
            read.error.reason = tga_error_message(TGA_ERR_READ);
            return read;
        }
    }
    const FileFormat &format = *what.format;
    if (format.read_rows) {
        format.read_rows(f, head, n, options, sink, read);
        read.pixels.reset();
        return read;
    }
    // no row reader: the whole image, then its rows
    if (piped ? !format.read_stream(f, head, n, options, read) : !format.read_file(f, path, options, read))
        return read;
    premultiply_read(options, read);
    hand_rows(sink, read);
    return read;
}

bool hand_rows(const RowSink &sink, ImageRead &read) {
    std::string refusal;
    bool passes = false;
    const bool started = sink.start(sink.context, read.width, read.height, passes, refusal);
    for (uint32_t y = 0; started && y < read.height; ++y)
        sink.row(sink.context, y, read.pixels.get() + size_t(y) * read.width * 4);
    read.pixels.reset();
    if (started) return true;
    read.error.reason = refusal;
    read.error.detail.clear();
    return false;
}

Pixels read_image_file(const char *path, uint32_t &w, uint32_t &h, const FileFormat *&format, std::string &error,
                       const ReadOptions &options) {
    ImageRead read = read_image(path, options);
    format = read.format;
    if (!read.pixels) {
        error = read.error.line();
        return nullptr;
    }
    w = read.width;
    h = read.height;
    return std::move(read.pixels);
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

unsigned char *writable_pixels(const Picture &picture, Pixels &copy, FileError &error) {
    if (picture.writable) return picture.writable;
    const uint64_t bytes = rgba_bytes(picture.width, picture.height);
    copy = memory_check(bytes) ? alloc_pixels(picture.width, picture.height) : nullptr;
    if (!copy) {
        error.reason = error_text(TGA_ERR_NO_MEMORY);
        return nullptr;
    }
    if (bytes != 0) std::memcpy(copy.get(), picture.rgba, size_t(bytes));
    return copy.get();
}

void pack_rgb24(unsigned char *p, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        p[3 * i] = p[4 * i];
        p[3 * i + 1] = p[4 * i + 1];
        p[3 * i + 2] = p[4 * i + 2];
    }
}

bool take_read(Pixels pixels, uint32_t w, uint32_t h, const std::string &error, ImageRead &read) {
    read.pixels = std::move(pixels);
    if (!read.pixels) {
        read.error.reason = error;
        return false;
    }
    read.width = w;
    read.height = h;
    return true;
}

bool write_image(const FileFormat &format, const WriteTarget &target, const Picture &picture,
                 const WriteOptions &options, FileError &error) {
    return format.write(target, picture, options, error);
}

void describe_stream(std::FILE *f, FileInfo &info, TgaPixelVisitor visit, void *context) {
    info = FileInfo();
    struct stat st;
    // a regular file, or a file image in memory (no descriptor, seekable),
    // is read at its offsets; anything else as it comes
    const bool regular = fileno(f) >= 0 ? ::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)
                                        : seekable_image(f);
    unsigned char head[kRecogniseBytes];
    const off_t start = regular ? ftello(f) : 0;
    // a stream is read no further than tells its format
    const size_t n = regular ? std::fread(head, 1, sizeof head, f) : read_head(f, head);
    const FormatOf what = format_of(head, n);
    if (what.foreign) {
        info.foreign = what.foreign;
        info.error = foreign_text(*what.foreign);
        return;
    }
    const FileFormat &format = *what.format;
    if (regular) {
        if (fseeko(f, start, SEEK_SET) != 0) {
            info.error = tga_error_message(TGA_ERR_READ);
            return;
        }
        describe_as(f, format, info, visit, context);
        return;
    }
    // the bytes taken go first, then the rest of the stream
    std::FILE *joined = open_joined(head, n, f);
    if (!joined) {
        info.error = tga_error_message(TGA_ERR_NO_MEMORY);
        return;
    }
    describe_as(joined, format, info, visit, context);
    std::fclose(joined);
}

void describe_file(const std::string &name, FileInfo &info, TgaPixelVisitor visit, void *context) {
    const bool from_stdin = name == "-";
    std::FILE *f = from_stdin ? stdin : std::fopen(name.c_str(), "rb");
    struct stat st;
    if (f && ::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (!from_stdin) std::fclose(f);
        f = nullptr;
        errno = EISDIR;
    }
    if (!f) {
        info = FileInfo();
        info.error = tga_error_message(TGA_ERR_OPEN) + std::string(": ") + std::strerror(errno);
        return;
    }
    describe_stream(f, info, visit, context);
    if (!from_stdin) std::fclose(f);
}

void describe_memory(const unsigned char *data, size_t size, FileInfo &info, TgaPixelVisitor visit, void *context) {
    info = FileInfo();
    const FormatOf what = format_of(data, size);
    if (what.foreign) {
        info.foreign = what.foreign;
        info.error = foreign_text(*what.foreign);
        return;
    }
    const FileFormat &format = *what.format;
    if (format.describe_memory) {
        info.format = &format;
        format.describe_memory(data, size, info, visit, context);
        return;
    }
    std::FILE *f = size ? fmemopen(const_cast<unsigned char *>(data), size, "rb") : nullptr;
    if (f) {
        describe_stream(f, info, visit, context);
        std::fclose(f);
    } else if (size == 0) {
        info.error = tga_error_message(TGA_ERR_HEADER);
    } else {
        info.error = tga_error_message(TGA_ERR_NO_MEMORY);
    }
}
