// pixquill-batch --info: what each file's header holds and what the reader
// makes of it, one line a file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// The line (without newline) describing the file image in data (size
// bytes) named name; ok is false when the reader refuses it (the line then
// gives the reader's error).
std::string info_line(const std::string &name, const unsigned char *data, size_t size, bool &ok);

// Prints the line of every file ("-": standard input) on out. Returns the
// exit status: 1 when any file could not be read, else 0.
int print_info(const std::vector<std::string> &files, std::FILE *out);
