// pixquill-batch's PNG files through the real binary: a chunk length that
// asks for gigabytes within a small address space, standard input and
// output both ways, and --info over every kind of header.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "batch/info.h"
#include "batch_test_util.h"
#include "test_util.h"
#include "tga_bytes.h"

using namespace batch_test;

namespace {

// Runs the batch program on PNG, PAM and TGA files and compares its exit status, both output
// streams and the files it writes with exact expectations. Input comes from seed files in the
// source tree, from TGA bytes put together from a header and a literal tail, and from a random
// image written as PAM. The --info test checks its table twice, first through info_line in this
// process and then by giving all the files to the binary in one command, so the order of the table
// is also the order of the expected output.
std::string seed(const std::string &name) { return std::string(PIXQUILL_SOURCE_DIR) + "/fuzz/seeds/" + name; }

// libpng's own blocks are limited too: a small file whose chunk length asks
// for gigabytes fails cleanly within a small address space.
TEST(BatchPng, HugeChunkLengthsCostNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
    // GCC announces the sanitizer with this macro, Clang answers through __has_feature. That call
    // sits in an #if of its own because a preprocessor without it could not parse the line.
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#endif
#endif
    TempDir dir;
    // The shell counts ulimit -v in KiB, so the limit is about 390 MiB. It holds for the shell
    // that std::system starts and what that shell runs, not for the test itself, and && keeps the
    // program from running without it.
    std::string cmd = "ulimit -v 400000 && " + shell_quote(PIXQUILL_BATCH) + " " +
                      shell_quote(seed("png/regress-huge-chunk.png")) + " " + shell_quote(dir / "out.tga") + " 2>" +
                      shell_quote(dir / "err");
    int raw = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code. A crash shows as no normal exit or as
    // the shell's 128 plus the signal number, so it cannot pass for the expected 1.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    std::vector<uint8_t> err = read_bytes(dir / "err");
    EXPECT_EQ(std::string(err.begin(), err.end()),
              "pixquill-batch: " + seed("png/regress-huge-chunk.png") + ": PNG data ends early\n");
}

// The real binary: "-" reads standard input and writes standard output in
// the --format named, the same bytes as a file gets, nothing else there.
TEST(BatchPng, StandardInputAndOutputBothWays) {
    TempDir dir;
    std::vector<uint8_t> img = random_rgba(6, 4, 11);
    write_bytes(dir / "in.pam", rgba_pam(6, 4, img));
    for (const char *format : {"tga", "pam", "png"}) {
        std::string file = std::string("out.") + format;
        RunResult r = run_batch(dir, {"in.pam", "--smooth", file});
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_batch(dir, {"-", "--smooth", "--format", format, "-"}, "in.pam");
        ASSERT_EQ(r.status, 0) << format << r.err;
        EXPECT_EQ(r.err, "") << format;
        // Comparing all of standard output with the file also catches a stray message there, which
        // would corrupt a piped image.
        EXPECT_EQ(bytes_of(r.out), read_bytes(dir / file)) << format;
        // and back in through standard input, recognised by content
        r = run_batch(dir, {"-", "--premultiplied", "back.pam"}, file);
        ASSERT_EQ(r.status, 0) << format << r.err;
        // The file holds smoothed pixels, so img is no reference; the same file read by name is.
        r = run_batch(dir, {file, "--premultiplied", "direct.pam"});
        ASSERT_EQ(r.status, 0) << format << r.err;
        EXPECT_EQ(read_bytes(dir / "back.pam"), read_bytes(dir / "direct.pam")) << format;
    }
    // a failure on standard input names it, and writes nothing to standard output
    write_bytes(dir / "bad.png", read_bytes(seed("png/code-short.png")));
    RunResult r = run_batch(dir, {"-", "--format", "png", "-"}, "bad.png");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "pixquill-batch: -: PNG data ends early\n");
}

// --info: one line a file, the reader's error for those it refuses, exit 1
// when any is refused.
TEST(BatchPng, InfoDescribesEveryHeader) {
    auto tga = [](TgaHeader hd, std::vector<uint8_t> rest) { return tga_bytes::cat(tga_file(hd), rest); };
    TgaHeader rgb;  // 1 x 1, 24 bits, type 2
    TgaHeader id = rgb;
    // The first six bytes of the tail are then the ID, and 1, 2, 3 after them the single pixel.
    id.id_length = 6;
    // The low four descriptor bits count alpha bits, 0x20 puts the origin at the top and 0x10 at
    // the right. Packet 0x83 is a run of 3 + 1 = 4 pixels and fills the row from one stored pixel;
    // packet 0x02 announces 3 raw pixels, 12 bytes, of which the table gives 8.
    TgaHeader rle = rgb;
    rle.image_type = 10;
    rle.width = 4;
    rle.depth = 32;
    rle.descriptor = 8 | 0x20;
    // Three entries of two bytes take the first six bytes of the tail, leaving 2 and 4 as pixels:
    // the lowest and highest index of a map that starts at 2.
    TgaHeader mapped;
    mapped.map_type = 1;
    mapped.image_type = 1;
    mapped.first_entry = 2;
    mapped.map_length = 3;
    mapped.entry_size = 16;
    mapped.depth = 8;
    mapped.width = 2;
    mapped.descriptor = 0x10;
    // A pixel is two bytes here, and packet 0x80 is a run of one, so only one of the three pixels
    // is there.
    TgaHeader grey;
    grey.image_type = 11;
    grey.depth = 16;
    grey.descriptor = 8 | 0x30;
    grey.width = 3;
    TgaHeader bad = rgb;
    bad.image_type = 7;
    const struct {
        std::vector<uint8_t> file;
        std::string line;  // after "NAME: "
    } cases[] = {
        {tga(rgb, {1, 2, 3}),
         "TGA 1 x 1, image type 2 (true-colour, uncompressed), 24 bits, 0 alpha bits, origin bottom-left, "
         "no colour map, ID \"\", data complete"},
        {tga(id, {'a', '"', '\\', 0, 0x7F, 0xE9, 1, 2, 3}),
         "TGA 1 x 1, image type 2 (true-colour, uncompressed), 24 bits, 0 alpha bits, origin bottom-left, "
         "no colour map, ID \"a\\\"\\\\\\x00\\x7f\\xe9\", data complete"},
        {tga(rgb, {1, 2}),
         "TGA 1 x 1, image type 2 (true-colour, uncompressed), 24 bits, 0 alpha bits, origin bottom-left, "
         "no colour map, ID \"\", data ends early"},
        {tga(rle, {0x83, 1, 2, 3, 4}),
         "TGA 4 x 1, image type 10 (true-colour, run-length), 32 bits, 8 alpha bits, origin top-left, "
         "no colour map, ID \"\", data complete"},
        {tga(rle, {0x02, 1, 2, 3, 4, 5, 6, 7, 8}),
         "TGA 4 x 1, image type 10 (true-colour, run-length), 32 bits, 8 alpha bits, origin top-left, "
         "no colour map, ID \"\", data ends early"},
        {tga(mapped, {1, 0, 2, 0, 3, 0, 2, 4}),
         "TGA 2 x 1, image type 1 (colour-mapped, uncompressed), 8 bits, 0 alpha bits, origin bottom-right, "
         "colour map first index 2, length 3, entries of 16 bits, ID \"\", data complete"},
        {tga(grey, {0x80, 9, 9}),
         "TGA 3 x 1, image type 11 (grey, run-length), 16 bits, 8 alpha bits, origin top-right, "
         "no colour map, ID \"\", data ends early"},
        {tga(bad, {1, 2, 3}), "error: unknown image type"},
        {{1, 2, 3}, "error: bad image header"},
        {read_bytes(seed("png/pil-la.png")), "PNG 6 x 5, colour type 4 (grey+alpha), bit depth 8, not interlaced"},
        {read_bytes(seed("png/im-interlaced.png")), "PNG 9 x 7, colour type 3 (palette), bit depth 8, interlaced"},
        {read_bytes(seed("png/im-rgba16.png")), "PNG 6 x 5, colour type 6 (RGBA), bit depth 16, not interlaced"},
        {read_bytes(seed("png/code-huge.png")),
         "error: PNG image data ends early: declares 2147483647 x 2147483647 but holds at most 3160 of its pixels"},
        {read_bytes(seed("pam/netpbm.ppm")), "PPM (P6) 9 x 7, TUPLTYPE RGB, DEPTH 3, MAXVAL 255 (8-bit samples)"},
        {read_bytes(seed("pam/netpbm-16.pgm")),
         "PGM (P5) 9 x 7, TUPLTYPE GRAYSCALE, DEPTH 1, MAXVAL 65535 (16-bit samples)"},
        {read_bytes(seed("pam/grey-alpha.pam")),
         "PAM 2 x 1, TUPLTYPE GRAYSCALE_ALPHA, DEPTH 2, MAXVAL 255 (8-bit samples)"},
        {read_bytes(seed("pam/short.pam")), "error: PAM image data ends early"},
    };
    TempDir dir;
    std::vector<std::string> args = {"--info"};
    std::string expected;
    int n = 0;
    for (const auto &c : cases) {
        bool ok = false;
        std::string name = "f" + std::to_string(n++);
        EXPECT_EQ(info_line(name, c.file.data(), c.file.size(), ok), name + ": " + c.line);
        // A TGA whose data ends early is still described and counts as ok; only a line starting
        // with "error:" is a refusal.
        EXPECT_EQ(ok, c.line.rfind("error:", 0) != 0) << c.line;
        write_bytes(dir / name, c.file);
        args.push_back(name);
        expected += name + ": " + c.line + "\n";
    }
    // the binary prints them in order, standard input among them
    args.push_back("-");
    args.push_back("missing");
    // Standard input is f0, so its line repeats the first case. The refused files report on
    // standard output as well, and none of them stops the files after it.
    expected += "-: " + cases[0].line + "\n" + "missing: error: cannot open file: No such file or directory\n";
    RunResult r = run_batch(dir, args, dir / "f0");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    // f9 is the tenth case, the grey+alpha PNG, which is accepted; a case inserted before it
    // shifts the number.
    r = run_batch(dir, {"--info", "f0", "f9"});
    EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
