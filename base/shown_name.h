// File names as the reasons of failures show them (the safe output's
// details, base/error.h): as they are, unless the program sets a style.
// pixquill-batch sets one that quotes a name holding control characters, so
// that no name can forge a line of its own on standard error; the editor
// shows names as they are. The style is set before any work starts.
#pragma once

#include <string>

using NameStyle = std::string (*)(const std::string &name);

// Sets how names are shown (null: as they are); returns the style before.
NameStyle set_name_style(NameStyle style);

// name as the style shows it.
std::string shown_name(const std::string &name);

// name as a word of its own in a sentence: between single quotes, or, when
// the style quotes it itself, as the style shows it.
std::string shown_name_quoted(const std::string &name);
