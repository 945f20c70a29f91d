// The command line of pixquill-batch:
//
//     pixquill-batch INPUT [OPERATION ...] OUTPUT
//     pixquill-batch --info FILE ...
//
// parsed into a job without touching any file, so that every bad command
// line is refused before anything is read or written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/png.h"

// The kinds of operation, applied to the image model in command-line order.
enum class OpKind { ToBw, Smooth, ScaleUp, ScaleDown, Undo, PaintStrokes, PaintEdges, ReduceRed };

// One operation with its arguments; fields that the kind does not use stay 0.
struct Operation {
    OpKind kind = OpKind::Smooth;
    int factor = 0;        // --scale-up, --scale-down
    int brush_size = 0;    // --paint-strokes
    int stroke_length = 0;
    int direction = 0;
    int threshold = 0;     // --paint-edges
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // --reduce-red, corners as given
    float ratio = 0.0f;
};

enum class OutputFormat { Tga, Pam, Png };

// A complete, valid job.
struct BatchJob {
    std::string input;   // "-": standard input
    std::string output;  // "-": standard output
    OutputFormat format = OutputFormat::Tga;
    bool rle = false;    // TGA output: run-length encoded (type 10)
    bool rgb24 = false;  // TGA and PNG output: RGB, alpha dropped
    int png_level = kDefaultPngLevel;  // PNG output: compression level
    bool premultiplied = false;  // PAM in and out: the model's bytes as they stand
    std::optional<uint32_t> seed;  // for every stroke painting; else the clock
    uint64_t memory_limit = 0;     // --memory-limit in bytes; 0: the budget's own
    std::vector<Operation> operations;
};

// What the command line asks for.
struct ParsedCommandLine {
    enum Action { Run, Info, Help, Version, Usage } action = Usage;
    BatchJob job;         // when Run
    std::vector<std::string> files;  // when Info
    std::string problem;  // when Usage: what is wrong, one line without newline
};

// Accepted ranges of the operations' numbers.
constexpr int kMaxScaleFactor = 65535;  // the largest side a TGA file holds
constexpr int kMaxBrushSize = 1000;
constexpr int kMaxStrokeLength = 1000;

// Parses argv[1..argc-1]. Never fails otherwise than with Usage and a problem.
ParsedCommandLine parse_command_line(int argc, const char *const *argv);

// The full description printed by --help.
const char *usage_text();
// The one-line synopsis printed after a problem.
const char *usage_synopsis();
