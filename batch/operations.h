// The operations of pixquill-batch, one entry each: the option that names
// it, its value, its --help lines, how the value is parsed, how it is applied
// to the image model and how the progress line names it. The parser,
// apply_operation, --help and the manual page's check all read this table,
// so an operation is added with one entry and its code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ops/image_model.h"

struct OperationEntry;

// One operation of the command line with its arguments; fields that its
// entry does not use stay 0.
struct Operation {
    const OperationEntry *entry = nullptr;  // what it is: its entry of the table
    int factor = 0;        // --scale-up, --scale-down
    int brush_size = 0;    // --paint-strokes
    int stroke_length = 0;
    BrushDirection direction = BRUSH_HORIZONTAL;
    int threshold = 0;     // --paint-edges
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // --reduce-red, corners as given
    float ratio = 0.0f;
};

// Accepted ranges of the operations' numbers.
constexpr int kMaxScaleFactor = 65535;  // the largest side a TGA file holds
constexpr int kMaxBrushSize = 1000;
constexpr int kMaxStrokeLength = 1000;

enum class ApplyResult { Done, Failed, BadArgument };

// What an operation does with the image that --undo brings back.
enum class UndoRole {
    Records,  // the image it starts from becomes the one --undo brings back
    Keeps,    // it leaves that image as it was (--smooth, a building block)
    Restores  // it swaps that image in (--undo)
};

struct OperationEntry {
    const char *option;  // as "--scale-up"
    const char *value;   // its value's name in --help, as "N"; null: a flag
    const char *help;    // its --help text, lines separated by '\n'
    // Reads value into op (its entry already set); false with problem, one
    // line without newline, when the value is refused. Null for a flag.
    bool (*parse)(const std::string &option, const std::string &value, Operation &op, std::string &problem);
    // Applies op to model with the stroke seed (already the clock when none
    // was given); BadArgument with problem when op does not fit the image.
    ApplyResult (*apply)(ImageModel &model, const Operation &op, uint32_t seed, std::string &problem);
    // How the progress line names op, as "--scale-up 3".
    std::string (*label)(const Operation &op);
    UndoRole undo;
};

// The entries, in the order --help lists them.
extern const OperationEntry kOperations[];
extern const size_t kOperationCount;

// The entry of an option among count entries (the table when none are
// given), or null when no operation has that name.
const OperationEntry *find_operation(const std::string &option, const OperationEntry *entries = kOperations,
                                     size_t count = kOperationCount);
// One option's lines of --help: two blanks, the option and its value (null:
// none), its help text (lines separated by '\n') in a column of 24 beside
// them, or below them when the two do not fit.
std::string help_entry(const char *option, const char *value, const char *help);
// The "Operations:" lines of --help, help_entry for every entry.
std::string operations_help();

// Parses a whole decimal number in [lo, hi]: digits with an optional leading
// minus sign, nothing else (no blanks, no plus sign, no trailing text). When
// refused, problem says that option needs a whole number of that range.
bool parse_whole(const std::string &option, const std::string &value, long long lo, long long hi, long long &out,
                 std::string &problem);
