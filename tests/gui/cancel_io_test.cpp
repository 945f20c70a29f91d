// Load and Save run as the operations do and stop on Cancel as they do: a
// stopped load or save shows no alert, prints nothing, and leaves the
// image, the Undo image, the title, the unsaved state and the file a save
// was to replace exactly as they were.
#include "gui/gui_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/work.h"
#include "formats/image_file.h"
#include "ops/progress.h"

namespace {

using gui::Editor;
using gui::settle;

// Stops the command's work as soon as it runs (the work itself is long:
// thousands of rows to read or write, each block of them looking).
void cancel_when_running(void *) {
    if (work_running())
        cancel_work();
    else
        Fl::repeat_timeout(0.001, cancel_when_running);
}

class CancelIo : public Editor {
protected:
    // A changed image with an Undo image of its own, under a file name.
    void changed_image(const std::string &name) {
        gui::write_tga(name, 40, 30, gui::opaque_rgba(40, 30, 8));
        ASSERT_TRUE(view->load_file(name.c_str()));
        toolbar->to_bw.do_callback();
        settle();
    }
    struct Seen {
        std::string title;
        std::vector<uint8_t> pixels, previous;
        uint32_t w, h;
        bool unsaved;
        size_t alerts;
        std::string report;
    };
    Seen seen() const {
        return Seen{main_window->label() ? main_window->label() : "", pixels_of(*view), prev_pixels_of(*view),
                    view->width(), view->height(), view->unsaved_changes(), alerts.size(), report()};
    }
    void expect_as_before(const Seen &before) {
        const Seen now = seen();
        EXPECT_EQ(now.title, before.title);
        EXPECT_TRUE(now.pixels == before.pixels);
        EXPECT_TRUE(now.previous == before.previous);
        EXPECT_EQ(now.w, before.w);
        EXPECT_EQ(now.h, before.h);
        EXPECT_EQ(now.unsaved, before.unsaved);
        EXPECT_EQ(now.alerts, before.alerts);  // no failure alert: it was the user's choice
        EXPECT_EQ(now.report, before.report);
        EXPECT_FALSE(work_running());
        EXPECT_EQ(progress_window(), nullptr);
        EXPECT_FALSE(progress_cancelled());
        EXPECT_TRUE(toolbar->save.active() && toolbar->undo.active());
    }
};

std::vector<std::string> sorted_names(const TempDir &dir) {
    std::vector<std::string> names = dir.names();
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(CancelIo, AStoppedSaveLeavesTheFileAndTheEditorAsTheyWere) {
    // a big image to save, over a file that is there
    const uint32_t w = 4000, h = 3000;
    ASSERT_TRUE(view->set_image(gui::opaque_rgba(w, h, 3).data(), w, h));
    ASSERT_TRUE(view->to_black_white());
    show_title(*view);
    const Seen before = seen();
    ASSERT_TRUE(before.unsaved);
    for (const char *name : {"big.png", "big.tga", "big.pam"}) {
        SCOPED_TRACE(name);
        const std::string path = tmp.file(name);
        const std::string old_bytes = "the old file\n";
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(old_bytes.c_str(), f);
        std::fclose(f);
        const std::vector<std::string> names = sorted_names(tmp);
        gui::InDir in(tmp.path());
        gui::InputAnswer answer(name);
        answers = {1};  // "Replace"
        Fl::add_timeout(0.0, cancel_when_running);
        EXPECT_FALSE(save_command(view));
        Fl::remove_timeout(cancel_when_running);
        settle();
        EXPECT_TRUE(answer.driver.fired());
        expect_as_before(before);
        EXPECT_EQ(sorted_names(tmp), names);  // no temporary file, no backup
        std::FILE *g = std::fopen(path.c_str(), "rb");
        ASSERT_NE(g, nullptr);
        char got[64] = {};
        EXPECT_EQ(std::fread(got, 1, sizeof got, g), old_bytes.size());
        std::fclose(g);
        EXPECT_EQ(std::string(got), old_bytes);
    }
    // and Save, not stopped, saves
    gui::InDir in(tmp.path());
    gui::InputAnswer answer("done.tga");
    EXPECT_TRUE(save_command(view));
    EXPECT_FALSE(view->unsaved_changes());
    EXPECT_EQ(gui::read_saved_tga(tmp.file("done.tga")).w, w);
}

// Stops the command's work a while after it began.
void cancel_later(void *) {
    if (work_running()) cancel_work();
}

TEST_F(CancelIo, ASaveIntoAFifoThatIsNeverReadStopsOnCancel) {
    // more than a pipe holds, for a reader that opens the FIFO and never reads
    const uint32_t w = 400, h = 300;
    ASSERT_TRUE(view->set_image(gui::opaque_rgba(w, h, 6).data(), w, h));
    ASSERT_TRUE(view->to_black_white());
    show_title(*view);
    const Seen before = seen();
    const std::string fifo = tmp.file("pipe.tga");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    gui::InputAnswer answer(fifo.c_str());
    answers = {1};  // "Replace" for the FIFO that is there
    Fl::add_timeout(0.3, cancel_later);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(save_command(view));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    Fl::remove_timeout(cancel_later);
    settle();
    close(reader);
    EXPECT_TRUE(answer.driver.fired());
    expect_as_before(before);
    EXPECT_LT(took.count(), 30.0);  // it ended: the full pipe did not hold it
}

TEST_F(CancelIo, AStoppedLoadLeavesTheEditorAsItWas) {
    // a big file of each kind read by its own reader
    const uint32_t w = 4000, h = 3000;
    const std::vector<uint8_t> big = gui::opaque_rgba(w, h, 5);
    const std::string png = tmp.file("big.png"), pam = tmp.file("big.pam"), tga = tmp.file("big.tga");
    for (const std::string &path : {png, pam}) {
        WriteTarget target;
        target.path = path.c_str();
        FileError error;
        ASSERT_TRUE(write_image(*writer_for_name(path), target, Picture{big.data(), w, h}, WriteOptions(), error))
            << error.line();
    }
    gui::write_tga(tga, w, h, big);
    changed_image(tmp.file("first.tga"));
    const Seen before = seen();
    ASSERT_TRUE(before.unsaved);
    for (const std::string &path : {png, pam, tga}) {
        SCOPED_TRACE(path);
        Fl::add_timeout(0.0, cancel_when_running);
        load_image_file(view, path.c_str());
        Fl::remove_timeout(cancel_when_running);
        settle();
        expect_as_before(before);
        EXPECT_EQ(view->loaded_from(), tmp.file("first.tga"));
    }
    // and a load, not stopped, loads
    load_image_file(view, png.c_str());
    EXPECT_EQ(view->width(), w);
    EXPECT_FALSE(view->unsaved_changes());
}

// The moment is certain here: the load of a file whose fourth bytes vary
// asks whether they are transparency, and Cancel comes with the answer; the
// second read, with alpha, stops at its first rows.
TEST_F(CancelIo, ALoadStoppedAtItsQuestionLoadsNothing) {
    TgaHeader hd;
    hd.width = 1000;
    hd.height = 800;
    hd.depth = 32;
    const Bytes px = random_rgba(1000, 800, 9);
    const Bytes file = tga_file(hd, {}, px);
    const std::string path = tmp.file("hidden.tga");
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    changed_image(tmp.file("first.tga"));
    const Seen before = seen();
    questions.clear();
    auto answer = choice_hook;
    choice_hook = [&](const char *title, const std::string &text, const char *b0, const char *b1, const char *b2) {
        const int a = answer(title, text, b0, b1, b2);
        EXPECT_TRUE(cancel_work());  // the load is cancellable
        return a;
    };
    answers = {2};  // "Use transparency"
    load_image_file(view, path.c_str());
    choice_hook = answer;
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Transparency");
    settle();
    expect_as_before(before);
}

}  // namespace
