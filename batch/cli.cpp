// Command-line parsing of pixquill-batch.
#include "batch/cli.h"

#include <cstring>
#include <limits>

#include "batch/operations.h"
#include "formats/png.h"

#include "tga/tga.h"
#include "tga/budget.h"

namespace {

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

struct Parser {
    ParsedCommandLine result;
    bool job_format_given = false;
    bool png_level_given = false;

    bool refuse(const std::string &problem) {
        result.action = ParsedCommandLine::Usage;
        result.problem = problem;
        return false;
    }

    bool whole(const std::string &option, const std::string &value, long long lo, long long hi,
               long long &out) {
        std::string problem;
        return parse_whole(option, value, lo, hi, out, problem) || refuse(problem);
    }

    // One option with its value (already taken from "--name=value" or from
    // the next argument). Returns false after refusing.
    bool option(const std::string &name, const std::string &value) {
        BatchJob &job = result.job;
        long long v = 0;
        if (const OperationEntry *entry = find_operation(name); entry && entry->parse) {
            Operation op;
            op.kind = entry->kind;
            std::string problem;
            if (!entry->parse(name, value, op, problem)) return refuse(problem);
            job.operations.push_back(op);
            return true;
        }
        if (name == "--format") {
            if (job_format_given) return refuse("--format given more than once");
            if (value == "tga") job.format = OutputFormat::Tga;
            else if (value == "pam") job.format = OutputFormat::Pam;
            else if (value == "png") job.format = OutputFormat::Png;
            else return refuse("--format needs tga, pam or png, not '" + value + "'");
            job_format_given = true;
            return true;
        } else if (name == "--png-level") {
            if (!whole(name, value, kMinPngLevel, kMaxPngLevel, v)) return false;
            job.png_level = int(v);
            png_level_given = true;
            return true;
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
    }

    // A flag (an option without a value). Returns false when name is none.
    bool flag(const std::string &name) {
        BatchJob &job = result.job;
        if (const OperationEntry *entry = find_operation(name); entry && !entry->parse) {
            Operation op;
            op.kind = entry->kind;
            job.operations.push_back(op);
        } else if (name == "--rle") {
            job.rle = true;
        } else if (name == "--rgb24") {
            job.rgb24 = true;
        } else if (name == "--premultiplied") {
            job.premultiplied = true;
        } else {
            return false;
        }
        return true;
    }

    static const char *format_name(OutputFormat f) {
        return f == OutputFormat::Tga ? "tga" : f == OutputFormat::Pam ? "pam" : "png";
    }

    // --info FILE ...: every other argument is a file to describe.
    void info(int argc, const char *const *argv) {
        bool options_done = false;
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            if (!options_done && a == "--info") continue;
            if (!options_done && a == "--") {
                options_done = true;
                continue;
            }
            if (!options_done && a.size() >= 2 && a[0] == '-')
                return (void)refuse("--info takes file names only, not '" + a + "'");
            if (a.empty()) return (void)refuse("FILE is an empty name");
            result.files.push_back(a);
        }
        if (result.files.empty()) return (void)refuse("--info needs a FILE");
        result.action = ParsedCommandLine::Info;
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
            if (a == "--") break;
            if (a == "--info") return info(argc, argv);
        }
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
                bool known = find_operation(name) != nullptr || name == "--seed" || name == "--format" ||
                             name == "--png-level" || name == "--memory-limit";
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
        if (job.output == "-") {
            if (!job_format_given) return (void)refuse("OUTPUT '-' (standard output) needs --format tga, pam or png");
        } else {
            OutputFormat named;
            if (ends_with_ci(job.output, ".tga") && job.output.size() > 4) {
                named = OutputFormat::Tga;
            } else if (ends_with_ci(job.output, ".pam") && job.output.size() > 4) {
                named = OutputFormat::Pam;
            } else if (ends_with_ci(job.output, ".png") && job.output.size() > 4) {
                named = OutputFormat::Png;
            } else {
                return (void)refuse("OUTPUT must end in .tga, .pam or .png, or be '-': '" + job.output + "'");
            }
            if (job_format_given && named != job.format)
                return (void)refuse("--format " + std::string(format_name(job.format)) + " does not match OUTPUT '" +
                                    job.output + "'");
            job.format = named;
        }
        if (job.rle && job.format != OutputFormat::Tga) return (void)refuse("--rle applies to TGA output only");
        if (job.rgb24 && job.format == OutputFormat::Pam)
            return (void)refuse("--rgb24 applies to TGA and PNG output only");
        if (png_level_given && job.format != OutputFormat::Png)
            return (void)refuse("--png-level applies to PNG output only");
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
           "       pixquill-batch --info FILE ...\n"
           "Try 'pixquill-batch --help' for more information.\n";
}

const char *usage_text() {
    static const std::string text = std::string("usage: pixquill-batch INPUT [OPERATION ...] OUTPUT\n"
           "       pixquill-batch --info FILE ...\n"
           "       pixquill-batch --help | --version\n"
           "\n"
           "Reads INPUT, applies the operations from left to right exactly as the pixquill\n"
           "editor applies its commands, and writes the result to OUTPUT.\n"
           "\n"
           "INPUT is a TGA, PNG or netpbm file, recognised by its content, or '-' for\n"
           "standard input. PNG: every colour type and bit depth, interlaced or not,\n"
           "reduced to 8 bits (16-bit samples rounded). Netpbm: PAM (P7) with TUPLTYPE\n"
           "RGB_ALPHA, RGB, GRAYSCALE_ALPHA or GRAYSCALE, binary PPM (P6) and PGM (P5),\n"
           "any MAXVAL up to 65535, scaled to 255. Files without alpha are opaque; PNG and\n"
           "netpbm alpha is straight, and the colours are premultiplied by it as the TGA\n"
           "reader premultiplies them (the editor holds them so).\n"
           "OUTPUT ending in .tga is written as the editor's Save does (uncompressed,\n"
           "32 bits per pixel); ending in .png it is an 8-bit RGBA PNG file; ending in\n"
           ".pam a PAM file (DEPTH 4, MAXVAL 255, TUPLTYPE RGB_ALPHA). Both hold straight\n"
           "alpha, the colours divided by alpha as the TGA writer divides them.\n"
           "OUTPUT '-' is standard output, in the format that --format names; nothing\n"
           "else goes there. A file is written beside OUTPUT and renamed over it when\n"
           "complete.\n"
           "\n") + operations_help() +
                                    "\n"
           "Options:\n"
           "  --seed N                seed (0 to 4294967295) of every stroke painting;\n"
           "                          without it the clock seeds them, as in the editor\n"
           "  --memory-limit SIZE     the memory that images and working buffers may take\n"
           "                          (bytes, or with a suffix K, M or G); without it\n"
           "                          PIXQUILL_MEMORY_LIMIT, else what the machine, the\n"
           "                          cgroup and the resource limits leave. A step that\n"
           "                          needs more is refused before it starts\n"
           "  --format tga|pam|png    the format of OUTPUT '-' (standard output); with a\n"
           "                          file name it must agree with the name's ending\n"
           "  --rle                   TGA output: run-length encoded (type 10)\n"
           "  --rgb24                 TGA and PNG output: RGB, alpha dropped (the colours\n"
           "                          as the editor shows them)\n"
           "  --png-level N           PNG output: compression level, 0 (none) to 9\n"
           "                          (smallest, slowest); default 6: near 9 on photographs\n"
           "                          at a fraction of its time, and clearly smaller than\n"
           "                          the faster levels on flat or dithered images\n"
           "  --premultiplied         PAM input and output: the samples are the editor's\n"
           "                          own bytes, colours premultiplied by alpha, for\n"
           "                          exact comparisons with the editor's pixels)\n"
           "  --info FILE ...         print one line for each FILE ('-': standard input):\n"
           "                          TGA size, image type, run-length or not, depth, alpha\n"
           "                          bits, origin, colour map (first index, length, entry\n"
           "                          size), ID and whether the data ends early; PNG and\n"
           "                          PAM size, colour type and depth; or 'error:' and why\n"
           "                          the reader refuses it\n"
           "  --help                  print this help and exit\n"
           "  --version               print the version and exit\n"
           "  --                      every later argument is a file name\n"
           "An option's value may also follow an equals sign: --scale-up=3.\n"
           "\n"
           "Example: pixquill-batch - --to-bw --format png - < in.tga > out.png\n"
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
           "it was), and for --info when any FILE cannot be read; 2 for a bad command line\n"
           "or operation argument (nothing is written).\n";
    return text.c_str();
}
