// The table of pixquill-batch's operations.
#include "batch/operations.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "batch/names.h"

namespace {

// Parses a finite decimal number into single precision.
bool parse_float(const std::string &text, float &out) {
    const char *s = text.c_str();
    // strtof alone would accept every form refused here: it skips leading blanks, takes a plus
    // sign, and on empty text converts nothing yet leaves end on the final null, so "" would pass
    // as 0.
    if (*s == '\0' || *s == ' ' || *s == '\t' || *s == '\n' || *s == '+') return false;
    errno = 0;
    char *end = nullptr;
    float v = std::strtof(s, &end);
    // Text that is no number leaves end at its start and fails the first test, as does trailing
    // text such as "0.5x". The second test refuses "nan" and "inf", and also "1e50", which
    // overflows a float to infinity.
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
        // A comma always opens another field, so "1,,3" gives "1", "" and "3", "1,2," ends with an
        // empty field, and empty text gives one empty field.
        fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return fields.size() == n;
}

bool parse_factor(const std::string &option, const std::string &value, Operation &op, std::string &problem) {
    long long v = 0;
    if (!parse_whole(option, value, 1, kMaxScaleFactor, v, problem)) return false;
    op.factor = int(v);
    return true;
}

bool parse_strokes(const std::string &option, const std::string &value, Operation &op, std::string &problem) {
    std::vector<std::string> f;
    // The count is checked first because the lines below index f[0] to f[2] directly.
    if (!split_fields(value, 3, f)) {
        problem = option + " needs SIZE,LENGTH,DIRECTION, not " + prose_name_quoted(value);
        return false;
    }
    long long size = 0, length = 0, direction = 0;
    // The first refused field stops the chain, so problem names that one, as in "--paint-strokes
    // LENGTH needs a whole number from 1 to 1000". op is filled only after all three pass.
    if (!parse_whole(option + " SIZE", f[0], 1, kMaxBrushSize, size, problem) ||
        !parse_whole(option + " LENGTH", f[1], 1, kMaxStrokeLength, length, problem) ||
        !parse_whole(option + " DIRECTION", f[2], 0, 3, direction, problem))
        return false;
    op.brush_size = int(size);
    op.stroke_length = int(length);
    // The range 0 to 3 checked above is what keeps this cast within the directions the help text
    // lists, so the two change together.
    op.direction = BrushDirection(direction);
    return true;
}

bool parse_threshold(const std::string &option, const std::string &value, Operation &op, std::string &problem) {
    long long v = 0;
    // The bounds are those of int itself, so 3000000000 is refused here instead of being changed
    // by the conversion below.
    if (!parse_whole(option, value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v, problem))
        return false;
    op.threshold = int(v);
    return true;
}

bool parse_rectangle(const std::string &option, const std::string &value, Operation &op, std::string &problem) {
    std::vector<std::string> f;
    if (!split_fields(value, 5, f)) {
        problem = option + " needs X0,Y0,X1,Y1,RATIO, not " + prose_name_quoted(value);
        return false;
    }
    const char *names[] = {" X0", " Y0", " X1", " Y1"};
    long long c[4];
    // Only the number format is checked here, since the image size is not known until the
    // operation runs: -1 passes, and apply_reduce_red refuses it later.
    for (int i = 0; i < 4; ++i)
        if (!parse_whole(option + names[i], f[size_t(i)], std::numeric_limits<int32_t>::min(),
                         std::numeric_limits<int32_t>::max(), c[i], problem))
            return false;
    // parse_float writes op.ratio only on success, and the corners are stored after it, so a
    // refused value leaves op as it was.
    if (!parse_float(f[4], op.ratio)) {
        problem = option + " RATIO needs a finite number, not " + prose_name_quoted(f[4]);
        return false;
    }
    op.x0 = int32_t(c[0]);
    op.y0 = int32_t(c[1]);
    op.x1 = int32_t(c[2]);
    op.y1 = int32_t(c[3]);
    return true;
}

// The model's yes or no can only become Done or Failed; an operation that can find its arguments
// unfit for the image has to return BadArgument itself, as apply_reduce_red does.
ApplyResult done(bool ok) { return ok ? ApplyResult::Done : ApplyResult::Failed; }

// Both corners are tested before the selection is touched, so BadArgument leaves the model
// unchanged. Two opposite corners are enough, because every pixel between them then lies inside
// too.
ApplyResult apply_reduce_red(ImageModel &model, const Operation &op, uint32_t, std::string &problem) {
    for (auto corner : {std::pair<int32_t, int32_t>(op.x0, op.y0), {op.x1, op.y1}}) {
        if (!model.inside(corner.first, corner.second)) {
            problem = "--reduce-red corner (" + std::to_string(corner.first) + ", " + std::to_string(corner.second) +
                      ") lies outside the " + std::to_string(model.width()) + " by " + std::to_string(model.height()) +
                      " image";
            return ApplyResult::BadArgument;
        }
    }
    // the rectangle as given, not drawn: no outline, no copy
    model.select_region(op.x0, op.y0, op.x1, op.y1);
    // The result is held so that success and refusal both go through the dropping of the selection
    // before returning.
    const bool ok = model.reduce_red(op.ratio);
    model.drop_selection_box();  // a refused operation leaves no selection behind
    return done(ok);
}

std::string plain_label(const Operation &op) { return op.entry->option; }
std::string factor_label(const Operation &op) { return std::string(op.entry->option) + " " + std::to_string(op.factor); }

}  // namespace

// Entries without a value have a null parse as well. The last field decides whether run_job keeps
// a copy of the loaded image: for "--smooth --undo" the Keeps entry is passed over and Restores
// asks for the copy, while for "--to-bw --undo" Records comes first and no copy is made. A wrong
// role would leave --undo with the wrong image or none.
const OperationEntry kOperations[] = {
    {"--to-bw", nullptr, "dither to black and white", nullptr,
     [](ImageModel &m, const Operation &, uint32_t, std::string &) { return done(m.to_black_white()); },
     plain_label, UndoRole::Records},
    // a building block rather than a command: it keeps the Undo image
    {"--smooth", nullptr,
     "one pass of the 1-2-1 smoothing filter; a building\n"
     "block of the other operations, it keeps the image\n"
     "that --undo brings back as it was",
     nullptr, [](ImageModel &m, const Operation &, uint32_t, std::string &) { return done(m.smooth()); },
     plain_label, UndoRole::Keeps},
    {"--scale-up", "N", "enlarge by N (1 to 65535), with smoothing", parse_factor,
     [](ImageModel &m, const Operation &op, uint32_t, std::string &) { return done(m.scale_up(op.factor)); },
     factor_label, UndoRole::Records},
    {"--scale-down", "N",
     "shrink by N (1 to 65535), after smoothing; a factor\n"
     "above a side leaves no pixels: nothing is written and\n"
     "the exit status is 1",
     parse_factor,
     [](ImageModel &m, const Operation &op, uint32_t, std::string &) { return done(m.scale_down(op.factor)); },
     factor_label, UndoRole::Records},
    {"--undo", nullptr, "swap in the image from before the last operation", nullptr,
     [](ImageModel &m, const Operation &, uint32_t, std::string &) { return m.undo(), ApplyResult::Done; },
     plain_label, UndoRole::Restores},
    {"--paint-strokes", "SIZE,LENGTH,DIRECTION",
     "paint with brush strokes: SIZE 1 to 1000,\n"
     "LENGTH 1 to 1000, DIRECTION 0 horizontal,\n"
     "1 slope -1, 2 vertical, 3 slope 1",
     parse_strokes,
     [](ImageModel &m, const Operation &op, uint32_t seed, std::string &) {
         // This is the only entry that uses the seed; the others ignore it.
         return done(m.paint_strokes(op.brush_size, op.stroke_length, op.direction, seed));
     },
     [](const Operation &op) {
         // The label is rebuilt from the parsed numbers, so "010,5,2" is shown as "10,5,2".
         return "--paint-strokes " + std::to_string(op.brush_size) + "," + std::to_string(op.stroke_length) + "," +
                std::to_string(op.direction);
     }, UndoRole::Records},
    {"--paint-edges", "THRESHOLD",
     "paint the edge map (any whole THRESHOLD;\n"
     "the editor offers 0 to 255)",
     parse_threshold,
     [](ImageModel &m, const Operation &op, uint32_t, std::string &) { return done(m.paint_edges(op.threshold)); },
     [](const Operation &op) { return "--paint-edges " + std::to_string(op.threshold); }, UndoRole::Records},
    {"--reduce-red", "X0,Y0,X1,Y1,RATIO",
     "darken reddish pixels in columns X0 to X1 and rows\n"
     "Y0 to Y1 (top row 0) whose ((G + B) / 2) / R is\n"
     "below RATIO; both corners must lie inside the image\n"
     "when the operation runs; corners are not reordered,\n"
     "so X0 > X1 or Y0 > Y1 changes no pixel",
     parse_rectangle, apply_reduce_red, plain_label, UndoRole::Records},
};
// The count has to be taken here, where the array's size is known; the header declares the array
// without one.
const size_t kOperationCount = sizeof kOperations / sizeof kOperations[0];

// The whole option must match, so "--scale" finds nothing. The result points into entries, which
// must outlive each Operation that keeps it.
const OperationEntry *find_operation(const std::string &option, const OperationEntry *entries, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (option == entries[i].option) return &entries[i];
    return nullptr;
}

std::string help_entry(const char *option, const char *value, const char *help) {
    const size_t column = 24;  // after the two leading blanks
    std::string head = std::string("  ") + option + (value ? std::string(" ") + value : "");
    // At least one blank must remain before the text. "  --paint-edges THRESHOLD" has 25
    // characters and is padded to 26; the --paint-strokes head has 39, so its help starts on the
    // next line.
    if (head.size() < 2 + column) {
        head.resize(2 + column, ' ');
    } else {
        head += "\n" + std::string(2 + column, ' ');
    }
    std::string text = head;
    for (const char *p = help; *p; ++p) {
        text += *p;
        // Each further help line is indented to the same column. A help text should not end in a
        // newline itself, as the last one is added on return.
        if (*p == '\n') text += std::string(2 + column, ' ');
    }
    return text + "\n";
}

std::string operations_help() {
    std::string text = "Operations:\n";
    for (const OperationEntry &e : kOperations) text += help_entry(e.option, e.value, e.help);
    return text;
}

bool parse_whole(const std::string &option, const std::string &value, long long lo, long long hi, long long &out,
                 std::string &problem) {
    const char *s = value.c_str();
    const char *digits = (*s == '-') ? s + 1 : s;
    // Requiring a digit here refuses "", "-", "+5" and " 5"; strtoll would skip the blank and take
    // the plus sign.
    if (*digits >= '0' && *digits <= '9') {
        // strtoll sets errno on overflow but does not clear it, so an old ERANGE would otherwise
        // refuse a good number.
        errno = 0;
        char *end = nullptr;
        long long v = std::strtoll(s, &end, 10);
        // On overflow strtoll returns the nearest long long limit, which a wide enough range would
        // accept without the ERANGE test. The end test refuses "2.5" and "3x".
        if (errno != ERANGE && *end == '\0' && v >= lo && v <= hi) {
            out = v;
            return true;
        }
    }
    problem = option + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " +
              prose_name_quoted(value);
    return false;
}
