// The command line of pixquill-batch:
//
//     pixquill-batch INPUT [OPERATION ...] OUTPUT
//     pixquill-batch --info [--json] FILE ...
//     pixquill-batch --check FILE ...
//
// parsed into a job without touching any file, so that every bad command
// line is refused before anything is read or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/operations.h"
#include "formats/file_format.h"
#include "formats/png.h"

// How a TGA input's channel that its header may leave unread is taken
// (--alpha): Default is the header's rule unless a TGA 2.0 attributes type
// says alpha; Header the header's rule even then; Use the channel as alpha;
// Auto as Use unless it is the same in every pixel.
enum class AlphaMode { Default, Header, Use, Auto };

// A complete, valid job.
struct BatchJob {
    std::string input;   // "-": standard input
    std::string output;  // "-": standard output
    const FileFormat *format = &tga_format();  // OUTPUT's, from the table of formats
    bool rle = false;    // TGA output: run-length encoded (type 10)
    bool rgb24 = false;  // TGA and PNG output: RGB, alpha dropped
    int png_level = kDefaultPngLevel;  // PNG output: compression level
    bool premultiplied = false;  // PAM in and out: the model's bytes as they stand
    bool sync = false;   // OUTPUT flushed to the disk before it counts as written
    AlphaMode alpha = AlphaMode::Default;  // TGA input: --alpha
    std::optional<uint32_t> seed;  // for every stroke painting; else the clock
    uint64_t memory_limit = 0;     // --memory-limit in bytes; 0: the budget's own
    uint32_t thumbnail = 0;        // --thumbnail SIZE; 0: none
    std::vector<Operation> operations;
};

// What the command line asks for.
struct ParsedCommandLine {
    enum Action { Run, Info, Check, Help, Version, Usage } action = Usage;
    BatchJob job;         // when Run; for Info and Check its memory_limit
    std::vector<std::string> files;  // when Info or Check
    bool json = false;    // when Info: JSON Lines
    std::string problem;  // when Usage: what is wrong, one line without newline
};

// Parses argv[1..argc-1] with the given operations (the table when none are
// given). Never fails otherwise than with Usage and a problem.
ParsedCommandLine parse_command_line(int argc, const char *const *argv, const OperationEntry *operations = kOperations,
                                     size_t operation_count = kOperationCount);

// What the options set while the command line is parsed: the job and which
// options were given.
struct OptionState;

// An option that is no operation: its name, its value's name in --help
// (null: a flag), its --help text (lines separated by '\n') and how it sets
// its part of the job (false with problem, one line without newline, when
// refused; a flag gets an empty value). Null set: the parser handles the
// option itself (--info, --help, --version, --).
struct OptionEntry {
    const char *option;
    const char *value;
    const char *help;
    bool (*set)(const std::string &value, OptionState &state, std::string &problem);
};

// The options, in the order --help lists them.
extern const OptionEntry kOptions[];
extern const size_t kOptionCount;

// The lines of --help's "Options:" section.
std::string options_help();

// The full description printed by --help.
const char *usage_text();
// The one-line synopsis printed after a problem.
const char *usage_synopsis();

// Exit statuses of pixquill-batch.
enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// The reader's flags of an --alpha mode.
unsigned alpha_flags(AlphaMode mode);
