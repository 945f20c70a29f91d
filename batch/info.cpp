// The lines of pixquill-batch --info.
#include "batch/info.h"
#include "batch/names.h"

#include <cstdint>

std::string info_prose(const std::string &name, const FileInfo &info) {
    const std::string shown = prose_name(name);
    // Tested before ok, so a foreign file shows its error text without the "error: " prefix that
    // other failures get.
    if (info.foreign) return shown + ": " + info.error;  // the same words in every program
    if (!info.ok) return shown + ": error: " + info.error;
    return shown + ": " + info.format->prose(info);
}

std::string info_json(const std::string &name, const FileInfo &info) {
    JsonObject j;
    bool escaped = false;
    j.raw("file", json_name(name, escaped));
    if (escaped) j.str("file_escape", "surrogateescape");
    if (!info.ok) {
        // A failed description may have no format, hence the test; on success format is used
        // without one and must be set.
        if (info.format) j.str("format", info.format->id);
        if (info.foreign) j.str("foreign_format", info.foreign->name);
        return j.str("error", info.error).done();
    }
    j.str("format", info.format->json_id ? info.format->json_id(info) : info.format->id);
    info.format->json(info, j);
    return j.done();
}

std::string info_line(const std::string &name, const unsigned char *data, size_t size, bool &ok) {
    FileInfo info;
    describe_memory(data, size, info);
    ok = info.ok;
    return info_prose(name, info);
}

int print_info(const std::vector<std::string> &files, std::FILE *out, bool json) {
    int status = 0;
    for (const std::string &name : files) {
        FileInfo info;
        describe_file(name, info);
        // One failure sets the status for the whole run, yet the loop goes on, so later files
        // still get their lines.
        if (!info.ok) status = 1;
        const std::string line = json ? info_json(name, info) : info_prose(name, info);
        std::fprintf(out, "%s\n", line.c_str());
    }
    // Output may be buffered, so a full disk can show only at the flush; ferror also catches an
    // earlier failed fprintf.
    if (std::fflush(out) != 0 || std::ferror(out)) status = 1;
    return status;
}
