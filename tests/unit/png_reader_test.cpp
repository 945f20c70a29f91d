// The PNG reader against the libpng reader of earlier versions, kept as the
// oracle (formats/png_reference.h): every seed and every input of the fuzz
// corpus that the oracle reads gives the same pixels, from memory and from
// a stream; the vector filters against the plain ones; damaged streams
// refused at their first bad chunk.
#include <gtest/gtest.h>

#include <dirent.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/png.h"
#include "formats/png_filters.h"
#include "formats/png_reference.h"
#include "tga/tga.h"
#include "tga/tga_kernels.h"
#include "batch_test_util.h"
#include "test_util.h"

using batch_test::read_bytes;

namespace {

// Paths of the entries in dir whose names do not start with a dot, in whatever order readdir gives
// them. A folder that cannot be opened gives an empty list rather than an error, so callers have
// to check how many names came back.
std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return names;
}

// What one decode gave, in a form that outlives the reader's own buffer. When ok is false the size
// stays 0 by 0 and rgba stays empty.
struct Read {
    bool ok = false;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    std::string error;
};

// Takes over the pixels and copies them out; null pixels are what counts as a failed read,
// whatever error says. The width is widened to size_t before multiplying, so that the byte count
// does not wrap at 32 bits.
Read keep(Pixels p, uint32_t w, uint32_t h, const std::string &error) {
    Read r;
    r.error = error;
    if (!p) return r;
    r.ok = true;
    r.w = w;
    r.h = h;
    r.rgba.assign(p.get(), p.get() + size_t(w) * h * 4);
    return r;
}

Read ours(const std::vector<uint8_t> &file) {
    uint32_t w = 0, h = 0;
    std::string error;
    Pixels p = png_read_memory(file.data(), file.size(), w, h, error);
    return keep(std::move(p), w, h, error);
}

Read oracle(const std::vector<uint8_t> &file) {
    uint32_t w = 0, h = 0;
    std::string error;
    Pixels p = png_reference_read_memory(file.data(), file.size(), w, h, error);
    return keep(std::move(p), w, h, error);
}

// The same bytes through the FILE reader. fmemopen wants a buffer it may write to, hence the copy,
// which has to stay alive until the stream is closed. The one caller passes files of at least 16
// bytes.
Read streamed(const std::vector<uint8_t> &file) {
    std::vector<uint8_t> copy = file;
    std::FILE *f = fmemopen(copy.data(), copy.size(), "rb");
    uint32_t w = 0, h = 0;
    std::string error;
    Pixels p = png_read_stream(f, w, h, error);
    std::fclose(f);
    return keep(std::move(p), w, h, error);
}

}  // namespace

TEST(PngReader, EverySeedAndCorpusFileTheOracleReadsGivesItsPixels) {
    std::vector<std::string> names = files_in(std::string(PIXQUILL_SOURCE_DIR) + "/fuzz/seeds/png");
    for (const std::string &n : files_in(std::string(PIXQUILL_SOURCE_DIR) + "/fuzz/corpus/png_read_fuzz"))
        names.push_back(n);
    // A missing folder would leave the loop below with nothing to compare, and it would pass; this
    // count makes that a failure.
    ASSERT_GT(names.size(), 50u);
    size_t compared = 0;
    for (const std::string &name : names) {
        std::vector<uint8_t> file = read_bytes(name);
        if (!png_magic(file.data(), file.size())) continue;
        const Read want = oracle(file);
        // Where the oracle fails nothing is asked of our reader: it may read the file or refuse
        // it.
        if (!want.ok) continue;
        // a chunk before IHDR: refused here (PNG's rule), libpng lets it pass
        if (file.size() < 16 || std::memcmp(file.data() + 12, "IHDR", 4) != 0) {
            // The first chunk's type stands at bytes 12 to 15, after the 8-byte signature and the
            // 4-byte length. These files are checked for their refusal only and do not count as
            // compared.
            EXPECT_EQ(ours(file).error, "bad PNG file: IHDR must come first") << name;
            continue;
        }
        const Read got = ours(file);
        ASSERT_TRUE(got.ok) << name << ": " << got.error;
        EXPECT_EQ(got.w, want.w) << name;
        EXPECT_EQ(got.h, want.h) << name;
        // Compared inside EXPECT_TRUE, so that a mismatch prints the file's name and not two whole
        // images.
        EXPECT_TRUE(got.rgba == want.rgba) << name;
        const Read piped = streamed(file);
        ASSERT_TRUE(piped.ok) << name << ": " << piped.error;
        EXPECT_TRUE(piped.rgba == want.rgba) << name;
        ++compared;
    }
    // Guards against the skips above swallowing nearly the whole corpus unnoticed.
    EXPECT_GT(compared, 40u);
}

TEST(PngReader, VectorFiltersGiveThePlainBytes) {
    std::mt19937 rng(7);
    for (unsigned bpp = 1; bpp <= 8; ++bpp) {
        // Row lengths are whole pixels: with 3 bytes a pixel they are 0, 3, 9, 51 and 3003 bytes,
        // so that empty rows, single pixels and long runs with a remainder all occur.
        for (size_t n : {size_t(0), size_t(bpp), size_t(3 * bpp), size_t(17 * bpp), size_t(1000 * bpp + bpp)}) {
            for (unsigned type = 0; type <= 4; ++type) {
                // The 32 bytes past the row are random too and are part of the comparison, so a
                // vector filter that changes bytes beyond n is caught.
                std::vector<uint8_t> prev(n + 32), row(n + 32);
                for (auto &v : prev) v = uint8_t(rng());
                for (auto &v : row) v = uint8_t(rng());
                // Both filters work in place, so the second copy has to be taken before either
                // runs.
                std::vector<uint8_t> plain = row;
                png_detail::unfilter_row_plain(type, plain.data(), prev.data(), n, bpp);
                png_detail::unfilter_row(type, row.data(), prev.data(), n, bpp);
                EXPECT_TRUE(row == plain) << "filter " << type << ", " << bpp << " bytes a pixel, " << n << " bytes";
            }
        }
    }
    // the ties of Paeth, on rows of few values
    for (unsigned bpp : {3u, 4u}) {
        std::vector<uint8_t> prev(4000), row(4000);
        // The row above holds only 0, 127 and 254 and the filtered bytes only 0, 1 and 2, so equal
        // neighbours, and with them equal Paeth distances, come up often; fully random bytes would
        // seldom give them.
        for (auto &v : prev) v = uint8_t(rng() % 3 * 127);
        for (auto &v : row) v = uint8_t(rng() % 3);
        std::vector<uint8_t> plain = row;
        // 3996 is a multiple of both 3 and 4, so the row is whole pixels for either size; the last
        // 4 bytes of the buffers must stay as they were.
        png_detail::unfilter_row_plain(4, plain.data(), prev.data(), 3996, bpp);
        png_detail::unfilter_row(4, row.data(), prev.data(), 3996, bpp);
        EXPECT_TRUE(row == plain) << bpp;
    }
}

// The rows' premultiplication skips opaque pixels sixteen at a time: the
// codec's bytes whatever the alpha and wherever a pixel that is not opaque
// falls in a group.
TEST(PngReader, RowPremultiplicationGivesTheCodecsBytes) {
    std::mt19937 rng(11);
    enum Alpha { Opaque, Random, OneClear, Ends };
    for (Alpha kind : {Opaque, Random, OneClear, Ends}) {
        for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(33), size_t(1000)}) {
            // OneClear runs once for each position of its pixel, 16 times for 16 pixels; the other
            // kinds step past n and run once. The max lets an empty row run once as well.
            for (size_t at = 0; at < std::max<size_t>(n, 1); at += kind == OneClear ? 1 : n + 1) {
                std::vector<uint8_t> rgba(4 * n);
                for (auto &v : rgba) v = uint8_t(rng());
                for (size_t i = 0; i < n; ++i) {
                    uint8_t &a = rgba[4 * i + 3];
                    // Ends keeps the random alpha of the first and last pixel only, and Random
                    // keeps all of them.
                    if (kind == Opaque || kind == OneClear || (kind == Ends && i != 0 && i + 1 != n)) a = 255;
                }
                // The remainder by 255 is at most 254, so this pixel is never opaque by chance. An
                // empty row has no alpha byte to set.
                if (kind == OneClear && n) rgba[4 * at + 3] = uint8_t(rng() % 255);
                std::vector<uint8_t> want = rgba;
                tga_premultiply(want.data(), n);
                png_detail::premultiply_rgba(rgba.data(), n);
                EXPECT_TRUE(rgba == want) << "kind " << kind << ", " << n << " pixels, at " << at;
            }
        }
    }
}

// A stream is refused at its first bad chunk, with its reason.
TEST(PngReader, BadChunksAreRefusedWhereTheyStand) {
    const std::vector<uint8_t> good = read_bytes(std::string(PIXQUILL_SOURCE_DIR) + "/fuzz/seeds/png/pil-rgba.png");
    // The undamaged file has to read, or the refusals below would prove nothing about the inserted
    // chunks.
    ASSERT_TRUE(ours(good).ok);
    // A copy of the good file with bytes inserted before offset at. Offset 33 is just behind IHDR:
    // 8 bytes of signature, then 4 of length, 4 of type, 13 of data and 4 of checksum.
    auto with = [&](size_t at, const std::vector<uint8_t> &bytes) {
        std::vector<uint8_t> f;
        for (size_t i = 0; i < good.size(); ++i) {
            if (i == at) f.insert(f.end(), bytes.begin(), bytes.end());
            f.push_back(good[i]);
        }
        return f;
    };
    // In PNG the case of the first letter of a type tells whether a chunk is critical (upper) or
    // may be skipped (lower). The expected reason here names the type, not the zero checksum.
    const std::vector<uint8_t> unknown_critical = {0, 0, 0, 0, 'A', 'B', 'C', 'D', 0, 0, 0, 0};
    const std::vector<uint8_t> bad_type = {0, 0, 0, 0, 'A', '1', 'C', 'D', 0, 0, 0, 0};
    const std::vector<uint8_t> ancillary = {0, 0, 0, 1, 'a', 'B', 'C', 'D', 7, 0, 0, 0, 0};
    std::vector<uint8_t> ihdr;
    // Bytes 8 to 32 are the whole IHDR chunk with its own checksum, so only its place is wrong
    // when it comes again.
    for (size_t i = 8; i < 33; ++i) ihdr.push_back(good[i]);
    const struct {
        const char *what;
        std::vector<uint8_t> file;
        const char *error;  // null: read
    } cases[] = {
        {"an unknown critical chunk after IHDR", with(33, unknown_critical), "bad PNG file: ABCD: unknown critical chunk"},
        {"a chunk type that is no letters", with(33, bad_type), "bad PNG file: invalid chunk type"},
        {"an ancillary chunk of our own, its checksum wrong", with(33, ancillary), nullptr},
        {"IEND before the image data", with(33, {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}),
         "bad PNG file: Not enough image data"},
        {"a second IHDR", with(33, ihdr), "bad PNG file: IHDR: out of place"},
    };
    for (const auto &c : cases) {
        const Read r = ours(c.file);
        if (!c.error) {
            EXPECT_TRUE(r.ok) << c.what << ": " << r.error;
            continue;
        }
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
    }
}

// Images of several pieces: the pieces compressed side by side join into
// one zlib stream that both readers read back to the pixels, and the file
// is the same bytes on one thread as on many, at every level.
TEST(PngWriter, PiecesJoinIntoOneStreamTheSameOnAnyThreads) {
    const uint32_t w = 700, h = 1700;  // 4.8 MB of filtered rows: three pieces
    std::vector<uint8_t> img(size_t(w) * h * 4);
    std::mt19937 rng(3);
    // A row is 2800 bytes, so the first term climbs from 0 to 254 across it, the second shifts
    // each row by up to 6, and about a quarter of the bytes get noise of up to 8. Sums above 255
    // wrap.
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t((i % 2800) / 11 + (i / 2800) % 7 + (rng() % 4 == 0 ? rng() % 9 : 0));
    for (int level : {0, 1, 6, 9}) {
        std::vector<uint8_t> files[2];
        for (unsigned threads : {1u, 0u}) {
            tga_detail::CodecOptions options;
            options.threads = threads;
            // png_encode takes no thread count, so it is set through this object, which lives
            // until the end of the loop's pass.
            tga_detail::UseCodecOptions use(options);
            PngBytes png;
            std::string error;
            ASSERT_TRUE(png_encode(img.data(), w, h, 4, level, png, error)) << error;
            files[threads == 1 ? 0 : 1].assign(png.data.get(), png.data.get() + png.size);
        }
        EXPECT_TRUE(files[0] == files[1]) << "level " << level;
        // Only the first file is decoded, since the second has just been compared with it.
        const Read a = ours(files[0]), b = oracle(files[0]);
        ASSERT_TRUE(a.ok) << level << ": " << a.error;
        ASSERT_TRUE(b.ok) << level << ": " << b.error;
        EXPECT_TRUE(a.rgba == img) << level;
        EXPECT_TRUE(b.rgba == img) << level;
    }
}

// The vector conversions: every 16-bit value scaled as the rule says, grey
// rows of every length spread.
TEST(PngReader, VectorConversionsGiveThePlainBytes) {
    std::vector<uint8_t> be(2 * 65536 + 2), out(65537);
    for (unsigned v = 0; v < 65536; ++v) {
        // PNG stores 16-bit samples high byte first.
        be[2 * v] = uint8_t(v >> 8);
        be[2 * v + 1] = uint8_t(v);
    }
    png_detail::scale16_to_8(be.data(), out.data(), 65536);
    // Rounds to the nearest of 256 levels: 128 gives 65535 >> 16 = 0, 129 gives 65790 >> 16 = 1,
    // and 65535 gives 255. The assertion stops at the first wrong value instead of reporting
    // thousands.
    for (unsigned v = 0; v < 65536; ++v) ASSERT_EQ(out[v], (v * 255 + 32895) >> 16) << v;
    for (size_t n : {0, 1, 15, 16, 17, 100}) {
        std::vector<uint8_t> g(n), rgba(4 * n + 4, 7);
        for (size_t i = 0; i < n; ++i) g[i] = uint8_t(i * 37);
        png_detail::grey_to_rgba(g.data(), rgba.data(), n);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(rgba[4 * i], g[i]);
            EXPECT_EQ(rgba[4 * i + 2], g[i]);
            EXPECT_EQ(rgba[4 * i + 3], 255);
        }
        EXPECT_EQ(rgba[4 * n], 7) << n;  // nothing written past the row
    }
    // palette indices through their table, each entry's bytes R, G, B, A
    uint32_t table[256];
    // The four channels follow different formulas, so swapped channels show: entry 0 is 0x5A, 0,
    // 255, 0.
    auto entry = [](unsigned i) {
        return std::array<uint8_t, 4>{uint8_t(i ^ 0x5A), uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 7)};
    };
    for (unsigned i = 0; i < 256; ++i) {
        const auto e = entry(i);
        // Red goes into the lowest byte, which a little-endian machine stores first.
        table[i] = uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16 | uint32_t(e[3]) << 24;
    }
    for (size_t n : {0, 1, 3, 4, 5, 256, 259}) {
        std::vector<uint8_t> idx(n), rgba(4 * n + 4, 7);
        // 113 is odd, so 256 pixels use every table entry exactly once; with 259 the indices 5,
        // 118 and 231 come round again.
        for (size_t i = 0; i < n; ++i) idx[i] = uint8_t(i * 113 + 5);
        png_detail::indices_to_rgba(idx.data(), table, rgba.data(), n);
        for (size_t i = 0; i < n; ++i) {
            const auto e = entry(idx[i]);
            EXPECT_TRUE(std::equal(e.begin(), e.end(), rgba.begin() + 4 * i)) << n << " pixels, at " << i;
        }
        EXPECT_EQ(rgba[4 * n], 7) << n;
    }
}
