// An operation is one entry of pixquill-batch's table: an entry made up here,
// --smooth-times N, is parsed, applied, named on the progress line and listed
// in --help with no other code knowing of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/cli.h"
#include "batch/operations.h"
#include "batch/run.h"
#include "ops/reference/reference.h"
#include "test_util.h"

namespace {

bool parse_times(const std::string &option, const std::string &value, Operation &op, std::string &problem) {
    long long n = 0;
    if (!parse_whole(option, value, 1, 9, n, problem)) return false;
    op.factor = int(n);
    return true;
}

ApplyResult apply_times(ImageModel &m, const Operation &op, uint32_t, std::string &) {
    for (int k = 0; k < op.factor; ++k)
        if (!m.smooth()) return ApplyResult::Failed;
    return ApplyResult::Done;
}

std::string label_times(const Operation &op) { return std::string(op.entry->option) + " " + std::to_string(op.factor); }

const OperationEntry kSmoothTimes = {"--smooth-times", "N", "smooth N (1 to 9) times; keeps the image\nof --undo",
                                     parse_times, apply_times, label_times, UndoRole::Keeps};

// The real table with the made-up entry after it.
std::vector<OperationEntry> table_with_entry() {
    std::vector<OperationEntry> table(kOperations, kOperations + kOperationCount);
    table.push_back(kSmoothTimes);
    return table;
}

ParsedCommandLine parse(std::vector<std::string> args, const std::vector<OperationEntry> *table) {
    args.insert(args.begin(), "pixquill-batch");
    std::vector<const char *> argv;
    for (const auto &a : args) argv.push_back(a.c_str());
    if (!table) return parse_command_line(int(argv.size()), argv.data());
    return parse_command_line(int(argv.size()), argv.data(), table->data(), table->size());
}

TEST(BatchTable, AMadeUpEntryIsParsedAppliedNamedAndListed) {
    const std::vector<OperationEntry> table = table_with_entry();

    // the command line: a value after the option or after '=', checked by
    // the entry's own parser; the real table does not know the option
    const ParsedCommandLine p = parse({"in.tga", "--smooth-times", "3", "--to-bw", "--smooth-times=2", "out.tga"},
                                      &table);
    ASSERT_EQ(p.action, ParsedCommandLine::Run) << p.problem;
    ASSERT_EQ(p.job.operations.size(), 3u);
    EXPECT_STREQ(p.job.operations[0].entry->option, "--smooth-times");
    EXPECT_EQ(p.job.operations[0].factor, 3);
    EXPECT_STREQ(p.job.operations[1].entry->option, "--to-bw");
    EXPECT_EQ(p.job.operations[2].factor, 2);
    const ParsedCommandLine bad = parse({"in.tga", "--smooth-times", "0", "out.tga"}, &table);
    EXPECT_EQ(bad.action, ParsedCommandLine::Usage);
    EXPECT_EQ(bad.problem, "--smooth-times needs a whole number from 1 to 9, not '0'");
    const ParsedCommandLine unknown = parse({"in.tga", "--smooth-times", "3", "out.tga"}, nullptr);
    EXPECT_EQ(unknown.action, ParsedCommandLine::Usage);
    EXPECT_EQ(unknown.problem, "unknown option '--smooth-times'");

    // applied as pixquill-batch applies every operation: three passes of the
    // plain rule, the image of --undo left as it was
    const uint32_t w = 9, h = 7;
    const std::vector<uint8_t> img = random_rgba(w, h, 11);
    ImageModel m;
    ASSERT_TRUE(m.set_image(img.data(), w, h));
    std::string problem;
    const Operation &op = p.job.operations[0];
    ASSERT_EQ(apply_operation(m, op, problem, 0u), ApplyResult::Done) << problem;
    EXPECT_EQ(pixels_of(m), ref::smooth(ref::smooth(ref::smooth(img, w, h), w, h), w, h));
    EXPECT_EQ(prev_pixels_of(m), img);
    EXPECT_EQ(op.entry->undo, UndoRole::Keeps);

    // named on the progress line and listed in --help by the same code as
    // the real entries
    EXPECT_EQ(op.entry->label(op), "--smooth-times 3");
    EXPECT_EQ(help_entry(kSmoothTimes.option, kSmoothTimes.value, kSmoothTimes.help),
              "  --smooth-times N        smooth N (1 to 9) times; keeps the image\n"
              "                          of --undo\n");
}

// Every real entry is complete: an option, help text, an apply and a label;
// a value name exactly when it parses a value; and --help lists it.
TEST(BatchTable, EveryEntryIsComplete) {
    const std::string help = usage_text();
    for (size_t i = 0; i < kOperationCount; ++i) {
        const OperationEntry &e = kOperations[i];
        ASSERT_NE(e.option, nullptr);
        EXPECT_EQ(std::string(e.option).rfind("--", 0), 0u) << e.option;
        EXPECT_NE(e.help, nullptr) << e.option;
        EXPECT_NE(e.apply, nullptr) << e.option;
        EXPECT_NE(e.label, nullptr) << e.option;
        EXPECT_EQ(e.value == nullptr, e.parse == nullptr) << e.option;
        EXPECT_NE(help.find(help_entry(e.option, e.value, e.help)), std::string::npos) << e.option;
        EXPECT_EQ(find_operation(e.option), &e);
    }
    for (size_t i = 0; i < kOptionCount; ++i) {
        const OptionEntry &e = kOptions[i];
        EXPECT_EQ(find_operation(e.option), nullptr) << e.option << " is an option and an operation";
        EXPECT_NE(help.find(help_entry(e.option, e.value, e.help)), std::string::npos) << e.option;
    }
}

}  // namespace
