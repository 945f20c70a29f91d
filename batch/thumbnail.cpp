// pixquill-batch --thumbnail (batch/thumbnail.h).
#include "batch/thumbnail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "batch/cli.h"
#include "batch/names.h"
#include "batch/warnings.h"
#include "base/error_text.h"
#include "formats/file_format.h"
#include "formats/format.h"
#include "formats/image_file.h"
#include "formats/pam.h"
#include "formats/png.h"
#include "formats/recognise.h"
#include "ops/thumbnail.h"
#include "tga/tga.h"
#include "base/output.h"
#include "tga/tga_rows.h"

namespace {

// The thumbnail of a TGA file, shrunk from its rows as they are decoded.
struct TgaThumbnail {
    uint32_t size = 0;
    std::unique_ptr<AreaShrinker> shrinker;
    uint32_t tw = 0, th = 0;
    std::string error;  // the shrinker's refusal

    static int start(void *context, uint32_t w, uint32_t h) {
        auto &t = *static_cast<TgaThumbnail *>(context);
        thumbnail_size(w, h, t.size, t.tw, t.th);
        t.shrinker = std::make_unique<AreaShrinker>(w, h, t.tw, t.th);
        if (t.shrinker->begin(t.error)) return 1;
        tga_last_error = TGA_ERR_NO_MEMORY;
        return 0;
    }
    static void row(void *context, uint32_t y, const unsigned char *rgba) {
        static_cast<TgaThumbnail *>(context)->shrinker->add_row(y, rgba);
    }
};

// The input: standard input for "-", else the file at path. Unbuffered: the
// TGA reader's block buffer reads it.
std::FILE *open_input(const std::string &path, bool &piped, std::string &error) {
    int fd;
    if (path == "-") {
        fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    } else {
        // a FIFO is waited on until its writer comes, as every reader here
        // waits (without one it would read as empty)
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = tga_error_message(TGA_ERR_OPEN) + std::string(": ") + std::strerror(errno);
        if (fd >= 0) close(fd);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        error = tga_error_message(TGA_ERR_OPEN) + std::string(": it is a directory");
        close(fd);
        return nullptr;
    }
    // standard input is read as a stream from where it stands, whatever it is
    piped = path == "-" || !S_ISREG(st.st_mode);
    std::FILE *f = fdopen(fd, "rb");
    if (!f) {
        error = tga_error_message(TGA_ERR_NO_MEMORY);
        close(fd);
        return nullptr;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

// The thumbnail of the regular file job.input read whole from its start by
// the reader of every format, or null with the reason in error.
Pixels whole_image_thumbnail(const BatchJob &job, uint32_t &tw, uint32_t &th, std::string &error) {
    ReadOptions options;
    options.premultiplied_netpbm = job.premultiplied;
    options.tga_alpha = alpha_flags(job.alpha);
    uint32_t w = 0, h = 0;
    const FileFormat *read_as = nullptr;
    Pixels image = read_image_file(job.input.c_str(), w, h, read_as, error, options);
    if (!image) return nullptr;
    if (read_as == &tga_format() && tga_warning_code() == TGA_WARN_TRUNCATED) {
        error = "the pixel data ends before the image is complete; no thumbnail written";
        return nullptr;
    }
    return shrink_image(image.get(), w, h, job.thumbnail, tw, th, error);
}

// The thumbnail of the image of f (whose first n bytes, in head, are taken
// already), or null with the reason in error.
Pixels thumbnail_of(const BatchJob &job, std::FILE *f, bool piped, const unsigned char *head, size_t n,
                    InputFormat format, uint32_t &tw, uint32_t &th, std::string &error, std::FILE *err) {
    if (format == InputFormat::Tga) {
        TgaThumbnail t;
        t.size = job.thumbnail;
        const TgaRows rows{&t, TgaThumbnail::start, TgaThumbnail::row};
        const bool read = tga_read_rows(f, head, n, alpha_flags(job.alpha), &rows) != 0;
        // colours that a TGA 2.0 footer (of a regular file) says are
        // premultiplied are checked after every pixel: such a file is read whole
        const bool whole = !read && !t.shrinker && tga_error_code() == TGA_ERR_FORMAT_ARG && !piped;
        if (!read && !whole) {
            error = !t.error.empty() ? t.error : error_text(tga_error_code());
            return nullptr;
        }
        if (whole) return whole_image_thumbnail(job, tw, th, error);
        if (tga_warning_code() == TGA_WARN_TRUNCATED) {
            error = "the pixel data ends before the image is complete; no thumbnail written";
            return nullptr;
        }
        TgaHiddenAlpha hidden;
        if (tga_warning_code() == TGA_WARN_HIDDEN_ALPHA && tga_hidden_alpha(&hidden))
            report_line(err, job.input, "warning: " + hidden_alpha_text(hidden));
        tw = t.tw;
        th = t.th;
        return t.shrinker->take_result();
    }
    uint32_t w = 0, h = 0;
    Pixels image;
    if (piped) {
        image = format == InputFormat::Png ? png_read_stream_after(f, head, n, w, h, error)
                                           : pam_read(f, w, h, error, head);
    } else {
        return whole_image_thumbnail(job, tw, th, error);
    }
    if (!image) return nullptr;
    if (piped && (format == InputFormat::Png || !job.premultiplied)) tga_premultiply(image.get(), size_t(w) * h);
    return shrink_image(image.get(), w, h, job.thumbnail, tw, th, error);
}

}  // namespace

int run_thumbnail(const BatchJob &job, std::FILE *err) {
    const bool to_stdout = job.output == "-";
    if (!to_stdout && !output_check(job.output.c_str())) {
        report_line(err, job.output, error_text(tga_error_code()));
        return EXIT_FAILED;
    }
    std::string error;
    bool piped = false;
    std::FILE *f = open_input(job.input, piped, error);
    if (!f) {
        report_line(err, job.input, error);
        return EXIT_FAILED;
    }
    // as few bytes as tell the format: a tiny image from a pipe is not read past
    unsigned char head[kRecogniseBytes];
    size_t n = 0;
    for (size_t want; (want = recognise_wants(head, n)) > n;) {
        const size_t got = std::fread(head + n, 1, want - n, f);
        n += got;
        if (got == 0) break;
    }
    const Recognised what = recognise(head, n);
    uint32_t tw = 0, th = 0;
    Pixels thumb;
    std::FILE *joined = nullptr;
    if (std::ferror(f)) {
        error = tga_error_message(TGA_ERR_READ);
    } else if (what.foreign) {
        error = foreign_text(*what.foreign);
    } else if (what.format == InputFormat::Tga && n > 18 && !piped && std::fseek(f, 0, SEEK_SET) != 0) {
        error = tga_error_message(TGA_ERR_READ);
    } else if (what.format == InputFormat::Tga && n > 18 && piped && !(joined = open_joined(head, n, f))) {
        error = tga_error_message(TGA_ERR_NO_MEMORY);
    } else {
        // a TGA reader takes at most its header's 18 bytes as taken: more
        // (looked at by the recogniser) are read again, or through a stream
        // that gives them first
        const size_t taken = what.format == InputFormat::Tga && n > 18 ? 0 : n;
        thumb = thumbnail_of(job, joined ? joined : f, piped, head, taken, what.format, tw, th, error, err);
    }
    if (joined) std::fclose(joined);
    std::fclose(f);
    if (!thumb) {
        report_line(err, job.input, error);
        return EXIT_FAILED;
    }
    PngBytes png;
    bool written = png_encode(thumb.get(), tw, th, 4, job.png_level, png, error);
    thumb.reset();
    if (written && !to_stdout) {
        written = png_write_file(job.output.c_str(), png, error);
    } else if (written) {
        written = std::fwrite(png.data.get(), 1, png.size, stdout) == png.size && std::fflush(stdout) == 0;
        if (!written) error = tga_error_message(TGA_ERR_WRITE);
    }
    if (!written) {
        report_line(err, job.output, error);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}
