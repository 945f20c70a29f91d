// Command-line parsing of pixquill-batch.
#include "batch/cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "tga/tga.h"

namespace {

// Parses a whole decimal number in [lo, hi]: digits with an optional leading
// minus sign, nothing else (no blanks, no plus sign, no trailing text).
bool parse_int(const std::string &text, long long lo, long long hi, long long &out) {
    const char *s = text.c_str();
    const char *digits = (*s == '-') ? s + 1 : s;
    if (*digits < '0' || *digits > '9') return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(s, &end, 10);
    if (errno == ERANGE || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Parses a finite decimal number into single precision.
bool parse_float(const std::string &text, float &out) {
    const char *s = text.c_str();
    if (*s == '\0' || *s == ' ' || *s == '\t' || *s == '\n' || *s == '+') return false;
    errno = 0;
    char *end = nullptr;
    float v = std::strtof(s, &end);
    if (*end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Splits "a,b,c" into exactly n fields (empty fields are kept, and refused by
// the number parsers).
bool split_fields(const std::string &text, size_t n, std::vector<std::string> &fields) {
    fields.clear();
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return fields.size() == n;
}

bool ends_with_ci(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

std::string range_text(long long lo, long long hi) {
    return std::to_string(lo) + " to " + std::to_string(hi);
}

struct Parser {
    ParsedCommandLine result;

    bool refuse(const std::string &problem) {
        result.action = ParsedCommandLine::Usage;
        result.problem = problem;
        return false;
    }

    bool whole(const std::string &option, const std::string &value, long long lo, long long hi,
               long long &out) {
        if (parse_int(value, lo, hi, out)) return true;
        return refuse(option + " needs a whole number from " + range_text(lo, hi) + ", not '" + value +
                      "'");
    }

    // One option with its value (already taken from "--name=value" or from
    // the next argument). Returns false after refusing.
    bool option(const std::string &name, const std::string &value) {
        BatchJob &job = result.job;
        Operation op;
        long long v = 0;
        if (name == "--scale-up" || name == "--scale-down") {
            if (!whole(name, value, 1, kMaxScaleFactor, v)) return false;
            op.kind = name == "--scale-up" ? OpKind::ScaleUp : OpKind::ScaleDown;
            op.factor = int(v);
        } else if (name == "--paint-strokes") {
            std::vector<std::string> f;
            if (!split_fields(value, 3, f))
                return refuse("--paint-strokes needs SIZE,LENGTH,DIRECTION, not '" + value + "'");
            long long size = 0, length = 0, direction = 0;
            if (!whole(name + " SIZE", f[0], 1, kMaxBrushSize, size) ||
                !whole(name + " LENGTH", f[1], 1, kMaxStrokeLength, length) ||
                !whole(name + " DIRECTION", f[2], 0, 3, direction))
                return false;
            op.kind = OpKind::PaintStrokes;
            op.brush_size = int(size);
            op.stroke_length = int(length);
            op.direction = int(direction);
        } else if (name == "--paint-edges") {
            if (!whole(name, value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v))
                return false;
            op.kind = OpKind::PaintEdges;
            op.threshold = int(v);
        } else if (name == "--reduce-red") {
            std::vector<std::string> f;
            if (!split_fields(value, 5, f))
                return refuse("--reduce-red needs X0,Y0,X1,Y1,RATIO, not '" + value + "'");
            const char *names[] = {" X0", " Y0", " X1", " Y1"};
            long long c[4];
            for (int i = 0; i < 4; ++i)
                if (!whole(name + names[i], f[size_t(i)], std::numeric_limits<int32_t>::min(),
                           std::numeric_limits<int32_t>::max(), c[i]))
                    return false;
            if (!parse_float(f[4], op.ratio))
                return refuse("--reduce-red RATIO needs a finite number, not '" + f[4] + "'");
            op.kind = OpKind::ReduceRed;
            op.x0 = int32_t(c[0]);
            op.y0 = int32_t(c[1]);
            op.x1 = int32_t(c[2]);
            op.y1 = int32_t(c[3]);
        } else if (name == "--memory-limit") {
            if (job.memory_limit != 0) return refuse("--memory-limit given more than once");
            uint64_t bytes = 0;
            if (!tga_parse_size(value.c_str(), &bytes))
                return refuse("--memory-limit needs a size in bytes, or with a suffix K, M or G, not '" + value + "'");
            job.memory_limit = bytes;
            return true;
        } else if (name == "--seed") {
            if (job.seed) return refuse("--seed given more than once");
            if (!whole(name, value, 0, std::numeric_limits<uint32_t>::max(), v)) return false;
            job.seed = uint32_t(v);
            return true;
        } else {
            return refuse("unknown option '" + name + "'");
        }
        job.operations.push_back(op);
        return true;
    }

    // A flag (an option without a value). Returns false when name is none.
    bool flag(const std::string &name) {
        BatchJob &job = result.job;
        Operation op;
        if (name == "--rle") {
            job.rle = true;
        } else if (name == "--rgb24") {
            job.rgb24 = true;
        } else if (name == "--to-bw") {
            op.kind = OpKind::ToBw;
            job.operations.push_back(op);
        } else if (name == "--smooth") {
            op.kind = OpKind::Smooth;
            job.operations.push_back(op);
        } else if (name == "--undo") {
            op.kind = OpKind::Undo;
            job.operations.push_back(op);
        } else {
            return false;
        }
        return true;
    }

    void parse(int argc, const char *const *argv) {
        // --help and --version win wherever they stand (before a "--").
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "--") break;
            if (a == "--help" || a == "-h") {
                result.action = ParsedCommandLine::Help;
                return;
            }
            if (a == "--version") {
                result.action = ParsedCommandLine::Version;
                return;
            }
        }
        std::vector<std::string> files;
        bool options_done = false;
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            if (options_done || a.size() < 2 || a[0] != '-') {
                files.push_back(a);
                continue;
            }
            if (a == "--") {
                options_done = true;
                continue;
            }
            size_t eq = a.find('=');
            std::string name = a.substr(0, eq);
            if (eq == std::string::npos && flag(name)) continue;
            if (eq != std::string::npos && flag(name))
                return (void)refuse(name + " takes no value");
            std::string value;
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
            } else {
                bool known = name == "--scale-up" || name == "--scale-down" || name == "--paint-strokes" ||
                             name == "--paint-edges" || name == "--reduce-red" || name == "--seed" ||
                             name == "--memory-limit";
                if (!known) return (void)refuse("unknown option '" + name + "'");
                if (i + 1 >= argc) return (void)refuse(name + " needs a value");
                value = argv[++i];
            }
            if (!option(name, value)) return;
        }
        if (files.size() < 2) return (void)refuse(files.empty() ? "no INPUT and OUTPUT given" : "no OUTPUT given");
        if (files.size() > 2) return (void)refuse("more than one INPUT and one OUTPUT given: '" + files[2] + "'");
        BatchJob &job = result.job;
        job.input = files[0];
        job.output = files[1];
        if (job.input.empty()) return (void)refuse("INPUT is an empty name");
        if (ends_with_ci(job.output, ".tga") && job.output.size() > 4) {
            job.format = OutputFormat::Tga;
        } else if (ends_with_ci(job.output, ".pam") && job.output.size() > 4) {
            job.format = OutputFormat::Pam;
            if (job.rle || job.rgb24)
                return (void)refuse(std::string(job.rle ? "--rle" : "--rgb24") + " applies to TGA output only");
        } else {
            return (void)refuse("OUTPUT must end in .tga or .pam: '" + job.output + "'");
        }
        result.action = ParsedCommandLine::Run;
    }
};

}  // namespace

ParsedCommandLine parse_command_line(int argc, const char *const *argv) {
    Parser p;
    p.parse(argc, argv);
    if (p.result.action != ParsedCommandLine::Run) p.result.job = BatchJob();
    return p.result;
}

const char *usage_synopsis() {
    return "usage: pixquill-batch INPUT [OPERATION ...] OUTPUT\n"
           "Try 'pixquill-batch --help' for more information.\n";
}

const char *usage_text() {
    return "usage: pixquill-batch INPUT [OPERATION ...] OUTPUT\n"
           "       pixquill-batch --help | --version\n"
           "\n"
           "Reads INPUT, applies the operations from left to right exactly as the pixquill\n"
           "editor applies its commands, and writes the result to OUTPUT.\n"
           "\n"
           "INPUT is a TGA file or a PAM file (P7, TUPLTYPE RGB_ALPHA or RGB, MAXVAL 255),\n"
           "recognised by its content. PAM samples are taken as they stand, as the editor\n"
           "holds its image: colours premultiplied by alpha; RGB gets alpha 255.\n"
           "OUTPUT ending in .tga is written as the editor's Save does (uncompressed,\n"
           "32 bits per pixel); ending in .pam it is a PAM file (DEPTH 4, MAXVAL 255,\n"
           "TUPLTYPE RGB_ALPHA) holding the image's bytes, colours premultiplied.\n"
           "\n"
           "Operations:\n"
           "  --to-bw                 dither to black and white\n"
           "  --smooth                one pass of the 1-2-1 smoothing filter; a building\n"
           "                          block of the other operations, it keeps the image\n"
           "                          that --undo brings back as it was\n"
           "  --scale-up N            enlarge by N (1 to 65535), with smoothing\n"
           "  --scale-down N          shrink by N (1 to 65535), after smoothing; a factor\n"
           "                          above a side leaves an empty image, written with\n"
           "                          that side 0\n"
           "  --undo                  swap in the image from before the last operation\n"
           "  --paint-strokes SIZE,LENGTH,DIRECTION\n"
           "                          paint with brush strokes: SIZE 1 to 1000,\n"
           "                          LENGTH 1 to 1000, DIRECTION 0 horizontal,\n"
           "                          1 slope -1, 2 vertical, 3 slope 1\n"
           "  --paint-edges THRESHOLD paint the edge map (any whole THRESHOLD;\n"
           "                          the editor offers 0 to 255)\n"
           "  --reduce-red X0,Y0,X1,Y1,RATIO\n"
           "                          darken reddish pixels in columns X0 to X1 and rows\n"
           "                          Y0 to Y1 (top row 0) whose ((G + B) / 2) / R is\n"
           "                          below RATIO; both corners must lie inside the image\n"
           "                          when the operation runs; corners are not reordered,\n"
           "                          so X0 > X1 or Y0 > Y1 changes no pixel\n"
           "\n"
           "Options:\n"
           "  --seed N                seed (0 to 4294967295) of every stroke painting;\n"
           "                          without it the clock seeds them, as in the editor\n"
           "  --memory-limit SIZE     the memory that images and working buffers may take\n"
           "                          (bytes, or with a suffix K, M or G); without it\n"
           "                          PIXQUILL_MEMORY_LIMIT, else what the machine, the\n"
           "                          cgroup and the resource limits leave. A step that\n"
           "                          needs more is refused before it starts\n"
           "  --rle                   TGA output: run-length encoded (type 10)\n"
           "  --rgb24                 TGA output: 24 bits per pixel, alpha dropped (the\n"
           "                          colours as the editor shows them)\n"
           "  --help                  print this help and exit\n"
           "  --version               print the version and exit\n"
           "  --                      every later argument is a file name\n"
           "An option's value may also follow an equals sign: --scale-up=3.\n"
           "\n"
           "OUTPUT is checked before the work starts: its directory must exist and be\n"
           "writable. It is written to a temporary file beside it, which replaces OUTPUT\n"
           "only when complete; if no temporary file can be made the write fails. A\n"
           "symbolic link is followed: the file it names is replaced. On a terminal, work\n"
           "that takes more than a second shows its progress on standard error; Ctrl+C\n"
           "stops it and leaves no file behind.\n"
           "\n"
           "Environment: PIXQUILL_MEMORY_LIMIT=SIZE, as --memory-limit.\n"
           "\n"
           "Exit status: 0 on success; 1 when reading, an operation or writing fails (the\n"
           "reason on standard error; OUTPUT is not created and an existing OUTPUT stays as\n"
           "it was); 2 for a bad command line or operation argument (nothing is written).\n";
}
