// File names as pixquill-batch prints them: a report line never holds a raw
// control character of a name (a newline in a name cannot start a line of
// its own), and JSON gets the name's own characters.
#pragma once

#include <cstdio>
#include <string>

// The name for a prose line: as it is, unless it holds a control character
// (a byte below 0x20, or 0x7F); then quoted as a POSIX shell reads it back,
// the way GNU ls's shell-escape style does: printable runs in single quotes
// (a quote as '\''), control characters as $'\n', $'\t' or $'\ooo'.
std::string prose_name(const std::string &name);

// The name as a word of its own in a prose sentence: between single quotes
// ('plain.tga'), or, when it holds a control character, as prose_name
// quotes it.
std::string prose_name_quoted(const std::string &name);

// The name as a JSON string, quotes included. Valid UTF-8 is written as it
// is (control characters, quotes and backslashes escaped); every byte that
// is not part of valid UTF-8 becomes \udcXX, XX being the byte, as Python's
// surrogateescape decodes it, and escaped is set so that the caller can say
// so. Turning each \udcXX back into its byte gives the name again.
std::string json_name(const std::string &name, bool &escaped);

// Writes "pixquill-batch: NAME: TEXT" and a newline to err, the name as
// prose_name shows it.
void report_line(std::FILE *err, const std::string &name, const std::string &text);
