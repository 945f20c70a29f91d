// Helpers of the pixquill-batch tests: a scratch folder, files as bytes, PAM
// images made in code, and runs of the real binary (for the tests in
// tests/process, which alone may start it).
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace batch_test {

namespace fs = std::filesystem;

inline std::vector<uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> bytes_of(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A PAM file of the given header text followed by the samples.
inline std::vector<uint8_t> pam_file(const std::string &header, const std::vector<uint8_t> &samples) {
    std::vector<uint8_t> file = bytes_of(header);
    file.insert(file.end(), samples.begin(), samples.end());
    return file;
}

// The PAM file pixquill-batch writes for an RGBA image.
inline std::vector<uint8_t> rgba_pam(uint32_t w, uint32_t h, const std::vector<uint8_t> &rgba) {
    return pam_file("P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                        "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                    rgba);
}

// The samples of a PAM file written by pixquill-batch (after its ENDHDR).
inline std::vector<uint8_t> pam_samples(const std::vector<uint8_t> &file) {
    static const std::string end = "ENDHDR\n";
    auto at = std::search(file.begin(), file.end(), end.begin(), end.end());
    if (at == file.end()) return {};
    return std::vector<uint8_t>(at + std::ptrdiff_t(end.size()), file.end());
}

inline std::string shell_quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

#ifdef PIXQUILL_BATCH  // the tests in tests/process only
// The warning of a translucent TGA read from a pipe, after "NAME: warning: ".
inline constexpr const char *kPipeFooterWarning =
    "a pipe does not show the TGA 2.0 footer: translucent colours were read as straight alpha, as the header "
    "says; if the footer says they are premultiplied (attributes type 4), give the file by name";

struct RunResult {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs the real pixquill-batch with args, in folder dir, under the command
// under (its words; none: directly); with piped_input, that file comes
// through a pipe on standard input.
inline RunResult run_batch_under(const std::vector<std::string> &under, const TempDir &dir,
                                 const std::vector<std::string> &args, const std::string &piped_input = "") {
    std::string out = dir / ".stdout", err = dir / ".stderr";
    std::string cmd = "cd " + shell_quote(dir.path()) + " && ";
    if (!piped_input.empty()) cmd += "cat " + shell_quote(piped_input) + " | ";
    for (const auto &word : under) cmd += shell_quote(word) + " ";
    cmd += shell_quote(PIXQUILL_BATCH);
    for (const auto &a : args) cmd += " " + shell_quote(a);
    cmd += " >" + shell_quote(out) + " 2>" + shell_quote(err);
    int raw = std::system(cmd.c_str());
    RunResult r;
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    std::vector<uint8_t> o = read_bytes(out), e = read_bytes(err);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    std::error_code ec;
    fs::remove(out, ec);
    fs::remove(err, ec);
    return r;
}

// Runs the real pixquill-batch with args, in folder dir; with piped_input,
// that file comes through a pipe on standard input.
inline RunResult run_batch(const TempDir &dir, const std::vector<std::string> &args,
                           const std::string &piped_input = "") {
    return run_batch_under({}, dir, args, piped_input);
}

#endif  // PIXQUILL_BATCH

}  // namespace batch_test
