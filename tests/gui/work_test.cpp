// A command's work runs beside the event loop: the toolbar is greyed, the
// title and the progress window show its progress after a second, Cancel
// and Escape stop it, and the view comes back to what the model holds.
#include "gui/gui_support.h"

#include <FL/Fl_Progress.H>

#include <chrono>
#include <thread>

#include "app/work.h"
#include "ops/progress.h"

namespace {

using gui::Editor;
using gui::find_widget;
using gui::send_key;
using gui::settle;

// Work that reports 40 % until it is cancelled (at most 10 s).
bool until_cancelled() {
    for (int i = 0; i < 1000 && !progress_cancelled(); ++i) {
        report_progress(0.4);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct Seen {
    bool toolbar_active = true, progress_shown = false, working = false;
    std::string title, step;
};

// Looks at the editor 1.3 s into the work, then stops it as how says.
enum class Stop { CancelButton, EscapeInMain, EscapeInProgress };
void look_and_stop(Seen &seen, ImageView *view, Toolbar *toolbar, Stop how) {
    struct Ctx { Seen *seen; ImageView *view; Toolbar *toolbar; Stop how; };
    static Ctx ctx;
    ctx = {&seen, view, toolbar, how};
    Fl::add_timeout(1.3, [](void *) {
        Seen &s = *ctx.seen;
        s.toolbar_active = ctx.toolbar->save.active() || ctx.toolbar->undo.active() || ctx.toolbar->to_bw.active();
        s.working = work_running() && ctx.view->working();
        s.title = main_window->label() ? main_window->label() : "";
        Fl_Window *p = progress_window();
        s.progress_shown = p != nullptr;
        if (p == nullptr) {
            cancel_work();
            return;
        }
        if (Fl_Box *box = find_widget<Fl_Box>(*p)) s.step = box->label() ? box->label() : "";
        switch (ctx.how) {
        case Stop::CancelButton: find_widget<Fl_Button>(*p, "Cancel")->do_callback(); break;
        case Stop::EscapeInMain: send_key(*main_window, FL_Escape, 0, "\x1b"); break;
        case Stop::EscapeInProgress: send_key(*p, FL_Escape, 0, "\x1b"); break;
        }
    });
}

TEST_F(Editor, WorkShowsItsProgressAndStopsWhenAsked) {
    show(40, 30, gui::opaque_rgba(40, 30, 8));
    toolbar->to_bw.do_callback();
    const std::string title = main_window->label();
    ASSERT_EQ(title, "untitled* - pixquill");
    for (Stop how : {Stop::CancelButton, Stop::EscapeInMain, Stop::EscapeInProgress}) {
        SCOPED_TRACE(int(how));
        Seen seen;
        look_and_stop(seen, view, toolbar, how);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(run_work(*view, "Scale Up", until_cancelled), WorkEnd::Cancelled);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
        EXPECT_LT(took.count(), 5.0);
        EXPECT_FALSE(seen.toolbar_active);
        EXPECT_TRUE(seen.working);
        EXPECT_TRUE(seen.progress_shown);
        EXPECT_EQ(seen.title, "untitled* - Scale Up 40% - pixquill");
        EXPECT_EQ(seen.step, "Scale Up 40%");
        // afterwards all is as before
        EXPECT_FALSE(work_running());
        EXPECT_FALSE(view->working());
        EXPECT_EQ(progress_window(), nullptr);
        EXPECT_TRUE(toolbar->save.active() && toolbar->undo.active());
        EXPECT_EQ(title, main_window->label());
        EXPECT_FALSE(progress_cancelled());
    }
    // finished work: its result, the title follows
    EXPECT_EQ(run_work(*view, "To BW", [this] { return view->scale_down(2); }), WorkEnd::Done);
    EXPECT_EQ(view->width(), 20u);
    EXPECT_EQ(run_work(*view, "Scale Up", [this] { return view->scale_up(0); }), WorkEnd::Failed);
    settle();
}

// The model's calls to the view from the working thread wait for the end:
// a load's new size and its failures' alerts.
TEST_F(Editor, WhatTheModelAsksMeanwhileComesAtTheEnd) {
    show(40, 30, gui::opaque_rgba(40, 30, 8));
    std::string path = tmp.file("other.tga");
    gui::write_tga(path, 70, 50, gui::opaque_rgba(70, 50, 4));
    const size_t alerts_before = alerts.size();
    EXPECT_EQ(run_work(*view, "Load", [&] { return view->load_file(path.c_str()); }), WorkEnd::Done);
    EXPECT_EQ(view->w(), 70);
    EXPECT_EQ(view->h(), 50);
    EXPECT_EQ(run_work(*view, "Load", [&] { return view->load_file(tmp.file("absent.tga").c_str()); }),
              WorkEnd::Failed);
    EXPECT_EQ(alerts.size(), alerts_before + 1);
    EXPECT_EQ(view->w(), 70);
    settle();
}

// Closing while work runs asks first; "Stop and close" stops the work, and
// the close then goes on as ever (here: the unsaved changes discarded).
TEST_F(Editor, ClosingDuringWorkAsksFirst) {
    show(40, 30, gui::opaque_rgba(40, 30, 8));
    toolbar->to_bw.do_callback();
    main_window->show();
    settle();
    for (int answer : {0, 1}) {
        SCOPED_TRACE(answer);
        questions.clear();
        answers = {answer, 2};
        static int keep_going;
        keep_going = answer == 0;
        Fl::add_timeout(0.3, [](void *) { Fl::handle(FL_CLOSE, main_window); });
        // the question comes a second after the close; kept working, the
        // work is stopped afterwards from here
        if (keep_going) Fl::add_timeout(1.8, [](void *) { cancel_work(); });
        EXPECT_EQ(run_work(*view, "Scale Up", until_cancelled), WorkEnd::Cancelled);
        for (int i = 0; i < 20; ++i) Fl::wait(0.01);
        ASSERT_GE(questions.size(), 1u);
        EXPECT_EQ(questions[0].title, "Close");
        EXPECT_EQ(questions[0].buttons, "&Keep working|&Stop and close");
        if (keep_going) {
            EXPECT_EQ(questions.size(), 1u);
            EXPECT_TRUE(main_window->shown());
        } else {
            ASSERT_EQ(questions.size(), 2u);
            EXPECT_EQ(questions[1].title, "Unsaved changes");
            EXPECT_FALSE(main_window->shown());
        }
    }
}

// A close during work that ends within a second asks nothing of the work:
// once it has ended, the close goes on as ever (here: the unsaved changes).
TEST_F(Editor, ClosingDuringShortWorkWaitsForItsEnd) {
    show(40, 30, gui::opaque_rgba(40, 30, 8));
    toolbar->to_bw.do_callback();
    main_window->show();
    settle();
    questions.clear();
    answers = {0};  // Cancel, at the question about unsaved changes
    static bool closed_while_working;
    closed_while_working = false;
    const auto short_work = [] {
        Fl::awake([](void *) {
            Fl::handle(FL_CLOSE, main_window);
            closed_while_working = work_running();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return true;
    };
    EXPECT_EQ(run_work(*view, "To BW", short_work), WorkEnd::Done);
    for (int i = 0; i < 50 && questions.empty(); ++i) Fl::wait(0.02);
    EXPECT_TRUE(closed_while_working);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Unsaved changes");
}

}  // namespace
