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
#include "base/shown_name.h"
#include "batch/check.h"
#include "batch/info.h"
#include "batch/names.h"
#include "batch/operations.h"
#include "batch/progress_line.h"
#include "batch/thumbnail.h"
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

bool read_input(const char *path, ImageModel &model, bool keep_previous, std::string &error, bool premultiplied,
                unsigned alpha, const FileFormat **format_out) {
    uint32_t w = 0, h = 0;
    const FileFormat *format = nullptr;
    ReadOptions options;
    options.premultiplied_netpbm = premultiplied;
    options.tga_alpha = alpha;
    Pixels pixels = read_image_file(path, w, h, format, error, options);
    if (!pixels) return false;
    if (format_out) *format_out = format;
    model.adopt(std::move(pixels), w, h, keep_previous);
    return true;
}

ApplyResult apply_operation(ImageModel &model, const Operation &op, std::string &problem,
                            std::optional<uint32_t> seed) {
    // The seed is tested for presence, not for its value, so a given seed of 0 is used as it is.
    // Without one, the clock is read anew for each operation and repeated runs can differ.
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

namespace {

// The memory limit of one job, and whether its output is flushed to the
// disk: only when asked for, a batch of conversions being redone more
// cheaply than it waits for the disk.
struct JobSettings {
    explicit JobSettings(const BatchJob &job) : limited(job.memory_limit != 0), sync_was(output_sync()) {
        if (limited) set_memory_limit(job.memory_limit, "--memory-limit");
        output_set_sync(job.sync);
    }
    ~JobSettings() {
        set_memory_limit(0, nullptr);
        output_set_sync(sync_was);
    }
    JobSettings(const JobSettings &) = delete;
    JobSettings &operator=(const JobSettings &) = delete;
    bool limited;
    int sync_was;
};

// The progress line gets the reports of the operations and of the codecs
// while it lives.
struct ProgressHooks {
    explicit ProgressHooks(ProgressLine &line) {
        set_progress_hook(ProgressLine::hook, &line);
        set_io_progress_hook(ProgressLine::hook, &line);
    }
    ~ProgressHooks() {
        set_progress_hook(nullptr, nullptr);
        set_io_progress_hook(nullptr, nullptr);
    }
    ProgressHooks(const ProgressHooks &) = delete;
    ProgressHooks &operator=(const ProgressHooks &) = delete;
};

// How the layers below show file names in their reasons, while it lives.
struct NameStyleScope {
    explicit NameStyleScope(NameStyle style) : was(set_name_style(style)) {}
    ~NameStyleScope() { set_name_style(was); }
    NameStyleScope(const NameStyleScope &) = delete;
    NameStyleScope &operator=(const NameStyleScope &) = delete;
    NameStyle was;
};

// When the progress line appears: PIXQUILL_PROGRESS_DELAY seconds, else 1.
double progress_delay() {
    double delay = 1.0;
    if (const char *d = std::getenv("PIXQUILL_PROGRESS_DELAY")) {
        char *end = nullptr;
        const double v = std::strtod(d, &end);
        if (end != d && *end == '\0' && v >= 0 && v <= 3600) delay = v;
    }
    return delay;
}

// Whether the loaded image needs its copy for Undo: only an --undo that
// comes before every operation recording an Undo image of its own sees it.
bool undo_sees_the_input(const BatchJob &job) {
    for (const Operation &op : job.operations) {
        const UndoRole role = op.entry->undo;
        if (role == UndoRole::Keeps) continue;
        return role == UndoRole::Restores;
    }
    return false;
}

// The reader's warnings about the input just read.
// Whether a TGA read from a stream by its header's rule may have given
// other pixels than the same file read by name: a pipe does not show the
// TGA 2.0 footer, whose attributes type 4 would have the colours of
// translucent pixels taken as premultiplied.
bool footer_unseen_matters(const BatchJob &job, const FileFormat *format, const ImageModel &model) {
    if (format != &tga_format() || job.alpha != AlphaMode::Default) return false;
    struct stat st;
    const bool stream = job.input == "-" ? !(::fstat(0, &st) == 0 && S_ISREG(st.st_mode))
                                         : ::stat(job.input.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    if (!stream || !model.pixels()) return false;
    const unsigned char *p = model.pixels();
    for (uint64_t i = 0, n = uint64_t(model.width()) * model.height(); i < n; ++i)
        if (p[4 * i + 3] != 255) return true;
    return false;
}

void print_read_warnings(const BatchJob &job, std::FILE *err) {
    TgaHiddenAlpha hidden;
    TgaPremultipliedClaim claim;
    const int warning = tga_warning_code();
    if (warning != TGA_WARN_NONE && warning != TGA_WARN_HIDDEN_ALPHA && warning != TGA_WARN_NOT_PREMULTIPLIED)
        report_line(err, job.input, std::string("warning: ") + tga_warning_message(warning));
    // PNG and netpbm inputs leave the warning word at none
    if (warning != TGA_WARN_NONE && tga_hidden_alpha(&hidden))
        report_line(err, job.input, "warning: " + hidden_alpha_text(hidden));
    if (warning != TGA_WARN_NONE && tga_premultiplied_claim(&claim))
        report_line(err, job.input,
                    "warning: " + ImageModel::premultiplied_claim_text(prose_name(job.input), claim.above));
}

// What is checked before any of the work: the environment's memory limit
// and where the result goes. EXIT_OK, or the status of the refusal.
int check_before_work(const BatchJob &job, std::FILE *err) {
    uint64_t env_limit = 0;
    const char *env = std::getenv("PIXQUILL_MEMORY_LIMIT");
    if (job.memory_limit == 0 && env && !parse_size(env, &env_limit)) {
        std::fprintf(err,
                     "pixquill-batch: PIXQUILL_MEMORY_LIMIT needs a size in bytes, or with a suffix K, M or G, "
                     "not %s\n%s",
                     prose_name_quoted(env).c_str(), usage_synopsis());
        return EXIT_USAGE;
    }
    // (a thumbnail's output is checked by its own run)
    if (job.output != "-" && job.thumbnail == 0 && !output_check(job.output.c_str())) {
        report_line(err, job.output, codec_error());
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

// Applies the job's operations in turn; EXIT_OK, or the status of the
// first that fails.
int apply_operations(const BatchJob &job, ImageModel &model, ProgressLine &progress, std::FILE *err) {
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
    return EXIT_OK;
}

}  // namespace

int run_job(const BatchJob &job, std::FILE *err) {
    const JobSettings settings(job);
    if (const int refused = check_before_work(job, err); refused != EXIT_OK) return refused;
    if (job.thumbnail != 0) return run_thumbnail(job, err);
    ImageModel model(ModelOutput(err, err, "pixquill-batch"));
    std::string error;
    tga_last_warning = TGA_WARN_NONE;  // PAM and PNG inputs do not touch it
    // the steps: reading, each operation, writing; the progress line's
    // second counts from here
    ProgressLine progress(err, isatty(fileno(err)) != 0, ProgressLine::monotonic_seconds, progress_delay());
    progress.begin_job(unsigned(job.operations.size()) + 2);
    const ProgressHooks hooks(progress);
    progress.start(job.input == "-" ? std::string("reading standard input") : "reading " + prose_name(job.input));
    const FileFormat *format = nullptr;
    const bool read = read_input(job.input.c_str(), model, undo_sees_the_input(job), error, job.premultiplied,
                                 alpha_flags(job.alpha), &format);
    progress.finish();
    if (!read) {
        report_line(err, job.input, error);
        return EXIT_FAILED;
    }
    print_read_warnings(job, err);
    if (footer_unseen_matters(job, format, model))
        report_line(err, job.input,
                    "warning: a pipe does not show the TGA 2.0 footer: translucent colours were read as straight "
                    "alpha, as the header says; if the footer says they are premultiplied (attributes type 4), give "
                    "the file by name");
    if (const int failed = apply_operations(job, model, progress, err); failed != EXIT_OK) return failed;
    if (model.width() == 0 || model.height() == 0) {
        // no reader accepts a file of 0 pixels: refuse, as the editor does
        report_line(err, job.output,
                    "the result is " + std::to_string(model.width()) + " x " + std::to_string(model.height()) +
                        " pixels, an image without pixels; nothing written");
        return EXIT_FAILED;
    }
    progress.start(job.output == "-" ? std::string("writing standard output") : "writing " + prose_name(job.output));
    const bool written = write_output(job, model, error);
    progress.finish();
    if (!written) {
        report_line(err, job.output, error);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

int batch_main(int argc, const char *const *argv, std::FILE *out, std::FILE *err) {
    // the reasons the layers below give show names as this tool's lines do
    const NameStyleScope names(prose_name);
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
