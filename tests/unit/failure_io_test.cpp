// Allocation failures in loading, saving and the codec: the 1st, 2nd, ...
// allocation of each call is made to fail in turn. The codec must return its
// failure with TGA_ERR_NO_MEMORY, leave its out-parameters and any existing
// target file alone and leave no temporary file; the model must keep its
// image, its Undo image and its box (save drops the box, as every save does)
// and print the one failure line with the codec's message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch_test_util.h"
#include "op_check.h"
#include "test_util.h"
#include "tga_bytes.h"
#include "base/alloc.h"

namespace {

using batch_test::read_bytes;
using batch_test::write_bytes;

const Bytes kOldFile = {'o', 'l', 'd'};

// What dropping the box leaves: the clean image, in the clean image's buffer.
ModelState without_box(ModelState s) {
    if (!s.has_box) return s;
    s.has_box = 0;
    s.selection = Selection::Kind::kNone;
    s.pixels = s.clean;
    s.pixels_at = s.clean_at;
    s.clean.clear();
    s.clean_at = nullptr;
    return s;
}

// A random image with every pixel opaque, so that it survives a save exactly.
Bytes opaque_rgba(uint32_t w, uint32_t h, uint32_t seed) {
    Bytes img = random_rgba(w, h, seed);
    for (size_t i = 3; i < img.size(); i += 4) img[i] = 255;
    return img;
}

// Files of every kind the reader decodes, written in code.
std::vector<std::pair<std::string, Bytes>> sample_files() {
    using tga_bytes::cat;
    std::vector<std::pair<std::string, Bytes>> files;
    TgaHeader rgb;
    rgb.width = 5;
    rgb.height = 3;
    files.push_back({"rgb", cat(tga_file(rgb), Bytes(45, 77))});
    TgaHeader rle = rgb;
    rle.image_type = 10;
    rle.descriptor = 0x20;
    files.push_back({"rle", cat(tga_file(rle), {0x8E, 1, 2, 3})});
    TgaHeader cmap = rgb;
    cmap.image_type = 9;
    cmap.map_type = 1;
    cmap.map_length = 2;
    cmap.entry_size = 24;
    cmap.depth = 8;
    cmap.id_length = 3;
    files.push_back({"cmap", cat(cat(tga_file(cmap), {'i', 'd', '!', 1, 2, 3, 4, 5, 6}), {0x84, 1, 0x09, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1})});
    TgaHeader grey = rgb;
    grey.image_type = 3;
    grey.depth = 16;
    grey.descriptor = 8;
    files.push_back({"grey16", cat(tga_file(grey), Bytes(30, 128))});
    return files;
}

TEST(CodecFailure, ReadingFailsCleanlyAtEveryAllocation) {
    for (const auto &[name, file] : sample_files()) {
        for (unsigned format : {unsigned(TGA_RGBA32), unsigned(TGA_RGB24)}) {
            for (unsigned flags : {0u, unsigned(TGA_TOP_FIRST)}) {
                SCOPED_TRACE(name + " format " + std::to_string(format) + " flags " + std::to_string(flags));
                tga_bytes::Read whole = tga_bytes::read_memory(file, format, flags);
                ASSERT_TRUE(whole.ok);
                long n = 1;
                for (;; ++n) {
                    ASSERT_LT(n, 64);
                    long start = alloc_count();
                    alloc_fail_at(n);
                    tga_bytes::Read r = tga_bytes::read_memory(file, format, flags);
                    alloc_fail_at(0);
                    if (alloc_count() - start < n) {
                        EXPECT_TRUE(r.ok);
                        EXPECT_EQ(r.pixels, whole.pixels);
                        break;
                    }
                    EXPECT_FALSE(r.ok) << "allocation " << n;
                    EXPECT_EQ(r.error, TGA_ERR_NO_MEMORY) << "allocation " << n;
                    EXPECT_EQ(r.width, -1);
                    EXPECT_EQ(r.height, -1);
                }
                EXPECT_GE(n, 2) << "the reader allocates at least its output";
            }
        }
    }
}

TEST(CodecFailure, ReadingAFileFailsCleanlyAtEveryAllocation) {
    TempDir dir;
    for (const auto &[name, file] : sample_files()) {
        SCOPED_TRACE(name);
        std::string path = dir / (name + ".tga");
        write_bytes(path, file);
        for (long n = 1; n < 64; ++n) {
            int w = -1, h = -1;
            long start = alloc_count();
            alloc_fail_at(n);
            tga_last_error = TGA_ERR_NONE;
            unsigned char *img = tga_read_image(path.c_str(), &w, &h, TGA_RGBA32);
            alloc_fail_at(0);
            if (alloc_count() - start < n) {
                EXPECT_NE(img, nullptr);
                buffer_free(img);
                break;
            }
            EXPECT_EQ(img, nullptr);
            EXPECT_EQ(tga_last_error, TGA_ERR_NO_MEMORY);
            EXPECT_EQ(w, -1);
        }
    }
}

TEST(CodecFailure, WritingFailsCleanlyAtEveryAllocation) {
    Bytes img = random_rgba(300, 5, 6);  // rows longer than one packet
    for (unsigned flags : {0u, unsigned(TGA_RLE), unsigned(TGA_TOP_FIRST), unsigned(TGA_RLE | TGA_TOP_FIRST)}) {
        for (unsigned format : {unsigned(TGA_RGBA32), unsigned(TGA_RGB24)}) {
            for (bool existing : {true, false}) {
                SCOPED_TRACE("flags " + std::to_string(flags) + " format " + std::to_string(format) +
                             (existing ? " over a file" : " new file"));
                TempDir dir;
                std::string path = dir / "out.tga";
                for (long n = 1;; ++n) {
                    ASSERT_LT(n, 64);
                    if (existing) write_bytes(path, kOldFile);
                    long start = alloc_count();
                    alloc_fail_at(n);
                    tga_last_error = TGA_ERR_NONE;
                    int ok = tga_save_ex(path.c_str(), 300, 5, img.data(), format, flags);
                    alloc_fail_at(0);
                    if (alloc_count() - start < n) {
                        EXPECT_EQ(ok, 1);
                        break;
                    }
                    EXPECT_EQ(ok, 0) << "allocation " << n;
                    EXPECT_EQ(tga_last_error, TGA_ERR_NO_MEMORY) << "allocation " << n;
                    if (existing) {
                        EXPECT_EQ(read_bytes(path), kOldFile);
                        EXPECT_EQ(dir.names(), std::vector<std::string>{"out.tga"});
                    } else {
                        EXPECT_TRUE(dir.names().empty());
                    }
                }
            }
        }
    }
}

// load_file: every failure keeps the image, its size and the Undo image (the
// box is dropped, as every load does first), prints the line and the codec's message, and still asks for a redraw.
TEST(ModelFailure, LoadingFailsCleanlyAtEveryAllocation) {
    TempDir dir;
    for (const auto &[name, file] : sample_files()) {
        std::string path = dir / (name + ".tga");
        write_bytes(path, file);
        for (bool box : {false, true}) {
            SCOPED_TRACE(name + (box ? " with box" : ""));
            long n = 1;
            for (;; ++n) {
                ASSERT_LT(n, 64);
                CountingModel m;
                Report report;
                load(m, random_rgba(7, 6, 2), 7, 6);
                m.undo();  // an Undo image that differs from the current one
                if (box) draw_box(m, 1, 1, 5, 4);
                m.set_model_output(ModelOutput(report.file()));
                ModelState before = without_box(state_of(m));
                int resized = m.resized;
                long start = alloc_count();
                alloc_fail_at(n);
                bool ok = m.load_file(path.c_str());
                alloc_fail_at(0);
                if (alloc_count() - start < n) {
                    EXPECT_TRUE(ok);
                    EXPECT_EQ(m.width(), 5u);
                    EXPECT_EQ(m.height(), 3u);
                    break;
                }
                EXPECT_FALSE(ok);
                EXPECT_TRUE(state_of(m) == before) << "allocation " << n;
                EXPECT_EQ(report.text(), "Error trying to set image!\nout of memory\n") << "allocation " << n;
                EXPECT_EQ(m.resized, resized);
                EXPECT_GE(m.damaged, 1);
            }
            EXPECT_GE(n, 3) << "the codec's buffers and the Undo copy";
        }
    }
}

// save_file: every failure leaves the image (the box dropped, as a save
// always does) and the file that was there, and prints the line.
TEST(ModelFailure, SavingFailsCleanlyAtEveryAllocation) {
    for (bool box : {false, true}) {
        SCOPED_TRACE(box ? "with box" : "without box");
        TempDir dir;
        std::string path = dir / "saved.tga";
        for (long n = 1;; ++n) {
            ASSERT_LT(n, 64);
            write_bytes(path, kOldFile);
            CountingModel m;
            Report report;
            load(m, opaque_rgba(11, 6, 3), 11, 6);
            m.undo();
            if (box) draw_box(m, 2, 1, 8, 4);
            m.set_model_output(ModelOutput(report.file()));
            ModelState expected = without_box(state_of(m));
            long start = alloc_count();
            alloc_fail_at(n);
            bool ok = m.save_file(path.c_str());
            alloc_fail_at(0);
            if (alloc_count() - start < n) {
                EXPECT_TRUE(ok);
                int w = 0, h = 0;
                unsigned char *back = tga_read_image_ex(path.c_str(), &w, &h, TGA_RGBA32, TGA_TOP_FIRST);
                ASSERT_NE(back, nullptr);
                EXPECT_EQ(Bytes(back, back + 11 * 6 * 4), pixels_of(m));
                buffer_free(back);
                break;
            }
            EXPECT_FALSE(ok);
            EXPECT_TRUE(state_of(m) == expected) << "allocation " << n;
            EXPECT_EQ(report.text(), "Couldn't write TGA image!\nout of memory\n") << "allocation " << n;
            EXPECT_EQ(read_bytes(path), kOldFile);
            EXPECT_EQ(dir.names(), std::vector<std::string>{"saved.tga"});
        }
    }
}

}  // namespace
