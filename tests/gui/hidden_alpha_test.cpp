// Loading a file whose header declares no alpha while its fourth bytes vary:
// the editor asks whether to read them as transparency, and each answer
// holds for that load; a plain file loads without a question.
#include "gui/gui_support.h"

#include <cstdio>

#include "tga_bytes.h"

namespace {

using gui::Editor;

// 3 x 2 pixels of 32 bits under 0 alpha bits, fourth bytes 0, 60, 128, 200, 255, 255.
Bytes hidden_file() {
    TgaHeader h;
    h.width = 3;
    h.height = 2;
    h.depth = 32;
    Bytes px;
    const uint8_t fourth[] = {0, 60, 128, 200, 255, 255};
    for (int i = 0; i < 6; ++i) px.insert(px.end(), {uint8_t(20 * i), uint8_t(30 + 20 * i), uint8_t(60 + 20 * i), fourth[i]});
    return tga_file(h, {}, px);
}

// The pixels the codec gives the file with flags, top row first.
std::vector<uint8_t> read_as(const std::string &path, unsigned flags) {
    int w = 0, h = 0;
    unsigned char *p = tga_read_image_ex(path.c_str(), &w, &h, TGA_RGBA32, TGA_TOP_FIRST | flags);
    std::vector<uint8_t> out(p, p + size_t(w) * h * 4);
    buffer_free(p);
    return out;
}

class HiddenAlpha : public Editor {
protected:
    std::string write_hidden() {
        const std::string path = tmp.file("hidden.tga");
        const Bytes b = hidden_file();
        std::FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
        return path;
    }
};

TEST_F(HiddenAlpha, EachAnswerHoldsForItsLoad) {
    const std::string path = write_hidden();
    const std::vector<uint8_t> opaque = read_as(path, 0), alpha = read_as(path, TGA_ALPHA_USE);
    ASSERT_NE(opaque, alpha);
    const std::string question =
        path + " declares no transparency, but 4 of its pixels carry some. Read them as transparent?";
    struct Row {
        int answer;  // 0: Escape or closing, 1: Enter ("Keep opaque"), 2: "Use transparency"
        const std::vector<uint8_t> &expected;
    };
    const Row rows[] = {{1, opaque}, {0, opaque}, {2, alpha}, {1, opaque}};
    // the start-up file's failure is there already; the loads add nothing
    const std::string printed = report();
    const size_t shown = alerts.size();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.answer);
        questions.clear();
        answers = {row.answer};
        ASSERT_TRUE(view->load_file(path.c_str()));
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].title, "Transparency");
        EXPECT_EQ(questions[0].text, question);
        EXPECT_EQ(questions[0].buttons, "&Keep opaque|&Use transparency");  // K and U answer
        EXPECT_EQ(pixels_of(*view), row.expected);
        EXPECT_FALSE(view->unsaved_changes());
    }
    EXPECT_EQ(report(), printed);
    EXPECT_EQ(alerts.size(), shown);
}

TEST_F(HiddenAlpha, APlainFileAsksNothing) {
    const std::string path = tmp.file("plain.tga");
    gui::write_tga(path, 4, 3, gui::opaque_rgba(4, 3, 7));
    ASSERT_TRUE(view->load_file(path.c_str()));
    EXPECT_TRUE(questions.empty());
    // nor does a fourth byte that is the same in every pixel
    TgaHeader h;
    h.width = 2;
    h.depth = 32;
    const Bytes b = tga_file(h, {}, Bytes{1, 2, 3, 0, 4, 5, 6, 0});
    const std::string zero = tmp.file("zero.tga");
    std::FILE *f = std::fopen(zero.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    ASSERT_TRUE(view->load_file(zero.c_str()));
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(pixels_of(*view), (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
}

}  // namespace
