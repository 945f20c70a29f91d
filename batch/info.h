// pixquill-batch --info: what each file's header holds and whether its data
// is all there, one line a file (prose, or JSON with --json), read in a few
// MiB of memory whatever the file declares. The header question of every
// format is its entry's in the table of formats (describe_file).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/file_format.h"
#include "formats/image_file.h"

// The prose and the JSON line (without newline) of a described file.
std::string info_prose(const std::string &name, const FileInfo &info);
std::string info_json(const std::string &name, const FileInfo &info);

// The prose line of the file image in data (size bytes) named name; ok is
// false when the reader refuses its header (the line then gives the
// reader's error).
std::string info_line(const std::string &name, const unsigned char *data, size_t size, bool &ok);

// Prints the line of every file ("-": standard input) on out, JSON Lines
// with json. Returns the exit status: 1 when any file could not be read,
// else 0.
int print_info(const std::vector<std::string> &files, std::FILE *out, bool json = false);
