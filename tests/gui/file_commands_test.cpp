// "load", "Save", "Undo" and "To BW" with the toolkit's file chooser and text
// input driven in-process, their keyboard shortcuts, and the busy cursor.
#include "gui/gui_support.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Return_Button.H>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "app/busy_cursor.h"

namespace {

using gui::Driver;
using gui::Editor;
using gui::find_widget;
using gui::settle;
using gui::titled;

using gui::ChooserAnswer;
using gui::exists;
using gui::InDir;
using gui::InputAnswer;

// The name is relative, so InDir makes the save land in the test's temporary directory. The answer
// must be set up before the callback, which does not return until the input dialog has ended. With
// no box to remove the view has nothing to redraw, hence a damage of 0.
TEST_F(Editor, SaveWithTheDefaultNameWritesOutTgaWithoutRedrawing) {
    const uint32_t w = 13, h = 7;
    std::vector<uint8_t> img = gui::opaque_rgba(w, h, 41);
    show(w, h, img);
    InDir here(tmp.path());
    InputAnswer answer("out.tga");
    toolbar->save.do_callback();
    ASSERT_TRUE(answer.driver.fired());
    EXPECT_EQ(answer.shown, "out.tga");
    EXPECT_EQ(view->damage(), 0);
    gui::SavedTga saved = gui::read_saved_tga(tmp.file("out.tga"));
    EXPECT_EQ(saved.w, w);
    EXPECT_EQ(saved.h, h);
    EXPECT_EQ(saved.rgba, img);
    EXPECT_EQ(pixels_of(*view), img);
}

// The box is drawn into the visible pixels, so it has to go before they are written. The view and
// the file are both compared with the image from before the drag.
TEST_F(Editor, SaveDropsTheBoxAndWritesTheCleanImage) {
    const uint32_t w = 13, h = 9;
    std::vector<uint8_t> img = gui::opaque_rgba(w, h, 42);
    show(w, h, img);
    view->press(1, 1);
    view->release(8, 6);
    std::string path = tmp.file("boxed.tga");
    InputAnswer answer(path.c_str());
    toolbar->save.do_callback();
    ASSERT_TRUE(answer.driver.fired());
    EXPECT_FALSE(box_drawn(*view));
    EXPECT_EQ(pixels_of(*view), img);
    EXPECT_EQ(gui::read_saved_tga(path).rgba, img);
}

TEST_F(Editor, SaveCancelledWritesNothing) {
    show(4, 4, gui::opaque_rgba(4, 4, 43));
    InDir here(tmp.path());
    // A null answer cancels the dialog. The working directory is the temporary one, so a file
    // written under the default name by mistake would be found.
    InputAnswer answer(nullptr);
    toolbar->save.do_callback();
    ASSERT_TRUE(answer.driver.fired());
    EXPECT_FALSE(exists(tmp.file("out.tga")));
}

TEST_F(Editor, SaveThatFailsSaysSoAndKeepsTheImage) {
    std::vector<uint8_t> img = gui::opaque_rgba(4, 4, 44);
    show(4, 4, img);
    // An empty name is a confirmed answer, unlike the null that cancels, and must fail like a path
    // whose directory does not exist.
    const std::string names[] = {"", tmp.file("no-such-dir/x.tga")};
    for (const std::string &name : names) {
        // The report grows through the test, so its length is noted first and just the text added
        // by this save is compared.
        std::string before = report();
        InputAnswer answer(name.c_str());
        toolbar->save.do_callback();
        ASSERT_TRUE(answer.driver.fired());
        EXPECT_EQ(report().substr(before.size()), "Couldn't write TGA image!\ncannot open file\n") << name;
        EXPECT_EQ(pixels_of(*view), img);
    }
}

// A FIFO as the name to save to: with no program reading it the save
// returns at once and says why; with a reader the image goes to it.
TEST_F(Editor, SaveToAFifoNeverWaitsForAReader) {
    // The test runs both sides in one process: first with nobody holding the FIFO open for
    // reading, then with a reader thread. A save that opened the FIFO in the ordinary blocking way
    // would hang in the first part.
    std::vector<uint8_t> img = gui::opaque_rgba(6, 5, 48);
    show(6, 5, img);
    const std::string fifo = tmp.file("pipe.tga");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    default_answer = 1;  // "Replace" for the file that is there
    std::string before = report();
    {
        // The block ends this answer's life before the second save sets up its own.
        InputAnswer answer(fifo.c_str());
        toolbar->save.do_callback();
        ASSERT_TRUE(answer.driver.fired());
    }
    EXPECT_EQ(report().substr(before.size()), "Couldn't write TGA image!\ncannot open file\n");
    ASSERT_FALSE(alerts.empty());
    EXPECT_NE(alerts.back().text.find("no program reads from the FIFO"), std::string::npos) << alerts.back().text;
    // a reader: everything arrives
    const int rfd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // Opened non-blocking, the read end is available at once without waiting for a writer. It is
    // open before the save starts, so the save finds a reader.
    ASSERT_GE(rfd, 0);
    std::string got;
    // The save runs on the main thread, so a second thread empties the pipe meanwhile and the save
    // does not depend on how much a pipe can hold.
    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            struct pollfd p = {rfd, POLLIN, 0};
            poll(&p, 1, 100);
            const ssize_t n = read(rfd, buf, sizeof buf);
            if (n > 0) got.append(buf, size_t(n));
            // A read of 0 also occurs before the writer has opened the FIFO, so it counts as the
            // end only once data has arrived. While the writer is connected but silent, read gives
            // -1 and the loop tries again.
            if (n == 0 && !got.empty()) break;  // the writer closed it
        }
    });
    {
        InputAnswer answer(fifo.c_str());
        toolbar->save.do_callback();
        ASSERT_TRUE(answer.driver.fired());
    }
    // The thread appends to got, so it must have finished before the bytes are used here.
    reader.join();
    close(rfd);
    const std::string copy = tmp.file("copy.tga");
    // The TGA reader takes a path, so the received bytes are put into an ordinary file first.
    std::FILE *f = std::fopen(copy.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(got.data(), 1, got.size(), f);
    std::fclose(f);
    EXPECT_EQ(gui::read_saved_tga(copy).rgba, img);
}

// A full disk (/dev/full behind a link of each format's name): the alert
// says why, as pixquill-batch does.
TEST_F(Editor, SaveToAFullDiskSaysWhy) {
    show(6, 5, gui::opaque_rgba(6, 5, 49));
    default_answer = 1;  // "Replace" for the link's device
    for (const char *name : {"full.tga", "full.png", "full.pam"}) {
        SCOPED_TRACE(name);
        const std::string link = tmp.file(name);
        // Writing to /dev/full fails with "No space left on device", while opening it works. The
        // link lends the device a name with the extension of each format, so the error is met in
        // each format's writing code.
        ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
        // Emptied in each round, so that a size of 1 below means this save raised exactly one
        // alert.
        alerts.clear();
        {
            InputAnswer answer(link.c_str());
            toolbar->save.do_callback();
            ASSERT_TRUE(answer.driver.fired());
        }
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_NE(alerts[0].text.find("No space left on device"), std::string::npos) << alerts[0].text;
    }
    // a file system with no room for the image (where one can be mounted)
    const std::string mnt = tmp.file("small");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    // Mounting needs privileges that a test run may not have. In that case the test prints the
    // reason and ends without failing, with the /dev/full part already checked.
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=16k") != 0) {
        std::printf("no tmpfs can be mounted here (%s): the full file system is not tried\n", std::strerror(errno));
        return;
    }
    // Unmounts when the test leaves, also through a failed ASSERT. It is created after the mount
    // succeeded, so there is something to undo.
    struct Unmount {
        std::string at;
        ~Unmount() { umount(at.c_str()); }
    } unmount{mnt};
    // 300 x 200 pixels are 240,000 bytes as RGBA, against 16,384 on the file system. Unlike
    // /dev/full, it can accept the first part of a file and run out later.
    show(300, 200, gui::opaque_rgba(300, 200, 50));
    for (const char *name : {"x.tga", "x.png", "x.pam"}) {
        SCOPED_TRACE(name);
        alerts.clear();
        {
            const std::string path = mnt + "/" + name;
            InputAnswer answer(path.c_str());
            toolbar->save.do_callback();
            ASSERT_TRUE(answer.driver.fired());
        }
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_NE(alerts[0].text.find("No space left on device"), std::string::npos) << alerts[0].text;
    }
}

TEST_F(Editor, LoadOfABiggerFileGrowsTheWindowAndUndoThenChangesNothing) {
    const uint32_t w = 400, h = 333;
    std::vector<uint8_t> img = gui::opaque_rgba(w, h, 45);
    std::string path = tmp.file("big.tga");
    gui::write_tga(path, w, h, img);
    show(10, 10, gui::opaque_rgba(10, 10, 46));
    // Moves the window away from its usual place, so that a load which also reset the position
    // would be noticed.
    main_window->resize(30, 40, 355, 390);
    ChooserAnswer answer(path.c_str());
    toolbar->load.do_callback();
    ASSERT_TRUE(answer.driver.fired());
    EXPECT_NE(view->damage(), 0);
    settle();
    EXPECT_EQ(view->width(), w);
    EXPECT_EQ(view->w(), int(w));
    EXPECT_EQ(view->h(), int(h));
    EXPECT_EQ(pixels_of(*view), img);
    // the window keeps its place; only its size follows the image
    EXPECT_EQ(main_window->x(), 30);
    EXPECT_EQ(main_window->y(), 40);
    // The fitted size adds 10 to the width and 70 to the height: 400 becomes 410 and 333 becomes
    // 403, both above the minimum of 355 x 390.
    EXPECT_EQ(main_window->w(), 410);
    EXPECT_EQ(main_window->h(), 403);
    // Right after a load, Undo must not bring back the old 10 x 10 image: the previous image has
    // been replaced along with the current one.
    toolbar->undo.do_callback();
    EXPECT_EQ(view->w(), int(w));
    EXPECT_EQ(pixels_of(*view), img);
}

TEST_F(Editor, LoadCancelledOrFailingKeepsEverything) {
    std::vector<uint8_t> img = gui::opaque_rgba(10, 10, 47);
    show(10, 10, img);
    // Makes the current and previous images differ, so the checks below can tell if a cancelled or
    // failed load touched either of them.
    ASSERT_TRUE(view->to_black_white());
    std::vector<uint8_t> current = pixels_of(*view);
    {
        ChooserAnswer answer(nullptr);
        toolbar->load.do_callback();
        ASSERT_TRUE(answer.driver.fired());
    }
    EXPECT_EQ(pixels_of(*view), current);
    EXPECT_EQ(prev_pixels_of(*view), img);
    {
        std::string before = report();
        std::string path = tmp.file("not-there.tga");
        ChooserAnswer answer(path.c_str());
        toolbar->load.do_callback();
        ASSERT_TRUE(answer.driver.fired());
        EXPECT_EQ(report().substr(before.size()), "Error trying to set image!\ncannot open file\n");
    }
    EXPECT_EQ(pixels_of(*view), current);
    EXPECT_EQ(prev_pixels_of(*view), img);
    EXPECT_EQ(main_window->w(), 355);
}

TEST_F(Editor, UndoTwiceRestoresImageAndWindow) {
    std::vector<uint8_t> big = gui::opaque_rgba(400, 350, 49);
    show(400, 350, big);
    // a previous image of another size, as after a scale
    ASSERT_TRUE(view->scale_down(20));
    // scale_down was called on the view itself, past the toolbar, so the window has to be fitted
    // by hand. The image is now 400 / 20 = 20 wide and 350 / 20 = 17 high.
    fit_main_window(view);
    std::vector<uint8_t> current = pixels_of(*view);
    uint32_t cw = view->width(), ch = view->height();

    toolbar->undo.do_callback();
    EXPECT_NE(view->damage(), 0);
    EXPECT_EQ(pixels_of(*view), big);
    EXPECT_EQ(view->w(), 400);
    EXPECT_EQ(main_window->w(), 410);
    EXPECT_EQ(main_window->h(), 420);
    settle();
    // Undo swaps the current and previous images, so a second one returns to the small image. The
    // window follows both times: 410 x 420 for the large image, then back to the minimum.
    toolbar->undo.do_callback();
    EXPECT_EQ(pixels_of(*view), current);
    EXPECT_EQ(view->w(), int(cw));
    EXPECT_EQ(main_window->w(), fit_width(int(cw)));
    EXPECT_EQ(main_window->h(), fit_height(int(ch)));
}

TEST_F(Editor, ToBwRedrawsWithoutRefitting) {
    std::vector<uint8_t> img = gui::opaque_rgba(21, 17, 50);
    show(21, 17, img);
    ImageModel expected;
    copy_into(expected);
    ASSERT_TRUE(expected.to_black_white());
    // Larger than the fitted size of a 21 x 17 image, so a refit would shrink the window and show
    // in the width below.
    main_window->resize(100, 100, 500, 500);
    toolbar->to_bw.do_callback();
    EXPECT_NE(view->damage(), 0);
    EXPECT_EQ(main_window->w(), 500);
    EXPECT_EQ(pixels_of(*view), pixels_of(expected));
}

// ---- shortcuts --------------------------------------------------------------

TEST_F(Editor, CtrlSOpensSaveAndCtrlOOpensLoad) {
    show(8, 8, gui::opaque_rgba(8, 8, 51));
    {
        InputAnswer answer(nullptr);
        // The text is the control character the keys produce: S is 0x53, and its low five bits
        // give 0x13. In the same way O gives 0x0f and Z gives 0x1a.
        gui::send_key(*main_window, 's', FL_CTRL, "\x13");
        EXPECT_TRUE(answer.driver.fired());
    }
    {
        ChooserAnswer answer(nullptr);
        gui::send_key(*main_window, 'o', FL_CTRL, "\x0f");
        EXPECT_TRUE(answer.driver.fired());
    }
    // without Ctrl the letters do nothing
    {
        InputAnswer answer(nullptr);
        gui::send_key(*main_window, 's', 0, "s");
        // Gives a dialog up to about 0.1 seconds to appear. The armed answer would cancel it, so a
        // failure here does not hang.
        for (int i = 0; i < 10; ++i) Fl::wait(0.01);
        EXPECT_FALSE(answer.driver.fired());
    }
}

TEST_F(Editor, CtrlZUndoes) {
    std::vector<uint8_t> img = gui::opaque_rgba(8, 8, 52);
    show(8, 8, img);
    ASSERT_TRUE(view->to_black_white());
    std::vector<uint8_t> bw = pixels_of(*view);
    // A result of 1 means that the key was taken by a widget. Undo opens no dialog, so its effect
    // can be checked straight after the event.
    EXPECT_EQ(gui::send_key(*main_window, 'z', FL_CTRL, "\x1a"), 1);
    EXPECT_EQ(pixels_of(*view), img);
    EXPECT_NE(view->damage(), 0);
    gui::send_key(*main_window, 'z', FL_CTRL, "\x1a");
    EXPECT_EQ(pixels_of(*view), bw);
}

// ---- busy cursor ------------------------------------------------------------

struct Seen {
    Fl_Cursor cursor;
    std::vector<uint8_t> pixels;
};
// Kept outside the test because watch is installed as a plain function and can reach its data only
// this way.
std::vector<Seen> seen;
ImageView *watched = nullptr;
void watch(Fl_Cursor c) { seen.push_back({c, pixels_of(*watched)}); }

TEST_F(Editor, BusyCursorAroundToBwAndLoadAndSave) {
    std::vector<uint8_t> img = gui::opaque_rgba(30, 20, 53);
    show(30, 20, img);
    // Set before the hook is installed, since watch reads through this pointer on the first cursor
    // change.
    watched = view;
    seen.clear();
    main_window_cursor_watch = watch;

    toolbar->to_bw.do_callback();
    std::vector<uint8_t> bw = pixels_of(*view);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].cursor, FL_CURSOR_WAIT);
    EXPECT_EQ(seen[0].pixels, img) << "set before the work";
    EXPECT_EQ(seen[1].cursor, FL_CURSOR_DEFAULT);
    EXPECT_EQ(seen[1].pixels, bw) << "reset after it";
    EXPECT_EQ(main_window_cursor(), FL_CURSOR_DEFAULT);

    // The list is emptied before each command, so the expected count of two, wait and then
    // default, applies to that command alone.
    seen.clear();
    std::string path = tmp.file("again.tga");
    gui::write_tga(path, 30, 20, img);
    {
        ChooserAnswer answer(path.c_str());
        toolbar->load.do_callback();
        ASSERT_TRUE(answer.driver.fired());
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].cursor, FL_CURSOR_WAIT);
    // The black and white image was still shown when the wait cursor came, so the cursor was set
    // before the loaded image replaced it.
    EXPECT_EQ(seen[0].pixels, bw);
    EXPECT_EQ(seen[1].cursor, FL_CURSOR_DEFAULT);

    seen.clear();
    {
        std::string out = tmp.file("busy.tga");
        InputAnswer answer(out.c_str());
        toolbar->save.do_callback();
        ASSERT_TRUE(answer.driver.fired());
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].cursor, FL_CURSOR_WAIT);
    EXPECT_EQ(seen[1].cursor, FL_CURSOR_DEFAULT);

    // cancelled dialogs and Undo do no work worth a busy cursor
    seen.clear();
    {
        InputAnswer answer(nullptr);
        toolbar->save.do_callback();
    }
    toolbar->undo.do_callback();
    EXPECT_TRUE(seen.empty());
    // Removes the hook by hand, so that cursor changes in later tests do not read this test's
    // view. The final check then confirms that the cursor was left at its default.
    main_window_cursor_watch = nullptr;
    EXPECT_EQ(main_window_cursor(), FL_CURSOR_DEFAULT);
}

}  // namespace
