// The toolbar callbacks: each turns a button press into calls on the view.
#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "app/busy_cursor.h"
#include "app/commands.h"
#include "app/work.h"
#include "base/output.h"
#include "formats/file_format.h"
#include "view/message_dialogs.h"
#include "view/image_view.h"

static ImageView *view_of(void *data) { return static_cast<ImageView *>(data); }

namespace {
// Selects the text of the input field of the dialog now shown, so that
// typing replaces the default name.
void select_input_text(void *) {
    Fl_Window *dialog = Fl::modal();
    if (dialog == nullptr) {
        Fl::repeat_timeout(0.01, select_input_text);
        return;
    }
    for (int i = 0; i < dialog->children(); ++i)
        if (Fl_Input *input = dynamic_cast<Fl_Input *>(dialog->child(i))) {
            input->position(input->size(), 0);
            return;
        }
}

// Prints a refused name's line and shows its alert.
void refuse_name(ImageView *view, const std::string &line) {
    std::fputs(line.c_str(), view->model_output().report);
    std::fflush(view->model_output().report);
    show_alert(AlertKind::Failure, ImageView::alert_text(line, nullptr));
}
}  // namespace

bool save_command(ImageView *view) {
    Fl::add_timeout(0.0, select_input_text);
    const char *entered = fl_input("Output Filename?", "out.tga");
    Fl::remove_timeout(select_input_text);
    if (entered == nullptr) return false;
    // the text belongs to fl_input and lives only until its next dialog
    const std::string name = entered;
    struct stat st;
    if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // no question first: a folder is never replaced
        refuse_name(view, name + " is a folder\n");
        return false;
    }
    if (const char *format = foreign_save_format(name)) {
        refuse_name(view, name + " would be a " + format +
                              " file; pixquill saves .png as PNG, .pam as PAM and any other name as TGA\n");
        return false;
    }
    if (view->has_pixels()) {
        using Check = ImageModel::ReplaceCheck;
        const Check check = view->replace_check(name.c_str());
        const std::string since = check.since_save ? "since it was last saved" : "since it was opened";
        std::string question;
        switch (check.kind) {
        case Check::kNothing: break;
        case Check::kOtherFile: question = "The file \"" + name + "\" already exists."; break;
        case Check::kChanged: question = "\"" + name + "\" was changed by another program " + since + "."; break;
        case Check::kReplaced:
            question = "\"" + name + "\" was replaced by another file " + since + ".";
            break;
        }
        if (!question.empty() &&
            ask_choice("Replace file", question + "\nReplace it?", "&Cancel", "&Replace", nullptr) != 1)
            return false;
    }
    // a FIFO that no program reads, or a device, never holds the window in open
    output_set_wait(0);
    const bool saved =
        run_work(*view, "Save", [&] { return save_image_file(*view, name.c_str()); }) == WorkEnd::Done;
    show_title(*view);
    return saved;
}

bool settle_unsaved_changes(ImageView *view, const char *before_what) {
    // an image without pixels cannot be saved: nothing to ask
    if (!view->has_pixels() || !view->unsaved_changes()) return true;
    const std::string question =
        std::string("The image has changes that are not saved.\nSave them before ") + before_what + "?";
    switch (ask_choice("Unsaved changes", question, "&Cancel", "&Save", "&Discard")) {
    case 1: return save_command(view);
    case 2: return true;
    default: return false;
    }
}

namespace {

bool asking = false;  // a question of closing is open: a second close waits for it

// How long a close waits for the work under way before it asks about it:
// most commands end sooner, and the close then goes on as ever.
constexpr double kCloseGrace = 1.0;

// A close came while work ran, kCloseGrace ago: if the work still runs,
// asks whether to stop it.
void ask_about_work(void *data) {
    if (!work_running() || !close_after_work_pending() || asking) return;
    asking = true;
    const std::string question = "A command is still at work.\nStop it and close pixquill?";
    const bool stop = ask_choice("Close", question, "&Keep working", "&Stop and close", nullptr) == 1;
    asking = false;
    if (!stop) {
        close_after_work(false);
    } else if (work_running()) {
        cancel_work();  // once it has stopped, the close goes on
    } else {
        on_close(nullptr, data);  // it ended while the question was open
    }
}

}  // namespace

void on_close(Fl_Widget *, void *data) {
    // the toolkit closes a window on Escape; only the dialogs keep that
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    if (asking) return;
    if (work_running()) {
        // the work ends first; then the close goes on as ever
        if (!close_after_work_pending()) Fl::add_timeout(kCloseGrace, ask_about_work, data);
        close_after_work();
        return;
    }
    asking = true;
    bool go = settle_unsaved_changes(view_of(data), "closing");
    asking = false;
    if (go && main_window) main_window->hide();
}

void load_image_file(ImageView *view, const char *name) {
    const std::string file = name;  // name may be the chooser's, reused meanwhile
    run_work(*view, "Load", [&] { return open_image_file(*view, file.c_str()); });
    fit_main_window(view);
    view->redraw();
}

void changed(ImageView *view) {
    show_title(*view);
    view->redraw();
}

void on_load(Fl_Widget *, void *data) {
    ImageView *view = view_of(data);
    if (!settle_unsaved_changes(view, "loading another file")) return;
    const char *name = fl_file_chooser("Pick a targa file", chooser_patterns().c_str(), "", 0);
    if (name == nullptr) return;
    load_image_file(view, name);
}

void load_dropped_file(ImageView *view, const char *name) {
    if (!settle_unsaved_changes(view, "loading another file")) return;
    load_image_file(view, name);
}

void on_save(Fl_Widget *, void *data) { save_command(view_of(data)); }

void on_undo(Fl_Widget *, void *data) {
    ImageView *view = view_of(data);
    view->undo();
    // Undo can bring back an image of another size, so the window is fitted again before the
    // redraw.
    fit_main_window(view);
    changed(view);
}

void on_to_bw(Fl_Widget *, void *data) {
    ImageView *view = view_of(data);
    run_work(*view, "To BW", [view] { return view->to_black_white(); });
    changed(view);
}

void on_paint(Fl_Widget *, void *data) {
    ImageView *view = view_of(data);
    painter_dialog(view);
    changed(view);
}

void on_scale_up(Fl_Widget *, void *data) {
    ImageView *view = view_of(data);
    scale_up_dialog(view);
    changed(view);
}

void on_scale_down(Fl_Widget *, void *data) {
    ImageView *view = view_of(data);
    scale_down_dialog(view);
    changed(view);
}

void on_reduce_red(Fl_Widget *, void *data) {
    ImageView *view = view_of(data);
    // Without a selection no dialog opens, and neither the title nor the view is touched.
    if (!view->has_selection()) return;
    red_ratio_dialog(view);
    changed(view);
}
