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

#include "batch/cli.h"
#include "ops/image_model.h"

enum class ApplyResult { Done, Failed, BadArgument };

struct OperationEntry {
    OpKind kind;
    const char *option;  // as "--scale-up"
    const char *value;   // its value's name in --help, as "N"; null: a flag
    const char *help;    // its --help text, lines separated by '\n'
    // Reads value into op (its kind already set); false with problem, one
    // line without newline, when the value is refused. Null for a flag.
    bool (*parse)(const std::string &option, const std::string &value, Operation &op, std::string &problem);
    // Applies op to model with the stroke seed (already the clock when none
    // was given); BadArgument with problem when op does not fit the image.
    ApplyResult (*apply)(ImageModel &model, const Operation &op, uint32_t seed, std::string &problem);
    // How the progress line names op, as "--scale-up 3".
    std::string (*label)(const Operation &op);
};

// The entries, in the order --help lists them.
extern const OperationEntry kOperations[];
extern const size_t kOperationCount;

// The entry of an option, or null when no operation has that name.
const OperationEntry *find_operation(const std::string &option);
// The entry of a kind.
const OperationEntry &operation_entry(OpKind kind);
// The "Operations:" lines of --help, each option with its value in a column
// of 24 and its text beside it (below it when the two do not fit).
std::string operations_help();

// Parses a whole decimal number in [lo, hi]: digits with an optional leading
// minus sign, nothing else (no blanks, no plus sign, no trailing text). When
// refused, problem says that option needs a whole number of that range.
bool parse_whole(const std::string &option, const std::string &value, long long lo, long long hi, long long &out,
                 std::string &problem);
