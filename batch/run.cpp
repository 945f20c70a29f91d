// Reading, operating on and writing the image of a pixquill-batch job.
#include "batch/run.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "batch/format.h"
#include "batch/info.h"
#include "batch/pam.h"
#include "batch/png.h"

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
    if (data && n != 0) std::memcpy(data.get(), head, n);  // head may be null when n is 0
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

bool read_all(const char *path, Pixels &data, uint64_t &size, std::string &error) {
    const bool from_stdin = std::strcmp(path, "-") == 0;
    std::FILE *f = from_stdin ? stdin : std::fopen(path, "rb");
    if (!f) {
        error = tga_error_message(TGA_ERR_OPEN);
        return false;
    }
    data = read_stream(f, nullptr, 0, size, error);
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
        error = tga_error_message(tga_error_code());
        return nullptr;
    }
    w = uint32_t(tw);
    h = uint32_t(th);
    return pixels;
}

bool read_input(const char *path, ImageModel &model, bool keep_previous, std::string &error, bool premultiplied) {
    const bool from_stdin = std::strcmp(path, "-") == 0;
    std::FILE *f = from_stdin ? stdin : std::fopen(path, "rb");
    if (!f) {
        error = tga_error_message(TGA_ERR_OPEN);
        return false;
    }
    unsigned char head[kFormatHeadBytes];
    size_t n = std::fread(head, 1, sizeof head, f);
    const InputFormat format = input_format(head, n);
    uint32_t w = 0, h = 0;
    Pixels pixels;
    struct stat st;
    bool stream = from_stdin ||
                  (::fstat(fileno(f), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
    if (!stream && format == InputFormat::Png) {
        // libpng reads a PNG file from memory: the file's pages, mapped
        void *map = st.st_size > 0 ? ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fileno(f), 0)
                                   : MAP_FAILED;
        if (map != MAP_FAILED) {
            std::fclose(f);
            pixels = decode_image(static_cast<const unsigned char *>(map), size_t(st.st_size), w, h, error);
            ::munmap(map, size_t(st.st_size));
        } else {
            stream = true;  // read it into a buffer instead
        }
    }
    if (stream) {
        // a pipe or a device cannot be opened a second time from its start:
        // decode what it holds
        uint64_t size = 0;
        Pixels data = read_stream(f, head, n, size, error);
        if (!from_stdin) std::fclose(f);
        if (!data) return false;
        pixels = decode_image(data.get(), size_t(size), w, h, error);
    } else if (format == InputFormat::Png) {
        // mapped above
    } else if (format == InputFormat::Pam) {
        if (std::fseek(f, 0, SEEK_SET) == 0) {
            pixels = pam_read(f, w, h, error);
        } else {
            error = tga_error_message(TGA_ERR_READ);
        }
        std::fclose(f);
    } else {
        std::fclose(f);
        int tw = 0, th = 0;
        pixels.reset(tga_read_image_ex(path, &tw, &th, TGA_RGBA32, TGA_TOP_FIRST));
        if (!pixels) error = tga_error_message(tga_error_code());
        w = uint32_t(tw);
        h = uint32_t(th);
    }
    if (!pixels) return false;
    // PNG and netpbm hold straight alpha; the model holds premultiplied
    // colours, as the TGA reader makes them
    if (format == InputFormat::Png || (format == InputFormat::Pam && !premultiplied))
        tga_premultiply(pixels.get(), size_t(w) * h);
    return install(model, std::move(pixels), w, h, keep_previous, error);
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

namespace {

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

}  // namespace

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
    if (!read_input(job.input.c_str(), model, keep_previous, error, job.premultiplied)) {
        std::fprintf(err, "pixquill-batch: %s: %s\n", job.input.c_str(), error.c_str());
        return EXIT_FAILED;
    }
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
