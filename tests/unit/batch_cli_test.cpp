// Command-line parsing of pixquill-batch: what good command lines ask for,
// and the one-line problem of every bad one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/cli.h"
#include "formats/png.h"

namespace {

// Feeds whole command lines to parse_command_line and checks the action it chose, the job it
// filled in and, for a bad line, its one-line problem. parse() turns a row's arguments into an
// argv, and describe() writes the parsed operations back as text, so that one string comparison
// covers their kind, order and values. The tables kGood and kBad hold a command line per row with
// what it must give, and two loops run them. Options with rules of their own have separate tests
// after the tables. Each test parses its own lines, so the tests depend on no order among
// themselves.
ParsedCommandLine parse(std::vector<std::string> args) {
    // The program's name takes argv[0], so the rows list only what a user would type after it, and
    // an empty row still gives a count of 1.
    args.insert(args.begin(), "pixquill-batch");
    std::vector<const char *> argv;
    // The pointers lead into the strings of args, so args must not change after this loop, and
    // they end with this function: nothing in the returned result may rely on them.
    for (const auto &a : args) argv.push_back(a.c_str());
    return parse_command_line(int(argv.size()), argv.data());
}

// The operations of a job, written back in command-line form.
std::string describe(const BatchJob &job) {
    std::string s;
    for (const Operation &op : job.operations) {
        // The blank goes before every operation but the first, so a job without operations gives
        // an empty string, which is what rows without operations expect.
        if (!s.empty()) s += ' ';
        // Taken as a std::string so that == below compares the text of the option and not two
        // pointers.
        const std::string name = op.entry->option;
        if (name == "--to-bw") {
            s += "bw";
        } else if (name == "--smooth") {
            s += "smooth";
        } else if (name == "--scale-up") {
            // The value follows the word directly: --scale-up 15 becomes "up15".
            s += "up" + std::to_string(op.factor);
        } else if (name == "--scale-down") {
            s += "down" + std::to_string(op.factor);
        } else if (name == "--undo") {
            s += "undo";
        } else if (name == "--paint-strokes") {
            // The three numbers come out in the order of the command line, so swapped fields show
            // as a different string: 40,30,3 must give "strokes40,30,3".
            s += "strokes" + std::to_string(op.brush_size) + "," + std::to_string(op.stroke_length) + "," +
                 std::to_string(op.direction);
        } else if (name == "--paint-edges") {
            s += "edges" + std::to_string(op.threshold);
        } else if (name == "--reduce-red") {
            // std::to_string writes a floating-point value with six decimals, which is why a row
            // that passes 0.5 expects 0.500000. The corners are written as they are stored, so a
            // parser that sorted them would fail the row with 50,40,10,20.
            s += "red" + std::to_string(op.x0) + "," + std::to_string(op.y0) + "," + std::to_string(op.x1) + "," +
                 std::to_string(op.y1) + "," + std::to_string(op.ratio);
        } else {
            // An operation that has no branch above still leaves a mark in the string. A new
            // option therefore fails its comparison visibly until describe() learns it, and does
            // not vanish from the result.
            s += "?" + name;
        }
    }
    return s;
}

// A command line that must be accepted, with the values the job must hold afterwards. Rows state
// every field, so an option that changes something beside its own setting is noticed too.
struct GoodCase {
    std::vector<std::string> args;
    std::string input, output;
    const char *format;  // the id of the output's entry
    bool rle, rgb24;
    // Wider than the 32-bit seed it stands for, so that both 4294967295, the largest seed, and the
    // marker -1 fit without meeting.
    long long seed;  // -1: none
    std::string operations;
};

// The rows fix several rules together. The extension picks the format whatever its case (OUT.TGA,
// x.Pam), while INPUT needs none. Options may stand before, between or after the names, and a
// value may follow a blank or "=". --rle may be repeated, and operations may too, each repeat
// being one more step in the order given. A value may begin with a minus sign, as in --paint-edges
// -3, without being taken for an option. Numbers at both ends of a range, such as 1 and 65535, are
// accepted here; kBad holds their neighbours outside.
const GoodCase kGood[] = {
    {{"in.tga", "out.pam"}, "in.tga", "out.pam", "pam", false, false, -1, ""},
    {{"in.pam", "out.tga"}, "in.pam", "out.tga", "tga", false, false, -1, ""},
    {{"in", "OUT.TGA"}, "in", "OUT.TGA", "tga", false, false, -1, ""},
    {{"in", "x.Pam"}, "in", "x.Pam", "pam", false, false, -1, ""},
    {{"in", "--rle", "--rgb24", "o.tga"}, "in", "o.tga", "tga", true, true, -1, ""},
    {{"--rle", "in", "o.tga", "--rle"}, "in", "o.tga", "tga", true, false, -1, ""},
    {{"in", "--to-bw", "--smooth", "--undo", "o.pam"}, "in", "o.pam", "pam", false, false, -1,
     "bw smooth undo"},
    {{"in", "--scale-up", "15", "--scale-down", "50", "--scale-up=1", "--scale-down=65535", "o.pam"}, "in", "o.pam",
     "pam", false, false, -1, "up15 down50 up1 down65535"},
    {{"in", "--paint-strokes", "1,2,0", "--paint-strokes=40,30,3", "--paint-strokes", "1000,1000,2", "o.pam"},
     "in", "o.pam", "pam", false, false, -1, "strokes1,2,0 strokes40,30,3 strokes1000,1000,2"},
    {{"in", "--paint-edges", "0", "--paint-edges", "255", "--paint-edges", "-3", "--paint-edges=2147483647", "o.pam"},
     "in", "o.pam", "pam", false, false, -1, "edges0 edges255 edges-3 edges2147483647"},
    {{"in", "--reduce-red", "10,20,50,40,0.5", "--reduce-red", "50,40,10,20,1", "--reduce-red=-1,0,0,-2,-0.25",
      "o.pam"},
     "in", "o.pam", "pam", false, false, -1,
     "red10,20,50,40,0.500000 red50,40,10,20,1.000000 red-1,0,0,-2,-0.250000"},
    {{"in", "--seed", "0", "o.pam"}, "in", "o.pam", "pam", false, false, 0, ""},
    {{"--seed=4294967295", "in", "--paint-strokes", "3,4,1", "o.pam"}, "in", "o.pam", "pam", false,
     false, 4294967295LL, "strokes3,4,1"},
    // after "--" every argument is a file name, even one that looks like an option
    {{"--to-bw", "--", "--in.tga", "--out.tga"}, "--in.tga", "--out.tga", "tga", false, false, -1,
     "bw"},
    {{"-", "o.tga"}, "-", "o.tga", "tga", false, false, -1, ""},
    {{"in", "o.png"}, "in", "o.png", "png", false, false, -1, ""},
    {{"in", "--rgb24", "O.PNG"}, "in", "O.PNG", "png", false, true, -1, ""},
    {{"-", "--to-bw", "--format", "png", "-"}, "-", "-", "png", false, false, -1, "bw"},
    {{"-", "--format=tga", "--rle", "-"}, "-", "-", "tga", true, false, -1, ""},
    {{"in", "--format", "pam", "-"}, "in", "-", "pam", false, false, -1, ""},
    // --format may name the format that the extension names
    {{"in", "--format", "png", "o.png"}, "in", "o.png", "png", false, false, -1, ""},
    // a descriptor's name, in the format --format names
    {{"in", "--format", "tga", "/dev/stdout"}, "in", "/dev/stdout", "tga", false, false, -1, ""},
    {{"in", "--format", "png", "/dev/stderr"}, "in", "/dev/stderr", "png", false, false, -1, ""},
    {{"in", "--format", "pam", "/dev/fd/3"}, "in", "/dev/fd/3", "pam", false, false, -1, ""},
    {{"in", "--format", "tga", "/proc/self/fd/12"}, "in", "/proc/self/fd/12", "tga", false, false, -1, ""},
    {{"in", "--format", "tga", "/proc/4321/fd/1"}, "in", "/proc/4321/fd/1", "tga", false, false, -1, ""},
};

TEST(BatchCli, GoodCommandLines) {
    for (const GoodCase &c : kGood) {
        // The arguments of the row go into every message, since the loop gives no other hint which
        // command line failed.
        std::string where = ::testing::PrintToString(c.args);
        ParsedCommandLine p = parse(c.args);
        // Fatal on purpose: the checks below read the job, among them through the format pointer,
        // and that is only meaningful for a line that is to be run. The parser's problem is
        // printed to tell why it refused.
        ASSERT_EQ(p.action, ParsedCommandLine::Run) << where << ": " << p.problem;
        EXPECT_EQ(p.job.input, c.input) << where;
        EXPECT_EQ(p.job.output, c.output) << where;
        // Compares the characters of the two ids; EXPECT_EQ would compare the addresses.
        EXPECT_STREQ(p.job.format->id, c.format) << where;
        EXPECT_EQ(p.job.rle, c.rle) << where;
        EXPECT_EQ(p.job.rgb24, c.rgb24) << where;
        // Checks first whether there is a seed at all, because 0 is a seed like any other: "--seed
        // 0" must give a value of 0 and not an empty optional.
        EXPECT_EQ(p.job.seed.has_value(), c.seed >= 0) << where;
        // The check above does not stop the test when it fails, so the optional is tested again
        // before it is dereferenced.
        if (c.seed >= 0 && p.job.seed) {
            EXPECT_EQ(*p.job.seed, uint32_t(c.seed)) << where;
        }
        // Operations are applied in sequence, so their order counts as much as their values:
        // --to-bw --smooth --undo must give "bw smooth undo".
        EXPECT_EQ(describe(p.job), c.operations) << where;
    }
}

TEST(BatchCli, PngLevelAndPremultiplied) {
    // Neither option is given, so this line shows the defaults, which the later lines then change
    // one at a time.
    ParsedCommandLine p = parse({"in", "o.png"});
    ASSERT_EQ(p.action, ParsedCommandLine::Run);
    EXPECT_EQ(p.job.png_level, kDefaultPngLevel);
    EXPECT_FALSE(p.job.premultiplied);
    // Both ends of the range and one value beside the lower end. Level 0 is a real choice and must
    // not be mistaken for an option left out, which would give kDefaultPngLevel.
    for (int level : {0, 1, 9}) {
        p = parse({"in", "--png-level", std::to_string(level), "o.png"});
        ASSERT_EQ(p.action, ParsedCommandLine::Run) << p.problem;
        EXPECT_EQ(p.job.png_level, level);
    }
    p = parse({"--premultiplied", "in", "o.pam"});
    ASSERT_EQ(p.action, ParsedCommandLine::Run) << p.problem;
    EXPECT_TRUE(p.job.premultiplied);
    // --sync was not on this line, so it must be off; the next line turns it on by itself.
    // Together they show that the two switches do not set each other.
    EXPECT_FALSE(p.job.sync);
    p = parse({"in", "--sync", "o.png"});
    ASSERT_EQ(p.action, ParsedCommandLine::Run) << p.problem;
    EXPECT_TRUE(p.job.sync);
}

TEST(BatchCli, Thumbnail) {
    // Zero stands for no thumbnail. It cannot clash with a size the user asked for, because kBad
    // has "--thumbnail 0" refused.
    EXPECT_EQ(parse({"in", "o.png"}).job.thumbnail, 0u);
    // The size may come in either form and anywhere on the line, and --png-level and --alpha use
    // may go with it. The last row writes to standard output, where no extension tells the format
    // and --format has to name it.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--thumbnail", "256", "in.tga", "out.png"},
          {"in.tga", "--thumbnail=256", "--png-level", "1", "--alpha", "use", "out.png"},
          {"--thumbnail", "256", "-", "--format", "png", "-"}}) {
        const ParsedCommandLine p = parse(args);
        ASSERT_EQ(p.action, ParsedCommandLine::Run) << p.problem;
        EXPECT_EQ(p.job.thumbnail, 256u);
        // Compares the format entry itself with the one looked up by id, and not just the id's
        // text.
        EXPECT_EQ(p.job.format, format_by_id("png"));
        // The thumbnail is a setting of the job and adds no step to its operations.
        EXPECT_TRUE(p.job.operations.empty());
    }
}

TEST(BatchCli, AlphaModes) {
    // Without --alpha the job holds Default, a value apart from the three that the option's words
    // give, so a job still tells an option left out from one that was given.
    EXPECT_EQ(parse({"in", "o.tga"}).job.alpha, AlphaMode::Default);
    // The words of the command line beside the values they must give; the refusal in kBad lists
    // the same three words.
    const std::pair<const char *, AlphaMode> modes[] = {
        {"header", AlphaMode::Header}, {"use", AlphaMode::Use}, {"auto", AlphaMode::Auto}};
    for (const auto &m : modes) {
        ParsedCommandLine p = parse({"in", "--alpha", m.first, "o.png"});
        ASSERT_EQ(p.action, ParsedCommandLine::Run) << p.problem;
        EXPECT_EQ(p.job.alpha, m.second) << m.first;
        // The same word in the "=" form and with TGA output, so neither the spelling nor the
        // output format may change the result. m.first is made a std::string because two plain
        // character pointers cannot be added.
        EXPECT_EQ(parse({"--alpha=" + std::string(m.first), "in", "o.tga"}).job.alpha, m.second) << m.first;
    }
}

TEST(BatchCli, InfoTakesEveryFileName) {
    // --info stands after the first name, yet that name belongs to the list like the later ones.
    // Four names are fine here, where a line without --info takes just INPUT and OUTPUT.
    ParsedCommandLine p = parse({"a.tga", "--info", "-", "b.png", "--", "--c.pam"});
    ASSERT_EQ(p.action, ParsedCommandLine::Info) << p.problem;
    // The names keep the order of the command line. "-" is passed on unchanged, and "--c.pam"
    // counts as a name because it follows "--".
    EXPECT_EQ(p.files, (std::vector<std::string>{"a.tga", "-", "b.png", "--c.pam"}));
    // Without a FILE, --info alone is an error, but the request for help goes before that check.
    EXPECT_EQ(parse({"--info", "--help"}).action, ParsedCommandLine::Help);
    // a --memory-limit bounds the reading, in either form
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--info", "--memory-limit", "64M", "a.tga"},
                                                 std::vector<std::string>{"--memory-limit=64M", "--info", "a.tga"}}) {
        const ParsedCommandLine q = parse(args);
        ASSERT_EQ(q.action, ParsedCommandLine::Info) << q.problem;
        // The suffix M counts in powers of two: 64M is 64 shifted left by 20, or 67108864 bytes.
        // In info mode the limit is still found in the job, although no job is run.
        EXPECT_EQ(q.job.memory_limit, uint64_t(64) << 20);
        EXPECT_EQ(q.files, std::vector<std::string>{"a.tga"});
    }
}

TEST(BatchCli, RatioIsReadInSinglePrecision) {
    ParsedCommandLine p = parse({"in", "--reduce-red", "0,0,1,1,0.495", "o.pam"});
    ASSERT_EQ(p.action, ParsedCommandLine::Run);
    // 0.495 has no exact binary form, so the nearest float and the nearest double differ.
    // EXPECT_EQ compares exactly and fails if the ratio keeps the value of the double.
    EXPECT_EQ(p.job.operations[0].ratio, 0.495f);
}

// A command line that must be refused. The problem needs to hold only a telling part of the
// message, so a row can check the option and the range without fixing the whole wording.
struct BadCase {
    std::vector<std::string> args;
    std::string problem;  // a part of the problem line
};

// Numbers are read strictly: a leading blank or plus sign, a fraction, trailing letters and an
// empty value are all refused, as are values just outside a range (0 and 65536 for --scale-up). An
// option that needs a value takes the next argument whatever it is, so in "--thumbnail in o.png"
// the name "in" is refused as a number. A ratio must be finite as a float, which rules out nan,
// inf and 1e99. A descriptor's path counts only when its whole form fits: /dev/fd/3x is an
// ordinary name without a known extension.
const BadCase kBad[] = {
    {{}, "no INPUT and OUTPUT"},
    {{"in.tga"}, "no OUTPUT"},
    {{"a", "b.tga", "c.tga"}, "more than one"},
    {{"--thumbnail", "0", "in", "o.png"}, "--thumbnail needs a whole number from 1 to 65535"},
    {{"--thumbnail", "65536", "in", "o.png"}, "--thumbnail needs a whole number from 1 to 65535"},
    {{"--thumbnail", "64", "--thumbnail=32", "in", "o.png"}, "--thumbnail given more than once"},
    {{"--thumbnail", "64", "in", "o.tga"}, "--thumbnail writes PNG"},
    {{"--thumbnail", "64", "in", "--format", "pam", "-"}, "--thumbnail writes PNG"},
    {{"--thumbnail", "64", "in", "--to-bw", "o.png"}, "--thumbnail takes no operations"},
    {{"--thumbnail", "64", "in", "--rgb24", "o.png"}, "--thumbnail writes RGBA"},
    {{"--thumbnail", "64", "--alpha", "auto", "in", "o.png"}, "not auto"},
    {{"--thumbnail", "in", "o.png"}, "--thumbnail needs a whole number"},
    {{"in", "out.gif"}, "must end in .tga, .pam or .png, or be '-'"},
    {{"in", "out"}, "must end in .tga, .pam or .png"},
    {{"in", ".tga"}, "must end in .tga, .pam or .png"},
    {{"in", ".png"}, "must end in .tga, .pam or .png"},
    {{"in", "-"}, "OUTPUT '-' (standard output) needs --format tga, pam or png"},
    {{"in", "/dev/stdout"}, "OUTPUT '/dev/stdout' (a descriptor) needs --format tga, pam or png"},
    {{"in", "/dev/fd/3"}, "OUTPUT '/dev/fd/3' (a descriptor) needs --format tga, pam or png"},
    // no descriptor's name
    {{"in", "--format", "tga", "/dev/fd/"}, "must end in .tga, .pam or .png"},
    {{"in", "--format", "tga", "/dev/fd/3x"}, "must end in .tga, .pam or .png"},
    {{"in", "--format", "tga", "/proc/x/fd/1"}, "must end in .tga, .pam or .png"},
    {{"in", "--format", "tga", "/dev/stdin2"}, "must end in .tga, .pam or .png"},
    {{"in", "--format", "gif", "-"}, "--format needs tga, pam or png, not 'gif'"},
    {{"in", "--format", "png", "--format=png", "-"}, "--format given more than once"},
    {{"in", "--format", "png", "o.tga"}, "--format png does not match OUTPUT 'o.tga'"},
    {{"in", "--format"}, "--format needs a value"},
    {{"in", "--png-level", "10", "o.png"}, "--png-level needs a whole number from 0 to 9, not '10'"},
    {{"in", "--png-level", "-1", "o.png"}, "--png-level needs"},
    {{"in", "--png-level", "3", "o.tga"}, "--png-level applies to PNG output only"},
    {{"in", "--rle", "o.png"}, "--rle applies to TGA output only"},
    {{"in", "--rle", "--format", "png", "-"}, "--rle applies to TGA output only"},
    {{"in", "--premultiplied=1", "o.pam"}, "--premultiplied takes no value"},
    {{"in", "--sync=yes", "o.tga"}, "--sync takes no value"},
    {{"in", "--alpha", "yes", "o.tga"}, "--alpha needs header, use or auto, not 'yes'"},
    {{"in", "--alpha", "use", "--alpha=auto", "o.tga"}, "--alpha given more than once"},
    {{"in", "--alpha"}, "--alpha needs a value"},
    {{"--info"}, "--info needs a FILE"},
    {{"--info", "a.tga", "--to-bw"}, "--info takes file names only, not '--to-bw'"},
    {{"a.tga", "--info", ""}, "FILE is an empty name"},
    {{"", "o.tga"}, "empty name"},
    {{"in", "--rle", "o.pam"}, "--rle applies to TGA output only"},
    {{"in", "--rgb24", "o.pam"}, "--rgb24 applies to TGA and PNG output only"},
    {{"in", "--bogus", "o.tga"}, "unknown option '--bogus'"},
    {{"in", "-x", "o.tga"}, "unknown option '-x'"},
    {{"in", "--to-bw=1", "o.tga"}, "--to-bw takes no value"},
    {{"in", "o.tga", "--scale-up"}, "--scale-up needs a value"},
    {{"in", "--scale-up", "0", "o.tga"}, "--scale-up needs a whole number from 1 to 65535, not '0'"},
    {{"in", "--scale-up", "65536", "o.tga"}, "from 1 to 65535"},
    {{"in", "--scale-down", "-2", "o.tga"}, "--scale-down needs a whole number"},
    {{"in", "--scale-down", "2.5", "o.tga"}, "not '2.5'"},
    {{"in", "--scale-down", " 2", "o.tga"}, "--scale-down needs"},
    {{"in", "--scale-down", "+2", "o.tga"}, "--scale-down needs"},
    {{"in", "--scale-down", "", "o.tga"}, "--scale-down needs"},
    {{"in", "--scale-up", "99999999999999999999", "o.tga"}, "--scale-up needs"},
    {{"in", "--paint-strokes", "1,2", "o.tga"}, "SIZE,LENGTH,DIRECTION"},
    {{"in", "--paint-strokes", "1,2,3,4", "o.tga"}, "SIZE,LENGTH,DIRECTION"},
    {{"in", "--paint-strokes", "0,2,0", "o.tga"}, "--paint-strokes SIZE needs a whole number from 1 to 1000"},
    {{"in", "--paint-strokes", "1001,2,0", "o.tga"}, "SIZE needs"},
    {{"in", "--paint-strokes", "1,0,0", "o.tga"}, "LENGTH needs a whole number from 1 to 1000"},
    {{"in", "--paint-strokes", "1,2,4", "o.tga"}, "DIRECTION needs a whole number from 0 to 3"},
    {{"in", "--paint-strokes", "1,2,-1", "o.tga"}, "DIRECTION needs"},
    {{"in", "--paint-strokes", "1,,0", "o.tga"}, "LENGTH needs"},
    {{"in", "--paint-edges", "x", "o.tga"}, "--paint-edges needs a whole number"},
    {{"in", "--paint-edges", "2147483648", "o.tga"}, "--paint-edges needs"},
    {{"in", "--reduce-red", "1,2,3,4", "o.tga"}, "X0,Y0,X1,Y1,RATIO"},
    {{"in", "--reduce-red", "a,2,3,4,0.5", "o.tga"}, "--reduce-red X0 needs"},
    {{"in", "--reduce-red", "1,2,3,2147483648,0.5", "o.tga"}, "--reduce-red Y1 needs"},
    {{"in", "--reduce-red", "1,2,3,4,", "o.tga"}, "RATIO needs a finite number"},
    {{"in", "--reduce-red", "1,2,3,4,nan", "o.tga"}, "RATIO needs a finite number"},
    {{"in", "--reduce-red", "1,2,3,4,inf", "o.tga"}, "RATIO needs a finite number"},
    {{"in", "--reduce-red", "1,2,3,4,1e99", "o.tga"}, "RATIO needs a finite number"},
    {{"in", "--reduce-red", "1,2,3,4,0.5x", "o.tga"}, "RATIO needs a finite number"},
    {{"in", "--seed", "-1", "o.tga"}, "--seed needs a whole number from 0 to 4294967295"},
    {{"in", "--seed", "4294967296", "o.tga"}, "--seed needs"},
    {{"in", "--seed", "1", "--seed", "1", "o.tga"}, "--seed given more than once"},
    {{"in", "--memory-limit", "0", "o.tga"}, "--memory-limit needs a size in bytes, or with a suffix K, M or G"},
    {{"in", "--memory-limit", "5MB", "o.tga"}, "not '5MB'"},
    {{"in", "--memory-limit=", "o.tga"}, "--memory-limit needs"},
    {{"in", "o.tga", "--memory-limit"}, "--memory-limit needs a value"},
    {{"in", "--memory-limit", "1G", "--memory-limit=2G", "o.tga"}, "--memory-limit given more than once"},
};

TEST(BatchCli, MemoryLimit) {
    // Zero bytes stands for no limit given, which is free for that use because "--memory-limit 0"
    // is refused in kBad. A suffix works in either case and counts in powers of two: 64k is 65536
    // and 3G is 3221225472. The 3 is widened before its shift, as the result does not fit an int.
    struct Case {
        std::vector<std::string> args;
        uint64_t bytes;
    } cases[] = {
        {{"in", "o.tga"}, 0},
        {{"in", "--memory-limit", "4096", "o.tga"}, 4096},
        {{"--memory-limit=64k", "in", "o.tga"}, 64 << 10},
        {{"in", "o.tga", "--memory-limit", "3G"}, uint64_t(3) << 30},
    };
    for (const Case &c : cases) {
        ParsedCommandLine p = parse(c.args);
        ASSERT_EQ(p.action, ParsedCommandLine::Run) << p.problem;
        EXPECT_EQ(p.job.memory_limit, c.bytes);
        // The limit is a setting and must not turn up among the steps of the job, wherever it
        // stands on the line.
        EXPECT_TRUE(p.job.operations.empty());
    }
}

TEST(BatchCli, BadCommandLines) {
    for (const BadCase &c : kBad) {
        std::string where = ::testing::PrintToString(c.args);
        ParsedCommandLine p = parse(c.args);
        // Not fatal, unlike in the loop over kGood: nothing read below depends on it, so one run
        // reports every row that fails.
        EXPECT_EQ(p.action, ParsedCommandLine::Usage) << where;
        // The expected text may stand anywhere in the problem; find gives npos when it is missing.
        EXPECT_NE(p.problem.find(c.problem), std::string::npos) << where << ": " << p.problem;
        // The problem has to be a single line, without even a newline at its end.
        EXPECT_EQ(p.problem.find('\n'), std::string::npos) << where;
    }
}

TEST(BatchCli, HelpAndVersionWinWhereverTheyStand) {
    EXPECT_EQ(parse({"--help"}).action, ParsedCommandLine::Help);
    // --bogus is refused when it stands alone, as kBad shows, so the parser must not settle on the
    // first bad argument before it has looked for --help further on.
    EXPECT_EQ(parse({"in", "--bogus", "--help"}).action, ParsedCommandLine::Help);
    EXPECT_EQ(parse({"-h"}).action, ParsedCommandLine::Help);
    EXPECT_EQ(parse({"--version"}).action, ParsedCommandLine::Version);
    // Without --version this would be a proper INPUT and OUTPUT, so the option also wins over a
    // line that could run.
    EXPECT_EQ(parse({"a", "--version", "b.tga"}).action, ParsedCommandLine::Version);
    // after "--" they are file names
    ParsedCommandLine p = parse({"--", "--help", "o.tga"});
    // "--help" has lost its meaning as an option here and becomes INPUT, which makes this an
    // ordinary line to run.
    ASSERT_EQ(p.action, ParsedCommandLine::Run);
    EXPECT_EQ(p.job.input, "--help");
}

TEST(BatchCli, HelpNamesEveryOption) {
    std::string help = usage_text();
    // The list is written out by hand and not taken from the parser, so a new option is covered
    // only once it is added here. Besides options it asks for phrases the help must hold, such as
    // the name of the environment variable. Each is searched for as plain text, blanks included.
    for (const char *option : {"--to-bw", "--smooth", "--scale-up", "--scale-down", "--undo", "--paint-strokes",
                               "--paint-edges", "--seed", "--reduce-red", "--rle", "--rgb24", "--help", "--format",
                               "--png-level", "--premultiplied", "--sync", "--info", "standard input", "standard output",
                               "--version", "--memory-limit", "PIXQUILL_MEMORY_LIMIT", "Exit status", "--alpha header|use|auto",
                               "attributes type"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
