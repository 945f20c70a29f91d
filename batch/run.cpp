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

#include "base/budget.h"
#include "base/error_text.h"
#include "base/io_progress.h"
#include "base/output.h"
#include "batch/check.h"
#include "batch/info.h"
#include "batch/operations.h"
#include "batch/progress_line.h"
#include "batch/warnings.h"
#include "formats/image_file.h"
#include "ops/progress.h"

#ifndef PIXQUILL_VERSION
#define PIXQUILL_VERSION "unknown"
#endif

namespace {

// The codec's message of the last failure, with its detail.
std::string codec_error() { return error_text(tga_error_code()); }

}  // namespace

unsigned alpha_flags(AlphaMode mode) {
    switch (mode) {
    case AlphaMode::Header: return TGA_ALPHA_HEADER;
    case AlphaMode::Use: return TGA_ALPHA_USE;
    case AlphaMode::Auto: return TGA_ALPHA_AUTO;
    case AlphaMode::Default: break;
    }
    return 0;
}

bool read_input(const char *path, ImageModel &model, bool keep_previous, std::string &error, bool premultiplied,
                unsigned alpha) {
    uint32_t w = 0, h = 0;
    const FileFormat *format = nullptr;
    ReadOptions options;
    options.premultiplied_netpbm = premultiplied;
    options.tga_alpha = alpha;
    Pixels pixels = read_image_file(path, w, h, format, error, options);
    if (!pixels) return false;
    model.adopt(std::move(pixels), w, h, keep_previous);
    return true;
}

ApplyResult apply_operation(ImageModel &model, const Operation &op, std::string &problem,
                            std::optional<uint32_t> seed) {
    return op.entry->apply(model, op, seed ? *seed : uint32_t(std::time(nullptr)), problem);
}

bool write_output(const BatchJob &job, ImageModel &model, std::string &error) {
    uint32_t w = 0, h = 0;
    // the model's buffer is handed over: the writer converts it in place
    const Pixels image = model.take_pixels(&w, &h);
    WriteOptions options;
    options.rle = job.rle;
    options.rgb24 = job.rgb24;
    options.png_level = job.png_level;
    options.premultiplied = job.premultiplied;
    WriteTarget target;
    if (job.output == "-") {
        target.stream = stdout;
    } else {
        target.path = job.output.c_str();
    }
    FileError failure;
    if (write_image(*job.format, target, Picture{image.get(), w, h, image.get()}, options, failure)) return true;
    error = failure.line();
    return false;
}

int run_job(const BatchJob &job, std::FILE *err) {
    // The memory limit of this job only.
    struct LimitScope {
        explicit LimitScope(uint64_t bytes) {
            if (bytes != 0) set_memory_limit(bytes, "--memory-limit");
        }
        ~LimitScope() { set_memory_limit(0, nullptr); }
    } limit(job.memory_limit);
    // Flushing to the disk only when asked for: a batch of conversions is
    // redone more cheaply than it waits for the disk
    struct SyncScope {
        explicit SyncScope(bool on) : was(output_sync()) { output_set_sync(on); }
        ~SyncScope() { output_set_sync(was); }
        int was;
    } sync(job.sync);
    uint64_t env_limit = 0;
    const char *env = std::getenv("PIXQUILL_MEMORY_LIMIT");
    if (job.memory_limit == 0 && env && !parse_size(env, &env_limit)) {
        std::fprintf(err, "pixquill-batch: PIXQUILL_MEMORY_LIMIT needs a size in bytes, or with a suffix K, M or G, not '%s'\n%s",
                     env, usage_synopsis());
        return EXIT_USAGE;
    }
    // Where the result goes is checked before any of the work is done.
    if (job.output != "-" && !output_check(job.output.c_str())) {
        std::fprintf(err, "pixquill-batch: %s: %s\n", job.output.c_str(), codec_error().c_str());
        return EXIT_FAILED;
    }
    ImageModel model(ModelOutput(err, err, "pixquill-batch"));
    std::string error;
    // The loaded image's copy for Undo is only ever seen by an --undo that
    // comes before every operation recording an Undo image of its own.
    bool keep_previous = false;
    for (const Operation &op : job.operations) {
        const UndoRole role = op.entry->undo;
        if (role == UndoRole::Keeps) continue;
        keep_previous = role == UndoRole::Restores;
        break;
    }
    tga_last_warning = TGA_WARN_NONE;  // PAM and PNG inputs do not touch it
    // the steps: reading, each operation, writing; the progress line's
    // second counts from here
    double delay = 1.0;
    if (const char *d = std::getenv("PIXQUILL_PROGRESS_DELAY")) {
        char *end = nullptr;
        const double v = std::strtod(d, &end);
        if (end != d && *end == '\0' && v >= 0 && v <= 3600) delay = v;
    }
    ProgressLine progress(err, isatty(fileno(err)) != 0, ProgressLine::monotonic_seconds, delay);
    progress.begin_job(unsigned(job.operations.size()) + 2);
    struct HookScope {
        explicit HookScope(ProgressLine &line) {
            set_progress_hook(ProgressLine::hook, &line);
            set_io_progress_hook(ProgressLine::hook, &line);
        }
        ~HookScope() {
            set_progress_hook(nullptr, nullptr);
            set_io_progress_hook(nullptr, nullptr);
        }
    } hook(progress);
    progress.start(job.input == "-" ? std::string("reading standard input") : "reading " + job.input);
    const bool read =
        read_input(job.input.c_str(), model, keep_previous, error, job.premultiplied, alpha_flags(job.alpha));
    progress.finish();
    if (!read) {
        std::fprintf(err, "pixquill-batch: %s: %s\n", job.input.c_str(), error.c_str());
        return EXIT_FAILED;
    }
    TgaHiddenAlpha hidden;
    if (tga_warning_code() != TGA_WARN_NONE && tga_warning_code() != TGA_WARN_HIDDEN_ALPHA)
        std::fprintf(err, "pixquill-batch: %s: warning: %s\n", job.input.c_str(),
                     tga_warning_message(tga_warning_code()));
    // PNG and netpbm inputs leave the warning word at none
    if (tga_warning_code() != TGA_WARN_NONE && tga_hidden_alpha(&hidden))
        std::fprintf(err, "pixquill-batch: %s: warning: %s\n", job.input.c_str(), hidden_alpha_text(hidden).c_str());
    for (const Operation &op : job.operations) {
        std::string problem;
        progress.start(op.entry->label(op));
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
    if (model.width() == 0 || model.height() == 0) {
        // no reader accepts a file of 0 pixels: refuse, as the editor does
        std::fprintf(err, "pixquill-batch: %s: the result is %u x %u pixels, an image without pixels; nothing written\n",
                     job.output.c_str(), unsigned(model.width()), unsigned(model.height()));
        return EXIT_FAILED;
    }
    progress.start(job.output == "-" ? std::string("writing standard output") : "writing " + job.output);
    const bool written = write_output(job, model, error);
    progress.finish();
    if (!written) {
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
    case ParsedCommandLine::Info:
    case ParsedCommandLine::Check: {
        if (cmd.job.memory_limit != 0) set_memory_limit(cmd.job.memory_limit, "--memory-limit");
        const int status = cmd.action == ParsedCommandLine::Info ? print_info(cmd.files, out, cmd.json)
                                                                 : print_check(cmd.files, out);
        set_memory_limit(0, nullptr);
        return status;
    }
    case ParsedCommandLine::Run: break;
    }
    return run_job(cmd.job, err);
}
