// The stock message dialogs, or the tests' hooks in their place.
#include "view/message_dialogs.h"

#include <FL/fl_ask.H>

// Each function hands over to its hook when one is set, before any FLTK call, so no dialog opens.
std::function<void(AlertKind, const std::string &)> alert_hook;
std::function<int(const char *, const std::string &, const char *, const char *, const char *)> choice_hook;

void show_alert(AlertKind kind, const std::string &text) {
    if (alert_hook) return alert_hook(kind, text);
    // FLTK applies this title to the next dialog only, so it is set before each one.
    fl_message_title(kind == AlertKind::Warning ? "Warning" : "Error");
    fl_alert("%s", text.c_str());
}

int ask_choice(const char *title, const std::string &question, const char *b0, const char *b1, const char *b2) {
    if (choice_hook) return choice_hook(title, question, b0, b1, b2);
    fl_message_title(title);
    // The question follows the labels because it is the argument for "%s"; a percent sign in it
    // stays literal.
    return fl_choice("%s", b0, b1, b2, question.c_str());
}
