// Reading, operating on and writing the image of a pixquill-batch job.
#include "batch/run.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "batch/pam.h"

#ifndef PIXQUILL_VERSION
#define PIXQUILL_VERSION "unknown"
#endif

namespace {

// Makes buffer the model's current image, as a load does.
bool install(ImageModel &model, Pixels buffer, uint32_t w, uint32_t h, bool keep_previous,
             std::string &error) {
    Pixels previous = keep_previous ? alloc_pixels(w, h) : alloc_pixels(0, 0);
    if (!previous) {
        error = tga_error_message(TGA_ERR_NO_MEMORY);
        return false;
    }
    if (keep_previous && rgba_bytes(w, h) != 0)
        std::memcpy(previous.get(), buffer.get(), size_t(rgba_bytes(w, h)));
    model.drop_selection_box();
    model.pixels = std::move(buffer);
    model.width = w;
    model.height = h;
    model.prev_pixels = std::move(previous);
    model.prev_width = keep_previous ? w : 0;
    model.prev_height = keep_previous ? h : 0;
    return true;
}

// Everything left in f after the n bytes already taken into head, in one
// buffer (head first); its length in size.
Pixels read_stream(std::FILE *f, const unsigned char *head, size_t n, uint64_t &size, std::string &error) {
    size_t capacity = 1 << 16;
    Pixels data(static_cast<unsigned char *>(tga_malloc(capacity)));
    if (data && n != 0) std::memcpy(data.get(), head, n);
    size_t used = n;
    while (data) {
        used += std::fread(data.get() + used, 1, capacity - used, f);
        if (used < capacity) break;
        Pixels bigger;
        if (capacity <= SIZE_MAX / 2) bigger.reset(static_cast<unsigned char *>(tga_malloc(capacity * 2)));
        if (bigger) std::memcpy(bigger.get(), data.get(), used);
        data = std::move(bigger);
        capacity *= 2;
    }
    if (!data) {
        error = tga_error_message(TGA_ERR_NO_MEMORY);
        return nullptr;
    }
    if (std::ferror(f)) {
        error = tga_error_message(TGA_ERR_READ);
        return nullptr;
    }
    size = used;
    return data;
}

bool corner_inside(const ImageModel &m, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && uint32_t(x) < m.width && uint32_t(y) < m.height;
}

}  // namespace

bool read_input(const char *path, ImageModel &model, bool keep_previous, std::string &error) {
    std::FILE *f = std::fopen(path, "rb");
    if (!f) {
        error = tga_error_message(TGA_ERR_OPEN);
        return false;
    }
    unsigned char head[3];
    size_t n = std::fread(head, 1, sizeof head, f);
    uint32_t w = 0, h = 0;
    Pixels pixels;
    if (pam_magic(head, n)) {
        pixels = pam_read(f, w, h, error, head);
        std::fclose(f);
        return pixels && install(model, std::move(pixels), w, h, keep_previous, error);
    }
    struct stat st;
    bool stream = ::fstat(fileno(f), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    int tw = 0, th = 0;
    if (!stream) {
        std::fclose(f);
        pixels.reset(tga_read_image_ex(path, &tw, &th, TGA_RGBA32, TGA_TOP_FIRST));
    } else {
        // a pipe or a device cannot be opened a second time from its start:
        // decode what it holds from memory
        uint64_t size = 0;
        Pixels data = read_stream(f, head, n, size, error);
        std::fclose(f);
        if (!data) return false;
        pixels.reset(tga_read_memory(data.get(), size_t(size), &tw, &th, TGA_RGBA32, TGA_TOP_FIRST));
    }
    if (!pixels) {
        error = tga_error_message(tga_error_code());
        return false;
    }
    return install(model, std::move(pixels), uint32_t(tw), uint32_t(th), keep_previous, error);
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
        Pixels clean = alloc_pixels(model.width, model.height);
        if (!clean) {
            std::fputs("Not enough memory to reduce red!\n", model.report);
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
    error = tga_error_message(tga_error_code());
    return false;
}

int run_job(const BatchJob &job, std::FILE *err) {
    ImageModel model;
    model.report = err;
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
    for (const Operation &op : job.operations) {
        std::string problem;
        switch (apply_operation(model, op, problem)) {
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
