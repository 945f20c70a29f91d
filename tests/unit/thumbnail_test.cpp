// Thumbnails: the streaming area average against its plain rule, the
// readers' rows a band at a time against the whole-image read, and
// --thumbnail of every kind of PNG and netpbm file against the shrink of
// the whole image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "batch/cli.h"
#include "batch/thumbnail.h"
#include "batch_test_util.h"
#include "formats/image_file.h"
#include "formats/png.h"
#include "ops/reference/reference.h"
#include "ops/thumbnail.h"
#include "base/alloc.h"
#include "base/budget.h"
#include "tga/tga.h"
#include "tga/tga_rows.h"
#include "temp_dir.h"
#include "tga_bytes.h"

namespace {

namespace fs = std::filesystem;

// A random premultiplied image: alpha of every kind (0, 255, between), no
// colour above its alpha.
ref::Image random_premultiplied(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    ref::Image img(size_t(w) * h * 4);
    for (size_t i = 0; i < img.size(); i += 4) {
        const unsigned pick = rng() % 4;
        const unsigned a = pick == 0 ? 0 : pick == 1 ? 255 : rng() % 256;
        for (int c = 0; c < 3; ++c) img[i + c] = ref::premultiply(rng() % 256, a);
        img[i + 3] = uint8_t(a);
    }
    return img;
}

struct SizeCase {
    uint32_t w, h, size, tw, th;
};
const SizeCase kSizes[] = {
    {100, 50, 10, 10, 5},     {50, 100, 10, 5, 10}, {8, 8, 8, 8, 8},        {8, 8, 100, 8, 8},
    {3, 1000, 256, 1, 256},   {1000, 3, 256, 256, 1}, {1000, 1, 10, 10, 1}, {1, 1, 1, 1, 1},
    {1021, 1024, 256, 255, 256}, {1025, 1024, 256, 256, 256}, {7, 5, 6, 6, 4}, {65535, 1, 65535, 65535, 1},
};

TEST(ThumbnailSize, FitsTheSquareKeepsTheAspectNeverEnlarges) {
    for (const SizeCase &c : kSizes) {
        uint32_t tw = 0, th = 0;
        thumbnail_size(c.w, c.h, c.size, tw, th);
        EXPECT_EQ(tw, c.tw) << c.w << "x" << c.h << " in " << c.size;
        EXPECT_EQ(th, c.th) << c.w << "x" << c.h << " in " << c.size;
    }
}

// Sizes whose columns and rows split every way: whole factors, ratios just
// off them, primes, a single row or column, the image's own size.
struct ShrinkCase {
    int w, h, tw, th;
};
const ShrinkCase kShrinks[] = {
    {16, 16, 4, 4}, {17, 13, 4, 3},  {37, 23, 10, 6}, {100, 7, 33, 7}, {7, 100, 7, 33},
    {5, 5, 5, 5},   {9, 9, 1, 1},    {1, 40, 1, 13},  {40, 1, 13, 1},  {64, 48, 63, 47},
    {31, 29, 2, 3}, {255, 3, 254, 2},
    // more rows in one target row than 16 bits sum at once (257), and a
    // remainder of them, whole and split
    {5, 700, 2, 1}, {3, 1030, 3, 2}, {4, 600, 1, 3},
};

TEST(AreaShrinker, GivesThePlainRulesBytesTopDownAndBottomUp) {
    uint32_t seed = 1;
    for (const ShrinkCase &c : kShrinks) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.tw) + "x" +
                     std::to_string(c.th));
        const ref::Image src = random_premultiplied(c.w, c.h, seed++);
        const ref::Image expected = ref::area_average(src, c.w, c.h, c.tw, c.th);
        for (bool bottom_up : {false, true}) {
            AreaShrinker shrinker(c.w, c.h, c.tw, c.th);
            std::string error;
            ASSERT_TRUE(shrinker.begin(error)) << error;
            for (int i = 0; i < c.h; ++i) {
                const int y = bottom_up ? c.h - 1 - i : i;
                ASSERT_TRUE(shrinker.add_row(uint32_t(y), src.data() + size_t(y) * c.w * 4));
            }
            ASSERT_TRUE(shrinker.complete());
            Pixels out = shrinker.take_result();
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(ref::Image(out.get(), out.get() + expected.size()), expected) << "bottom up: " << bottom_up;
        }
    }
}

// Pixels in any order: the seven passes of an interlaced image (pixels of
// a row at a step), and whole rows in a shuffled order.
TEST(AreaShrinker, ScatteredPixelsGiveThePlainRulesBytes) {
    const unsigned kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    uint32_t seed = 100;
    for (const ShrinkCase &c : kShrinks) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.tw) + "x" +
                     std::to_string(c.th));
        const ref::Image src = random_premultiplied(c.w, c.h, seed++);
        const ref::Image expected = ref::area_average(src, c.w, c.h, c.tw, c.th);
        AreaShrinker passes(c.w, c.h, c.tw, c.th);
        std::string error;
        ASSERT_TRUE(passes.begin_scattered(error)) << error;
        for (const auto &p : kPass) {
            for (uint32_t y = p[1]; y < uint32_t(c.h); y += p[3]) {
                std::vector<uint8_t> row;
                for (uint32_t x = p[0]; x < uint32_t(c.w); x += p[2])
                    row.insert(row.end(), &src[(size_t(y) * c.w + x) * 4], &src[(size_t(y) * c.w + x) * 4 + 4]);
                if (!row.empty()) {
                    ASSERT_TRUE(passes.add_pixels(y, p[0], p[2], uint32_t(row.size() / 4), row.data()));
                }
            }
        }
        ASSERT_TRUE(passes.complete());
        Pixels out = passes.take_result();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(ref::Image(out.get(), out.get() + expected.size()), expected);
        AreaShrinker shuffled(c.w, c.h, c.tw, c.th);
        ASSERT_TRUE(shuffled.begin_scattered(error)) << error;
        std::vector<uint32_t> order(size_t(c.h));
        for (uint32_t y = 0; y < uint32_t(c.h); ++y) order[y] = y;
        std::shuffle(order.begin(), order.end(), std::mt19937(seed));
        for (uint32_t y : order) ASSERT_TRUE(shuffled.add_row(y, src.data() + size_t(y) * c.w * 4));
        out = shuffled.take_result();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(ref::Image(out.get(), out.get() + expected.size()), expected);
        // pixels past the row's end, or more than the image holds, refused
        EXPECT_FALSE(shuffled.add_pixels(0, 0, 1, 1, src.data()));
    }
    AreaShrinker one(4, 4, 2, 2);
    std::string error;
    ASSERT_TRUE(one.begin_scattered(error));
    const uint8_t px[16] = {};
    EXPECT_FALSE(one.add_pixels(0, 1, 2, 3, px));  // columns 1, 3, 5
    EXPECT_FALSE(one.add_pixels(4, 0, 1, 1, px));
    EXPECT_FALSE(one.add_pixels(0, 4, 1, 1, px));
    EXPECT_TRUE(one.add_pixels(0, 1, 2, 2, px));
    EXPECT_FALSE(one.complete());
}

// A column taller than 32-bit sums hold (255 times its height): an opaque
// white image stays opaque white.
TEST(AreaShrinker, AColumnOfMoreRowsThan32BitSumsHold) {
    const uint32_t h = 17000000;
    const uint8_t white[4] = {255, 255, 255, 255};
    for (bool scattered : {false, true}) {
        AreaShrinker shrinker(1, h, 1, 3);
        std::string error;
        ASSERT_TRUE(scattered ? shrinker.begin_scattered(error) : shrinker.begin(error)) << error;
        for (uint32_t y = 0; y < h; ++y) shrinker.add_row(y, white);
        Pixels out = shrinker.take_result();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(out.get(), out.get() + 12), std::vector<uint8_t>(12, 255))
            << "scattered: " << scattered;
    }
}

TEST(AreaShrinker, PlainRuleOnAFewPixelsWorkedByHand) {
    // 3 x 1 to 2 x 1: the middle pixel is split half and half; units of 1/2
    // across, target pixels 3 units wide
    const ref::Image src = {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 255};
    // left: (2 * red + 1 * clear) / 3: alpha 170, straight red 255
    // right: (1 * clear + 2 * blue) / 3: alpha 170, straight blue 255
    const ref::Image expected = {255, 0, 0, 170, 0, 0, 255, 170};
    EXPECT_EQ(ref::area_average(src, 3, 1, 2, 1), expected);
    // an all-clear area has no colour
    EXPECT_EQ(ref::area_average(ref::Image(16, 0), 2, 2, 1, 1), ref::Image(4, 0));
}

TEST(AreaShrinker, RefusesRowsOutOfOrderAndGivesNothingIncomplete) {
    const ref::Image src = random_premultiplied(4, 4, 7);
    AreaShrinker shrinker(4, 4, 2, 2);
    std::string error;
    ASSERT_TRUE(shrinker.begin(error));
    EXPECT_TRUE(shrinker.add_row(1, src.data()));
    EXPECT_FALSE(shrinker.add_row(3, src.data()));  // a row skipped
    EXPECT_FALSE(shrinker.add_row(1, src.data()));  // the same row again
    EXPECT_TRUE(shrinker.add_row(2, src.data()));
    EXPECT_FALSE(shrinker.add_row(1, src.data()));  // turning back
    EXPECT_FALSE(shrinker.add_row(4, src.data()));  // past the image
    EXPECT_FALSE(shrinker.complete());
    EXPECT_EQ(shrinker.take_result(), nullptr);
}

TEST(AreaShrinker, RefusesWithinTheBudgetBeforeAllocating) {
    AreaShrinker shrinker(65535, 65535, 65535, 65535);  // 16 GiB of result
    set_memory_limit(uint64_t(64) << 20, "a test");
    std::string error;
    EXPECT_FALSE(shrinker.begin(error));
    set_memory_limit(0, nullptr);
    EXPECT_NE(error.find(tga_error_message(TGA_ERR_NO_MEMORY)), std::string::npos) << error;
    AreaShrinker enlarging(4, 4, 8, 8);
    EXPECT_FALSE(enlarging.begin(error));
}

// What tga_read_rows handed: every row, in which order.
struct Gathered {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> pixels;  // top row first
    std::vector<uint32_t> order;
    bool refuse = false;
    static int start(void *c, uint32_t w, uint32_t h) {
        auto &g = *static_cast<Gathered *>(c);
        if (g.refuse) {
            tga_last_error = TGA_ERR_NO_MEMORY;
            return 0;
        }
        g.w = w;
        g.h = h;
        g.pixels.assign(size_t(w) * h * 4, 0xA5);
        return 1;
    }
    static void row(void *c, uint32_t y, const unsigned char *rgba) {
        auto &g = *static_cast<Gathered *>(c);
        std::copy(rgba, rgba + size_t(g.w) * 4, g.pixels.begin() + long(size_t(y) * g.w * 4));
        g.order.push_back(y);
    }
};

struct RowsRead {
    int ok = 0, error = 0, warning = 0;
    Gathered rows;
};

RowsRead read_rows(const Bytes &file, unsigned flags, size_t taken = 0, bool refuse = false) {
    RowsRead r;
    r.rows.refuse = refuse;
    std::FILE *f = fmemopen(const_cast<uint8_t *>(file.data()), file.size(), "rb");
    EXPECT_NE(f, nullptr);
    uint8_t head[18] = {};
    taken = std::min(taken, file.size());
    if (taken) {
        EXPECT_EQ(std::fread(head, 1, taken, f), taken);
    }
    const TgaRows sink{&r.rows, Gathered::start, Gathered::row};
    tga_last_error = TGA_ERR_NONE;
    r.ok = tga_read_rows(f, head, taken, flags, &sink);
    r.error = tga_last_error;
    r.warning = tga_last_warning;
    std::fclose(f);
    return r;
}

// Every TGA seed (every kind the reader takes, damaged files, regressions):
// the rows are those of the whole read, each once, in the file's order.
TEST(TgaReadRows, EverySeedGivesTheRowsOfTheWholeRead) {
    std::vector<std::string> seeds;
    for (const auto &e : fs::directory_iterator(fs::path(PIXQUILL_SOURCE_DIR) / "fuzz" / "seeds"))
        if (e.path().extension() == ".tga") seeds.push_back(e.path().string());
    std::sort(seeds.begin(), seeds.end());
    ASSERT_GE(seeds.size(), 40u);
    alloc_set_limit(size_t(64) << 20);
    for (const std::string &path : seeds) {
        SCOPED_TRACE(fs::path(path).filename().string());
        const Bytes file = batch_test::read_bytes(path);
        for (unsigned alpha : {0u, unsigned(TGA_ALPHA_HEADER), unsigned(TGA_ALPHA_USE)}) {
            const tga_bytes::Read whole = tga_bytes::read_memory(file, TGA_RGBA32, TGA_TOP_FIRST | alpha);
            const int whole_warning = tga_last_warning;
            for (size_t taken : {size_t(0), size_t(3), size_t(8)}) {
                const RowsRead r = read_rows(file, alpha, taken);
                ASSERT_EQ(r.ok != 0, whole.ok);
                if (!whole.ok) {
                    EXPECT_EQ(r.error, whole.error);
                    continue;
                }
                EXPECT_EQ(r.warning, whole_warning);
                ASSERT_EQ(int(r.rows.w), whole.width);
                ASSERT_EQ(int(r.rows.h), whole.height);
                EXPECT_EQ(r.rows.pixels, whole.pixels);
                // each row once, top down or bottom up
                ASSERT_EQ(r.rows.order.size(), r.rows.h);
                const bool down = r.rows.order.front() == 0;
                for (uint32_t i = 0; i < r.rows.h; ++i)
                    ASSERT_EQ(r.rows.order[i], down ? i : r.rows.h - 1 - i);
            }
        }
    }
    alloc_set_limit(0);
}

// Rows in bands: an image of more rows than a band holds, every origin,
// plain and run-length, cut short too.
TEST(TgaReadRows, ManyBandsEveryOriginPlainAndRunLength) {
    const uint32_t w = 700, h = 900;  // 2800-byte rows: a band of 374 rows, three bands
    std::mt19937 rng(3);
    Bytes stored(size_t(w) * h * 4);
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = uint8_t(rng() % 4 == 0 ? 7 : rng());
    for (uint8_t origin : {0x00, 0x10, 0x20, 0x30}) {
        for (uint8_t type : {2, 10}) {
            TgaHeader hd;
            hd.image_type = type;
            hd.width = uint16_t(w);
            hd.height = uint16_t(h);
            hd.depth = 32;
            hd.descriptor = uint8_t(origin | 8);
            Bytes data;
            if (type == 2) {
                data = stored;
            } else {
                // runs of the repeated byte's pixels, raw packets for the rest
                for (size_t p = 0; p < size_t(w) * h;) {
                    const uint8_t *px = &stored[p * 4];
                    size_t n = 1;
                    while (n < 128 && p + n < size_t(w) * h && std::equal(px, px + 4, &stored[(p + n) * 4])) ++n;
                    if (n > 1) {
                        data.push_back(uint8_t(0x80 | (n - 1)));
                        data.insert(data.end(), px, px + 4);
                    } else {
                        data.push_back(0);
                        data.insert(data.end(), px, px + 4);
                    }
                    p += n;
                }
            }
            for (size_t cut : {size_t(0), data.size() / 3}) {
                SCOPED_TRACE("origin " + std::to_string(origin) + " type " + std::to_string(type) + " cut " +
                             std::to_string(cut));
                const Bytes file = tga_file(hd, {}, Bytes(data.begin(), data.end() - long(cut)));
                const tga_bytes::Read whole = tga_bytes::read_memory(file, TGA_RGBA32, TGA_TOP_FIRST);
                ASSERT_TRUE(whole.ok);
                const RowsRead r = read_rows(file, 0, 0);
                ASSERT_TRUE(r.ok);
                EXPECT_EQ(r.warning, cut ? TGA_WARN_TRUNCATED : TGA_WARN_NONE);
                EXPECT_EQ(r.rows.pixels, whole.pixels);
                ASSERT_EQ(r.rows.order.size(), h);
                EXPECT_EQ(r.rows.order.front(), origin & 0x20 ? 0u : h - 1);
            }
        }
    }
}

TEST(TgaReadRows, RefusalsAtTheStartAndAutoAlpha) {
    TgaHeader hd;
    hd.width = 4;
    hd.height = 4;
    const Bytes file = tga_file(hd, {}, Bytes(48, 9));
    // the caller's refusal at the start: its code, no row
    RowsRead r = read_rows(file, 0, 0, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, TGA_ERR_NO_MEMORY);
    EXPECT_TRUE(r.rows.order.empty());
    // auto decides after the whole image: not a band at a time
    hd.depth = 32;
    r = read_rows(tga_file(hd, {}, Bytes(64, 9)), TGA_ALPHA_AUTO);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, TGA_ERR_FORMAT_ARG);
    // colours a TGA 2.0 footer says are premultiplied are checked after
    // every pixel: not a band at a time (a file, whose footer is seen)
    TempDir dir;
    const std::string claimed = dir / "claimed.tga";
    TgaExtensionFields ext;
    ext.attributes_type = 4;
    hd.descriptor = 8;
    batch_test::write_bytes(claimed, with_tga2_footer(tga_file(hd, {}, Bytes(64, 9)), &ext));
    std::FILE *f = std::fopen(claimed.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Gathered g;
    const TgaRows sink{&g, Gathered::start, Gathered::row};
    EXPECT_FALSE(tga_read_rows(f, nullptr, 0, 0, &sink));
    EXPECT_EQ(tga_last_error, TGA_ERR_FORMAT_ARG);
    EXPECT_EQ(g.w, 0u);
    std::rewind(f);
    EXPECT_TRUE(tga_read_rows(f, nullptr, 0, TGA_ALPHA_HEADER, &sink));  // the header's rule: no claim
    std::fclose(f);
    // a header of gigabytes over a few bytes: the data limit, before the start
    hd.width = hd.height = 60000;
    r = read_rows(tga_file(hd, {}, Bytes(64, 9)), 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, TGA_ERR_EOF);
    EXPECT_EQ(r.rows.w, 0u);
}

// What read_image_rows handed, as one image.
struct TableRows {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> order;
    bool too_big = false;  // an image a test does not gather (the whole read refuses it)
    static bool start(void *c, uint32_t w, uint32_t h, bool &, std::string &error) {
        auto &t = *static_cast<TableRows *>(c);
        if (uint64_t(w) * h > (uint64_t(16) << 20)) {
            t.too_big = true;
            error = "too big to gather";
            return false;
        }
        t.w = w;
        t.h = h;
        t.pixels.assign(size_t(w) * h * 4, 0xA5);
        return true;
    }
    static void row(void *c, uint32_t y, const unsigned char *rgba) {
        auto &t = *static_cast<TableRows *>(c);
        std::copy(rgba, rgba + size_t(t.w) * 4, t.pixels.begin() + long(size_t(y) * t.w * 4));
        t.order.push_back(y);
    }
    // The pixels of the passes of an interlaced image, as they come.
    static void pass(void *c, uint32_t y, uint32_t x0, uint32_t dx, uint32_t n, const unsigned char *rgba) {
        auto &t = *static_cast<TableRows *>(c);
        for (uint32_t i = 0; i < n; ++i)
            std::copy(rgba + 4 * i, rgba + 4 * i + 4, t.pixels.begin() + long((size_t(y) * t.w + x0 + i * dx) * 4));
        t.passed = true;
    }
    bool passed = false;  // the pixels came by passes
};

// The file at path on standard input, through a pipe, while it lives.
class PipedStdin {
public:
    explicit PipedStdin(const std::string &path) : pipe_(popen(("cat '" + path + "'").c_str(), "r")) {
        saved_ = dup(0);
        if (pipe_) dup2(fileno(pipe_), 0);
    }
    ~PipedStdin() {
        dup2(saved_, 0);
        close(saved_);
        if (pipe_) pclose(pipe_);
    }
    PipedStdin(const PipedStdin &) = delete;
    PipedStdin &operator=(const PipedStdin &) = delete;

private:
    std::FILE *pipe_;
    int saved_;
};

// The rows of path read through the table from the file or from a pipe
// against the whole image read the same way: the same pixels, each row once
// in the file's order, the same warnings; or the same refusal. by_passes:
// an interlaced image's passes taken as they come, pixel by pixel.
void expect_rows_as_whole(const std::string &path, bool piped, const ReadOptions &options, bool by_passes = false) {
    SCOPED_TRACE(piped ? "from a pipe" : "from the file");
    SCOPED_TRACE(by_passes ? "passes as they come" : "passes gathered");
    ImageRead whole;
    {
        std::unique_ptr<PipedStdin> in(piped ? new PipedStdin(path) : nullptr);
        whole = read_image(piped ? "-" : path.c_str(), options);
    }
    TableRows rows;
    const RowSink sink{&rows, TableRows::start, TableRows::row, by_passes ? TableRows::pass : nullptr};
    ImageRead read;
    {
        std::unique_ptr<PipedStdin> in(piped ? new PipedStdin(path) : nullptr);
        std::FILE *f = piped ? fdopen(dup(0), "rb") : std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::setvbuf(f, nullptr, _IONBF, 0);
        read = read_image_rows(f, path.c_str(), piped, options, sink);
        std::fclose(f);
    }
    EXPECT_EQ(read.pixels, nullptr);
    if (rows.too_big) {
        EXPECT_EQ(whole.pixels, nullptr);
        return;
    }
    if (!whole.pixels) {
        EXPECT_EQ(read.error.line(), whole.error.line());
        return;
    }
    ASSERT_EQ(read.error.line(), "");
    EXPECT_EQ(read.format, whole.format);
    EXPECT_EQ(read.truncated, whole.truncated);
    EXPECT_EQ(read.hidden_found, whole.hidden_found);
    ASSERT_EQ(rows.w, whole.width);
    ASSERT_EQ(rows.h, whole.height);
    EXPECT_EQ(rows.pixels, std::vector<uint8_t>(whole.pixels.get(), whole.pixels.get() + rows.pixels.size()));
    if (rows.passed) return;
    ASSERT_EQ(rows.order.size(), rows.h);
    const bool down = rows.order.front() == 0;
    for (uint32_t i = 0; i < rows.h; ++i) ASSERT_EQ(rows.order[i], down ? i : rows.h - 1 - i);
}

std::vector<std::string> seeds_in(const fs::path &folder, const char *extension = nullptr) {
    std::vector<std::string> seeds;
    for (const auto &e : fs::directory_iterator(folder))
        if (e.is_regular_file() && (!extension || e.path().extension() == extension)) seeds.push_back(e.path().string());
    std::sort(seeds.begin(), seeds.end());
    return seeds;
}

// Every PNG and netpbm seed (every kind each reader takes, damaged and
// hostile files) and every TGA seed, through the table's row readers.
TEST(ReadImageRows, EverySeedGivesTheRowsOfTheWholeRead) {
    const fs::path root = fs::path(PIXQUILL_SOURCE_DIR) / "fuzz" / "seeds";
    std::vector<std::string> seeds = seeds_in(root / "png");
    const std::vector<std::string> pam = seeds_in(root / "pam"), tga = seeds_in(root, ".tga");
    ASSERT_GE(seeds.size(), 40u);
    ASSERT_GE(pam.size(), 40u);
    seeds.insert(seeds.end(), pam.begin(), pam.end());
    seeds.insert(seeds.end(), tga.begin(), tga.end());
    alloc_set_limit(size_t(64) << 20);
    for (const std::string &path : seeds) {
        SCOPED_TRACE(fs::path(path).filename().string());
        ReadOptions options;
        expect_rows_as_whole(path, false, options);
        expect_rows_as_whole(path, true, options);
        expect_rows_as_whole(path, false, options, true);
        options.premultiplied_netpbm = true;
        if (path.find("/pam/") != std::string::npos) expect_rows_as_whole(path, false, options);
    }
    alloc_set_limit(0);
}

// Rows in many bands: a netpbm image of more rows than a band holds, of
// every kind of raster, and an image of a single column.
TEST(ReadImageRows, NetpbmRastersInManyBands) {
    TempDir dir;
    std::mt19937 rng(11);
    struct Case {
        const char *name;
        std::string header;
        size_t bytes;  // of the raster
    };
    const uint32_t w = 300, h = 2000;
    std::string plain;
    for (uint32_t i = 0; i < 40 * 3; ++i) plain += std::to_string(rng() % 256) + (i % 7 ? " " : "\n");
    const Case cases[] = {
        {"rgba.pam", "P7\nWIDTH 300\nHEIGHT 2000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", size_t(w) * h * 4},
        {"rgba16.pam", "P7\nWIDTH 300\nHEIGHT 2000\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
         size_t(w) * h * 8},
        {"grey.pgm", "P5\n300 2000\n255\n", size_t(w) * h},
        {"bits.pbm", "P4\n300 2000\n", size_t(w + 7) / 8 * h},
        {"column.pgm", "P5\n1 5000\n255\n", 5000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file(c.header.begin(), c.header.end());
        for (size_t i = 0; i < c.bytes; ++i) file.push_back(uint8_t(rng()));
        const std::string path = dir / c.name;
        batch_test::write_bytes(path, file);
        expect_rows_as_whole(path, false, ReadOptions());
        expect_rows_as_whole(path, true, ReadOptions());
        // cut short: refused alike
        file.resize(file.size() - c.bytes / 3);
        batch_test::write_bytes(path, file);
        expect_rows_as_whole(path, false, ReadOptions());
        expect_rows_as_whole(path, true, ReadOptions());
    }
    const std::string path = dir / "plain.ppm";
    const std::string text = "P3\n8 5\n255\n" + plain;
    batch_test::write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    expect_rows_as_whole(path, false, ReadOptions());
    expect_rows_as_whole(path, true, ReadOptions());
}

// --thumbnail of every kind of PNG and netpbm file, from the file and from
// standard input: the PNG written holds the shrink of the whole image read
// by the whole-image reader.
TEST(Thumbnail, EveryKindOfPngAndNetpbmIsTheShrinkOfTheWholeImage) {
    struct Kind {
        const char *what, *seed;
    };
    const Kind kinds[] = {
        {"grey 1-bit", "png/kind-grey1-adam7.png"},   {"grey 8-bit", "png/kind-grey8.png"},
        {"grey 16-bit", "png/kind-grey16.png"},       {"grey and alpha", "png/kind-grey-alpha8.png"},
        {"palette", "png/kind-palette8.png"},         {"palette 1-bit", "png/kind-palette1.png"},
        {"RGB", "png/kind-rgb8.png"},                 {"RGB 16-bit", "png/kind-rgb16.png"},
        {"RGBA", "png/kind-rgba8.png"},               {"RGBA 16-bit", "png/im-rgba16.png"},
        {"interlaced", "png/im-interlaced.png"},      {"interlaced RGBA", "png/kind-rgba8-adam7.png"},
        {"grey with tRNS", "png/kind-grey1-trns.png"}, {"palette with tRNS", "png/kind-palette8-trns.png"},
        {"P1", "pam/netpbm-plain.pbm"},
        {"P2", "pam/netpbm-plain.pgm"},               {"P3", "pam/netpbm-plain-1000.ppm"},
        {"P4", "pam/netpbm-dither.pbm"},              {"P5", "pam/kind-255.pgm"},
        {"P5 16-bit", "pam/kind-65535.pgm"},          {"P6", "pam/kind-255.ppm"},
        {"P6 16-bit", "pam/kind-65535.ppm"},          {"P7 RGBA", "pam/kind-rgb_alpha-255.pam"},
        {"P7 grey and alpha", "pam/kind-grayscale_alpha-100.pam"},
    };
    TempDir dir;
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.what);
        const std::string input = std::string(PIXQUILL_SOURCE_DIR) + "/fuzz/seeds/" + k.seed;
        ASSERT_TRUE(fs::exists(input)) << input;
        const ImageRead whole = read_image(input.c_str());
        ASSERT_NE(whole.pixels, nullptr) << whole.error.line();
        for (uint32_t size : {1u, 3u, 7u, 256u}) {
            uint32_t tw = 0, th = 0;
            std::string error;
            const Pixels expected = shrink_image(whole.pixels.get(), whole.width, whole.height, size, tw, th, error);
            ASSERT_NE(expected, nullptr) << error;
            for (bool piped : {false, true}) {
                BatchJob job;
                job.input = piped ? "-" : input;
                job.output = dir / "out.png";
                job.thumbnail = size;
                int status;
                {
                    std::unique_ptr<PipedStdin> in(piped ? new PipedStdin(input) : nullptr);
                    status = run_thumbnail(job, stderr);
                }
                ASSERT_EQ(status, 0) << "size " << size << (piped ? " from a pipe" : "");
                const Bytes png = batch_test::read_bytes(job.output);
                uint32_t w = 0, h = 0;
                const Pixels got = png_read_memory(png.data(), png.size(), w, h, error);
                ASSERT_NE(got, nullptr) << error;
                ASSERT_EQ(w, tw);
                ASSERT_EQ(h, th);
                EXPECT_TRUE(std::equal(got.get(), got.get() + size_t(tw) * th * 4, expected.get()))
                    << "size " << size << (piped ? " from a pipe" : "");
            }
        }
    }
}

}  // namespace
