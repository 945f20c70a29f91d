// pixquill-batch --info: what each file's header holds and whether its data
// is all there, one line a file (prose, or JSON with --json), read in a few
// MiB of memory whatever the file declares.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/format.h"
#include "formats/pam.h"
#include "formats/png.h"
#include "formats/recognise.h"
#include "tga/tga_info.h"

// What the header calls found in one file.
struct FileInfo {
    bool ok = false;       // the reader accepts the header
    std::string error;     // when not ok: the reader's reason
    bool format_known = false;
    InputFormat format = InputFormat::Tga;
    const ForeignFormat *foreign = nullptr;  // a format no reader here reads (error names it)
    TgaInfo tga{};
    PngInfo png;
    PamInfo pam;
};

// Describes the open stream f from its current position (a regular file is
// read at the offsets that matter, anything else once through). visit, when
// given, receives a TGA file's stored pixels (tga/tga_info.h).
void describe_stream(std::FILE *f, FileInfo &info, TgaPixelVisitor visit = nullptr, void *context = nullptr);

// Opens and describes the file named name ("-": standard input); a file
// that cannot be opened gets the reason.
void describe_file(const std::string &name, FileInfo &info, TgaPixelVisitor visit = nullptr,
                   void *context = nullptr);

// The prose and the JSON line (without newline) of a described file.
std::string info_prose(const std::string &name, const FileInfo &info);
std::string info_json(const std::string &name, const FileInfo &info);

// The prose line of the file image in data (size bytes) named name; ok is
// false when the reader refuses its header (the line then gives the
// reader's error).
std::string info_line(const std::string &name, const unsigned char *data, size_t size, bool &ok);

// Text as a JSON string, quotes included; bytes outside printable ASCII as
// \u00XX escapes (each byte one character, as Latin-1 reads it).
std::string json_string(const std::string &text);

// Prints the line of every file ("-": standard input) on out, JSON Lines
// with json. Returns the exit status: 1 when any file could not be read,
// else 0.
int print_info(const std::vector<std::string> &files, std::FILE *out, bool json = false);
