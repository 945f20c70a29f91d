// The editor never loses work: closing (window manager, Ctrl+Q) and "load"
// ask first when the image has unsaved changes, Escape alone closes nothing,
// Save asks before replacing another file; and every failure and warning is
// shown in an alert besides its printed lines. The stock dialogs themselves
// are driven once each, the rest goes through the test hooks.
#include "gui/gui_support.h"

#include <functional>
#include "base/alloc.h"

#include <FL/fl_ask.H>

namespace {

using gui::ChooserAnswer;
using gui::Driver;
using gui::Editor;
using gui::exists;
using gui::find_widget;
using gui::InDir;
using gui::InputAnswer;
using gui::settle;
using gui::titled;

// Both questions are compared whole, line break included; they differ only in what the answer is
// needed for.
const char kCloseQuestion[] = "The image has changes that are not saved.\nSave them before closing?";
const char kLoadQuestion[] = "The image has changes that are not saved.\nSave them before loading another file?";
// The values are the positions of the buttons in "&Cancel|&Save|&Discard", counted from 0. The
// question about replacing a file has two buttons, where 1 means Replace, so the tests write a
// plain 1 there.
enum { CANCEL = 0, SAVE = 1, DISCARD = 2 };

// The ways of closing the main window.
enum class Close { WindowManager, CtrlQ };
// Ctrl+Q goes through the key handling with the control character 0x11 as its text, while the
// window manager's way hands FL_CLOSE straight to the window. The tests run both, since each has
// to reach the same question.
void close_main(Close how) {
    if (how == Close::CtrlQ)
        gui::send_key(*main_window, 'q', FL_CTRL, "\x11");
    else
        Fl::handle(FL_CLOSE, main_window);
}

// Reads bytes as they are. A file that cannot be opened gives an empty string, just like an empty
// file, so a comparison with known contents fails in both cases. The int keeps a byte of 0xFF
// apart from EOF.
std::string read_file(const std::string &path) {
    std::string s;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;) s += char(c);
        std::fclose(f);
    }
    return s;
}

// The alert says more than the printed report: it adds the system's reason and the file's name,
// while the report keeps to its two lines. This alert stays in the list until a test clears it,
// and later counts have to allow for it.
TEST_F(Editor, StartUpFailureIsShownOnceTheEditorIsThere) {
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].kind, AlertKind::Failure);
    EXPECT_EQ(alerts[0].text, "Error trying to set image!\ncannot open file\nNo such file or directory\n\nFile: " + missing());
    EXPECT_EQ(report(), "Error trying to set image!\ncannot open file\n");
}

// FLTK by default takes an Escape that nobody uses as a request to close the window. The key goes
// to the main window and to the view, first with an unchanged image and then with a changed one;
// an empty question list shows that closing was not even tried.
TEST_F(Editor, EscapeNeverClosesTheMainWindow) {
    show(6, 6, gui::opaque_rgba(6, 6, 1));
    for (bool changed : {false, true}) {
        if (changed) toolbar->to_bw.do_callback();
        gui::send_key(*main_window, FL_Escape, 0, "\x1b");
        gui::send_key(*view, FL_Escape, 0, "\x1b");
        settle();
        EXPECT_TRUE(main_window->shown()) << changed;
        EXPECT_TRUE(view->shown()) << changed;
        EXPECT_TRUE(questions.empty()) << changed;
    }
}

TEST_F(Editor, ClosingWithoutChangesAsksNothing) {
    // unchanged: as loaded, after Undo back to it, after a save
    std::vector<uint8_t> img = gui::opaque_rgba(6, 6, 2);
    InDir here(tmp.path());
    // State 0 is the image as shown, 1 a conversion undone, 2 a conversion saved. Each is closed
    // in both ways, six closings in all, and the question list must stay empty through all of
    // them.
    for (int state = 0; state < 3; ++state) {
        for (Close how : {Close::WindowManager, Close::CtrlQ}) {
            show(6, 6, img);
            if (state == 1) {
                toolbar->to_bw.do_callback();
                toolbar->undo.do_callback();
            }
            if (state == 2) {
                toolbar->to_bw.do_callback();
                // The two ways of closing save under different names, since the file left by the
                // first round could otherwise bring up the question about replacing it. The names
                // are relative and land in the temporary directory because of InDir.
                InputAnswer answer(how == Close::CtrlQ ? "saved-q.tga" : "saved.tga");
                toolbar->save.do_callback();
                ASSERT_TRUE(answer.driver.fired());
            }
            // The round before closed the window, so it has to be shown again, or the check after
            // close_main would pass without anything having been closed.
            main_window->show();
            settle();
            close_main(how);
            EXPECT_FALSE(main_window->shown()) << state;
            EXPECT_TRUE(questions.empty()) << state;
        }
    }
}

TEST_F(Editor, ClosingAChangedImageAsksAndCancelKeepsEverything) {
    for (Close how : {Close::WindowManager, Close::CtrlQ}) {
        show(6, 6, gui::opaque_rgba(6, 6, 3));
        main_window->show();
        toolbar->to_bw.do_callback();
        std::vector<uint8_t> bw = pixels_of(*view);
        // Starts the count afresh for each way of closing: one question after Cancel, two after
        // Discard.
        questions.clear();
        answers = {CANCEL};
        close_main(how);
        settle();
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].title, "Unsaved changes");
        EXPECT_EQ(questions[0].text, kCloseQuestion);
        EXPECT_EQ(questions[0].buttons, "&Cancel|&Save|&Discard");
        EXPECT_TRUE(main_window->shown());
        // Cancel has to leave the converted pixels and the mark of unsaved changes alone; if the
        // mark were lost, the second close below would go through without its question.
        EXPECT_EQ(pixels_of(*view), bw);
        EXPECT_TRUE(view->unsaved_changes());
        // discard closes
        answers = {DISCARD};
        close_main(how);
        EXPECT_FALSE(main_window->shown());
        EXPECT_EQ(questions.size(), 2u);
    }
}

// Three closings of the same changed image, all answered with Save: the name dialog cancelled, a
// save that fails, a save that succeeds. Only the last may close the window, and each attempt has
// to ask again because the one before left the changes unsaved.
TEST_F(Editor, SaveOnClosingWritesAndClosesOnlyWhenTheSaveSucceeded) {
    std::vector<uint8_t> img = gui::opaque_rgba(5, 4, 4);
    show(5, 4, img);
    toolbar->to_bw.do_callback();
    std::vector<uint8_t> bw = pixels_of(*view);
    // the file name dialog cancelled: nothing written, still open
    answers = {SAVE};
    {
        // A null answer cancels the name dialog. The answer has to exist before close_main, which
        // runs the question and then the dialog before it returns.
        InputAnswer answer(nullptr);
        close_main(Close::WindowManager);
        ASSERT_TRUE(answer.driver.fired());
    }
    EXPECT_TRUE(main_window->shown());
    // a save that fails: its alert, still open
    answers = {SAVE};
    {
        std::string bad = tmp.file("no-dir/x.tga");
        InputAnswer answer(bad.c_str());
        close_main(Close::WindowManager);
        ASSERT_TRUE(answer.driver.fired());
        // Two, because the start-up failure is still entry 0; the cancelled dialog before added no
        // alert. The failed save is therefore entry 1.
        ASSERT_EQ(alerts.size(), 2u);
        EXPECT_EQ(alerts[1].text, "Couldn't write TGA image!\ncannot open file\nits directory '" +
                                      bad.substr(0, bad.rfind('/')) +
                                      "' cannot be reached: No such file or directory\n\nFile: " + bad);
    }
    EXPECT_TRUE(main_window->shown());
    EXPECT_TRUE(view->unsaved_changes());
    // a save that succeeds: the file, then the window closes
    answers = {SAVE};
    {
        std::string good = tmp.file("kept.tga");
        InputAnswer answer(good.c_str());
        close_main(Close::CtrlQ);
        ASSERT_TRUE(answer.driver.fired());
        // The file holds the converted pixels, not those first shown, so the save on closing
        // writes the current state of the image.
        EXPECT_EQ(gui::read_saved_tga(good).rgba, bw);
    }
    EXPECT_FALSE(main_window->shown());
    // One question for each attempt; the successful save does not lead to a second one before the
    // window closes.
    EXPECT_EQ(questions.size(), 3u);
}

TEST_F(Editor, LoadOverAChangedImageAsksFirst) {
    std::vector<uint8_t> img = gui::opaque_rgba(7, 5, 5), other = gui::opaque_rgba(9, 3, 6);
    std::string path = tmp.file("other.tga");
    gui::write_tga(path, 9, 3, other);
    show(7, 5, img);
    // unchanged: no question, straight to the chooser
    {
        ChooserAnswer answer(nullptr);
        toolbar->load.do_callback();
        EXPECT_TRUE(answer.driver.fired());
    }
    EXPECT_TRUE(questions.empty());
    // Changed through the view itself, without the button, which shows that the view and not the
    // toolbar keeps track of unsaved changes.
    ASSERT_TRUE(view->to_black_white());
    std::vector<uint8_t> bw = pixels_of(*view);
    // cancel: no chooser, nothing changed
    answers = {CANCEL};
    {
        ChooserAnswer answer(path.c_str());
        toolbar->load.do_callback();
        // An absence can only be seen by waiting: up to 20 turns of 0.01 seconds give a chooser
        // that opened late the time to appear and set off its driver.
        for (int i = 0; i < 20; ++i) Fl::wait(0.01);
        EXPECT_FALSE(answer.driver.fired());
    }
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].text, kLoadQuestion);
    EXPECT_EQ(pixels_of(*view), bw);
    // save first, then the chooser loads
    answers = {SAVE};
    {
        std::string out = tmp.file("before-load.tga");
        // Both answers are set up beforehand because one click on "load" runs the question, the
        // name dialog and the chooser in a row and returns only after the last.
        InputAnswer save(out.c_str());
        ChooserAnswer answer(path.c_str());
        toolbar->load.do_callback();
        ASSERT_TRUE(save.driver.fired());
        ASSERT_TRUE(answer.driver.fired());
        EXPECT_EQ(gui::read_saved_tga(out).rgba, bw);
    }
    // The file before-load.tga has the old image's changes and the view now has the loaded one, so
    // the save came before the load.
    EXPECT_EQ(pixels_of(*view), other);
    EXPECT_FALSE(view->unsaved_changes());
    // discard: the chooser loads, the changes are gone
    ASSERT_TRUE(view->to_black_white());
    answers = {DISCARD};
    {
        ChooserAnswer answer(path.c_str());
        toolbar->load.do_callback();
        ASSERT_TRUE(answer.driver.fired());
    }
    EXPECT_EQ(pixels_of(*view), other);
    // Cancel, Save and Discard asked once each; the first load, over an unchanged image, adds
    // none.
    EXPECT_EQ(questions.size(), 3u);
}

TEST_F(Editor, SaveAsksBeforeReplacingAnotherFile) {
    std::vector<uint8_t> img = gui::opaque_rgba(4, 4, 7);
    const std::string own = tmp.file("own.tga"), other = tmp.file("other.tga");
    gui::write_tga(own, 4, 4, img);
    {
        // Loaded through the chooser rather than with show(), since the test needs an image that
        // has a file of its own.
        ChooserAnswer answer(own.c_str());
        toolbar->load.do_callback();
        ASSERT_TRUE(answer.driver.fired());
    }
    std::FILE *f = std::fopen(other.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Text that no save would write, so that the comparison after Cancel shows at once whether the
    // file was touched.
    std::fputs("keep me", f);
    std::fclose(f);
    ASSERT_TRUE(view->to_black_white());
    std::vector<uint8_t> bw = pixels_of(*view);
    // another file: asked; cancel leaves it
    answers = {CANCEL};
    {
        InputAnswer answer(other.c_str());
        toolbar->save.do_callback();
        ASSERT_TRUE(answer.driver.fired());
    }
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Replace file");
    EXPECT_EQ(questions[0].text, "The file \"" + other + "\" already exists.\nReplace it?");
    EXPECT_EQ(questions[0].buttons, "&Cancel|&Replace");
    EXPECT_EQ(read_file(other), "keep me");
    EXPECT_TRUE(view->unsaved_changes());
    // the image's own file: not asked
    {
        InputAnswer answer(own.c_str());
        toolbar->save.do_callback();
        ASSERT_TRUE(answer.driver.fired());
    }
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(gui::read_saved_tga(own).rgba, bw);
    // another file, replaced; then it is the image's own
    answers = {1};
    // The first round asks and gets Replace. That save makes other.tga the image's own file, so
    // the second round must pass without a question; over both rounds the count goes only from 1
    // to 2.
    for (int i = 0; i < 2; ++i) {
        InputAnswer answer(other.c_str());
        toolbar->save.do_callback();
        ASSERT_TRUE(answer.driver.fired());
    }
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(gui::read_saved_tga(other).rgba, bw);
    // a new name: not asked
    {
        std::string fresh = tmp.file("fresh.tga");
        InputAnswer answer(fresh.c_str());
        toolbar->save.do_callback();
        ASSERT_TRUE(answer.driver.fired());
        EXPECT_TRUE(exists(fresh));
    }
    EXPECT_EQ(questions.size(), 2u);
}

// The image's own file, changed by another program after the load: renamed
// away and a text file put under its name, replaced by another program's
// save (a rename over it), appended to. Each asks, naming the file, in the
// dialog that asks before replacing another file; Cancel leaves the file as
// the other program left it, Replace saves.
TEST_F(Editor, SaveAsksWhenTheFileChangedBehindTheEditorsBack) {
    std::vector<uint8_t> img = gui::opaque_rgba(4, 4, 9);
    const std::string own = tmp.file("own.tga");
    // Plays the other program. Mode "w" creates the file or empties it first, "a" adds to the end
    // of the file that is there; a null handle fails the test before anything is written.
    auto write = [](const std::string &name, const char *text, const char *mode) {
        std::FILE *f = std::fopen(name.c_str(), mode);
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    };
    struct Case {
        const char *what;
        std::function<void()> change;
        const char *question;  // after the quoted name
    };
    const Case cases[] = {
        {"renamed away, a text file there",
         [&] {
             // The loaded file moves to another name before the text is written. Without this step
             // the "w" would rewrite the loaded file itself, and the case would no longer be about
             // a different file under the same name.
             ASSERT_EQ(::rename(own.c_str(), tmp.file("away.tga").c_str()), 0);
             write(own, "a text file\n", "w");
         },
         " was replaced by another file since it was opened.\nReplace it?"},
        {"another program's rename-save",
         [&] {
             write(tmp.file(".other"), "another program's image\n", "w");
             // The new image is complete under another name before the rename puts it over own.tga
             // in one step, so the name leads to a different file from then on.
             ASSERT_EQ(::rename(tmp.file(".other").c_str(), own.c_str()), 0);
         },
         " was replaced by another file since it was opened.\nReplace it?"},
        {"appended to", [&] { write(own, "appended\n", "a"); },
         " was changed by another program since it was opened.\nReplace it?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        gui::write_tga(own, 4, 4, img);
        answers = {DISCARD};  // the changes the last case left
        {
            ChooserAnswer answer(own.c_str());
            toolbar->load.do_callback();
            ASSERT_TRUE(answer.driver.fired());
        }
        ASSERT_TRUE(view->to_black_white());
        c.change();
        // Read after the change, so that the check after Cancel compares with what the other
        // program left and not with the file that was loaded.
        const std::string changed = read_file(own);
        // Drops whatever the load above may have asked, so that the counts 1, 2 and 3 below belong
        // to this case's saves alone.
        questions.clear();
        answers = {CANCEL};
        {
            InputAnswer answer(own.c_str());
            toolbar->save.do_callback();
            ASSERT_TRUE(answer.driver.fired());
        }
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].title, "Replace file");
        EXPECT_EQ(questions[0].text, "\"" + own + "\"" + c.question);
        EXPECT_EQ(questions[0].buttons, "&Cancel|&Replace");
        EXPECT_EQ(read_file(own), changed);
        EXPECT_TRUE(view->unsaved_changes());
        answers = {1};
        {
            InputAnswer answer(own.c_str());
            toolbar->save.do_callback();
            ASSERT_TRUE(answer.driver.fired());
        }
        // The replacing save adds exactly one question. It also has to take note of the file it
        // wrote, or the save after it would find the file changed and ask again.
        EXPECT_EQ(questions.size(), 2u);
        EXPECT_EQ(gui::read_saved_tga(own).rgba, pixels_of(*view));
        EXPECT_FALSE(view->unsaved_changes());
        // saved: the file is the image's own again, and the next save asks nothing
        ASSERT_TRUE(view->to_black_white());
        {
            InputAnswer answer(own.c_str());
            toolbar->save.do_callback();
            ASSERT_TRUE(answer.driver.fired());
        }
        EXPECT_EQ(questions.size(), 2u);
        // changed after that save: asked again, since the save
        write(own, "appended\n", "a");
        answers = {CANCEL};
        {
            InputAnswer answer(own.c_str());
            toolbar->save.do_callback();
            ASSERT_TRUE(answer.driver.fired());
        }
        ASSERT_EQ(questions.size(), 3u);
        EXPECT_EQ(questions[2].text,
                  "\"" + own + "\" was changed by another program since it was last saved.\nReplace it?");
        // Only the first case makes this file; in the others unlink merely returns an error, which
        // is ignored.
        unlink(tmp.file("away.tga").c_str());
    }
}

// The cases share one view and run in table order, each going on from the image the last one left.
// The empty image has to come last, because it scales the picture away, and the case before the
// folder's name needs the 6 x 5 size for the numbers in its text.
TEST_F(Editor, EveryFailureAndWarningShowsItsAlertAndPrintsItsLines) {
    InDir here(tmp.path());
    std::vector<uint8_t> img = gui::opaque_rgba(6, 5, 8);
    // a file that ends early: loaded, warned about
    std::string cut = tmp.file("cut.tga");
    gui::write_tga(cut, 6, 5, img);
    // The header takes 18 bytes and a pixel 4, so the cut at 18 + 80 = 98 bytes falls exactly
    // after the 20th pixel and leaves no half pixel.
    ASSERT_EQ(truncate(cut.c_str(), 18 + 4 * 20), 0);  // 20 of the 30 pixels
    struct Case {
        const char *what;
        std::function<void()> act;
        // The lines as printed, the last one ended by a newline too; the alert's text is built
        // from them without that newline.
        std::string lines;
        AlertKind kind;
        std::string file;    // empty: none named
        std::string detail;  // the codec's detail, shown under the lines; empty: none
    } cases[] = {
        {"load failure",
         [&] {
             std::string p = tmp.file("absent.tga");
             ChooserAnswer answer(p.c_str());
             toolbar->load.do_callback();
         },
         "Error trying to set image!\ncannot open file\n", AlertKind::Failure, tmp.file("absent.tga"),
         "No such file or directory"},
        {"truncated load",
         [&] {
             ChooserAnswer answer(cut.c_str());
             toolbar->load.do_callback();
         },
         "The file ends early; its missing pixels were filled!\n", AlertKind::Warning, cut, ""},
        {"save failure",
         [&] {
             InputAnswer answer("");
             toolbar->save.do_callback();
         },
         "Couldn't write TGA image!\ncannot open file\n", AlertKind::Failure, "", "the file name is empty"},
        {"out of memory in To BW",
         [&] {
             // Makes the next allocation fail. It is set right before the click, so that the
             // conversion meets it, and taken back with 0 right after, so that the alert checks
             // and later cases get their memory.
             alloc_fail_at(1);
             toolbar->to_bw.do_callback();
             alloc_fail_at(0);
         },
         "Not enough memory to convert the image to black and white!\n", AlertKind::Failure, "", ""},
        {"out of memory in Scale Up",
         [&] {
             // The failure is set inside the driver, just before "Scale" is pressed. Set before
             // the click on the toolbar, it could be used up while the dialog is being built, and
             // the scaling itself would succeed.
             Driver scale(titled("Set Integer Scale"), [](Fl_Window &w) {
                 alloc_fail_at(1);
                 find_widget<Fl_Return_Button>(w, "Scale")->do_callback();
             });
             toolbar->scale_up.do_callback();
             alloc_fail_at(0);
         },
         "Not enough memory to scale the image!\n", AlertKind::Failure, "", ""},
        {"scaled up past a TGA's side",
         [&] { EXPECT_FALSE(view->scale_up(20000)); },
         "Image too large to scale!\n", AlertKind::Failure, "",
         "6 x 5 scaled up 20000 times would be 120000 x 100000 pixels; a TGA image has at most 65535 pixels a side"},
        {"saved to a folder's name",
         [&] {
             InputAnswer answer(tmp.path().c_str());
             toolbar->save.do_callback();
         },
         tmp.path() + " is a folder\n", AlertKind::Failure, "", ""},
        {"empty image saved",
         [&] {
             // Half of a pixel count reduced by far more than its size leaves nothing: the 6 x 5
             // image scaled down 50 times is 0 x 0. The scaling itself succeeds, and it is the
             // save that has to refuse.
             ASSERT_TRUE(view->scale_down(50));
             InputAnswer answer("empty.tga");
             toolbar->save.do_callback();
         },
         "There is no image to save!\n", AlertKind::Failure, "empty.tga", ""},
    };
    show(6, 5, img);
    for (const Case &c : cases) {
        alerts.clear();
        // The report grows through the whole test, so its length before the action marks where
        // this case's own lines begin.
        std::string before = report();
        c.act();
        settle();
        EXPECT_EQ(report().substr(before.size()), c.lines) << c.what;
        ASSERT_EQ(alerts.size(), 1u) << c.what;
        EXPECT_EQ(alerts[0].kind, c.kind) << c.what;
        // For the load failure this gives the two printed lines, then "No such file or directory"
        // on a line of its own, then an empty line and "File: " with the path. Cases without a
        // detail or a file leave out that part together with its line breaks.
        std::string text = c.lines.substr(0, c.lines.size() - 1);
        if (!c.detail.empty()) text += "\n" + c.detail;
        if (!c.file.empty()) text += "\n\nFile: " + c.file;
        EXPECT_EQ(alerts[0].text, text) << c.what;
    }
    EXPECT_FALSE(exists(tmp.file("empty.tga")));
}

// A header that declares far more image than its file holds is refused at
// once, for every image type, compressed or not: the alert, the lines, and
// the image that was there kept, without memory of the declared image's
// size. A file that lacks only its tail still loads, with the warning.
TEST_F(Editor, LoadOfAHeaderFarBeyondItsDataIsRefusedAndKeepsTheImage) {
    // Its size and pixels are checked after every refused file, so a load that clears or resizes
    // the view before it has judged the file would show.
    std::vector<uint8_t> img = gui::opaque_rgba(7, 4, 12);
    show(7, 4, img);
    const struct {
        uint8_t type, depth;
        bool map;
    } kinds[] = {{1, 8, true}, {2, 24, false}, {3, 8, false}, {9, 8, true}, {10, 32, false}, {11, 8, false}};
    // Types 1, 2 and 3 are colour-mapped, true-colour and grey; 9, 10 and 11 are the same,
    // run-length compressed. Width and height are stored low byte first, so 0x60, 0xEA reads as
    // 0xEA60 = 60000.
    for (const auto &k : kinds) {
        // 60000 x 60000 over a colour map of two entries and 100 bytes
        std::vector<uint8_t> file = {0, uint8_t(k.map), k.type, 0, 0, uint8_t(k.map ? 2 : 0), 0, uint8_t(k.map ? 24 : 0),
                                     0, 0, 0, 0, 0x60, 0xEA, 0x60, 0xEA, k.depth, 0};
        // Two map entries of 24 bits make 6 bytes. With the map complete, it is the pixels that
        // run short and not the colours.
        if (k.map) file.insert(file.end(), 6, 9);
        file.insert(file.end(), 100, 1);
        const std::string path = tmp.file("huge-" + std::to_string(k.type) + ".tga");
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
        std::fclose(f);
        alerts.clear();
        std::string before = report();
        // Reset after the file is written and with the bytes in use noted, so that peak minus live
        // is what the load took on top.
        alloc_reset_peak_bytes();
        const size_t live = alloc_live_bytes();
        {
            ChooserAnswer answer(path.c_str());
            toolbar->load.do_callback();
        }
        settle();
        // The limit is 1 MiB, while the declared 3,600,000,000 pixels would need gigabytes even at
        // one byte each. The refusal therefore has to come before memory for the image is asked
        // for.
        EXPECT_LT(alloc_peak_bytes() - live, size_t(1) << 20) << int(k.type);
        EXPECT_EQ(report().substr(before.size()), "Error trying to set image!\nunexpected end-of-file\n") << int(k.type);
        ASSERT_EQ(alerts.size(), 1u) << int(k.type);
        EXPECT_EQ(alerts[0].kind, AlertKind::Failure);
        // A search backwards from position 0 can only match at the start, so this checks a prefix.
        // What follows, how much the file holds at most, may differ from type to type.
        EXPECT_EQ(alerts[0].text.rfind("Error trying to set image!\nunexpected end-of-file\ndeclares 60000 x 60000 but "
                                       "holds at most ",
                                       0),
                  0u)
            << alerts[0].text;
        EXPECT_EQ(pixels_of(*view), img) << int(k.type);
        EXPECT_EQ(view->w(), 7);
    }
    // 64 x 64, cut in half: loaded, warned about
    std::vector<uint8_t> square = gui::opaque_rgba(64, 64, 13);
    const std::string cut = tmp.file("half.tga");
    gui::write_tga(cut, 64, 64, square);
    std::FILE *f = std::fopen(cut.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    // Halves what follows the 18-byte header, using the measured size: a file of 16402 bytes would
    // be cut to 18 + 8192 = 8210. With so much of the image present, the load has to warn and not
    // refuse.
    ASSERT_EQ(truncate(cut.c_str(), 18 + (size - 18) / 2), 0);
    alerts.clear();
    {
        ChooserAnswer answer(cut.c_str());
        toolbar->load.do_callback();
    }
    settle();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].kind, AlertKind::Warning);
    EXPECT_EQ(view->w(), 64);
}

// The stock dialogs as the user meets them: the question's buttons (Escape
// is "Cancel", Enter "Save", each also has its underlined letter) and the
// alert's title.
TEST_F(Editor, TheStockDialogsAskAndAlert) {
    // Without the hooks, questions and alerts open real windows instead of being answered by the
    // test's lists, so from here on each one needs a driver or the call would never return.
    choice_hook = nullptr;
    alert_hook = nullptr;
    show(6, 6, gui::opaque_rgba(6, 6, 9));
    toolbar->to_bw.do_callback();
    std::vector<std::string> labels;
    {
        Driver answer(titled("Unsaved changes"), [&](Fl_Window &w) {
            for (const char *l : {"&Cancel", "&Save", "&Discard"})
                if (find_widget<Fl_Button>(w, l)) labels.push_back(l);
            // A return button is pressed by the Enter key in FLTK, so its type is what makes Enter
            // mean Save.
            EXPECT_NE(find_widget<Fl_Return_Button>(w, "&Save"), nullptr);
            gui::send_key(w, FL_Escape, 0, "\x1b");
        });
        close_main(Close::WindowManager);
        ASSERT_TRUE(answer.fired());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"&Cancel", "&Save", "&Discard"}));
    EXPECT_TRUE(main_window->shown());
    {
        std::string shown;
        Driver dismiss(titled("Error"), [&](Fl_Window &w) {
            // The message is the label of one of the window's children; it is found by how it
            // begins and not by its place, which belongs to the toolkit.
            for (int i = 0; i < w.children(); ++i)
                if (w.child(i)->label() && std::string(w.child(i)->label()).find("Error trying") == 0)
                    shown = w.child(i)->label();
            find_widget<Fl_Button>(w, "Close")->do_callback();
        });
        // Called on the view directly: the image still has unsaved changes, and the "load" button
        // would ask about them before it came to the failure.
        ASSERT_FALSE(view->load_file(tmp.file("gone.tga").c_str()));
        ASSERT_TRUE(dismiss.fired());
        EXPECT_EQ(shown, "Error trying to set image!\ncannot open file\nNo such file or directory\n\nFile: " +
                             tmp.file("gone.tga"));
    }
    {
        // The failed load has kept the changed image, so closing asks again; this time the
        // dialog's own button gives the answer.
        Driver discard(titled("Unsaved changes"), [](Fl_Window &w) {
            find_widget<Fl_Button>(w, "&Discard")->do_callback();
        });
        close_main(Close::CtrlQ);
        ASSERT_TRUE(discard.fired());
    }
    EXPECT_FALSE(main_window->shown());
}

TEST_F(Editor, TheMainWindowSaysWhichProgramItBelongsTo) {
    // Checked for null first because the string comparison needs a real string to print. Window
    // managers use this class to group a program's windows and find its icon.
    ASSERT_NE(main_window->xclass(), nullptr);
    EXPECT_STREQ(main_window->xclass(), "pixquill");
}

}  // namespace
