// A translucent image saved again and again through the real pixquill-batch
// (each save read from the one before): the same bytes from the second save
// on, for every output kind, and the first save within half a run of the
// straight colours of the original.
#include <gtest/gtest.h>

#include <random>

#include "batch_test_util.h"
#include "formats/image_file.h"
#include "ops/reference/reference.h"
#include "tga_bytes.h"

using namespace batch_test;

namespace {

struct OutputKind {
    const char *name;
    const char *extension;
    std::vector<std::string> options;
    bool keeps_alpha;
};

const OutputKind kKinds[] = {
    {"tga32", "tga", {}, true},
    {"tga32_rle", "tga", {"--rle"}, true},
    {"tga24", "tga", {"--rgb24"}, false},
    {"tga24_rle", "tga", {"--rgb24", "--rle"}, false},
    {"png", "png", {}, true},
    {"pam", "pam", {}, true},
};

// Half the run of straight colours that premultiply as c does under a,
// rounded up: how far the first save may be from c.
int half_run(unsigned c, unsigned a) {
    const unsigned p = ref::premultiply(c, a);
    int lowest = 256, highest = -1;
    for (int v = 0; v < 256; ++v)
        if (ref::premultiply(unsigned(v), a) == p) {
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
    return (highest - lowest + 1) / 2;
}

// The stored 4-byte pixels of a 32-bit TGA file (type 2 or 10), run-length
// packets expanded.
std::vector<uint8_t> stored_pixels(const std::vector<uint8_t> &file) {
    const size_t n = size_t(file[12] | file[13] << 8) * size_t(file[14] | file[15] << 8);
    size_t at = 18 + file[0];
    if (file[2] == 2) return std::vector<uint8_t>(file.begin() + long(at), file.begin() + long(at + 4 * n));
    std::vector<uint8_t> out;
    while (out.size() < 4 * n && at < file.size()) {
        const unsigned header = file[at++], count = (header & 0x7Fu) + 1;
        for (unsigned k = 0; k < count; ++k) {
            out.insert(out.end(), file.begin() + long(at), file.begin() + long(at + 4));
            if (!(header & 0x80u)) at += 4;
        }
        if (header & 0x80u) at += 4;
    }
    return out;
}

TEST(TenSaves, SameBytesFromTheSecondSaveOn) {
    for (unsigned alpha : {250u, 128u, 64u, 1u}) {
        std::mt19937 gen(alpha);
        std::vector<uint8_t> straight;
        for (int i = 0; i < 64 * 64; ++i)
            straight.insert(straight.end(), {uint8_t(gen()), uint8_t(gen()), uint8_t(gen()), uint8_t(alpha)});
        for (const OutputKind &kind : kKinds) {
            SCOPED_TRACE(std::string(kind.name) + " alpha " + std::to_string(alpha));
            TempDir dir;
            write_bytes(dir / "orig.tga", tga32_file(straight, 64, 64));
            std::string from = "orig.tga";
            std::vector<std::vector<uint8_t>> saves;
            for (int k = 1; k <= 10; ++k) {
                const std::string to = "save" + std::to_string(k) + "." + kind.extension;
                std::vector<std::string> args{from};
                args.insert(args.end(), kind.options.begin(), kind.options.end());
                args.push_back(to);
                const RunResult r = run_batch(dir, args);
                ASSERT_EQ(r.status, 0) << r.err;
                saves.push_back(read_bytes(dir / to));
                from = to;
            }
            for (int k = 2; k <= 10; ++k) ASSERT_TRUE(saves[size_t(k - 1)] == saves[1]) << "save " << k;
            if (!kind.keeps_alpha) continue;
            // the first save's straight colours, as its file holds them, and
            // the original's, both as stored (bottom row first, blue first)
            // for a TGA
            std::vector<uint8_t> first, original = straight;
            if (std::string(kind.extension) == "tga") {
                first = stored_pixels(saves[0]);
                original = stored_pixels(read_bytes(dir / "orig.tga"));
            } else {
                uint32_t w = 0, h = 0;
                std::string error;
                Pixels decoded = decode_image(saves[0].data(), saves[0].size(), w, h, error);
                ASSERT_TRUE(decoded) << error;
                ASSERT_EQ(w * h, 64u * 64u);
                first.assign(decoded.get(), decoded.get() + straight.size());
            }
            ASSERT_EQ(first.size(), original.size());
            for (size_t i = 0; i < straight.size(); i += 4) {
                ASSERT_EQ(first[i + 3], alpha);
                for (size_t c = 0; c < 3; ++c)
                    ASSERT_LE(std::abs(int(first[i + c]) - int(original[i + c])), half_run(original[i + c], alpha))
                        << "pixel " << i / 4 << " channel " << c;
            }
        }
    }
}

}  // namespace
