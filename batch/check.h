// pixquill-batch --check: whether each file is sound. Each file is read
// through (a TGA file walked in one block of memory; PNG and netpbm decoded
// by their readers within the memory budget) and every finding printed on
// a line of its own, then a verdict line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The findings of the file named name ("-": standard input), one line
// each without the name; empty when the file is sound.
std::vector<std::string> check_file(const std::string &name);

// The findings of a file image in memory.
std::vector<std::string> check_memory(const unsigned char *data, size_t size);

// The TGA checks, each with the name the manual lists it under, in the
// order they run.
struct TgaCheckEntry {
    const char *name;
    const char *help;  // one line: what the finding means
};
const std::vector<TgaCheckEntry> &tga_checks();

// Prints "NAME: FINDING" for every finding of every file, then "NAME: OK" or
// "NAME: FAILED (N findings)". Returns 0 when every file is sound, else 1.
int print_check(const std::vector<std::string> &files, std::FILE *out);
