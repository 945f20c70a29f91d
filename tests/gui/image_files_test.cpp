// The editor's files in every format it knows, its window title, the
// progress in the title, and the smaller cues: labels that fit, tooltips
// with shortcuts, no black square without an image.
#include "gui/gui_support.h"

#include <FL/Fl_Choice.H>
#include <FL/fl_draw.H>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/busy_cursor.h"
#include "formats/image_file.h"
#include "formats/pam.h"
#include "formats/png.h"
#include "ops/progress.h"

namespace {

using gui::Editor;
using gui::InputAnswer;
using gui::settle;

// Returns up to the first n bytes of a file. A short read leaves gcount below n and a file that
// does not open leaves it 0, so the result shrinks and a comparison with the expected magic fails.
std::string file_start(const std::string &path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string s(n, '\0');
    in.read(&s[0], std::streamsize(n));
    s.resize(size_t(in.gcount()));
    return s;
}

// Walks one image through load, change, undo, save and zoom, and checks the title after each step.
// The star follows the unsaved state in both directions, since a second undo brings the changed
// image back and the star with it.
TEST_F(Editor, TitleNamesTheFileItsChangesAndTheZoom) {
    EXPECT_STREQ(main_window->label(), "pixquill");  // nothing loaded yet
    std::string path = tmp.file("pic.tga");
    gui::write_tga(path, 40, 30, gui::opaque_rgba(40, 30, 7));
    load_image_file(view, path.c_str());
    EXPECT_STREQ(main_window->label(), "pic.tga - pixquill");
    toolbar->to_bw.do_callback();
    EXPECT_STREQ(main_window->label(), "pic.tga* - pixquill");
    toolbar->undo.do_callback();
    EXPECT_STREQ(main_window->label(), "pic.tga - pixquill");
    toolbar->undo.do_callback();  // back to the changed image
    EXPECT_STREQ(main_window->label(), "pic.tga* - pixquill");
    {
        const std::string saved = tmp.file("saved.tga");
        // The answer has to exist before the callback, which stays in the dialog's modal loop
        // until the driver's timeout acts there. It keeps the bare pointer, so the string is
        // declared first and outlives it.
        InputAnswer answer(saved.c_str());
        toolbar->save.do_callback();
        // Without this check, a Save that never opened its dialog would show up as nothing more
        // than a puzzling title mismatch below.
        ASSERT_TRUE(answer.driver.fired());
    }
    EXPECT_STREQ(main_window->label(), "saved.tga - pixquill");
    struct Case { int step; const char *title; };
    // A step n of 0 or more shows the image n + 1 times as large, and a negative one shows it at 1
    // / (1 - n): 7 gives 800%, -2 gives 1/3 or 33%. The closing step 0 checks that the percentage
    // goes away again at full size.
    const Case cases[] = {{1, "saved.tga (200%) - pixquill"}, {-1, "saved.tga (50%) - pixquill"},
                          {-2, "saved.tga (33%) - pixquill"}, {7, "saved.tga (800%) - pixquill"},
                          {0, "saved.tga - pixquill"}};
    for (const Case &c : cases) {
        view->set_zoom_step(c.step, 0, 0);
        EXPECT_STREQ(main_window->label(), c.title) << c.step;
    }
}

TEST_F(Editor, ALongStepShowsItsProgressInTheTitle) {
    std::string path = tmp.file("chelsea.tga");
    gui::write_tga(path, 8, 8, gui::opaque_rgba(8, 8, 3));
    load_image_file(view, path.c_str());
    {
        // The step lasts as long as this object. The inner block ends it, so the check right after
        // the block sees the plain title again.
        BusyCursor busy("Paint Image");
        report_progress(0.4);  // too early: nothing shows
        EXPECT_STREQ(main_window->label(), "chelsea.tga - pixquill");
        // Sleeps a little past the delay, because progress reported earlier than that leaves the
        // title alone. The same 0.4 that was ignored above must show now.
        std::this_thread::sleep_for(std::chrono::duration<double>(kProgressDelay + 0.05));
        report_progress(0.4);
        EXPECT_STREQ(main_window->label(), "chelsea.tga - Paint Image 40% - pixquill");
        // The percentage is cut, not rounded: 0.999 gives 99%, so a step still running does not
        // claim 100%.
        report_progress(0.999);
        EXPECT_STREQ(main_window->label(), "chelsea.tga - Paint Image 99% - pixquill");
    }
    EXPECT_STREQ(main_window->label(), "chelsea.tga - pixquill");
    report_progress(0.5);  // no step: the title stays
    EXPECT_STREQ(main_window->label(), "chelsea.tga - pixquill");
}

TEST_F(Editor, SaveWritesTheFormatItsNameSays) {
    const uint32_t w = 9, h = 5;
    // Opaque pixels are the same straight or premultiplied, so one expected image serves for each
    // format read back below.
    std::vector<uint8_t> img = gui::opaque_rgba(w, h, 11);
    show(w, h, img);
    // The failed start-up file has already raised an alert during SetUp, so the tests compare with
    // a count taken here and not with zero.
    const size_t alerts_before = alerts.size();
    struct Case { const char *name; std::string magic; const char *format; };
    // The format comes from the last extension in any letter case: X.PNG is a PNG and x.png.tga a
    // TGA. A name without a dot, such as png, falls back to TGA. The TGA magic is the ID length
    // 21, no colour map and type 2; it needs an explicit length because its middle byte is NUL.
    const Case cases[] = {
        {"x.png", "\x89PNG\r\n\x1a\n", "png"},
        {"X.PNG", "\x89PNG\r\n\x1a\n", "png"},
        {"x.Pam", "P7\n", "pam"},
        {"x.tga", std::string("\x15\0\2", 3), "tga"},
        {"x.png.tga", std::string("\x15\0\2", 3), "tga"},
        {"png", std::string("\x15\0\2", 3), "tga"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = tmp.file(c.name);
        InputAnswer answer(path.c_str());
        toolbar->save.do_callback();
        ASSERT_TRUE(answer.driver.fired());
        EXPECT_EQ(file_start(path, c.magic.size()), c.magic);
        uint32_t rw = 0, rh = 0;
        const FileFormat *format = nullptr;
        std::string error;
        // Reads the file back through the editor's own reader, which reports the format it
        // recognised, so the bytes and not just the name must agree with the expected format.
        Pixels back = read_image_file(path.c_str(), rw, rh, format, error);
        ASSERT_NE(back, nullptr) << error;
        EXPECT_STREQ(format->id, c.format);
        EXPECT_EQ(std::vector<uint8_t>(back.get(), back.get() + size_t(rw) * rh * 4), img);
        EXPECT_EQ(view->saved_to(), path);
        EXPECT_FALSE(view->unsaved_changes());
    }
    EXPECT_EQ(alerts.size(), alerts_before);
}

// A translucent image opened and saved through the Save dialog ten times,
// each time from the file saved before: the same bytes from the second save
// on, in every format Save writes, and the model's pixels as first loaded.
TEST_F(Editor, TenSavesOfATranslucentImageKeepItsBytes) {
    const uint32_t w = 16, h = 12;
    std::vector<uint8_t> straight = gui::opaque_rgba(w, h, 17);
    // i runs over the alpha bytes 3, 7, 11 and so on, whose remainders by 3 are 0, 1, 2, so the
    // pixels cycle through alpha 64, 128 and 250. Low alphas lose the most colour precision when
    // premultiplied, which is where repeated saves would drift.
    for (size_t i = 3; i < straight.size(); i += 4) straight[i] = uint8_t(i % 3 == 0 ? 64 : i % 3 == 1 ? 128 : 250);
    const size_t alerts_before = alerts.size();
    for (const char *extension : {"tga", "png", "pam"}) {
        SCOPED_TRACE(extension);
        // Each round starts from a fresh TGA of the same pixels; the extension under test applies
        // to the saves alone.
        std::string from = tmp.file(std::string("orig-") + extension + ".tga");
        {
            std::FILE *f = std::fopen(from.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            // Built by hand because gui::write_tga would set each alpha to 255.
            const std::vector<uint8_t> file = tga32_file(straight, w, h);
            std::fwrite(file.data(), 1, file.size(), f);
            std::fclose(f);
        }
        std::vector<std::string> saves;
        std::vector<uint8_t> first_pixels;
        for (int k = 1; k <= 10; ++k) {
            load_image_file(view, from.c_str());
            ASSERT_EQ(view->loaded_from(), from);
            // The pixels of the first load are the reference for the later ones, which read files
            // that Save wrote.
            if (k == 1) first_pixels = pixels_of(*view);
            EXPECT_EQ(pixels_of(*view), first_pixels) << "load " << k;
            const std::string to = tmp.file("save" + std::to_string(k) + "." + extension);
            InputAnswer answer(to.c_str());
            toolbar->save.do_callback();
            ASSERT_TRUE(answer.driver.fired());
            std::ifstream in(to, std::ios::binary);
            saves.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ASSERT_FALSE(saves.back().empty());
            // The next load takes the file just saved, so a rounding error in either direction
            // would add up over the ten rounds.
            from = to;
        }
        // saves[0] may differ from the rest, as it comes from the hand-made file. The third save
        // onwards is compared with the second, saves[1]; the trace counts from 1.
        for (size_t k = 2; k < saves.size(); ++k) EXPECT_TRUE(saves[k] == saves[1]) << "save " << k + 1;
    }
    EXPECT_EQ(alerts.size(), alerts_before);
}

// A file that says its colours are premultiplied while one is above its
// alpha opens as straight alpha, with a warning in a window.
TEST_F(Editor, AFalsePremultipliedClaimOpensWithAWarning) {
    TgaHeader hd;
    hd.width = 2;
    hd.depth = 32;
    // Declares eight alpha bits; together with attributes type 4 below, the file claims
    // premultiplied colours.
    hd.descriptor = 8;
    TgaExtensionFields ext;
    ext.attributes_type = 4;
    // The bytes are in BGRA order. The first pixel has colours 100, 150 and 200 over alpha 50,
    // which premultiplied data cannot have; the second is opaque and valid. That makes the one
    // pixel the warning counts.
    const std::vector<uint8_t> file = with_tga2_footer(tga_file(hd, {}, {200, 150, 100, 50, 10, 20, 30, 255}), &ext);
    const std::string path = tmp.file("claim.tga");
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    const size_t alerts_before = alerts.size();
    load_image_file(view, path.c_str());
    EXPECT_EQ(view->loaded_from(), path);
    std::vector<uint8_t> expected = {100, 150, 200, 50, 30, 20, 10, 255};
    // The view holds premultiplied pixels, so the straight values are multiplied here. Had the
    // claim been believed, the view would hold 100, 150, 200 unchanged.
    tga_premultiply(expected.data(), 2);
    EXPECT_EQ(pixels_of(*view), expected);
    ASSERT_EQ(alerts.size(), alerts_before + 1);
    EXPECT_EQ(alerts.back().kind, AlertKind::Warning);
    EXPECT_EQ(alerts.back().text, path +
                                      " says its colours are premultiplied, but 1 pixel has colours above its alpha; "
                                      "read as straight alpha\n\nFile: " + path);
}

TEST_F(Editor, SaveToAFolderIsRefusedBeforeAnyQuestion) {
    show(4, 4, gui::opaque_rgba(4, 4, 12));
    std::string dir = tmp.file("folder");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // The report grows over the whole test and starts with the lines of the failed start-up file.
    // Cutting off the earlier length leaves what this save printed.
    std::string before = report();
    const size_t alerts_before = alerts.size();
    InputAnswer answer(dir.c_str());
    toolbar->save.do_callback();
    ASSERT_TRUE(answer.driver.fired());
    // The path exists, yet no question about it may come up: the folder is refused first.
    EXPECT_TRUE(questions.empty());
    ASSERT_EQ(alerts.size(), alerts_before + 1);
    EXPECT_EQ(alerts.back().kind, AlertKind::Failure);
    EXPECT_EQ(alerts.back().text, dir + " is a folder");
    EXPECT_EQ(report().substr(before.size()), dir + " is a folder\n");
}

TEST_F(Editor, OpensPngAndPamWithTheirPixelsPremultiplied) {
    const uint32_t w = 6, h = 4;
    std::vector<uint8_t> straight = gui::opaque_rgba(w, h, 13);
    straight[3] = 128;  // one pixel half transparent, one transparent
    straight[7] = 0;
    // Premultiplying roughly halves the colours of the first pixel and clears those of the second;
    // the opaque rest stays as it is.
    std::vector<uint8_t> expected = straight;
    tga_premultiply(expected.data(), size_t(w) * h);
    const size_t alerts_before = alerts.size();
    for (bool png : {true, false}) {
        std::string path = tmp.file(png ? "in.png" : "in.tga");  // the content decides
        std::string error;
        PngBytes bytes;
        if (png) {
            ASSERT_TRUE(png_encode(straight.data(), w, h, 4, kDefaultPngLevel, bytes, error)) << error;
            ASSERT_TRUE(png_write_file(path.c_str(), bytes, error)) << error;
        } else {
            ASSERT_TRUE(pam_write_file(path.c_str(), w, h, straight.data(), error)) << error;
        }
        load_image_file(view, path.c_str());
        EXPECT_EQ(view->width(), w);
        EXPECT_EQ(view->height(), h);
        EXPECT_EQ(pixels_of(*view), expected) << path;
        EXPECT_EQ(view->loaded_from(), path);
        // Premultiplying on load changes the stored values but must not count as an edit.
        EXPECT_FALSE(view->unsaved_changes());
    }
    EXPECT_EQ(alerts.size(), alerts_before);
}

TEST_F(Editor, NamesTheCommonFormatsItDoesNotRead) {
    struct Case { std::string head; const char *name; };
    // The last four heads carry a length because a string made from a bare literal stops at the
    // first NUL: "MM\0*" would shrink to "MM".
    const Case cases[] = {
        {"\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01", "JPEG"},
        {"GIF89a\x10\x00\x10\x00\x80\x00", "GIF"},
        {"GIF87a\x10\x00\x10\x00\x80\x00", "GIF"},
        {std::string("BM\x46\0\0\0\0\0\0\0\x36\0", 12), "BMP"},
        {std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "WebP"},
        {std::string("II*\0\x08\0\0\0\0\0\0\0", 12), "TIFF"},
        {std::string("MM\0*\0\0\0\x08\0\0\0\0", 12), "TIFF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = tmp.file("photo.tga");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is loaded. The zeros pad the head to more than a bare signature.
        std::ofstream(path, std::ios::binary) << c.head << std::string(64, '\0');
        std::string before = report();
        load_image_file(view, path.c_str());
        const std::string line = std::string("photo.tga: a ") + c.name + " file; pixquill reads TGA, PNG and netpbm images";
        EXPECT_EQ(report().substr(before.size()), "Error trying to set image!\n" + line + "\n");
        ASSERT_FALSE(alerts.empty());
        // The report names the file by its last path component, while the window adds the full
        // path.
        EXPECT_EQ(alerts.back().text, "Error trying to set image!\n" + line + "\n\nFile: " + path);
    }
}

// A real file of every format that is recognised but not read, loaded and
// dropped: the words of every program, in the report and the window, and the
// image that was there stays.
TEST_F(Editor, NamesEveryForeignFileOnLoadAndDropAndKeepsItsImage) {
    const std::string table = tmp.file("table.tsv");
    const std::string dir = tmp.file("foreign");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // The script fills the folder with sample files and prints the table: one row for each, with
    // the file name, a tab and the words expected in the error.
    const std::string make = std::string(PIXQUILL_SOURCE_DIR) + "/tests/foreign_files.sh '" + dir + "' > '" + table + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string image = tmp.file("kept.tga");
    gui::write_tga(image, 40, 30, gui::opaque_rgba(40, 30, 5));
    load_image_file(view, image.c_str());
    const std::vector<uint8_t> kept = pixels_of(*view);
    std::ifstream rows(table);
    std::string row;
    int count = 0;
    while (std::getline(rows, row)) {
        const size_t tab = row.find('\t');
        ASSERT_NE(tab, std::string::npos) << row;
        const std::string name = row.substr(0, tab), words = row.substr(tab + 1);
        const std::string path = dir + "/" + name;
        for (bool dropped : {false, true}) {
            SCOPED_TRACE(name + (dropped ? " dropped" : " loaded"));
            const size_t alerts_before = alerts.size();
            const std::string before = report();
            if (dropped) {
                load_dropped_file(view, path.c_str());
            } else {
                load_image_file(view, path.c_str());
            }
            const std::string line = name + ": " + words;
            EXPECT_EQ(report().substr(before.size()), "Error trying to set image!\n" + line + "\n");
            ASSERT_EQ(alerts.size(), alerts_before + 1);
            EXPECT_EQ(alerts.back().text, "Error trying to set image!\n" + line + "\n\nFile: " + path);
            EXPECT_EQ(view->width(), 40);
            EXPECT_EQ(view->height(), 30);
            EXPECT_EQ(pixels_of(*view), kept);
            EXPECT_EQ(view->loaded_from(), image);
            // The title has neither a star nor the refused file's name, so the failed load left
            // the editor's state alone as well as its pixels.
            EXPECT_STREQ(main_window->label(), "kept.tga - pixquill");
        }
        ++count;
    }
    // Keeps the test from passing on an empty or cut table, where the loop would check little or
    // nothing.
    EXPECT_GE(count, 29);
}

TEST_F(Editor, NoBlackSquareWithoutAnImage) {
    // the start-up file failed: the view has no image
    ASSERT_FALSE(view->has_pixels());
    view->redraw();
    uchar r, g, b;
    Fl::get_color(FL_BACKGROUND_COLOR, r, g, b);
    uchar rgb[3] = {0, 0, 0};
    // the display shows the frame a moment after it was drawn
    for (int attempt = 0; attempt < 200; ++attempt) {
        settle();
        // fl_read_image reads from the current window, and the drawing done in settle() may have
        // changed which one that is, so it is set on each attempt.
        view->make_current();
        ASSERT_NE(fl_read_image(rgb, view->w() / 2, view->h() / 2, 1, 1), nullptr);
        if (rgb[0] == r && rgb[1] == g && rgb[2] == b) break;
    }
    EXPECT_EQ(rgb[0], r);
    EXPECT_EQ(rgb[1], g);
    EXPECT_EQ(rgb[2], b);
}

TEST_F(Editor, ToolbarLabelsFitAndTooltipsNameTheShortcuts) {
    struct Case { Fl_Button *button; const char *shortcut; };
    const Case cases[] = {
        {&toolbar->save, "Ctrl+S"}, {&toolbar->load, "Ctrl+O"}, {&toolbar->to_bw, nullptr},
        {&toolbar->paint, nullptr}, {&toolbar->scale_up, nullptr}, {&toolbar->scale_down, nullptr},
        {&toolbar->reduce_red, nullptr}, {&toolbar->undo, "Ctrl+Z"},
    };
    for (const Case &c : cases) {
        Fl_Button &b = *c.button;
        SCOPED_TRACE(b.label());
        // fl_width measures in the current font, so the button's own font and size must be set
        // first.
        fl_font(b.labelfont(), b.labelsize());
        EXPECT_LE(fl_width(b.label()), double(b.w() - 2 * Fl::box_dx(b.box())));
        // Sets a floor, so that a label cannot pass the width check by shrinking until it is
        // unreadable.
        EXPECT_GE(b.labelsize(), 8);
        ASSERT_NE(b.tooltip(), nullptr);
        if (c.shortcut) {
            EXPECT_NE(std::string(b.tooltip()).find(c.shortcut), std::string::npos);
        }
    }
}

}  // namespace

namespace {

// The first filter shows every file the editor opens, PNG and PAM among
// them; TGA alone is the second.
TEST_F(Editor, ChooserOffersAllImagesFirstThenTarga) {
    // Declared before the driver, whose action holds a reference to it.
    std::vector<std::string> filters;
    gui::Driver driver(gui::titled("Pick a targa file"), [&](Fl_Window &w) {
        Fl_Choice *choice = gui::find_widget<Fl_Choice>(w);
        ASSERT_NE(choice, nullptr);
        // The action can run again if the chooser reappears; without this the filters would be
        // listed twice.
        filters.clear();
        // size() counts the menu's terminating item, so the last real entry is at size() - 2.
        for (int i = 0; i < choice->size() - 1; ++i)
            if (const char *text = choice->text(i)) filters.push_back(text);
        gui::find_widget<Fl_Button>(w, "Cancel")->do_callback();
    }, /*again=*/true);  // the stock chooser can show itself anew after a quick answer
    toolbar->load.do_callback();
    ASSERT_TRUE(driver.fired());
    ASSERT_GE(filters.size(), 2u);
    // rfind with position 0 can match at the start alone, which makes this a prefix test.
    EXPECT_EQ(filters[0].rfind("All images (", 0), 0u) << filters[0];
    for (const char *ext : {"tga", "png", "pam", "ppm", "pgm", "pbm", "pnm"})
        EXPECT_NE(filters[0].find(ext), std::string::npos) << ext;
    EXPECT_EQ(filters[1], "{*.tga}");
}

}  // namespace
