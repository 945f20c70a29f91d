// Command-line parsing of pixquill-batch.
#include "batch/cli.h"

#include <cstring>
#include <sstream>
#include <limits>

#include "batch/check.h"
#include "batch/names.h"
#include "batch/operations.h"
#include "formats/png.h"

#include "tga/tga.h"
#include "base/budget.h"

namespace {

// Sets problem and refuses.
bool refused(std::string &problem, std::string text) {
    problem = std::move(text);
    return false;
}

}  // namespace

// What the options have gathered so far. The given flags stand beside the job because a value
// there does not tell whether the user wrote it: a level equal to the default still has to be
// refused for a format that takes none.
struct OptionState {
    BatchJob job;
    bool format_given = false;
    bool png_level_given = false;
    bool alpha_given = false;
};

namespace {

// --check's --help text: what it prints, and its findings from the table of
// checks ("- NAME: what it means", wrapped at the column's width).
const char *check_option_help() {
    // Kept in a static string, since the options table stores the bare pointer and needs it to
    // stay valid for the rest of the program.
    static const std::string text = [] {
        const size_t width = 53;
        std::string t = "read each FILE through and print 'FILE: FINDING' for\n"
                        "every finding, then 'FILE: OK' or 'FILE: FAILED (N\n"
                        "findings)'. TGA findings:\n";
        for (const TgaCheckEntry &e : tga_checks()) {
            std::string line = "-";
            std::istringstream words(std::string(e.name) + ": " + e.help);
            for (std::string word; words >> word;) {
                // The 1 is the space before the word. A line of 45 characters still takes a word
                // of 7, which makes 53, while one of 8 starts a new line. That line begins with a
                // blank and gets another before its word, so the text lines up behind the "- " of
                // the first.
                if (line.size() + 1 + word.size() > width) {
                    t += line + "\n";
                    line = " ";
                }
                line += " " + word;
            }
            t += line + "\n";
        }
        return t + "PNG and netpbm: what their readers refuse, and a PNG\n"
                   "without its end chunk. Exit status 1 when any\n"
                   "finding was printed";
    }();
    return text.c_str();
}

// --format's value in --help: "tga|pam|png".
const char *format_choices() {
    // Static for the same reason as the help of --check: the table keeps only the pointer.
    static const std::string text = written_ids("|", "|");
    return text.c_str();
}

}  // namespace

// The options that are no operation, in the order --help lists them.
const OptionEntry kOptions[] = {
    {"--seed", "N",
     "seed (0 to 4294967295) of every stroke painting;\n"
     "without it the clock seeds them, as in the editor",
     [](const std::string &value, OptionState &s, std::string &problem) {
         if (s.job.seed) return refused(problem, "--seed given more than once");
         long long v = 0;
         // The bounds are what make the cast below lossless; v is a long long so that 4294967295
         // fits wherever long has 32 bits.
         if (!parse_whole("--seed", value, 0, std::numeric_limits<uint32_t>::max(), v, problem)) return false;
         s.job.seed = uint32_t(v);
         return true;
     }},
    {"--memory-limit", "SIZE",
     "the memory that images and working buffers may take\n"
     "(bytes, or with a suffix K, M or G); without it\n"
     "PIXQUILL_MEMORY_LIMIT, else what the machine, the\n"
     "cgroup and the resource limits leave. A step that\n"
     "needs more is refused before it starts",
     [](const std::string &value, OptionState &s, std::string &problem) {
         if (s.job.memory_limit != 0) return refused(problem, "--memory-limit given more than once");
         uint64_t bytes = 0;
         if (!parse_size(value.c_str(), &bytes))
             return refused(problem,
                            "--memory-limit needs a size in bytes, or with a suffix K, M or G, not " +
                                prose_name_quoted(value));
         s.job.memory_limit = bytes;
         return true;
     }},
    {"--thumbnail", "SIZE",
     "instead of operations: INPUT shrunk to fit in SIZE x\n"
     "SIZE pixels (1 to 65535; aspect kept, never enlarged),\n"
     "each pixel the average of its whole area, written as\n"
     "an 8-bit RGBA PNG; a TGA is read a band of rows at a\n"
     "time. A file that ends early fails, as a thumbnailer\n"
     "wants",
     [](const std::string &value, OptionState &s, std::string &problem) {
         // 0 can stand for "not given" because the range below starts at 1; choose_output() tests
         // it in the same way.
         if (s.job.thumbnail != 0) return refused(problem, "--thumbnail given more than once");
         long long v = 0;
         if (!parse_whole("--thumbnail", value, 1, 65535, v, problem)) return false;
         s.job.thumbnail = uint32_t(v);
         return true;
     }},
    {"--format", format_choices(),
     "the format of OUTPUT '-' (standard output) or a\n"
     "descriptor (/dev/stdout, /dev/fd/N); with a file\n"
     "name it must agree with the name's ending",
     [](const std::string &value, OptionState &s, std::string &problem) {
         if (s.format_given) return refused(problem, "--format given more than once");
         const FileFormat *format = format_by_id(value);
         // A format that is known but has no writer is refused like an unknown one, so the job
         // cannot end up with a format that it is unable to write.
         if (!format || !format->write)
             return refused(problem,
                            "--format needs " + written_ids(", ", " or ") + ", not " + prose_name_quoted(value));
         s.job.format = format;
         s.format_given = true;
         return true;
     }},
    {"--rle", nullptr, "TGA output: run-length encoded (type 10)",
     [](const std::string &, OptionState &s, std::string &) { return s.job.rle = true; }},
    {"--rgb24", nullptr,
     "TGA and PNG output: RGB, alpha dropped (the colours\n"
     "as the editor shows them)",
     [](const std::string &, OptionState &s, std::string &) { return s.job.rgb24 = true; }},
    {"--png-level", "N",
     "PNG output: compression level, 0 (none) to 9\n"
     "(smallest, slowest); default 6: near 9 on photographs\n"
     "at a fraction of its time, and clearly smaller than\n"
     "the faster levels on flat or dithered images",
     [](const std::string &value, OptionState &s, std::string &problem) {
         long long v = 0;
         // The bounds are those of the PNG writer, so a level that gets into the job is in its
         // range.
         if (!parse_whole("--png-level", value, kMinPngLevel, kMaxPngLevel, v, problem)) return false;
         s.job.png_level = int(v);
         s.png_level_given = true;
         return true;
     }},
    {"--alpha", "header|use|auto",
     "TGA input: how to take the fourth byte of 32-bit\n"
     "pixels and colour map entries, and the top bit of\n"
     "16-bit ones, when the header declares no alpha in\n"
     "them (0 alpha bits; for 16 bits the header's rule\n"
     "never reads the bit). Many writers leave 0 alpha\n"
     "bits while storing real alpha, and 16-bit A1R5G5B5\n"
     "files use the top bit as transparency. header: the\n"
     "header's rule, the channel dropped (opaque), even\n"
     "where a TGA 2.0 attributes type says alpha. use: the\n"
     "channel is alpha whatever the header says (a top bit\n"
     "of 1 is opaque, 0 transparent). auto: as use, except\n"
     "that a channel that is the same in every pixel reads\n"
     "opaque (the all-0 fourth byte of many old files).\n"
     "Without --alpha the header's rule holds unless the\n"
     "file's TGA 2.0 attributes type is 3 (alpha) or 4\n"
     "(premultiplied alpha: the colours taken as stored,\n"
     "unless one is above its alpha: then as 3, with a\n"
     "warning); standard input is read before its footer,\n"
     "so there the header's rule holds. A dropped channel\n"
     "that varies is reported with a warning",
     [](const std::string &value, OptionState &s, std::string &problem) {
         if (s.alpha_given) return refused(problem, "--alpha given more than once");
         if (value == "header") s.job.alpha = AlphaMode::Header;
         else if (value == "use") s.job.alpha = AlphaMode::Use;
         else if (value == "auto") s.job.alpha = AlphaMode::Auto;
         else return refused(problem, "--alpha needs header, use or auto, not " + prose_name_quoted(value));
         s.alpha_given = true;
         return true;
     }},
    {"--premultiplied", nullptr,
     "PAM input and output: the samples are the editor's\n"
     "own bytes, colours premultiplied by alpha, for\n"
     "exact comparisons with the editor's pixels",
     [](const std::string &, OptionState &s, std::string &) { return s.job.premultiplied = true; }},
    {"--sync", nullptr,
     "flush OUTPUT and its directory to the disk before\n"
     "exiting (as the editor's Save does); without it the\n"
     "system writes them back in its own time",
     [](const std::string &, OptionState &s, std::string &) { return s.job.sync = true; }},
    // the command line's own shape: handled by the parser itself
    {"--info", "FILE ...",
     "print one line for each FILE ('-': standard input),\n"
     "read from its header in a few MiB of memory: TGA\n"
     "size, image type, run-length or not, depth, alpha\n"
     "bits, origin, colour map (first index, length, entry\n"
     "size), ID, whether the data ends early, and the TGA\n"
     "2.0 footer's fields when there is one (author,\n"
     "software and its version, date, job, key colour,\n"
     "pixel aspect, gamma, postage stamp, attributes type,\n"
     "developer area); PNG and PAM size, colour type and\n"
     "depth; or 'error:' and why the reader refuses it;\n"
     "--memory-limit bounds it (and --check) as it\n"
     "bounds a job",
     nullptr},
    {"--json", nullptr,
     "with --info: one JSON object a line (JSON Lines),\n"
     "the same fields; 'error' for a file refused",
     nullptr},
    {"--check", "FILE ...", check_option_help(), nullptr},
    {"--help", nullptr, "print this help and exit", nullptr},
    {"--version", nullptr, "print the version and exit", nullptr},
    {"--", nullptr, "every later argument is a file name", nullptr},
};
const size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];

namespace {

// The entry of an option that sets part of the job, or null.
const OptionEntry *find_option(const std::string &name) {
    // Entries without a setter (--info, --json, --check, --help, --version and --) are passed
    // over, as the parser deals with them itself. That is why --json without --info ends as an
    // unknown option.
    for (const OptionEntry &e : kOptions)
        if (e.set && name == e.option) return &e;
    return nullptr;
}

// Whether name is an open descriptor's name: /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N or /proc/PID/fd/N.
bool names_descriptor(const std::string &name) {
    // At least one digit has to follow the prefix and nothing else may: /dev/fd/3 matches,
    // /dev/fd/ and /dev/fd/3x do not.
    auto number_after = [&](const std::string &prefix) {
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) return false;
        return name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
    };
    if (name == "/dev/stdout" || name == "/dev/stderr") return true;
    if (number_after("/dev/fd/") || number_after("/proc/self/fd/")) return true;
    // The form with a process number. In /proc/1234/fd/5 the "/fd/" is found at 10, the digits
    // from 6 on end right there, and the first 14 characters become the prefix that the
    // descriptor's number must follow. fd > 6 rules out an empty process number.
    const size_t fd = name.find("/fd/");
    return name.compare(0, 6, "/proc/") == 0 && fd != std::string::npos && fd > 6 &&
           name.find_first_not_of("0123456789", 6) == fd && number_after(name.substr(0, fd + 4));
}

// The state of one parse. Options gather in state while result stays what the caller gets; the job
// moves from one to the other only when the whole line has been read. The operations come from the
// caller's table, and a name is looked up there before the options.
struct Parser {
    const OperationEntry *operations;
    size_t operation_count;
    ParsedCommandLine result;
    OptionState state;

    const OperationEntry *find(const std::string &name) const {
        return find_operation(name, operations, operation_count);
    }

    // Returns false, so that a caller can refuse and leave in one statement; those that return
    // nothing cast it to void. The caller must return at once, since a later assignment to action
    // would undo the refusal.
    bool refuse(const std::string &problem) {
        result.action = ParsedCommandLine::Usage;
        result.problem = problem;
        return false;
    }

    // One option with its value (already taken from "--name=value" or from
    // the next argument). Returns false after refusing.
    bool option(const std::string &name, const std::string &value) {
        std::string problem;
        if (const OperationEntry *entry = find(name); entry && entry->parse) {
            Operation op;
            op.entry = entry;
            if (!entry->parse(name, value, op, problem)) return refuse(problem);
            // Appended in the order of the command line, which is the order the operations are
            // applied in. The same one may be given repeatedly and then stands there as often.
            state.job.operations.push_back(op);
            return true;
        }
        const OptionEntry *entry = find_option(name);
        if (!entry || !entry->value) return refuse("unknown option " + prose_name_quoted(name));
        // A setter that fails has put its reason in problem; refuse() turns that into a usage
        // error and its false becomes the result.
        return entry->set(value, state, problem) || refuse(problem);
    }

    // A flag (an option without a value). Returns false when name is none.
    bool flag(const std::string &name) {
        // An operation without a parse function takes no value. One that has one is not matched
        // here, so the caller goes on to look for its value.
        if (const OperationEntry *entry = find(name); entry && !entry->parse) {
            Operation op;
            op.entry = entry;
            state.job.operations.push_back(op);
            return true;
        }
        const OptionEntry *entry = find_option(name);
        if (!entry || entry->value) return false;
        std::string problem;
        return entry->set(std::string(), state, problem);
    }

    // Whether name is an option that takes a value.
    bool takes_value(const std::string &name) const {
        // Applies the same two tests as option(). It lets parse() tell an unknown name from a
        // known one whose value is missing before it takes the next argument.
        const OperationEntry *operation = find(name);
        const OptionEntry *option = find_option(name);
        return (operation && operation->parse) || (option && option->value);
    }

    // --info FILE ... and --check FILE ...: every other argument is a file,
    // but for --info's --json and the --memory-limit of both.
    void files_action(int argc, const char *const *argv, const std::string &action) {
        bool options_done = false;
        // Starts from the first argument again and not after the action, so names written before
        // it count too: "a.tga --info b.tga" reads both files.
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            // The action is skipped wherever it stands before a "--", so repeating it does no
            // harm; after a "--" the same word is a file name.
            if (!options_done && a == action) continue;
            if (!options_done && a == "--") {
                options_done = true;
                continue;
            }
            if (!options_done && a == "--json" && action == "--info") {
                result.json = true;
                continue;
            }
            // "--memory-limit" has 14 characters, so at 14 the value is the next argument, and an
            // equals sign there puts it from 15 on: "--memory-limit=64M" gives "64M". A longer
            // name such as --memory-limits matches neither and is refused below as no file name.
            if (!options_done && a.rfind("--memory-limit", 0) == 0 &&
                (a.size() == 14 || a[14] == '=')) {
                if (a.size() == 14 && i + 1 >= argc) return (void)refuse("--memory-limit needs a value");
                if (!option("--memory-limit", a.size() == 14 ? std::string(argv[++i]) : a.substr(15))) return;
                continue;
            }
            // A lone "-" is shorter than 2 characters and passes as standard input.
            if (!options_done && a.size() >= 2 && a[0] == '-')
                return (void)refuse(action + " takes file names only, not " + prose_name_quoted(a));
            if (a.empty()) return (void)refuse("FILE is an empty name");
            result.files.push_back(a);
        }
        // Comes after the loop, so options alone do not count as files; the action is set last,
        // when nothing is left to refuse.
        if (result.files.empty()) return (void)refuse(action + " needs a FILE");
        result.action = action == "--info" ? ParsedCommandLine::Info : ParsedCommandLine::Check;
    }

    // The output's entry in the table of formats, by OUTPUT's name or by
    // --format for standard output and a descriptor, and the options of its
    // writer. Returns
    // false after refusing.
    bool choose_output(BatchJob &job) {
        // For "-" and for descriptors the format was put in the job by --format, so here it only
        // has to have been given. A file name decides by its ending instead.
        if (job.output == "-") {
            if (!state.format_given)
                return refuse("OUTPUT '-' (standard output) needs --format " + written_ids(", ", " or "));
        } else if (names_descriptor(job.output)) {
            // written where the descriptor points: the name says nothing of the format
            if (!state.format_given)
                return refuse("OUTPUT '" + job.output + "' (a descriptor) needs --format " +
                              written_ids(", ", " or "));
        } else {
            const FileFormat *named = writer_for_name(job.output);
            // a name that is its extension alone names no file of it
            if (!named || job.output.size() <= std::strlen(named->extensions[0]))
                return refuse("OUTPUT must end in " + written_extensions(", ", " or ") + ", or be '-': " +
                              prose_name_quoted(job.output));
            // Both pointers lead to entries of the table of formats, so comparing them compares
            // the formats. Without this test the assignment below would silently override what
            // --format asked for.
            if (state.format_given && named != job.format)
                return refuse("--format " + std::string(job.format->id) + " does not match OUTPUT " +
                              prose_name_quoted(job.output));
            job.format = named;
        }
        // Has to follow the choice above, since job.format is settled only there. A thumbnail is
        // one fixed kind of output, so whatever would change its pixels or its format is refused
        // rather than ignored.
        if (job.thumbnail != 0) {
            if (job.format != format_by_id("png")) return refuse("--thumbnail writes PNG: OUTPUT must end in .png");
            if (!job.operations.empty()) return refuse("--thumbnail takes no operations");
            if (job.rgb24) return refuse("--thumbnail writes RGBA, not --rgb24");
            if (job.alpha == AlphaMode::Auto) return refuse("--thumbnail reads --alpha header or use, not auto");
        }
        // the options of one output format's writer
        if (job.rle && !job.format->writes_rle)
            return refuse("--rle applies to " + writers_taking(&FileFormat::writes_rle) + " output only");
        if (job.rgb24 && !job.format->writes_rgb24)
            return refuse("--rgb24 applies to " + writers_taking(&FileFormat::writes_rgb24) + " output only");
        // Asks whether the option was given and not what it was set to. The names in the message
        // are collected from the table by the same field that is tested, so the two agree.
        if (state.png_level_given && !job.format->writes_png_level)
            return refuse("--png-level applies to " + writers_taking(&FileFormat::writes_png_level) +
                          " output only");
        return true;
    }

    // Goes over the arguments up to three times: for --help and --version, for --info and --check,
    // and then for a job. The first pass refuses nothing, so "--bogus --help" still prints the
    // help.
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
            // Hands over the whole command line, as the arguments before the action are files too.
            // Nothing has been stored in the state by then.
            if (a == "--info" || a == "--check") return files_action(argc, argv, a);
        }
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            // A lone "-" is standard input or output. An empty argument is kept as a name as well,
            // so that it is refused as an empty INPUT and does not shift the others.
            if (options_done || a.size() < 2 || a[0] != '-') {
                files.push_back(a);
                continue;
            }
            if (a == "--") {
                options_done = true;
                continue;
            }
            // Splits at the first equals sign, so later ones belong to the value: "--scale-up=3"
            // gives "--scale-up" and "3". Without one, substr() takes the whole argument.
            size_t eq = a.find('=');
            std::string name = a.substr(0, eq);
            // Flags are tried first, as they must not swallow the next argument. A name that is
            // none falls through to the search for a value.
            if (eq == std::string::npos && flag(name)) continue;
            // flag() is called for its answer here, though it also sets the flag or adds the
            // operation. That has no effect, as a refused command line gives up its job.
            if (eq != std::string::npos && flag(name))
                return (void)refuse(name + " takes no value");
            std::string value;
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
            } else {
                if (!takes_value(name)) return (void)refuse("unknown option " + prose_name_quoted(name));
                if (i + 1 >= argc) return (void)refuse(name + " needs a value");
                // Taken whatever it looks like, so a value may begin with a minus sign; whether it
                // is acceptable is for the option's own parser to say.
                value = argv[++i];
            }
            if (!option(name, value)) return;
        }
        // Counted only after the loop, because the files may stand anywhere between the options;
        // the first is INPUT and the second OUTPUT.
        if (files.size() < 2) return (void)refuse(files.empty() ? "no INPUT and OUTPUT given" : "no OUTPUT given");
        if (files.size() > 2)
            return (void)refuse("more than one INPUT and one OUTPUT given: " + prose_name_quoted(files[2]));
        // From here on the job in result is the one to use, as the one in state has been moved
        // from. The given flags lie outside the job and remain valid for choose_output().
        result.job = std::move(state.job);
        BatchJob &job = result.job;
        job.input = files[0];
        job.output = files[1];
        if (job.input.empty()) return (void)refuse("INPUT is an empty name");
        if (!choose_output(job)) return;
        result.action = ParsedCommandLine::Run;
    }
};

}  // namespace

ParsedCommandLine parse_command_line(int argc, const char *const *argv, const OperationEntry *operations,
                                     size_t operation_count) {
    Parser p{operations, operation_count, {}, {}};
    p.parse(argc, argv);
    // Drops what was gathered before a refusal or beside another action, so a caller does not find
    // half a job.
    if (p.result.action != ParsedCommandLine::Run) p.result.job = BatchJob();
    // --info and --check are bounded by a --memory-limit as a job is
    if (p.result.action == ParsedCommandLine::Info || p.result.action == ParsedCommandLine::Check)
        p.result.job.memory_limit = p.state.job.memory_limit;
    return p.result;
}

const char *usage_synopsis() {
    return "usage: pixquill-batch INPUT [OPERATION ...] OUTPUT\n"
           "       pixquill-batch --thumbnail SIZE INPUT OUTPUT.png\n"
           "       pixquill-batch --info [--json] FILE ...\n"
           "       pixquill-batch --check FILE ...\n"
           "Try 'pixquill-batch --help' for more information.\n";
}

std::string options_help() {
    std::string text;
    // The text comes from the table that find_option() searches, so an option cannot be accepted
    // without being listed.
    for (const OptionEntry &e : kOptions) text += help_entry(e.option, e.value, e.help);
    return text;
}

const char *usage_text() {
    // Put together on the first call and kept, so the pointer returned stays valid. The lists of
    // operations and options are inserted from their tables, while the prose around them has to be
    // kept in step by hand.
    static const std::string text = std::string("usage: pixquill-batch INPUT [OPERATION ...] OUTPUT\n"
           "       pixquill-batch --thumbnail SIZE INPUT OUTPUT.png\n"
           "       pixquill-batch --info [--json] FILE ...\n"
           "       pixquill-batch --check FILE ...\n"
           "       pixquill-batch --help | --version\n"
           "\n"
           "Reads INPUT, applies the operations from left to right exactly as the pixquill\n"
           "editor applies its commands, and writes the result to OUTPUT.\n"
           "\n"
           "INPUT is a TGA, PNG or netpbm file, recognised by its content, or '-' for\n"
           "standard input. PNG: every colour type and bit depth, interlaced or not,\n"
           "reduced to 8 bits (16-bit samples rounded). Netpbm: PAM (P7) with TUPLTYPE\n"
           "RGB_ALPHA, RGB, GRAYSCALE_ALPHA or GRAYSCALE; PPM, PGM and PBM, binary (P6,\n"
           "P5, P4) and plain (P3, P2, P1), comments where netpbm allows them; any MAXVAL\n"
           "up to 65535, scaled to 255; PBM's 1 is black. A file of another format (BMP,\n"
           "JPEG, ICO, ...) is named: 'IN: a BMP file; pixquill reads TGA, PNG and netpbm\n"
           "images', status 1. Files without alpha are opaque; PNG and\n"
           "netpbm alpha is straight, and the colours are premultiplied by it as the TGA\n"
           "reader premultiplies them (the editor holds them so).\n"
           "OUTPUT ending in .tga is written as the editor's Save does (uncompressed,\n"
           "32 bits per pixel); ending in .png it is an 8-bit RGBA PNG file; ending in\n"
           ".pam a PAM file (DEPTH 4, MAXVAL 255, TUPLTYPE RGB_ALPHA). Both hold straight\n"
           "alpha, the colours divided by alpha as the TGA writer divides them. Every\n"
           "writer stores the straight colour that reads back as the same pixel, so a\n"
           "written file reads back as the image that was written.\n"
           "OUTPUT '-' is standard output, in the format that --format names; nothing\n"
           "else goes there. A descriptor (/dev/stdout, /dev/stderr, /dev/fd/N,\n"
           "/proc/self/fd/N) is written where it points, in the format --format names.\n"
           "\n") + operations_help() +
                                    "\n"
           "Options:\n" + options_help() +
           "An option's value may also follow an equals sign: --scale-up=3.\n"
           "\n"
           "Example: pixquill-batch - --to-bw --format png - < in.tga > out.png\n"
           "\n"
           "OUTPUT is checked before the work starts: its directory must exist, and it\n"
           "must be a new file there or a file that may be written. A new file is written\n"
           "beside it and renamed to OUTPUT when complete, with the permissions any new\n"
           "file gets there. An existing file is replaced so when the new file can keep\n"
           "its owner, group, mode, ACLs and the extended attributes the user can see;\n"
           "else (other hard links, a sticky directory, no room for a file beside it, an\n"
           "owner or an attribute that cannot be given to a new file) it is written in\n"
           "place, locked against other saves, behind a backup copy (.NAME.pixquill-backup\n"
           "beside it, or in the cache or temporary directory) that puts the old bytes\n"
           "back on any failure; without room for a backup the job is refused before the\n"
           "work. A symbolic link is followed: the file it names is written.\n"
           "A descriptor (/dev/stdout, /dev/fd/N, or a link to one), a device or a pipe\n"
           "is written where it points, at its offset. On a terminal, a job that has run\n"
           "for more than a second shows the progress of each step (reading, each\n"
           "operation, writing) and the step's number on standard error; Ctrl+C or any\n"
           "other signal that ends the program leaves no file behind and the old file as\n"
           "it was. SIGKILL and a power loss cannot be caught: a file written in place\n"
           "may then be incomplete, and its backup copy stays; --check and every later\n"
           "save name it until it is put back or removed.\n"
           "\n"
           "Environment: PIXQUILL_MEMORY_LIMIT=SIZE, as --memory-limit;\n"
           "PIXQUILL_PROGRESS_DELAY=SECONDS, when the progress line appears (default 1).\n"
           "\n"
           "Exit status: 0 on success; 1 when reading, an operation or writing fails (the\n"
           "reason on standard error; OUTPUT is not created and an existing OUTPUT stays as\n"
           "it was), for --info when any FILE cannot be read, and for --check when any\n"
           "finding was printed; 2 for a bad command line\n"
           "or operation argument (nothing is written).\n";
    return text.c_str();
}

unsigned alpha_flags(AlphaMode mode) {
    // There is no default label, so that a compiler can warn when a mode is added to AlphaMode and
    // forgotten here. Default leaves the switch and gives 0, which sets no flag.
    switch (mode) {
    case AlphaMode::Header: return TGA_ALPHA_HEADER;
    case AlphaMode::Use: return TGA_ALPHA_USE;
    case AlphaMode::Auto: return TGA_ALPHA_AUTO;
    case AlphaMode::Default: break;
    }
    return 0;
}
