// The toolkit's stock message dialogs as the editor uses them: an alert for
// failures and warnings, and a choice of up to three answers. Both go through
// hooks that the in-process tests take over.
#pragma once

#include <functional>
#include <string>

enum class AlertKind { Failure, Warning };

// Shows text in the toolkit's alert dialog (fl_alert), titled "Error" or
// "Warning", and returns when the user has dismissed it. The text is shown
// as it stands (it is no format).
void show_alert(AlertKind kind, const std::string &text);

// Asks question in the toolkit's choice dialog (fl_choice) titled title and
// returns the answer: 0 for b0 (also Escape and closing the dialog, so b0 is
// the answer that changes nothing), 1 for b1 (the Enter key), 2 for b2; a
// null label leaves its button out.
int ask_choice(const char *title, const std::string &question, const char *b0, const char *b1, const char *b2);

// When set, show_alert and ask_choice call these instead of opening a dialog.
extern std::function<void(AlertKind, const std::string &)> alert_hook;
extern std::function<int(const char *title, const std::string &question, const char *b0, const char *b1,
                         const char *b2)>
    choice_hook;
