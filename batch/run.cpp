// Reading, operating on and writing the image of a pixquill-batch job.
#include "batch/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "batch/pam.h"
#include "batch/progress_line.h"
#include "ops/progress.h"
#include "tga/tga_output.h"

#ifndef PIXQUILL_VERSION
#define PIXQUILL_VERSION "unknown"
#endif

namespace {

// Makes buffer the model's current image, as a load does: the previous
// image is the same one (shared) with keep_previous, else empty.
void install(ImageModel &model, Pixels buffer, uint32_t w, uint32_t h, bool keep_previous) {
    model.drop_selection_box();
    model.pixels = std::move(buffer);
    model.width = w;
    model.height = h;
    model.prev_pixels.reset();
    model.prev_shared = keep_previous;
    model.prev_width = keep_previous ? w : 0;
    model.prev_height = keep_previous ? h : 0;
}

// The codec's message of the last failure, with its detail.
std::string codec_error() {
    std::string text = tga_error_message(tga_error_code());
    if (*tga_error_detail()) text += std::string(": ") + tga_error_detail();
    return text;
}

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

// How the command line named an operation, for the progress line.
std::string operation_label(const Operation &op) {
    switch (op.kind) {
    case OpKind::ToBw: return "--to-bw";
    case OpKind::Smooth: return "--smooth";
    case OpKind::ScaleUp: return "--scale-up " + std::to_string(op.factor);
    case OpKind::ScaleDown: return "--scale-down " + std::to_string(op.factor);
    case OpKind::Undo: return "--undo";
    case OpKind::PaintStrokes:
        return "--paint-strokes " + std::to_string(op.brush_size) + "," + std::to_string(op.stroke_length) + "," +
               std::to_string(op.direction);
    case OpKind::PaintEdges: return "--paint-edges " + std::to_string(op.threshold);
    case OpKind::ReduceRed: return "--reduce-red";
    }
    return "";
}

bool corner_inside(const ImageModel &m, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && uint32_t(x) < m.width && uint32_t(y) < m.height;
}

}  // namespace

bool read_input(const char *path, ImageModel &model, bool keep_previous, std::string &error) {
    std::FILE *f = std::fopen(path, "rb");
    if (!f) {
        error = tga_error_message(TGA_ERR_OPEN);
        error += std::string(": ") + std::strerror(errno);
        return false;
    }
    unsigned char head[3];
    size_t n = std::fread(head, 1, sizeof head, f);
    uint32_t w = 0, h = 0;
    Pixels pixels;
    if (pam_magic(head, n)) {
        pixels = pam_read(f, w, h, error, head);
        std::fclose(f);
        if (!pixels) return false;
        install(model, std::move(pixels), w, h, keep_previous);
        return true;
    }
    struct stat st;
    bool stream = ::fstat(fileno(f), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    int tw = 0, th = 0;
    if (!stream) {
        std::fclose(f);
        pixels.reset(tga_read_image_ex(path, &tw, &th, TGA_RGBA32, TGA_TOP_FIRST));
    } else {
        // a pipe or a device cannot be opened a second time from its start:
        // the bytes taken go first, then the header says how much more to read
        Prefixed prefixed{head, n, 0, f, 0};
        cookie_io_functions_t io{prefixed_read, nullptr, prefixed_seek, nullptr};
        std::FILE *joined = fopencookie(&prefixed, "rb", io);
        if (joined) std::setvbuf(joined, nullptr, _IONBF, 0);
        if (!joined) {
            std::fclose(f);
            error = tga_error_message(TGA_ERR_NO_MEMORY);
            return false;
        }
        pixels.reset(tga_read_stream(joined, &tw, &th, TGA_RGBA32, TGA_TOP_FIRST));
        std::fclose(joined);
        std::fclose(f);
    }
    if (!pixels) {
        error = codec_error();
        return false;
    }
    install(model, std::move(pixels), uint32_t(tw), uint32_t(th), keep_previous);
    return true;
}

ApplyResult apply_operation(ImageModel &model, const Operation &op, std::string &problem) {
    bool ok = false;
    switch (op.kind) {
    case OpKind::ToBw: ok = model.to_black_white(); break;
    // a building block rather than a command: it keeps the Undo image
    case OpKind::Smooth: ok = model.smooth(); break;
    case OpKind::ScaleUp: ok = model.scale_up(op.factor); break;
    case OpKind::ScaleDown: ok = model.scale_down(op.factor); break;
    case OpKind::Undo: model.undo(); ok = true; break;
    case OpKind::PaintStrokes: ok = model.paint_strokes(op.brush_size, op.stroke_length, op.direction); break;
    case OpKind::PaintEdges: ok = model.paint_edges(op.threshold); break;
    case OpKind::ReduceRed: {
        for (auto corner : {std::pair<int32_t, int32_t>(op.x0, op.y0), {op.x1, op.y1}}) {
            if (!corner_inside(model, corner.first, corner.second)) {
                problem = "--reduce-red corner (" + std::to_string(corner.first) + ", " +
                          std::to_string(corner.second) + ") lies outside the " + std::to_string(model.width) +
                          " by " + std::to_string(model.height) + " image";
                return ApplyResult::BadArgument;
            }
        }
        // As if a box had been drawn with these corners: the clean copy is
        // the current image itself, and no outline is drawn into it.
        const bool fits = tga_memory_check(rgba_bytes(model.width, model.height));
        Pixels clean = fits ? alloc_pixels(model.width, model.height) : nullptr;
        if (!clean) {
            std::fputs("Not enough memory to reduce red!\n", model.report);
            if (*tga_error_detail()) std::fprintf(model.report, "pixquill-batch: %s\n", tga_error_detail());
            return ApplyResult::Failed;
        }
        model.drop_selection_box();
        model.copy_pixels(clean.get());
        model.clean_pixels = std::move(clean);
        model.has_box = 1;
        model.sel_x0 = op.x0;
        model.sel_y0 = op.y0;
        model.sel_x1 = op.x1;
        model.sel_y1 = op.y1;
        ok = model.reduce_red(op.ratio);
        model.drop_selection_box();  // a refused operation leaves no box behind
        break;
    }
    }
    return ok ? ApplyResult::Done : ApplyResult::Failed;
}

bool write_output(const BatchJob &job, ImageModel &model, std::string &error) {
    model.drop_selection_box();
    if (job.format == OutputFormat::Pam)
        return pam_write_file(job.output.c_str(), model.width, model.height, model.pixels.get(), error);
    unsigned format = TGA_RGBA32;
    if (job.rgb24) {
        // alpha dropped, the colours kept as they are held and shown
        unsigned char *p = model.pixels.get();
        uint64_t count = uint64_t(model.width) * model.height;
        for (uint64_t i = 0; i < count; ++i) {
            p[3 * i] = p[4 * i];
            p[3 * i + 1] = p[4 * i + 1];
            p[3 * i + 2] = p[4 * i + 2];
        }
        format = TGA_RGB24;
    }
    unsigned flags = TGA_TOP_FIRST | (job.rle ? TGA_RLE : 0);
    if (tga_save_ex(job.output.c_str(), model.width, model.height, model.pixels.get(), format, flags))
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
    if (!tga_output_check(job.output.c_str())) {
        std::fprintf(err, "pixquill-batch: %s: %s\n", job.output.c_str(), codec_error().c_str());
        return EXIT_FAILED;
    }
    ImageModel model;
    model.report = err;
    model.detail_report = err;
    model.program_name = "pixquill-batch";
    model.stroke_seed = job.seed;
    std::string error;
    // The loaded image's copy for Undo is only ever seen by an --undo that
    // comes before every operation recording an Undo image of its own.
    bool keep_previous = false;
    for (const Operation &op : job.operations) {
        if (op.kind == OpKind::Smooth) continue;
        keep_previous = op.kind == OpKind::Undo;
        break;
    }
    tga_last_warning = TGA_WARN_NONE;  // a PAM input does not touch it
    if (!read_input(job.input.c_str(), model, keep_previous, error)) {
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
        progress.start(operation_label(op));
        ApplyResult result = apply_operation(model, op, problem);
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
    case ParsedCommandLine::Run: break;
    }
    return run_job(cmd.job, err);
}
