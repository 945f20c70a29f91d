// Reading, operating on and writing the image of a pixquill-batch job.
#include "batch/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "formats/format.h"
#include "batch/info.h"
#include "batch/operations.h"
#include "formats/pam.h"
#include "formats/png.h"
#include "batch/progress_line.h"
#include "ops/progress.h"
#include "tga/tga_output.h"
#include "tga/alloc.h"
#include "tga/budget.h"

#ifndef PIXQUILL_VERSION
#define PIXQUILL_VERSION "unknown"
#endif

namespace {

// The codec's message of the last failure, with its detail.
std::string codec_error() { return codec_error_text(tga_error_code()); }

// A stream that gives the bytes already taken from a pipe first, then the
// rest of the pipe: the header decides, and only what it implies is read.
// It seeks forward only, by reading (the reader skips the image ID so).
struct Prefixed {
    const unsigned char *head;
    size_t n, at;
    std::FILE *rest;
    off64_t pos;  // bytes delivered so far
};

ssize_t prefixed_read(void *cookie, char *buf, size_t size) {
    Prefixed &p = *static_cast<Prefixed *>(cookie);
    size_t got = 0;
    if (p.at < p.n) {
        got = std::min(size, p.n - p.at);
        std::memcpy(buf, p.head + p.at, got);
        p.at += got;
    } else {
        got = std::fread(buf, 1, size, p.rest);
        if (got == 0 && std::ferror(p.rest)) return -1;
    }
    p.pos += off64_t(got);
    return ssize_t(got);
}

int prefixed_seek(void *cookie, off64_t *offset, int whence) {
    Prefixed &p = *static_cast<Prefixed *>(cookie);
    off64_t target = whence == SEEK_SET ? *offset : whence == SEEK_CUR ? p.pos + *offset : -1;
    if (target < p.pos) return -1;
    char skip[4096];
    while (p.pos < target) {
        ssize_t got = prefixed_read(cookie, skip, size_t(std::min<off64_t>(target - p.pos, sizeof skip)));
        if (got <= 0) return -1;  // the end comes first: as a file's seek, reported as failed
    }
    *offset = p.pos;
    return 0;
}

// Everything in f, in one buffer; its length in size. Each growth is within
// the memory budget.
Pixels read_stream(std::FILE *f, uint64_t &size, std::string &error) {
    size_t capacity = 1 << 16;
    Pixels data(static_cast<unsigned char *>(tga_malloc(capacity)));
    size_t used = 0;
    while (data) {
        used += std::fread(data.get() + used, 1, capacity - used, f);
        if (used < capacity) break;
        Pixels bigger;
        if (capacity <= SIZE_MAX / 2 && tga_memory_check(uint64_t(capacity) * 3))
            bigger.reset(static_cast<unsigned char *>(tga_malloc(capacity * 2)));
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

// Reads the image of an opened file of the given format: a regular file
// from its start, anything else (a pipe, a device) through the bytes already
// taken and then only as far as its header implies.
Pixels read_opened(std::FILE *f, const char *path, InputFormat format, bool stream, const unsigned char *head,
                   size_t n, uint32_t &w, uint32_t &h, std::string &error) {
    Pixels pixels;
    if (!stream && format == InputFormat::Png && std::fseek(f, 0, SEEK_SET) == 0) {
        // libpng reads a PNG file from memory, a copy of the whole file (it
        // is compressed): a mapping would end the process with SIGBUS when
        // another program cuts the file short while it is read
        uint64_t size = 0;
        Pixels data = read_stream(f, size, error);
        if (!data) return nullptr;
        return png_read_memory(data.get(), size_t(size), w, h, error);
    }
    if (!stream && format == InputFormat::Pam && std::fseek(f, 0, SEEK_SET) == 0) return pam_read(f, w, h, error);
    if (!stream && format == InputFormat::Tga) {
        int tw = 0, th = 0;
        pixels.reset(tga_read_image_ex(path, &tw, &th, TGA_RGBA32, TGA_TOP_FIRST));
        if (!pixels) error = codec_error();
        w = uint32_t(tw);
        h = uint32_t(th);
        return pixels;
    }
    // the bytes taken go first, then the header says how much more to read
    Prefixed prefixed{head, n, 0, f, 0};
    cookie_io_functions_t io{prefixed_read, nullptr, prefixed_seek, nullptr};
    std::FILE *joined = fopencookie(&prefixed, "rb", io);
    if (!joined) {
        error = tga_error_message(TGA_ERR_NO_MEMORY);
        return nullptr;
    }
    std::setvbuf(joined, nullptr, _IONBF, 0);
    if (format == InputFormat::Png) {
        pixels = png_read_stream(joined, w, h, error);
    } else if (format == InputFormat::Pam) {
        pixels = pam_read(joined, w, h, error);
    } else {
        int tw = 0, th = 0;
        pixels.reset(tga_read_stream(joined, &tw, &th, TGA_RGBA32, TGA_TOP_FIRST));
        if (!pixels) error = codec_error();
        w = uint32_t(tw);
        h = uint32_t(th);
    }
    std::fclose(joined);
    return pixels;
}

// Packs the model's pixels to 3 bytes each in place: alpha dropped, the
// colours kept as they are held and shown.
void pack_rgb24(ImageModel &model) {
    unsigned char *p = model.pixels.get();
    uint64_t count = uint64_t(model.width) * model.height;
    for (uint64_t i = 0; i < count; ++i) {
        p[3 * i] = p[4 * i];
        p[3 * i + 1] = p[4 * i + 1];
        p[3 * i + 2] = p[4 * i + 2];
    }
}

// The input named path ("-": standard input), or null with the reason in
// error.
std::FILE *open_input(const char *path, std::string &error) {
    std::FILE *f = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
    if (!f) error = tga_error_message(TGA_ERR_OPEN) + std::string(": ") + std::strerror(errno);
    return f;
}

}  // namespace

bool read_all(const char *path, Pixels &data, uint64_t &size, std::string &error) {
    const bool from_stdin = std::strcmp(path, "-") == 0;
    std::FILE *f = open_input(path, error);
    if (!f) return false;
    data = read_stream(f, size, error);
    if (!from_stdin) std::fclose(f);
    return data != nullptr;
}

Pixels decode_image(const unsigned char *data, size_t size, uint32_t &w, uint32_t &h, std::string &error) {
    switch (input_format(data, size)) {
    case InputFormat::Png: return png_read_memory(data, size, w, h, error);
    case InputFormat::Pam: {
        std::FILE *f = fmemopen(const_cast<unsigned char *>(data), size, "rb");
        if (!f) {
            error = tga_error_message(TGA_ERR_NO_MEMORY);
            return nullptr;
        }
        Pixels pixels = pam_read(f, w, h, error);
        std::fclose(f);
        return pixels;
    }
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

bool read_input(const char *path, ImageModel &model, bool keep_previous, std::string &error, bool premultiplied) {
    const bool from_stdin = std::strcmp(path, "-") == 0;
    std::FILE *f = open_input(path, error);
    if (!f) return false;
    unsigned char head[kFormatHeadBytes];
    size_t n = std::fread(head, 1, sizeof head, f);
    const InputFormat format = input_format(head, n);
    struct stat st;
    const bool stream = from_stdin || (::fstat(fileno(f), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
    uint32_t w = 0, h = 0;
    Pixels pixels = read_opened(f, path, format, stream, head, n, w, h, error);
    if (!from_stdin) std::fclose(f);
    if (!pixels) return false;
    // PNG and netpbm hold straight alpha; the model holds premultiplied
    // colours, as the TGA reader makes them
    if (format == InputFormat::Png || (format == InputFormat::Pam && !premultiplied))
        tga_premultiply(pixels.get(), size_t(w) * h);
    model.adopt(std::move(pixels), w, h, keep_previous);
    return true;
}

ApplyResult apply_operation(ImageModel &model, const Operation &op, std::string &problem,
                            std::optional<uint32_t> seed) {
    return operation_entry(op.kind).apply(model, op, seed ? *seed : uint32_t(std::time(nullptr)), problem);
}

bool write_output(const BatchJob &job, ImageModel &model, std::string &error) {
    model.drop_selection_box();
    const bool to_stdout = job.output == "-";
    const size_t count = size_t(model.width) * model.height;
    if (job.format == OutputFormat::Pam) {
        // netpbm's RGB_ALPHA is straight alpha
        if (!job.premultiplied) tga_unpremultiply(model.pixels.get(), count);
        if (to_stdout) return pam_write_stream(stdout, model.width, model.height, model.pixels.get(), error);
        return pam_write_file(job.output.c_str(), model.width, model.height, model.pixels.get(), error);
    }
    if (job.format == OutputFormat::Png) {
        if (job.rgb24) {
            pack_rgb24(model);
        } else {
            tga_unpremultiply(model.pixels.get(), count);
        }
        PngBytes png;
        if (!png_encode(model.pixels.get(), model.width, model.height, job.rgb24 ? 3 : 4, job.png_level, png, error))
            return false;
        if (!to_stdout) return png_write_file(job.output.c_str(), png, error);
        if (std::fwrite(png.data.get(), 1, png.size, stdout) == png.size && std::fflush(stdout) == 0) return true;
        error = tga_error_message(TGA_ERR_WRITE);
        return false;
    }
    unsigned format = TGA_RGBA32;
    if (job.rgb24) {
        pack_rgb24(model);
        format = TGA_RGB24;
    }
    unsigned flags = TGA_TOP_FIRST | (job.rle ? TGA_RLE : 0);
    if (to_stdout ? tga_save_stream(stdout, model.width, model.height, model.pixels.get(), format, flags)
                  : tga_save_ex(job.output.c_str(), model.width, model.height, model.pixels.get(), format, flags))
        return true;
    error = codec_error();
    return false;
}

int run_job(const BatchJob &job, std::FILE *err) {
    // The memory limit of this job only.
    struct LimitScope {
        explicit LimitScope(uint64_t bytes) {
            if (bytes != 0) tga_set_memory_limit(bytes, "--memory-limit");
        }
        ~LimitScope() { tga_set_memory_limit(0, nullptr); }
    } limit(job.memory_limit);
    uint64_t env_limit = 0;
    const char *env = std::getenv("PIXQUILL_MEMORY_LIMIT");
    if (job.memory_limit == 0 && env && !tga_parse_size(env, &env_limit)) {
        std::fprintf(err, "pixquill-batch: PIXQUILL_MEMORY_LIMIT needs a size in bytes, or with a suffix K, M or G, not '%s'\n%s",
                     env, usage_synopsis());
        return EXIT_USAGE;
    }
    // Where the result goes is checked before any of the work is done.
    if (job.output != "-" && !tga_output_check(job.output.c_str())) {
        std::fprintf(err, "pixquill-batch: %s: %s\n", job.output.c_str(), codec_error().c_str());
        return EXIT_FAILED;
    }
    ImageModel model;
    model.report = err;
    model.detail_report = err;
    model.program_name = "pixquill-batch";
    std::string error;
    // The loaded image's copy for Undo is only ever seen by an --undo that
    // comes before every operation recording an Undo image of its own.
    bool keep_previous = false;
    for (const Operation &op : job.operations) {
        if (op.kind == OpKind::Smooth) continue;
        keep_previous = op.kind == OpKind::Undo;
        break;
    }
    tga_last_warning = TGA_WARN_NONE;  // PAM and PNG inputs do not touch it
    if (!read_input(job.input.c_str(), model, keep_previous, error, job.premultiplied)) {
        std::fprintf(err, "pixquill-batch: %s: %s\n", job.input.c_str(), error.c_str());
        return EXIT_FAILED;
    }
    if (tga_warning_code() != TGA_WARN_NONE)
        std::fprintf(err, "pixquill-batch: %s: warning: %s\n", job.input.c_str(),
                     tga_warning_message(tga_warning_code()));
    ProgressLine progress(err, isatty(fileno(err)) != 0);
    struct HookScope {
        explicit HookScope(ProgressLine &line) { set_progress_hook(ProgressLine::hook, &line); }
        ~HookScope() { set_progress_hook(nullptr, nullptr); }
    } hook(progress);
    for (const Operation &op : job.operations) {
        std::string problem;
        progress.start(operation_entry(op.kind).label(op));
        ApplyResult result = apply_operation(model, op, problem, job.seed);
        progress.finish();
        switch (result) {
        case ApplyResult::Done: break;
        case ApplyResult::Failed: return EXIT_FAILED;
        case ApplyResult::BadArgument:
            std::fprintf(err, "pixquill-batch: %s\n%s", problem.c_str(), usage_synopsis());
            return EXIT_USAGE;
        }
    }
    if (model.width == 0 || model.height == 0) {
        // no reader accepts a file of 0 pixels: refuse, as the editor does
        std::fprintf(err, "pixquill-batch: %s: the result is %u x %u pixels, an image without pixels; nothing written\n",
                     job.output.c_str(), unsigned(model.width), unsigned(model.height));
        return EXIT_FAILED;
    }
    if (!write_output(job, model, error)) {
        std::fprintf(err, "pixquill-batch: %s: %s\n", job.output.c_str(), error.c_str());
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

int batch_main(int argc, const char *const *argv, std::FILE *out, std::FILE *err) {
    ParsedCommandLine cmd = parse_command_line(argc, argv);
    switch (cmd.action) {
    case ParsedCommandLine::Help:
        std::fputs(usage_text(), out);
        return std::fflush(out) == 0 && !std::ferror(out) ? EXIT_OK : EXIT_FAILED;
    case ParsedCommandLine::Version:
        std::fputs("pixquill-batch " PIXQUILL_VERSION "\n", out);
        return std::fflush(out) == 0 && !std::ferror(out) ? EXIT_OK : EXIT_FAILED;
    case ParsedCommandLine::Usage:
        std::fprintf(err, "pixquill-batch: %s\n%s", cmd.problem.c_str(), usage_synopsis());
        return EXIT_USAGE;
    case ParsedCommandLine::Info: return print_info(cmd.files, out);
    case ParsedCommandLine::Run: break;
    }
    return run_job(cmd.job, err);
}
