// The real pixquill-batch binary: exit statuses, messages, files left alone
// on failure, and every operation equal to the same calls on ImageModel.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "batch/run.h"
#include "batch_test_util.h"
#include "test_util.h"
#include "tga_bytes.h"
#include "base/alloc.h"

using namespace batch_test;

namespace {

// The three bytes form neither a PAM nor a TGA image, so a run that touches an old output shows up
// even if it writes an image of the same pixels.
const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

// A scratch folder holding in.pam, a random w x h image, and an old out.pam
// and out.tga that a failing run must leave alone.
struct Fixture {
    // The constructor fills the folder through dir and encodes img into in.pam, so both must be
    // declared, and thereby built, before its body runs. The tests take their expected pixels from
    // img, not from reading in.pam back.
    TempDir dir;
    uint32_t w, h;
    std::vector<uint8_t> img;
    Fixture(uint32_t w_, uint32_t h_, uint32_t seed) : w(w_), h(h_), img(random_rgba(w_, h_, seed)) {
        write_bytes(dir / "in.pam", rgba_pam(w, h, img));
        write_bytes(dir / "out.pam", kOld);
        write_bytes(dir / "out.tga", kOld);
    }
    // Everything in the folder is as the fixture made it.
    void expect_untouched(const std::string &where) const {
        // The listing is sorted so that the order in which the folder yields its names does not
        // matter. The list is exact: a leftover temporary file fails the check, and so would a
        // file the test itself added, which is why tests that write further inputs compare their
        // outputs one by one instead.
        std::vector<std::string> names = dir.names();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"in.pam", "out.pam", "out.tga"})) << where;
        EXPECT_EQ(read_bytes(dir / "out.pam"), kOld) << where;
        EXPECT_EQ(read_bytes(dir / "out.tga"), kOld) << where;
    }
};

TEST(BatchRun, HelpGoesToStandardOutput) {
    TempDir dir;
    RunResult r = run_batch(dir, {"--help"});
    EXPECT_EQ(r.status, 0);
    // usage_text() is called in the test program itself, so the expected help follows the source
    // and need not be copied here when an option is added.
    EXPECT_EQ(r.out, usage_text());
    EXPECT_EQ(r.err, "");
}

TEST(BatchRun, VersionIsTheProgramNameAndTheProjectVersion) {
    TempDir dir;
    RunResult r = run_batch(dir, {"--version"});
    EXPECT_EQ(r.status, 0);
    // "pixquill-batch " and a version of three numbers, one line
    const std::string prefix = "pixquill-batch ";
    // A reverse search starting at position 0 can match nowhere but at the start, so a result of 0
    // means that the output begins with the prefix. The same idiom serves for the messages further
    // down.
    ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
    std::string version = r.out.substr(prefix.size());
    int dots = 0;
    // An empty version leaves digits false, and the && below then stops before version.back(),
    // which is undefined on an empty string.
    bool digits = !version.empty() && version[0] >= '0' && version[0] <= '9';
    // The last character is left out because it must be the newline: "1.2.3" and a newline give
    // two dots and nothing but digits between them. Writing the bound as i + 1 < size() also
    // avoids the wrap-around of size() - 1 on an empty string.
    for (size_t i = 0; i + 1 < version.size(); ++i) {
        char c = version[i];
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') digits = false;
    }
    EXPECT_TRUE(digits && dots == 2 && version.back() == '\n') << r.out;
    EXPECT_EQ(r.err, "");
}

// Command lines refused before anything is read: exit 2, the problem and the
// synopsis on standard error, nothing written.
const std::vector<std::string> kUsageLines[] = {
    {},
    {"in.pam"},
    {"in.pam", "out.gif"},
    {"in.pam", "-"},  // standard output needs --format
    {"in.pam", "--format", "png", "out.tga"},
    {"in.pam", "--png-level", "10", "out.png"},
    {"in.pam", "--bogus", "out.pam"},
    {"in.pam", "--scale-up", "0", "out.pam"},
    {"in.pam", "--paint-strokes", "3,4,7", "out.tga"},
    {"in.pam", "--rle", "out.pam"},
    {"missing.pam", "--scale-down", "x", "out.pam"},  // refused before the input is looked at
    {"in.pam", "--to-bw", "out.pam", "extra.pam"},
};

TEST(BatchRun, BadCommandLinesExitTwoAndWriteNothing) {
    // One fixture serves all the command lines, since a refused one must leave the folder as it
    // was for the next.
    Fixture fx(3, 2, 1);
    for (const auto &args : kUsageLines) {
        std::string where = ::testing::PrintToString(args);
        RunResult r = run_batch(fx.dir, args);
        EXPECT_EQ(r.status, 2) << where;
        EXPECT_EQ(r.out, "") << where;
        // The message must open with the program's name and may go on freely, as the wording
        // differs from case to case; the synopsis is looked for anywhere after it.
        EXPECT_EQ(r.err.rfind("pixquill-batch: ", 0), 0u) << where << r.err;
        EXPECT_NE(r.err.find("usage: pixquill-batch INPUT [OPERATION ...] OUTPUT"), std::string::npos) << where;
        fx.expect_untouched(where);
    }
}

TEST(BatchRun, CornersOutsideTheImageAreRefusedWhenApplied) {
    Fixture fx(4, 3, 2);
    // In a 4 by 3 image the last pixel is (3, 2), so x = 4 and y = 3 are the first values outside.
    // The cases put the bad coordinate in either corner and on either side of the range. The
    // status is 2 with the synopsis, as for a bad command line, although the fault can be known
    // only once the image's size is.
    for (const char *rect : {"0,0,4,0,0.5", "0,0,0,3,0.5", "-1,0,1,1,0.5", "0,0,3,-1,0.5", "4,3,0,0,1"}) {
        RunResult r = run_batch(fx.dir, {"--premultiplied", "in.pam", "--reduce-red", rect, "out.pam"});
        EXPECT_EQ(r.status, 2) << rect;
        EXPECT_NE(r.err.find("lies outside the 4 by 3 image"), std::string::npos) << rect << r.err;
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << rect;
        fx.expect_untouched(rect);
    }
}

// A folder given as the input is named as one by a job, --info and --check,
// never read as an image whose header is bad.
TEST(BatchRun, AFolderAsInputIsNamedAsOne) {
    Fixture fx(4, 3, 2);
    fs::create_directory(fx.dir / "textures");
    // A job reports the folder on standard error, while --info and --check put the finding on
    // standard output as part of their result. The status is 1 in each case, and --check adds its
    // count of findings.
    const std::string said = "textures: error: cannot open file: Is a directory";
    const struct {
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {{"textures", "out.png"}, "", "pixquill-batch: textures: cannot open file: Is a directory\n"},
        {{"--info", "textures"}, said + "\n", ""},
        {{"--info", "--json", "textures"}, "{\"file\":\"textures\",\"error\":\"cannot open file: Is a directory\"}\n", ""},
        {{"--check", "textures"}, said + "\ntextures: FAILED (1 finding)\n", ""},
    };
    for (const auto &c : cases) {
        const RunResult r = run_batch(fx.dir, c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
    EXPECT_FALSE(fs::exists(fx.dir / "out.png"));
}

TEST(BatchRun, CornersAreCheckedAgainstTheImageAsItIsThen) {
    // (3, 3) lies inside the 4 by 4 input but outside the 2 by 2 image that
    // --scale-down 2 leaves
    Fixture fx(4, 4, 3);
    // The probe makes the same reduction in this process. If the model refuses it, the binary must
    // stop there with status 1 and not reach the corner check, which gives status 2.
    ImageModel probe;
    ASSERT_TRUE(probe.set_image(fx.img.data(), 4, 4));
    bool scaled = probe.scale_down(2);
    RunResult r = run_batch(fx.dir, {"--premultiplied", "in.pam", "--scale-down", "2", "--reduce-red", "0,0,3,3,0.5", "out.pam"});
    EXPECT_EQ(r.status, scaled ? 2 : 1) << r.err;
    if (scaled) {
        EXPECT_NE(r.err.find("--reduce-red corner (3, 3) lies outside the 2 by 2 image"), std::string::npos);
    }
    fx.expect_untouched("shrunk below the corner");
    // a model shrunk below a corner refuses it, whatever the corner was before
    ImageModel m;
    m.set_model_output(ModelOutput(stderr));
    // as after an operation that shrank the image
    m.adopt(alloc_pixels(2, 3), 2, 3, false);
    // The operation is built by hand and given straight to apply_operation, so the check against
    // the model's current size is tested apart from the command line. Corner (0, 0) lies inside
    // the 2 by 3 image; (3, 1) does not, because x may be at most 1.
    Operation op;
    op.entry = find_operation("--reduce-red");
    op.x0 = op.y0 = 0;
    op.x1 = 3;
    op.y1 = 1;
    std::string problem;
    EXPECT_EQ(apply_operation(m, op, problem), ApplyResult::BadArgument);
    EXPECT_EQ(problem, "--reduce-red corner (3, 1) lies outside the 2 by 3 image");
    // The refusal must come before the model is touched: a box drawn first and then rejected would
    // be left behind.
    EXPECT_FALSE(box_drawn(m));
}

TEST(BatchRun, UnreadableInputExitsOneAndWritesNothing) {
    Fixture fx(2, 2, 4);
    // The header promises 9 x 9 x 4 = 324 bytes of samples and three follow, so the reader fails
    // after it has accepted the header.
    write_bytes(fx.dir / "short.pam", pam_file("P7\nWIDTH 9\nHEIGHT 9\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                                               {1, 2, 3}));
    // Three bytes cannot hold the 18-byte header with which a TGA file starts.
    write_bytes(fx.dir / "junk.tga", {1, 2, 3});
    struct Case {
        const char *input;
        std::string message;
    } cases[] = {
        {"missing.tga", "pixquill-batch: missing.tga: cannot open file: No such file or directory\n"},
        {"short.pam", "pixquill-batch: short.pam: PAM image data ends early\n"},
    };
    for (const Case &c : cases) {
        // Both output formats are tried, because a writer that opened its file before the input
        // had been read would already have emptied the old one.
        for (const char *out : {"out.pam", "out.tga"}) {
            RunResult r = run_batch(fx.dir, {c.input, out});
            EXPECT_EQ(r.status, 1) << c.input;
            EXPECT_EQ(r.err, c.message);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(read_bytes(fx.dir / out), kOld);
        }
    }
    // a file that is no PAM goes to the codec, whose message is printed
    RunResult r = run_batch(fx.dir, {"junk.tga", "new.pam"});
    EXPECT_EQ(r.status, 1);
    int w = 0, h = 0;
    // The binary's error code lives in another process, so the same read is repeated here to
    // obtain the message the codec has for this file.
    unsigned char *p = tga_read_image_ex((fx.dir / "junk.tga").c_str(), &w, &h, TGA_RGBA32, TGA_TOP_FIRST);
    EXPECT_EQ(p, nullptr);
    buffer_free(p);
    EXPECT_EQ(r.err, std::string("pixquill-batch: junk.tga: ") + tga_error_message(tga_error_code()) + "\n");
    EXPECT_FALSE(fs::exists(fx.dir / "new.pam"));
}

TEST(BatchRun, UnwritableOutputExitsOne) {
    Fixture fx(2, 2, 5);
    for (const char *out : {"no/such/out.pam", "no/such/out.tga"}) {
        RunResult r = run_batch(fx.dir, {"--premultiplied", "in.pam", out});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err, std::string("pixquill-batch: ") + out +
                             ": cannot open file: its directory 'no/such' cannot be reached: No such file or "
                             "directory\n");
    }
    // The refusal must not create the directory either: a new folder named no would appear in the
    // listing and fail this check.
    fx.expect_untouched("unwritable");
}

TEST(BatchRun, FullDiskExitsOne) {
    // /dev/full is a Linux device that can be opened for writing but answers each write with "No
    // space left on device". Systems without it skip the test.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    Fixture fx(2, 2, 6);
    // The symbolic link gives the device a name ending in .pam, from which the output format can
    // be told.
    if (symlink("/dev/full", (fx.dir / "full.pam").c_str()) != 0) GTEST_SKIP() << "no symbolic links";
    RunResult r = run_batch(fx.dir, {"--premultiplied", "in.pam", "full.pam"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pixquill-batch: full.pam: cannot write to file: No space left on device\n");
}

TEST(BatchRun, PamRoundTripsAndRgbGetsOpaqueAlpha) {
    Fixture fx(5, 3, 7);
    RunResult r = run_batch(fx.dir, {"--premultiplied", "in.pam", "out.pam"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // The whole file is compared, header included, so this also fixes the way the header is
    // written.
    EXPECT_EQ(read_bytes(fx.dir / "out.pam"), rgba_pam(5, 3, fx.img));

    std::vector<uint8_t> rgb, rgba;
    for (size_t i = 0; i < fx.img.size(); i += 4) {
        // The same three colour bytes go into the three-channel input and into the expected
        // result, where the missing alpha becomes 255.
        rgb.insert(rgb.end(), {fx.img[i], fx.img[i + 1], fx.img[i + 2]});
        rgba.insert(rgba.end(), {fx.img[i], fx.img[i + 1], fx.img[i + 2], 255});
    }
    write_bytes(fx.dir / "rgb.pam", pam_file("P7\nWIDTH 5\nHEIGHT 3\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", rgb));
    r = run_batch(fx.dir, {"--premultiplied", "rgb.pam", "out.pam"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(fx.dir / "out.pam"), rgba_pam(5, 3, rgba));
}

TEST(BatchRun, InputIsRecognisedByContentNotByName) {
    Fixture fx(3, 3, 8);
    // The file is a PAM image under a .tga name. Choosing the reader by the extension would hand
    // it to the TGA codec and fail.
    fs::copy_file(fx.dir / "in.pam", fx.dir / "looks-like.tga");
    RunResult r = run_batch(fx.dir, {"--premultiplied", "looks-like.tga", "out.pam"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pam_samples(read_bytes(fx.dir / "out.pam")), fx.img);
}

TEST(BatchRun, InputThroughAPipe) {
    Fixture fx(5, 4, 15);
    // The third argument names the file that is fed to the program's standard input.
    RunResult r = run_batch(fx.dir, {"--premultiplied", "/dev/stdin", "new.pam"}, "in.pam");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(fx.dir / "new.pam"), rgba_pam(5, 4, fx.img));

    // a TGA through a pipe is decoded from memory, as the codec reads it
    std::vector<uint8_t> opaque = fx.img;
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    // If the codec cannot save the image, four stray bytes take its place. The codec's own read
    // below then decides which branch runs, so the test asks for agreement with the codec in
    // either case.
    if (!tga_save_ex((fx.dir / "a.tga").c_str(), fx.w, fx.h, opaque.data(), TGA_RGBA32, TGA_RLE | TGA_TOP_FIRST))
        write_bytes(fx.dir / "a.tga", {1, 2, 3, 4});
    std::vector<uint8_t> file = read_bytes(fx.dir / "a.tga");
    int w = 0, h = 0;
    // This read also leaves the error code that the failure branch turns into the expected
    // message.
    Pixels read(tga_read_memory(file.data(), file.size(), &w, &h, TGA_RGBA32, TGA_TOP_FIRST));
    r = run_batch(fx.dir, {"--premultiplied", "/dev/stdin", "new.pam"}, "a.tga");
    if (read) {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_bytes(fx.dir / "new.pam"), rgba_pam(5, 4, opaque));
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("pixquill-batch: /dev/stdin: ") + tga_error_message(tga_error_code()) + "\n");
    }
}

// Every input format through a pipe gives the pixels it gives from its file,
// and what follows the image on the pipe is left there for the next reader,
// run-length TGA files included (whose end is known only by decoding them).
TEST(BatchRun, PipeGivesTheFilesPixelsAndLeavesWhatFollows) {
    Fixture fx(7, 5, 21);
    std::vector<uint8_t> bgra;  // the fixture's pixels as a 32-bit TGA stores them, bottom row first
    // The condition tests y before lowering it, so the unsigned counter runs 4, 3, 2, 1, 0 and the
    // loop ends without using a wrapped value.
    for (uint32_t y = fx.h; y-- > 0;)
        for (uint32_t x = 0; x < fx.w; ++x) {
            const uint8_t *p = &fx.img[(size_t(y) * fx.w + x) * 4];
            bgra.insert(bgra.end(), {p[2], p[1], p[0], p[3]});
        }
    // 255 bytes is the longest image ID a TGA header can announce, as its length is a single byte.
    // With it the pixels or the colour map begin 18 + 255 = 273 bytes into the file, so a reader
    // must skip the ID by its length.
    std::vector<uint8_t> id(255);
    for (size_t i = 0; i < id.size(); ++i) id[i] = uint8_t(i * 37 + 1);
    TgaHeader plain;
    plain.width = uint16_t(fx.w);
    plain.height = uint16_t(fx.h);
    plain.depth = 32;
    // Eight alpha bits are declared and the origin bit is clear, which means bottom row first, the
    // order in which bgra was filled.
    plain.descriptor = 8;
    plain.id_length = 255;
    TgaHeader mapped = plain;  // 8-bit indices into a 24-bit colour map of 256 entries
    mapped.image_type = 1;
    mapped.map_type = 1;
    mapped.map_length = 256;
    mapped.entry_size = 24;
    mapped.depth = 8;
    // No alpha bits are declared here, so the two colour-mapped files are opaque and expected to
    // give no warning below.
    mapped.descriptor = 0;
    std::vector<uint8_t> map, indices;
    // The products wrap at 256: entry 1 is (1, 254, 3), and entry 100 is (100, 155, 44), since 300
    // - 256 = 44. Entries differ from one another, so a map read from the wrong offset changes the
    // picture.
    for (unsigned i = 0; i < 256; ++i) map.insert(map.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
    for (size_t i = 0; i < size_t(fx.w) * fx.h; ++i) indices.push_back(uint8_t(i * 11));
    TgaHeader rle = plain;  // one raw packet a row
    rle.image_type = 10;
    std::vector<uint8_t> packets;
    for (uint32_t y = 0; y < fx.h; ++y) {
        // A packet's first byte holds the pixel count less one, and a clear top bit marks raw
        // pixels. For a row of 7 it is 6, followed by 7 x 4 = 28 bytes.
        packets.push_back(uint8_t(fx.w - 1));
        packets.insert(packets.end(), bgra.begin() + std::ptrdiff_t(y * fx.w * 4),
                       bgra.begin() + std::ptrdiff_t((y + 1) * fx.w * 4));
    }
    // the fewest bytes a run-length image can have: one run packet for all
    TgaHeader one_run = plain;
    one_run.image_type = 10;
    one_run.id_length = 0;
    // The set top bit marks a run: 7 x 5 = 35 pixels give 0x80 | 34 = 0xA2, and the one pixel
    // value follows. The image data is five bytes long, so a reader that fetches more at once
    // would swallow part of what follows. A packet holds at most 128 pixels, which limits the
    // fixture's size here.
    const std::vector<uint8_t> run_packet = {uint8_t(0x80 | (fx.w * fx.h - 1)), 10, 20, 30, 40};
    // run and raw packets that run across row ends, over a colour map
    TgaHeader mapped_rle = mapped;
    mapped_rle.image_type = 9;
    std::vector<uint8_t> mixed;
    // The packets alternate between 4 raw pixels and a run of 9, and the last is cut to fit: 4, 9,
    // 4, 9, 4 and 5 make 35. The first run covers pixels 4 to 12 and so crosses the row end after
    // pixel 6.
    for (size_t done = 0, k = 0; done < size_t(fx.w) * fx.h; ++k) {
        const size_t n = std::min<size_t>(k % 2 ? 9 : 4, size_t(fx.w) * fx.h - done);
        if (k % 2) {
            mixed.insert(mixed.end(), {uint8_t(0x80 | (n - 1)), uint8_t(k * 7)});
        } else {
            mixed.push_back(uint8_t(n - 1));
            for (size_t i = 0; i < n; ++i) mixed.push_back(uint8_t((done + i) * 5));
        }
        done += n;
    }
    write_bytes(fx.dir / "one_run.tga", tga_file(one_run, {}, run_packet, {}));
    write_bytes(fx.dir / "mapped_rle.tga", tga_file(mapped_rle, map, mixed, id));
    write_bytes(fx.dir / "plain.tga", tga_file(plain, {}, bgra, id));
    write_bytes(fx.dir / "mapped.tga", tga_file(mapped, map, indices, id));
    write_bytes(fx.dir / "rle.tga", tga_file(rle, {}, packets, id));
    std::string p6 = "P6\n# a comment\n7 5\n255\n";
    // A maximum of 65535 means two bytes a sample, high byte first, so the red and alpha bytes of
    // each pixel together form one grey value. Exactly one white-space byte separates the maximum
    // from the samples; a second would be taken for data.
    std::string p5 = "P5 7 5 65535 ";
    for (size_t i = 0; i < size_t(fx.w) * fx.h; ++i) {
        p6.append({char(fx.img[i * 4]), char(fx.img[i * 4 + 1]), char(fx.img[i * 4 + 2])});
        p5.append({char(fx.img[i * 4]), char(fx.img[i * 4 + 3])});
    }
    write_bytes(fx.dir / "rgb.ppm", std::vector<uint8_t>(p6.begin(), p6.end()));
    write_bytes(fx.dir / "grey.pgm", std::vector<uint8_t>(p5.begin(), p5.end()));
    // The PNG input is made by the program itself from in.pam, so its conversion must work before
    // the pipes are tried.
    ASSERT_EQ(run_batch(fx.dir, {"in.pam", "in.png"}).status, 0);
    // The whole file is ten bytes, fewer than a TGA header. A reader that fetched 18 bytes before
    // telling the formats apart would take eight from the text behind it.
    write_bytes(fx.dir / "tiny.pgm", {'P', '5', ' ', '1', ' ', '1', ' ', '9', ' ', 4});
    // nothing after the image is read, whatever the format
    const char *const cases[] = {"plain.tga", "mapped.tga", "rle.tga", "one_run.tga", "mapped_rle.tga",
                                 "in.pam",    "rgb.ppm",    "grey.pgm", "tiny.pgm",   "in.png"};
    for (const char *file : cases) {
        // The conversion from the named file provides the reference for both ways of naming the
        // pipe.
        const RunResult from_file = run_batch(fx.dir, {file, "file.pam"});
        ASSERT_EQ(from_file.status, 0) << file << ": " << from_file.err;
        for (const char *name : {"-", "/dev/stdin"}) {
            // The previous round's result is removed, or a run that wrote nothing would pass on
            // the old file. On the first round there is nothing to remove, so the return value is
            // ignored.
            std::remove((fx.dir / "pipe.pam").c_str());
            // The program and the second cat share one standard input, so left receives exactly
            // the bytes the program did not take. The semicolon lets that cat run even if the
            // program fails, and the shell's status is then the status of cat. A failed conversion
            // therefore shows in err and in the missing pipe.pam, not in the result of system().
            const std::string cmd = "cd " + shell_quote(fx.dir.path()) + " && { cat " + shell_quote(file) +
                                    "; printf 'what follows'; } | { " + shell_quote(PIXQUILL_BATCH) + " " + name +
                                    " pipe.pam 2>err; cat >left; }";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << file;
            const std::vector<uint8_t> err = read_bytes(fx.dir / "err");
            // a translucent TGA gets the warning that a pipe hides its footer
            const bool translucent_tga = std::string(file).find("mapped") == std::string::npos &&
                                         std::string(file).find(".tga") != std::string::npos;
            EXPECT_EQ(std::string(err.begin(), err.end()),
                      translucent_tga ? "pixquill-batch: " + std::string(name) + ": warning: " + kPipeFooterWarning + "\n"
                                      : std::string())
                << file << " " << name;
            EXPECT_EQ(read_bytes(fx.dir / "pipe.pam"), read_bytes(fx.dir / "file.pam")) << file << " " << name;
            const std::vector<uint8_t> left = read_bytes(fx.dir / "left");
            EXPECT_EQ(std::string(left.begin(), left.end()), "what follows") << file << " " << name;
        }
    }
}

TEST(BatchRun, SameFileInAndOut) {
    Fixture fx(3, 2, 9);
    // Opening in.pam for writing empties it, so the program must have taken in the whole image by
    // then. --undo directly after a load brings back the loaded pixels, so the file must come out
    // the same.
    RunResult r = run_batch(fx.dir, {"--premultiplied", "in.pam", "--undo", "in.pam"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(fx.dir / "in.pam"), rgba_pam(3, 2, fx.img));
}

// TGA output is what the codec writes for the image, top row first, in the
// kind asked for; --rgb24 keeps the colour bytes as held.
TEST(BatchRun, TgaOutputIsTheCodecsFileOfTheImage) {
    // A TGA run-length packet covers at most 128 pixels, so a row of 129 needs at least two and
    // the split between packets is compared as well.
    Fixture fx(129, 3, 10);
    struct Case {
        std::vector<std::string> options;
        unsigned format, flags;
    } cases[] = {
        {{}, TGA_RGBA32, 0},
        {{"--rle"}, TGA_RGBA32, TGA_RLE},
        {{"--rgb24"}, TGA_RGB24, 0},
        {{"--rgb24", "--rle"}, TGA_RGB24, TGA_RLE},
    };
    for (const Case &c : cases) {
        std::string where = ::testing::PrintToString(c.options);
        std::vector<uint8_t> data = fx.img;
        if (c.format == TGA_RGB24) {
            data.clear();
            // The codec expects three bytes a pixel for this format, so the alpha is dropped
            // without scaling the colours by it.
            for (size_t i = 0; i < fx.img.size(); i += 4) data.insert(data.end(), {fx.img[i], fx.img[i + 1], fx.img[i + 2]});
        }
        // The expected file comes from the codec in this process. If it cannot save the image, the
        // binary must fail with the same message and leave no file.
        bool saved = tga_save_ex((fx.dir / "expected.tga").c_str(), fx.w, fx.h, data.data(), c.format,
                                 TGA_TOP_FIRST | c.flags);
        std::vector<std::string> args = {"--premultiplied", "in.pam"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("new.tga");
        RunResult r = run_batch(fx.dir, args);
        if (saved) {
            EXPECT_EQ(r.status, 0) << where << r.err;
            EXPECT_EQ(read_bytes(fx.dir / "new.tga"), read_bytes(fx.dir / "expected.tga")) << where;
        } else {
            EXPECT_EQ(r.status, 1) << where;
            EXPECT_EQ(r.err, std::string("pixquill-batch: new.tga: ") + tga_error_message(tga_error_code()) + "\n");
            EXPECT_FALSE(fs::exists(fx.dir / "new.tga")) << where;
        }
        // Both files go before the next case, so that neither the comparison nor the check for a
        // missing file can meet an old one. Removing a file that is not there is no error.
        fs::remove(fx.dir / "new.tga");
        fs::remove(fx.dir / "expected.tga");
    }
}

// TGA input is what the codec reads, top row first.
TEST(BatchRun, TgaInputIsWhatTheCodecReads) {
    Fixture fx(7, 5, 11);
    std::vector<uint8_t> opaque = fx.img;
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    // A one-byte file stands in when the save fails; the read below then fails as well, and the
    // program must refuse the input too.
    if (!tga_save_ex((fx.dir / "a.tga").c_str(), fx.w, fx.h, opaque.data(), TGA_RGBA32, TGA_TOP_FIRST))
        write_bytes(fx.dir / "a.tga", {0});
    int w = 0, h = 0;
    Pixels read(tga_read_image_ex((fx.dir / "a.tga").c_str(), &w, &h, TGA_RGBA32, TGA_TOP_FIRST));
    RunResult r = run_batch(fx.dir, {"--premultiplied", "a.tga", "new.pam"});
    if (read) {
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<uint8_t> expected(read.get(), read.get() + size_t(w) * h * 4);
        EXPECT_EQ(read_bytes(fx.dir / "new.pam"), rgba_pam(uint32_t(w), uint32_t(h), expected));
        EXPECT_EQ(expected, opaque);  // an opaque image comes back exactly
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(fs::exists(fx.dir / "new.pam"));
    }
}

// One row of the equivalence table: the batch operations and the same calls
// on the model. The calls return false when the model refused.
struct OpCase {
    std::vector<std::string> args;
    // The calls must follow the order of args, since the test compares the final image and not the
    // steps between.
    std::function<bool(ImageModel &)> calls;
};

// The && chains stop at the first refusal, as a batch run does, and the comma expressions discard
// the result of undo, press and release. The row with --seed between two --paint-strokes expects
// 4294967295, the largest 32-bit value, for both: the seed holds for the whole command line, also
// for strokes named before it. A seed of 0 is used as given.
const OpCase kOpCases[] = {
    {{"--to-bw"}, [](ImageModel &m) { return m.to_black_white(); }},
    {{"--smooth"}, [](ImageModel &m) { return m.smooth(); }},
    {{"--smooth", "--smooth", "--undo"}, [](ImageModel &m) { return m.smooth() && m.smooth() && (m.undo(), true); }},
    {{"--scale-up", "2"}, [](ImageModel &m) { return m.scale_up(2); }},
    {{"--scale-up", "3", "--undo"}, [](ImageModel &m) { return m.scale_up(3) && (m.undo(), true); }},
    {{"--scale-down", "2"}, [](ImageModel &m) { return m.scale_down(2); }},
    {{"--scale-down", "50"}, [](ImageModel &m) { return m.scale_down(50); }},
    {{"--scale-down", "3", "--scale-up", "3"}, [](ImageModel &m) { return m.scale_down(3) && m.scale_up(3); }},
    {{"--undo"}, [](ImageModel &m) { return m.undo(), true; }},
    {{"--to-bw", "--undo", "--undo"}, [](ImageModel &m) { return m.to_black_white() && (m.undo(), m.undo(), true); }},
    {{"--paint-edges", "0"}, [](ImageModel &m) { return m.paint_edges(0); }},
    {{"--paint-edges", "40", "--undo"}, [](ImageModel &m) { return m.paint_edges(40) && (m.undo(), true); }},
    {{"--seed", "7", "--paint-strokes", "3,4,0"},
     [](ImageModel &m) { return m.paint_strokes(3, 4, BrushDirection(0), 7); }},
    {{"--paint-strokes", "2,2,1", "--seed", "4294967295", "--paint-strokes", "5,3,2"},
     [](ImageModel &m) { return m.paint_strokes(2, 2, BrushDirection(1), 4294967295u) && m.paint_strokes(5, 3, BrushDirection(2), 4294967295u); }},
    {{"--seed", "0", "--paint-strokes", "1,2,3", "--undo"},
     [](ImageModel &m) { return m.paint_strokes(1, 2, BrushDirection(3), 0) && (m.undo(), true); }},
    // a box dragged from (1, 2) to (0, 1) is the rectangle (0, 1) to (1, 2)
    {{"--reduce-red", "0,1,1,2,0.5"},
     [](ImageModel &m) { return m.press(1, 2), m.release(0, 1), m.reduce_red(0.5f); }},
    {{"--reduce-red", "0,0,2,1,1"}, [](ImageModel &m) { return m.press(0, 0), m.release(2, 1), m.reduce_red(1.0f); }},
    {{"--reduce-red", "0,0,1,1,0.7", "--undo"},
     [](ImageModel &m) { return m.press(0, 0), m.release(1, 1), m.reduce_red(0.7f) && (m.undo(), true); }},
    {{"--to-bw", "--scale-up", "2", "--smooth", "--paint-edges", "10", "--scale-down", "2"},
     [](ImageModel &m) { return m.to_black_white() && m.scale_up(2) && m.smooth() && m.paint_edges(10) && m.scale_down(2); }},
};

TEST(BatchRun, EveryOperationEqualsTheSameCallsOnTheModel) {
    const uint32_t sizes[][2] = {{3, 4}, {5, 3}, {17, 5}, {4, 9}};
    uint32_t seed = 100;
    for (const auto &s : sizes) {
        Fixture fx(s[0], s[1], seed++);
        for (const OpCase &c : kOpCases) {
            std::string where = ::testing::PrintToString(c.args) + " on " + std::to_string(s[0]) + "x" +
                                std::to_string(s[1]);
            ImageModel m;
            m.set_model_output(ModelOutput(stderr));
            ASSERT_TRUE(m.set_image(fx.img.data(), fx.w, fx.h));
            // The model decides what the binary is held to: pixels and status 0, a result without
            // pixels, or a refusal. The last two both end in status 1 with no file.
            bool applied = c.calls(m);
            std::vector<std::string> args = {"--premultiplied", "in.pam"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.push_back("new.pam");
            RunResult r = run_batch(fx.dir, args);
            if (applied && m.width() != 0 && m.height() != 0) {
                EXPECT_EQ(r.status, 0) << where << r.err;
                // The expected header is built from the model's size after the calls, so a wrong
                // width or height fails here as well as wrong pixels.
                EXPECT_EQ(read_bytes(fx.dir / "new.pam"), rgba_pam(m.width(), m.height(), pixels_of(m))) << where;
            } else if (applied) {
                // an image without pixels is refused
                EXPECT_EQ(r.status, 1) << where;
                EXPECT_NE(r.err.find("an image without pixels; nothing written"), std::string::npos) << where << r.err;
                EXPECT_FALSE(fs::exists(fx.dir / "new.pam")) << where;
            } else {
                EXPECT_EQ(r.status, 1) << where;
                EXPECT_FALSE(fs::exists(fx.dir / "new.pam")) << where;
            }
            // new.pam is shared by all the rows, so it must be gone before a later row can check
            // that nothing was written.
            fs::remove(fx.dir / "new.pam");
        }
    }
}

// A result of width or height 0 is no image a reader accepts: refused with
// status 1 and a message, whatever the output format, and an existing output
// stays as it was.
TEST(BatchRun, AResultWithoutPixelsIsNotWritten) {
    Fixture fx(5, 3, 21);
    // The reduction divides and drops the remainder. The last case shows that an image without
    // pixels passes through further operations, 0 times 3 being 0, and is refused at the output.
    const std::vector<std::vector<std::string>> cases = {
        {"in.pam", "--scale-down", "1000", "out.tga"},
        {"in.pam", "--scale-down", "4", "--rle", "out.tga"},  // 1 x 0
        {"in.pam", "--scale-down", "6", "out.pam"},
        {"in.pam", "--scale-down", "9", "--scale-up", "3", "new.tga"},
    };
    for (const auto &args : cases) {
        std::string where = ::testing::PrintToString(args);
        RunResult r = run_batch(fx.dir, args);
        EXPECT_EQ(r.status, 1) << where;
        EXPECT_EQ(r.out, "") << where;
        // On 5 x 3 pixels a factor of 4 leaves 5 / 4 = 1 by 3 / 4 = 0. The factors 6, 9 and 1000
        // exceed both sides and leave 0 x 0.
        const std::string size = args[2] == "4" ? "1 x 0" : "0 x 0";
        EXPECT_EQ(r.err, "pixquill-batch: " + args.back() + ": the result is " + size +
                             " pixels, an image without pixels; nothing written\n")
            << where;
        // The exact listing also shows that new.tga, which did not exist before, was not created.
        fx.expect_untouched(where);
    }
}

// A TGA file whose pixel data ends early is read as the codec reads it (the
// missing pixels filled), written, and warned about on standard error; the
// status is 0. A complete file, and a PAM file after it, say nothing.
// A 32-bit file under 0 alpha bits whose fourth bytes vary: converted opaque
// with the warning and its counts, by file and through a pipe; --alpha use
// reads the bytes as alpha without a word; a TGA 2.0 attributes type 3 reads
// them so from a file, while a pipe, read before its footer, keeps the header's rule.
TEST(BatchRun, AHiddenFourthByteIsWarnedAboutWithItsCounts) {
    TempDir dir;
    TgaHeader hd;
    hd.width = 3;
    hd.depth = 32;
    // Three pixels of four bytes, with 0, 9 and 255 as their fourth bytes. Two of the three lie
    // below 255, which are the counts the warning must give.
    const Bytes file = tga_file(hd, {}, Bytes{1, 2, 3, 0, 4, 5, 6, 9, 7, 8, 9, 255});
    write_bytes(dir / "hidden.tga", file);
    TgaExtensionFields ext;
    ext.attributes_type = 3;
    write_bytes(dir / "declared.tga", with_tga2_footer(file, &ext));
    const std::string warning =
        ": warning: the header declares no alpha, but the fourth byte varies (2 of 3 pixels below 255); read as "
        "opaque (--alpha use reads it as alpha)\n";
    auto alpha_of = [&](const char *name) {
        // The samples are the last 12 bytes of the PAM file, so the three alpha bytes stand 9, 5
        // and 1 from its end, whatever the length of the header.
        const std::vector<uint8_t> pam = read_bytes(dir / name);
        return std::vector<uint8_t>{pam[pam.size() - 9], pam[pam.size() - 5], pam[pam.size() - 1]};
    };
    const std::vector<uint8_t> opaque{255, 255, 255}, alpha{0, 9, 255};
    RunResult r = run_batch(dir, {"hidden.tga", "--premultiplied", "a.pam"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "pixquill-batch: hidden.tga" + warning);
    EXPECT_EQ(alpha_of("a.pam"), opaque);
    // The warning names the input as it was given on the command line, here the dash.
    r = run_batch(dir, {"-", "--premultiplied", "b.pam"}, "hidden.tga");
    EXPECT_EQ(r.err, "pixquill-batch: -" + warning);
    r = run_batch(dir, {"hidden.tga", "--alpha", "use", "--premultiplied", "c.pam"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(alpha_of("c.pam"), alpha);
    // The file now declares its alpha itself, so there is nothing to warn about and the fourth
    // bytes are kept.
    r = run_batch(dir, {"declared.tga", "--premultiplied", "d.pam"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(alpha_of("d.pam"), alpha);
    // --alpha=header goes by the header alone and sets the declaration at the end of the file
    // aside, so the result and the warning are those of hidden.tga.
    r = run_batch(dir, {"declared.tga", "--alpha=header", "--premultiplied", "e.pam"});
    EXPECT_EQ(r.err, "pixquill-batch: declared.tga" + warning);
    EXPECT_EQ(alpha_of("e.pam"), opaque);
    // The footer that leads to the declaration stands at the very end, while a pipe is read no
    // further than the image. The same bytes therefore come out opaque here and translucent from
    // the file.
    r = run_batch(dir, {"-", "--premultiplied", "f.pam"}, "declared.tga");
    EXPECT_EQ(r.err, "pixquill-batch: -" + warning);
    EXPECT_EQ(alpha_of("f.pam"), opaque);
}

TEST(BatchRun, AShortTgaFileIsWarnedAboutAndStillConverted) {
    Fixture fx(6, 4, 22);
    std::vector<uint8_t> opaque = fx.img;
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    // Opaque pixels keep the alpha warnings out of the exact comparison of standard error below.
    ASSERT_TRUE(tga_save_ex((fx.dir / "whole.tga").c_str(), fx.w, fx.h, opaque.data(), TGA_RGBA32, TGA_TOP_FIRST));
    std::vector<uint8_t> bytes = read_bytes(fx.dir / "whole.tga");
    for (bool rle : {false, true}) {
        std::string where = rle ? "rle" : "plain";
        if (rle) {
            ASSERT_TRUE(tga_save_ex((fx.dir / "whole.tga").c_str(), fx.w, fx.h, opaque.data(), TGA_RGBA32,
                                    TGA_TOP_FIRST | TGA_RLE));
            bytes = read_bytes(fx.dir / "whole.tga");
        }
        // In the plain file ten bytes are two and a half pixels of four bytes, so the cut falls
        // inside a pixel and not between two.
        bytes.resize(bytes.size() - 10);
        write_bytes(fx.dir / "short.tga", bytes);
        int w = 0, h = 0;
        // The codec reads the same shortened file here, so the expected image contains its own
        // choice for the missing pixels and the test does not fix their values.
        Pixels expected(tga_read_image_ex((fx.dir / "short.tga").c_str(), &w, &h, TGA_RGBA32, TGA_TOP_FIRST));
        ASSERT_TRUE(expected);
        RunResult r = run_batch(fx.dir, {"short.tga", "new.pam"});
        EXPECT_EQ(r.status, 0) << where;
        EXPECT_EQ(r.err, "pixquill-batch: short.tga: warning: the file ends early; the missing pixels were filled\n")
            << where;
        EXPECT_EQ(read_bytes(fx.dir / "new.pam"),
                  rgba_pam(fx.w, fx.h, std::vector<uint8_t>(expected.get(), expected.get() + fx.img.size())))
            << where;
        // through a pipe too
        r = run_batch(fx.dir, {"/dev/stdin", "new.pam"}, "short.tga");
        EXPECT_EQ(r.status, 0) << where;
        EXPECT_NE(r.err.find("warning: the file ends early"), std::string::npos) << where << r.err;
    }
    // whole.tga is by now the run-length version, since the second round of the loop above
    // replaced the plain one.
    for (const char *quiet : {"whole.tga", "in.pam"}) {
        RunResult r = run_batch(fx.dir, {quiet, "new.pam"});
        EXPECT_EQ(r.status, 0) << quiet;
        EXPECT_EQ(r.err, "") << quiet;
    }
}

// Red reduction on corners the mouse cannot give (a single column, an
// unordered pair), against a plain reference: pixels of the rectangle whose
// ((G + B) / 2) / R is below the ratio become R / 4 grey, alpha kept.
TEST(BatchRun, ReduceRedTakesTheCornersAsTheyStand) {
    struct Case {
        int x0, y0, x1, y1;
        float ratio;
    } cases[] = {{2, 0, 2, 3, 1.0f}, {3, 1, 0, 2, 1.0f}, {1, 3, 2, 0, 1.0f}, {0, 0, 4, 3, 0.6f}, {4, 3, 4, 3, 5.0f}};
    // The last pixel is (4, 3), so the fourth rectangle covers the whole image and the fifth a
    // single pixel, with a ratio above 1.
    Fixture fx(5, 4, 12);
    for (const Case &c : cases) {
        // std::to_string writes six decimals, so 0.6f becomes 0.600000, which still names the same
        // float when parsed as one.
        std::string rect = std::to_string(c.x0) + "," + std::to_string(c.y0) + "," + std::to_string(c.x1) + "," +
                           std::to_string(c.y1) + "," + std::to_string(c.ratio);
        ImageModel probe;
        // The probe takes the first four pixels, 16 of the fixture's 80 bytes, as an image of its
        // own. Its size does not matter; it only has to tell whether the model carries out the
        // operation.
        ASSERT_TRUE(probe.set_image(fx.img.data(), 2, 2));
        probe.press(0, 0);
        probe.release(1, 1);
        bool ops_work = probe.reduce_red(0.5f);  // false while the operation is not there
        std::vector<uint8_t> expected = fx.img;
        // The corners are not put in order. For (3, 1) to (0, 2) the x loop starts above its end
        // and does not run, so the expected image equals the input: such a pair selects no pixels.
        // The same holds for y in (1, 3) to (2, 0).
        for (int y = c.y0; y <= c.y1; ++y)
            for (int x = c.x0; x <= c.x1; ++x) {
                uint8_t *p = &expected[(size_t(y) * fx.w + size_t(x)) * 4];
                // With red at 0 the floating-point division gives infinity or NaN and does not
                // trap; the test for 0 on the next line then leaves the pixel alone. For (200, 60,
                // 40) the result is 50 / 200 = 0.25, so at a ratio of 0.6 the pixel becomes 50 in
                // all three colours.
                float q = float(p[1] + p[2]) / 2.0f / float(p[0]);
                if (p[0] != 0 && q < c.ratio) p[0] = p[1] = p[2] = uint8_t(p[0] / 4);
            }
        RunResult r = run_batch(fx.dir, {"--premultiplied", "in.pam", "--reduce-red", rect, "new.pam"});
        if (!ops_work) {
            EXPECT_EQ(r.status, 1) << rect;
            continue;
        }
        ASSERT_EQ(r.status, 0) << rect << r.err;
        EXPECT_EQ(pam_samples(read_bytes(fx.dir / "new.pam")), expected) << rect;
        // the Undo image is the image without any box
        r = run_batch(fx.dir, {"--premultiplied", "in.pam", "--reduce-red", rect, "--undo", "new.pam"});
        ASSERT_EQ(r.status, 0) << rect << r.err;
        EXPECT_EQ(pam_samples(read_bytes(fx.dir / "new.pam")), fx.img) << rect;
    }
}

TEST(BatchRun, StrokesWithoutASeedStillPaint) {
    Fixture fx(6, 6, 13);
    ImageModel m;
    ASSERT_TRUE(m.set_image(fx.img.data(), 6, 6));
    // The program picks its own seed when none is given, so its strokes cannot be predicted here.
    // The test compares whether the operation is applied, not the pixels.
    bool applied = m.paint_strokes(2, 2, BrushDirection(0), uint32_t(std::time(nullptr)));
    RunResult r = run_batch(fx.dir, {"--premultiplied", "in.pam", "--paint-strokes", "2,2,0", "new.pam"});
    EXPECT_EQ(r.status, applied ? 0 : 1) << r.err;
}

TEST(BatchRun, AFailingOperationPrintsItsLineAndWritesNothing) {
    // 65535 / 2 rounded up, doubled, is more than a TGA side
    Fixture fx(32768, 1, 14);
    ImageModel m;
    std::FILE *report = std::tmpfile();
    m.set_model_output(ModelOutput(report));
    ASSERT_TRUE(m.set_image(fx.img.data(), fx.w, fx.h));
    EXPECT_FALSE(m.scale_up(2));
    // C requires a repositioning between writing to a stream and reading from it. This one also
    // returns to the start, where the model's message begins.
    std::rewind(report);
    char line[256] = "";
    // The buffer is undefined after a read error, so it is emptied. On success fgets keeps the
    // newline, which the comparison below needs.
    if (!std::fgets(line, sizeof line, report)) line[0] = '\0';
    std::fclose(report);
    RunResult r = run_batch(fx.dir, {"--premultiplied", "in.pam", "--scale-up", "2", "out.pam"});
    EXPECT_EQ(r.status, 1);
    // Equality, not a search: the binary's standard error must consist of the model's one line,
    // with no prefix of its own and nothing after it.
    EXPECT_EQ(r.err, line);
    fx.expect_untouched("scale-up refused");
}

}  // namespace
