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
#include "formats/image_file.h"
#include "formats/png.h"
#include "ops/thumbnail.h"
#include "tga/tga.h"
#include "base/output.h"

namespace {

// The thumbnail of an image, shrunk from its rows as they are decoded.
struct Thumbnail {
    uint32_t size = 0;
    std::unique_ptr<AreaShrinker> shrinker;
    uint32_t tw = 0, th = 0;

    // An image in passes is taken pixel by pixel when every thumbnail
    // pixel's sums cost no more than the image gathered whole.
    static bool start(void *context, uint32_t w, uint32_t h, bool &passes, std::string &error) {
        auto &t = *static_cast<Thumbnail *>(context);
        thumbnail_size(w, h, t.size, t.tw, t.th);
        t.shrinker = std::make_unique<AreaShrinker>(w, h, t.tw, t.th);
        passes = passes && t.shrinker->scattered_bytes() <= rgba_bytes(w, h);
        return passes ? t.shrinker->begin_scattered(error) : t.shrinker->begin(error);
    }
    static void row(void *context, uint32_t y, const unsigned char *rgba) {
        static_cast<Thumbnail *>(context)->shrinker->add_row(y, rgba);
    }
    static void pixels(void *context, uint32_t y, uint32_t x0, uint32_t dx, uint32_t n, const unsigned char *rgba) {
        static_cast<Thumbnail *>(context)->shrinker->add_pixels(y, x0, dx, n, rgba);
    }
};

// The input: standard input for "-", else the file at path. Unbuffered: the
// readers' block buffers read it.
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

// The thumbnail of the image of f, its rows shrunk as the format's reader
// decodes them, or null with the reason in error.
Pixels thumbnail_of(const BatchJob &job, std::FILE *f, bool piped, uint32_t &tw, uint32_t &th, std::string &error,
                    std::FILE *err) {
    ReadOptions options;
    options.premultiplied_netpbm = job.premultiplied;
    options.tga_alpha = alpha_flags(job.alpha);
    Thumbnail t;
    t.size = job.thumbnail;
    const RowSink sink{&t, Thumbnail::start, Thumbnail::row, Thumbnail::pixels};
    const ImageRead read = read_image_rows(f, job.input.c_str(), piped, options, sink);
    if (!read.error.reason.empty()) {
        error = read.error.line();
        return nullptr;
    }
    if (read.truncated || !t.shrinker || !t.shrinker->complete()) {
        error = "the pixel data ends before the image is complete; no thumbnail written";
        return nullptr;
    }
    if (read.hidden_found)
        report_line(err, job.input, "warning: " + hidden_alpha_text(read.hidden));
    tw = t.tw;
    th = t.th;
    return t.shrinker->take_result();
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
    uint32_t tw = 0, th = 0;
    Pixels thumb = thumbnail_of(job, f, piped, tw, th, error, err);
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
