// The model's doors for the other readers and writers (PNG, PAM): an image
// another reader has read, and a save through another writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <cstring>
#include <string>
#include <vector>

#include "op_check.h"
#include "temp_dir.h"
#include "test_util.h"
#include "tga_bytes.h"

namespace {

// A writer that records what it was given and fails with "disk on fire"
// when told to.
struct Recorded {
    std::string name;
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    bool fail = false;
};
Recorded recorded;

bool recording_writer(const char *name, const unsigned char *rgba, uint32_t w, uint32_t h, std::string &error) {
    recorded.name = name;
    recorded.rgba.assign(rgba, rgba + size_t(w) * h * 4);
    recorded.w = w;
    recorded.h = h;
    if (recorded.fail) error = "disk on fire";
    return !recorded.fail;
}

Pixels pixels_from(const std::vector<uint8_t> &rgba) {
    Pixels p(static_cast<unsigned char *>(buffer_alloc(rgba.size())));
    std::memcpy(p.get(), rgba.data(), rgba.size());
    return p;
}

}  // namespace

TEST(OtherFormats, PixelsReadElsewhereBecomeTheImageAndTheUndoImage) {
    const std::vector<uint8_t> old = random_rgba(4, 3, 1), read = random_rgba(5, 2, 2);
    CountingModel m;
    Report report;
    m.set_model_output(ModelOutput(report.file()));
    ASSERT_TRUE(m.set_image(old.data(), 4, 3));
    ASSERT_TRUE(m.paint_edges(10));
    const int damaged = m.damaged;
    EXPECT_TRUE(m.load_pixels("in.png", pixels_from(read), 5, 2, ""));
    EXPECT_EQ(m.width(), 5u);
    EXPECT_EQ(m.height(), 2u);
    EXPECT_EQ(pixels_of(m), read);
    EXPECT_EQ(prev_pixels_of(m), read);
    EXPECT_EQ(m.loaded_from(), "in.png");
    EXPECT_FALSE(m.unsaved_changes());
    EXPECT_GT(m.damaged, damaged);
    EXPECT_EQ(report.text(), "");
}

TEST(OtherFormats, AFailedReadElsewhereKeepsEverythingAndSaysWhy) {
    const std::vector<uint8_t> img = random_rgba(4, 3, 3);
    CountingModel m;
    Report report;
    m.set_model_output(ModelOutput(report.file()));
    ASSERT_TRUE(m.set_image(img.data(), 4, 3));
    ASSERT_TRUE(m.paint_edges(10));
    const std::vector<uint8_t> edges = pixels_of(m);
    const int damaged = m.damaged;
    EXPECT_FALSE(m.load_pixels("bad.png", nullptr, 0, 0, "not a PNG file"));
    EXPECT_EQ(report.text(), "Error trying to set image!\nnot a PNG file\n");
    EXPECT_EQ(pixels_of(m), edges);
    EXPECT_EQ(prev_pixels_of(m), img);
    EXPECT_EQ(m.loaded_from(), "");
    EXPECT_GT(m.damaged, damaged);  // redrawn all the same
}

TEST(OtherFormats, SavesThroughAnotherWriter) {
    const std::vector<uint8_t> img = random_rgba(3, 2, 4);
    struct Case {
        bool has_image, writer_fails;
        const char *report;
    } cases[] = {
        {true, false, ""},
        {true, true, "Couldn't write PNG image!\ndisk on fire\n"},
        {false, false, "There is no image to save!\n"},
    };
    for (const Case &c : cases) {
        ImageModel m;
        Report report;
        m.set_model_output(ModelOutput(report.file()));
        if (c.has_image) {
            ASSERT_TRUE(m.set_image(img.data(), 3, 2));
            ASSERT_TRUE(m.paint_edges(10));
            draw_box(m, 0, 0, 1, 1);
        }
        const std::vector<uint8_t> before = pixels_of(m);
        recorded = Recorded();
        recorded.fail = c.writer_fails;
        const bool ok = m.save_file("out.png", recording_writer, "Couldn't write PNG image!\n");
        EXPECT_EQ(ok, c.has_image && !c.writer_fails) << c.report;
        EXPECT_EQ(report.text(), c.report);
        EXPECT_FALSE(box_drawn(m)) << c.report;
        EXPECT_EQ(pixels_of(m), before) << c.report;
        EXPECT_EQ(m.saved_to(), ok ? "out.png" : "") << c.report;
        EXPECT_EQ(m.unsaved_changes(), c.has_image && !ok) << c.report;
        if (c.has_image) {
            EXPECT_EQ(recorded.name, "out.png");
            EXPECT_EQ(recorded.w, 3u);
            EXPECT_EQ(recorded.h, 2u);
            EXPECT_EQ(recorded.rgba, before);  // the box is never written
        } else {
            EXPECT_EQ(recorded.name, "");  // nothing to write
        }
    }
}

namespace {

// A model whose user answers the question about a hidden channel; it may
// remove the file meanwhile.
class AskingModel : public ImageModel {
public:
    bool answer = false, remove_file = false;
    int asked = 0;

protected:
    bool read_hidden_alpha(const char *name, const TgaHiddenAlpha &) override {
        ++asked;
        if (remove_file) unlink(name);
        return answer;
    }
};

}  // namespace

// A 32-bit file whose header gives its fourth byte no alpha bits, though it
// varies: opaque unless the user has it read as alpha; a file gone before
// that second read fails as a load fails, and the image held stays.
TEST(OtherFormats, AHiddenChannelIsReadAsAlphaWhenTheUserSaysSo) {
    TgaHeader hd;
    hd.width = 2;
    hd.height = 1;
    hd.depth = 32;
    hd.descriptor = 0x20;  // top first, no alpha bits
    const Bytes file = tga_file(hd, {}, {10, 20, 30, 0, 40, 50, 60, 128});
    const std::vector<uint8_t> held = random_rgba(3, 3, 9);
    struct Case {
        bool answer, remove_file, loads;
        uint8_t alpha0, alpha1;
    } cases[] = {
        {false, false, true, 255, 255},
        {true, false, true, 0, 128},
        {true, true, false, 0, 0},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string path = dir.file("hidden.tga");
        {
            std::FILE *out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
            std::fclose(out);
        }
        AskingModel m;
        Report report;
        m.set_model_output(ModelOutput(report.file(), report.file()));
        ASSERT_TRUE(m.set_image(held.data(), 3, 3));
        m.answer = c.answer;
        m.remove_file = c.remove_file;
        EXPECT_EQ(m.load_file(path.c_str()), c.loads) << report.text();
        EXPECT_EQ(m.asked, 1);
        if (c.loads) {
            ASSERT_EQ(m.width(), 2u);
            const std::vector<uint8_t> px = pixels_of(m);
            EXPECT_EQ(px[3], c.alpha0);
            EXPECT_EQ(px[7], c.alpha1);
        } else {
            EXPECT_NE(report.text().find("Error trying to set image!\n"), std::string::npos) << report.text();
            EXPECT_EQ(pixels_of(m), held);
        }
    }
}
