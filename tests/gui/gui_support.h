// Support for the in-process GUI tests: the editor built as start-up builds
// it, dialogs driven from timeouts inside their own modal loops, FLTK events
// made by hand, and tiny TGA files written and read without the codec.
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/toolbar_layout.h"
#include "temp_dir.h"
#include "test_util.h"
#include "tga_bytes.h"
#include "view/image_view.h"

namespace gui {

// Every shown window, most recently shown first.
inline std::vector<Fl_Window *> shown_windows() {
    std::vector<Fl_Window *> all;
    for (Fl_Window *w = Fl::first_window(); w; w = Fl::next_window(w)) all.push_back(w);
    return all;
}

// The first widget of type T labelled label (any label when null) below g.
template <typename T>
T *find_widget(Fl_Group &g, const char *label = nullptr) {
    for (int i = 0; i < g.children(); ++i) {
        Fl_Widget *c = g.child(i);
        T *t = dynamic_cast<T *>(c);
        if (t && (label == nullptr || (c->label() && std::strcmp(c->label(), label) == 0))) return t;
        if (Fl_Group *sub = c->as_group())
            if (T *found = find_widget<T>(*sub, label)) return found;
    }
    return nullptr;
}

// Runs act on the first shown window that match accepts, as soon as one is
// shown, from a timeout inside whatever event loop runs then. Gives up after
// about five seconds. A dialog still open two seconds after act fails the
// test and is closed. Both timeouts end with the driver.
class Driver {
public:
    using Match = std::function<bool(Fl_Window &)>;
    using Act = std::function<void(Fl_Window &)>;
    // again: act once more whenever a matching window shows up again (the
    // stock file chooser can show itself anew after a quick answer).
    Driver(Match match, Act act, bool again = false)
        : match_(std::move(match)), act_(std::move(act)), again_(again) {
        Fl::add_timeout(0.0, tick, this);
    }
    ~Driver() {
        Fl::remove_timeout(tick, this);
        Fl::remove_timeout(rescue, this);
    }
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;
    bool fired() const { return fired_; }

private:
    static void tick(void *p) {
        Driver *d = static_cast<Driver *>(p);
        for (Fl_Window *w : shown_windows()) {
            // acting at first sight could run inside the dialog's own show()
            if (d->match_(*w) && ++d->seen_ >= 3) {
                d->fired_ = true;
                d->window_ = w;
                d->act_(*w);
                // a widget queued from a timeout does not end the dialog's
                // Fl::wait(); the next timeout does
                Fl::add_timeout(0.01, nudge);
                if (d->again_) {
                    d->seen_ = 0;
                    break;
                }
                // an act cut short by a failed assertion leaves it open
                Fl::add_timeout(2.0, rescue, p);
                return;
            }
        }
        if (++d->tries_ < 500 || d->again_) Fl::repeat_timeout(0.01, tick, p);
    }
    static void nudge(void *) {}
    static void rescue(void *p) {
        Driver *d = static_cast<Driver *>(p);
        for (Fl_Window *w : shown_windows()) {
            if (w == d->window_) {
                ADD_FAILURE() << "the dialog was left open";
                w->do_callback();
            }
        }
    }
    Match match_;
    Act act_;
    bool fired_ = false;
    int tries_ = 0;
    int seen_ = 0;
    bool again_ = false;
    Fl_Window *window_ = nullptr;
};

inline Driver::Match titled(const char *title) {
    return [title](Fl_Window &w) { return w.label() && std::strcmp(w.label(), title) == 0; };
}

// A key press as the toolkit delivers it to window: keysym with the given
// modifier state and text.
inline int send_key(Fl_Window &window, int keysym, int state = 0, const char *text = "") {
    static char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%s", text);
    Fl::e_keysym = keysym;
    Fl::e_state = state;
    Fl::e_text = buffer;
    Fl::e_length = int(std::strlen(buffer));
    int used = Fl::handle(FL_KEYBOARD, &window);
    Fl::e_state = 0;
    return used;
}

// A mouse event at (x, y) inside window, as the toolkit delivers it.
inline int send_mouse(Fl_Window &window, int event, int x, int y) {
    Fl::e_x = x;
    Fl::e_y = y;
    Fl::e_x_root = window.x() + x;
    Fl::e_y_root = window.y() + y;
    Fl::e_keysym = FL_Button + 1;
    Fl::e_state = event == FL_PUSH ? FL_BUTTON1 : 0;
    int used = Fl::handle(event, &window);
    Fl::e_state = 0;
    return used;
}

// Lets the toolkit process what is pending (drawing, mapping windows).
inline void settle() {
    Fl::flush();
    for (int i = 0; i < 5; ++i) Fl::wait(0.01);
}

// An opaque image: random colours, alpha 255.
inline std::vector<uint8_t> opaque_rgba(uint32_t w, uint32_t h, uint32_t seed) {
    std::vector<uint8_t> img = random_rgba(w, h, seed);
    for (size_t i = 3; i < img.size(); i += 4) img[i] = 255;
    return img;
}

// Writes an opaque uncompressed 32-bit TGA, bottom-left origin, from
// top-first RGBA.
inline void write_tga(const std::string &path, uint32_t w, uint32_t h, const std::vector<uint8_t> &rgba) {
    std::vector<uint8_t> opaque = rgba;
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    const std::vector<uint8_t> file = tga32_file(opaque, w, h);
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
}

// A file as Save writes it (type 2, 32 bits, bottom-left origin, the ID
// "written with pixquill"), read back as top-first RGBA; any other layout
// fails the test.
struct SavedTga {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
};
inline SavedTga read_saved_tga(const std::string &path) {
    SavedTga t;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    if (!f) return t;
    std::vector<uint8_t> bytes;
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
    std::fclose(f);
    EXPECT_GE(bytes.size(), 39u);
    if (bytes.size() < 39) return t;
    EXPECT_EQ(bytes[0], 21);
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[16], 32);
    EXPECT_EQ(bytes[17], 8);
    EXPECT_EQ(std::string(bytes.begin() + 18, bytes.begin() + 39), "written with pixquill");
    t.w = bytes[12] | bytes[13] << 8;
    t.h = bytes[14] | bytes[15] << 8;
    EXPECT_EQ(bytes.size(), 39 + size_t(t.w) * t.h * 4);
    if (bytes.size() != 39 + size_t(t.w) * t.h * 4) return t;
    t.rgba.resize(size_t(t.w) * t.h * 4);
    for (uint32_t y = 0; y < t.h; ++y)
        for (uint32_t x = 0; x < t.w; ++x) {
            const uint8_t *s = &bytes[39 + (size_t(t.h - 1 - y) * t.w + x) * 4];
            uint8_t *d = &t.rgba[(size_t(y) * t.w + x) * 4];
            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
        }
    return t;
}

inline bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// fl_input's window: the one showing the prompt.
inline Driver::Match input_dialog(const char *prompt) {
    return [prompt](Fl_Window &w) { return find_widget<Fl_Box>(w, prompt) != nullptr; };
}

// Answers fl_input with text (null: Cancel); records the default it showed.
struct InputAnswer {
    const char *text;
    std::string shown;
    Driver driver;
    explicit InputAnswer(const char *t)
        : text(t), driver(input_dialog("Output Filename?"), [this](Fl_Window &w) {
              Fl_Input *in = find_widget<Fl_Input>(w);
              ASSERT_NE(in, nullptr);
              shown = in->value();
              if (text == nullptr) {
                  find_widget<Fl_Button>(w, "Cancel")->do_callback();
                  return;
              }
              in->value(text);
              find_widget<Fl_Return_Button>(w)->do_callback();
          }) {}
};

// Answers the "Pick a targa file" chooser with path (null: Cancel).
struct ChooserAnswer {
    Driver driver;
    explicit ChooserAnswer(const char *path)
        : driver(titled("Pick a targa file"), [path](Fl_Window &w) {
              if (path == nullptr) {
                  find_widget<Fl_Button>(w, "Cancel")->do_callback();
                  return;
              }
              Fl_File_Input *in = find_widget<Fl_File_Input>(w);
              ASSERT_NE(in, nullptr);
              in->value(path);
              find_widget<Fl_Return_Button>(w, "OK")->do_callback();
          }, true) {}
};

// Works in a directory of its own so that "out.tga" lands there.
class InDir {
public:
    explicit InDir(const std::string &dir) {
        if (getcwd(old_, sizeof old_) == nullptr) old_[0] = '\0';
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~InDir() {
        if (old_[0]) (void)!chdir(old_);
    }

private:
    char old_[4096];
};

// An alert the editor showed, and a question it asked.
struct Alert {
    AlertKind kind;
    std::string text;
};
struct Question {
    std::string title, text, buttons;  // buttons: the labels joined by "|"
};

// The editor as start-up builds it, from a start-up file that does not load
// (its lines go to a captured report); show() then gives it an image.
// Alerts and questions go to the hooks: alerts are recorded, questions too
// and answered with answers (front first), then with default_answer.
class Editor : public ::testing::Test {
protected:
    void SetUp() override {
        alarm(60);  // a dialog that never closes fails the run instead of hanging it
        setenv("HOME", tmp.path().c_str(), 1);  // the file chooser keeps preferences there
        alert_hook = [this](AlertKind kind, const std::string &text) { alerts.push_back({kind, text}); };
        choice_hook = [this](const char *title, const std::string &text, const char *b0, const char *b1,
                             const char *b2) {
            std::string buttons;
            for (const char *b : {b0, b1, b2})
                if (b) buttons += (buttons.empty() ? "" : "|") + std::string(b);
            questions.push_back({title, text, buttons});
            if (answers.empty()) return default_answer;
            int a = answers.front();
            answers.erase(answers.begin());
            return a;
        };
        Fl_Group::current(nullptr);
        create_main_window();
        view = new ImageView(5, 60, 20, 20);
        report_file = std::tmpfile();
        view->set_model_output(ModelOutput(report_file));
        show_editor(*view, missing().c_str());
        toolbar = new Toolbar(*view);
        view->show_held_notices();
        settle();
    }
    void TearDown() override {
        alert_hook = nullptr;
        choice_hook = nullptr;
        delete toolbar;
        delete view;
        main_window->hide();
        delete main_window;
        main_window = nullptr;
        Fl_Group::current(nullptr);
        while (Fl::readqueue()) {
        }
        settle();
        if (report_file) std::fclose(report_file);
        alarm(0);
    }

    // Makes img (w x h, top first) the current and the previous image, then
    // fits and redraws as a load does.
    void show(uint32_t w, uint32_t h, const std::vector<uint8_t> &img) {
        ASSERT_TRUE(view->set_image(img.data(), w, h));
        fit_main_window(view);
        view->redraw();
        settle();
    }

    // What the view has printed so far.
    std::string report() const {
        std::fflush(report_file);
        std::rewind(report_file);
        std::string s;
        for (int c; (c = std::fgetc(report_file)) != EOF;) s += char(c);
        return s;
    }

    std::string missing() const { return tmp.file("missing.tga"); }

    // Gives m the view's clean image and box, so that an
    // operation on m shows what the same operation on the view should give.
    void copy_into(ImageModel &m) const {
        std::vector<uint8_t> img = pixels_of(*view);
        if (box_drawn(*view)) {
            const uint8_t *c = view->clean_pixels();
            img.assign(c, c + size_t(view->width()) * view->height() * 4);
        }
        ASSERT_TRUE(m.set_image(img.data(), view->width(), view->height()));
        if (box_drawn(*view)) {
            ASSERT_TRUE(m.select(view->selection().x0, view->selection().y0, view->selection().x1, view->selection().y1));
        }
    }

    TempDir tmp;
    ImageView *view = nullptr;
    Toolbar *toolbar = nullptr;
    std::FILE *report_file = nullptr;
    std::vector<Alert> alerts;
    std::vector<Question> questions;
    std::vector<int> answers;
    int default_answer = 2;  // "Discard" of the unsaved-changes question
};

}  // namespace gui
