// pixquill-batch --thumbnail (batch/thumbnail.h).
#include "batch/thumbnail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "batch/run.h"
#include "formats/format.h"
#include "formats/image_file.h"
#include "formats/pam.h"
#include "formats/png.h"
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

// The input: standard input for "-", else the file at path, opened without
// waiting on a FIFO. Unbuffered: the TGA reader's block buffer reads it.
std::FILE *open_input(const std::string &path, bool &piped, std::string &error) {
    int fd;
    if (path == "-") {
        fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    } else {
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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

// The thumbnail of the image of f (whose first n bytes, in head, are taken
// already), or null with the reason in error.
Pixels thumbnail_of(const BatchJob &job, std::FILE *f, bool piped, const unsigned char *head, size_t n,
                    InputFormat format, uint32_t &tw, uint32_t &th, std::string &error, std::FILE *err) {
    if (format == InputFormat::Tga) {
        TgaThumbnail t;
        t.size = job.thumbnail;
        const TgaRows rows{&t, TgaThumbnail::start, TgaThumbnail::row};
        if (!tga_read_rows(f, head, n, alpha_flags(job.alpha), &rows)) {
            error = !t.error.empty() ? t.error : codec_error_text(tga_error_code());
            return nullptr;
        }
        if (tga_warning_code() == TGA_WARN_TRUNCATED) {
            error = "the pixel data ends before the image is complete; no thumbnail written";
            return nullptr;
        }
        TgaHiddenAlpha hidden;
        if (tga_warning_code() == TGA_WARN_HIDDEN_ALPHA && tga_hidden_alpha(&hidden))
            std::fprintf(err, "pixquill-batch: %s: warning: %s\n", job.input.c_str(),
                         hidden_alpha_text(hidden).c_str());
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
        // a regular file is read from its start by the whole-image reader
        ReadOptions options;
        options.premultiplied_netpbm = job.premultiplied;
        InputFormat read_as;
        image = read_image_file(job.input.c_str(), w, h, read_as, error, options);
    }
    if (!image) return nullptr;
    if (piped && (format == InputFormat::Png || !job.premultiplied)) tga_premultiply(image.get(), size_t(w) * h);
    return shrink_image(image.get(), w, h, job.thumbnail, tw, th, error);
}

}  // namespace

int run_thumbnail(const BatchJob &job, std::FILE *err) {
    const bool to_stdout = job.output == "-";
    if (!to_stdout && !output_check(job.output.c_str())) {
        std::fprintf(err, "pixquill-batch: %s: %s\n", job.output.c_str(), codec_error_text(tga_error_code()).c_str());
        return EXIT_FAILED;
    }
    std::string error;
    bool piped = false;
    std::FILE *f = open_input(job.input, piped, error);
    if (!f) {
        std::fprintf(err, "pixquill-batch: %s: %s\n", job.input.c_str(), error.c_str());
        return EXIT_FAILED;
    }
    // a netpbm magic is 3 bytes, the PNG signature 8: a tiny image from a
    // pipe is not read past for the 8
    unsigned char head[kFormatHeadBytes];
    size_t n = std::fread(head, 1, 3, f);
    if (n == 3 && !pam_magic(head, 3)) n += std::fread(head + 3, 1, sizeof head - 3, f);
    const InputFormat format = input_format(head, n);
    uint32_t tw = 0, th = 0;
    Pixels thumb;
    if (std::ferror(f)) {
        error = tga_error_message(TGA_ERR_READ);
    } else {
        thumb = thumbnail_of(job, f, piped, head, n, format, tw, th, error, err);
    }
    std::fclose(f);
    if (!thumb) {
        std::fprintf(err, "pixquill-batch: %s: %s\n", job.input.c_str(), error.c_str());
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
        std::fprintf(err, "pixquill-batch: %s: %s\n", job.output.c_str(), error.c_str());
        return EXIT_FAILED;
    }
    return EXIT_OK;
}
