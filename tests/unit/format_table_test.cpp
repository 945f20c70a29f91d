// The table of file formats: a made-up entry, added as docs/DEVELOPING.md's
// "Adding a format" says, is recognised, read (file, pipe, memory),
// described, checked, written by both programs and offered by the chooser
// without a line elsewhere; and every real entry is complete, with the
// manual page and the desktop entry agreeing with the table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/output.h"
#include "batch/check.h"
#include "batch/cli.h"
#include "batch/info.h"
#include "batch/run.h"
#include "formats/file_format.h"
#include "formats/image_file.h"
#include "ops/image_model.h"
#include "temp_dir.h"

namespace {

// "PQX", made up: "PQX\n", then "W H\n" in decimal, then W x H RGBA pixels
// of straight alpha, rows top first.
struct PqxHeader {
    unsigned width = 0, height = 0;
};

// The length test comes first, so memcmp does not read past a head shorter than four bytes; such a
// head is not recognised.
bool pqx_magic(const unsigned char *head, size_t n) { return n >= 4 && std::memcmp(head, "PQX\n", 4) == 0; }

// On success the stream stands at the first pixel byte, which pqx_read_file counts on. The size
// limits keep the pixel data between 4 bytes and 4096 x 4096 x 4 = 67108864. The single fgetc
// takes just the newline after the height: a whitespace directive in fscanf would also swallow
// leading pixel bytes that happen to be 10 or 32.
bool pqx_header(std::FILE *f, PqxHeader &h, std::string &error) {
    // Four bytes are read into five zeroed ones, so the text stays terminated for strcmp.
    char magic[5] = {};
    if (std::fread(magic, 1, 4, f) != 4 || std::strcmp(magic, "PQX\n") != 0 ||
        std::fscanf(f, "%u %u", &h.width, &h.height) != 2 || std::fgetc(f) != '\n' || h.width == 0 ||
        h.height == 0 || h.width > 4096 || h.height > 4096) {
        error = "not a PQX file";
        return false;
    }
    return true;
}

// The stream and memory readers both end up here. The pixels are passed on as stored, with
// straight alpha; nothing is premultiplied in this function.
bool pqx_read_file(std::FILE *f, const char *, const ReadOptions &, ImageRead &read) {
    PqxHeader h;
    if (!pqx_header(f, h, read.error.reason)) return false;
    Pixels pixels = alloc_pixels(h.width, h.height);
    const size_t bytes = size_t(rgba_bytes(h.width, h.height));
    if (!pixels || std::fread(pixels.get(), 1, bytes, f) != bytes) {
        read.error.reason = "the PQX pixels end early";
        return false;
    }
    // The result is filled in only once all the pixels have arrived, so a failed read hands back
    // no partial image.
    read.pixels = std::move(pixels);
    read.width = h.width;
    read.height = h.height;
    return true;
}

// The first n bytes have already been taken from a stream that may be a pipe and cannot seek back.
// Joining them in front of the rest lets the file reader start at the magic again.
bool pqx_read_stream(std::FILE *f, const unsigned char *taken, size_t n, const ReadOptions &options,
                     ImageRead &read) {
    std::FILE *joined = open_joined(taken, n, f);
    const bool ok = joined && pqx_read_file(joined, nullptr, options, read);
    if (joined) std::fclose(joined);
    return ok;
}

bool pqx_read_memory(const unsigned char *data, size_t size, const ReadOptions &options, ImageRead &read) {
    // fmemopen wants a non-const pointer; mode "rb" only reads, so the caller's bytes stay
    // unchanged.
    std::FILE *f = fmemopen(const_cast<unsigned char *>(data), size, "rb");
    const bool ok = f && pqx_read_file(f, nullptr, options, read);
    if (f) std::fclose(f);
    return ok;
}

// Only the header is read, so a file whose pixels are cut short is still described as ok. The
// header is stored even on failure, so info.ok has to be looked at before its numbers are used.
bool pqx_describe(std::FILE *f, FileInfo &info, TgaPixelVisitor, void *) {
    PqxHeader h;
    info.ok = pqx_header(f, h, info.error);
    info.header = h;
    return info.ok;
}

std::string pqx_prose(const FileInfo &info) {
    // The type asked for must be the one pqx_describe stored, because the result is dereferenced
    // without a test.
    const PqxHeader &h = *info.as<PqxHeader>();
    return "PQX " + std::to_string(h.width) + " x " + std::to_string(h.height);
}

void pqx_json(const FileInfo &info, JsonObject &j) {
    j.num("width", info.as<PqxHeader>()->width).num("height", info.as<PqxHeader>()->height);
}

// The picture comes in premultiplied and the format holds straight alpha, so the conversion is
// done in place on the buffer from writable_pixels, not on the const picture. Without a path the
// bytes go straight to the stream; with one they go through safe_output and count as written only
// after the commit.
bool pqx_write(const WriteTarget &target, const Picture &picture, const WriteOptions &, FileError &error) {
    Pixels copy;
    unsigned char *p = writable_pixels(picture, copy, error);
    if (!p) return false;
    tga_unpremultiply(p, size_t(picture.width) * picture.height);
    const std::string head = "PQX\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n";
    const size_t bytes = size_t(rgba_bytes(picture.width, picture.height));
    if (!target.path) return std::fwrite(head.data(), 1, head.size(), target.stream) == head.size() &&
                             std::fwrite(p, 1, bytes, target.stream) == bytes;
    // The chain stops at the first step that fails and drops to the one output_abort below, which
    // is therefore also reached when the open itself fails.
    safe_output out;
    if (output_open(&out, target.path) && output_write(&out, head.data(), head.size()) &&
        output_write(&out, p, bytes) && output_commit(&out))
        return true;
    output_abort(&out);
    error.reason = tga_error_message(tga_error_code());
    error.detail = tga_error_detail();
    return false;
}

const char *const kPqxExtensions[] = {".pqx", nullptr};
// These names carry no dot, unlike the writer's extensions above, which are matched with it.
const char *const kPqxChooser[] = {"pqx", nullptr};

// The initialisers are positional: they must follow the order of FileFormat's members, and a null
// marks a hook this format does without.
const FileFormat kPqx = {
    "PQX", "pqx", pqx_magic,
    pqx_read_file, pqx_read_stream, pqx_read_memory, true,
    pqx_describe, nullptr, pqx_prose, pqx_json, nullptr, nullptr,
    pqx_write, kPqxExtensions, false, false, false, false,
    kPqxChooser, "image/x-pqx",
    nullptr, nullptr,
    nullptr,
};

// The real table with kPqx at its end.
std::vector<const FileFormat *> table_with_pqx() {
    // Only pointers are copied, so the tests can tell entries apart by address. This has to run
    // before UseFileFormats takes effect, while file_formats() still gives the real entries.
    std::vector<const FileFormat *> table(file_formats().begin(), file_formats().end());
    table.push_back(&kPqx);
    return table;
}

// The whole expected file: for 3 x 2 pixels, 8 bytes of header ("PQX\n3 2\n") and 24 of pixels, 32
// in all.
std::string pqx_bytes(unsigned w, unsigned h, const std::vector<uint8_t> &straight) {
    return "PQX\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
           std::string(straight.begin(), straight.end());
}

// The temporary stream is closed at the end of the statement, so the file is complete when the
// caller goes on.
void put(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string get(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

ParsedCommandLine parse(std::vector<const char *> args) {
    args.insert(args.begin(), "pixquill-batch");
    return parse_command_line(int(args.size()), args.data());
}

TEST(FormatTable, AMadeUpEntryIsReadDescribedCheckedWrittenAndOffered) {
    const std::vector<const FileFormat *> table = table_with_pqx();
    // It is given just a pointer and a length, so the table is declared first and outlives it.
    const UseFileFormats use(table.data(), table.size());
    TempDir dir;
    // a pixel of half alpha: the table premultiplies what is read
    const unsigned w = 3, h = 2;
    const std::vector<uint8_t> straight = {10, 20, 30, 255, 200, 100, 50, 128, 0,   0,   0,   0,
                                           1,  2,  3,  255, 4,   5,   6,  255, 255, 255, 255, 255};
    std::vector<uint8_t> held = straight;
    tga_premultiply(held.data(), w * h);
    const std::string in = dir.file("in.pqx");
    put(in, pqx_bytes(w, h, straight));

    // recognised by its magic, read from a file, a pipe and memory
    const std::string file = get(in);
    const auto *bytes = reinterpret_cast<const unsigned char *>(file.data());
    EXPECT_EQ(format_of(bytes, file.size()).format, &kPqx);
    const ImageRead read = read_image(in.c_str());
    ASSERT_NE(read.pixels, nullptr) << read.error.line();
    EXPECT_EQ(read.format, &kPqx);
    EXPECT_EQ(std::vector<uint8_t>(read.pixels.get(), read.pixels.get() + held.size()), held);
    std::FILE *pipe = popen(("cat " + in).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // "-" means standard input, so the pipe is put in place of descriptor 0. The old one is put
    // back before the result is asserted, so that a failed read does not leave later tests with
    // the pipe as their input.
    const int saved_stdin = dup(0);
    ASSERT_EQ(dup2(fileno(pipe), 0), 0);
    const ImageRead piped = read_image("-");
    dup2(saved_stdin, 0);
    close(saved_stdin);
    pclose(pipe);
    ASSERT_NE(piped.pixels, nullptr) << piped.error.line();
    EXPECT_EQ(std::vector<uint8_t>(piped.pixels.get(), piped.pixels.get() + held.size()), held);
    uint32_t mw = 0, mh = 0;
    std::string error;
    // Unlike read_image, decode_image is expected to give straight alpha, hence the comparison
    // with the original values.
    const Pixels decoded = decode_image(bytes, file.size(), mw, mh, error);
    ASSERT_NE(decoded, nullptr) << error;
    EXPECT_EQ(std::vector<uint8_t>(decoded.get(), decoded.get() + straight.size()), straight);

    // the header question of --info, in prose and JSON, and --check
    FileInfo info;
    describe_file(in, info);
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info_prose("in.pqx", info), "in.pqx: PQX 3 x 2");
    EXPECT_EQ(info_json("in.pqx", info), "{\"file\":\"in.pqx\",\"format\":\"pqx\",\"width\":3,\"height\":2}");
    EXPECT_TRUE(check_file(in).empty());
    const std::string cut = dir.file("cut.pqx");
    // One byte less, 31 of 32, leaves the header whole, so the fault shows only when the pixels
    // are read.
    put(cut, file.substr(0, file.size() - 1));
    EXPECT_EQ(check_file(cut), std::vector<std::string>{"error: the PQX pixels end early"});

    // what the writers make of the pixels held: straight alpha again
    std::vector<uint8_t> written = held;
    // The round trip loses precision, so the expectation is computed rather than taken from the
    // input: 200 at alpha 128 is about 100.4 premultiplied, and a stored 100 comes back as about
    // 199. The second pair of conversions follows the editor, which loads this output and saves it
    // once more.
    tga_unpremultiply(written.data(), w * h);
    std::vector<uint8_t> held_again = written;
    tga_premultiply(held_again.data(), w * h);
    std::vector<uint8_t> written_again = held_again;
    tga_unpremultiply(written_again.data(), w * h);

    // pixquill-batch writes it by the output's name or by --format
    const std::string out = dir.file("out.pqx");
    const ParsedCommandLine by_name = parse({in.c_str(), out.c_str()});
    ASSERT_EQ(by_name.action, ParsedCommandLine::Run) << by_name.problem;
    EXPECT_EQ(by_name.job.format, &kPqx);
    // The output "-" has no extension to go by, so the format can come only from the option.
    EXPECT_EQ(parse({in.c_str(), "--format", "pqx", "-"}).job.format, &kPqx);
    EXPECT_EQ(parse({in.c_str(), "--format", "bmp", "-"}).problem, "--format needs tga, pam, png or pqx, not 'bmp'");
    EXPECT_EQ(parse({in.c_str(), "--rle", out.c_str()}).problem, "--rle applies to TGA output only");
    ASSERT_EQ(run_job(by_name.job, stderr), EXIT_OK);
    EXPECT_EQ(get(out), pqx_bytes(w, h, written));

    // the editor: read by the model, saved by its name, offered by the chooser
    ImageModel m;
    ASSERT_TRUE(m.load_file(out.c_str()));
    EXPECT_EQ(std::vector<uint8_t>(m.pixels(), m.pixels() + held.size()), held_again);
    // The upper-case extension checks that the writer is found whatever the case of the name.
    const std::string saved = dir.file("saved.PQX");
    ASSERT_TRUE(m.save_file(saved.c_str()));
    EXPECT_EQ(get(saved), pqx_bytes(w, h, written_again));
    EXPECT_NE(chooser_patterns().find(",pqx,PQX"), std::string::npos) << chooser_patterns();
    // the made-up entry's type comes after those of the real ones
    const std::string types = desktop_mime_types();
    EXPECT_EQ(types.rfind("image/x-tga;image/x-targa;", 0), 0u) << types;
    // 12 is the length of "image/x-pqx;".
    EXPECT_EQ(types.substr(types.size() - 12), "image/x-pqx;") << types;
}

TEST(FormatTable, EveryEntryIsComplete) {
    for (const FileFormat *f : file_formats()) {
        SCOPED_TRACE(f->name);
        EXPECT_TRUE(f->name && *f->name && f->id && *f->id && f->recognise);
        // Compared by address, so two entries sharing an id would fail for at least one of them.
        EXPECT_EQ(format_by_id(f->id), f);
        // Reading and writing are each optional, but an entry that reads files must also bring the
        // stream and memory readers and the functions that describe it.
        if (f->read_file) {
            EXPECT_TRUE(f->read_stream && f->read_memory && f->describe && f->prose && f->json);
            EXPECT_TRUE(f->chooser_extensions[0]);
        }
        if (f->write) {
            // This is an ASSERT because the next line dereferences the extension.
            ASSERT_TRUE(f->extensions[0]);
            EXPECT_EQ(f->extensions[0][0], '.');
            EXPECT_EQ(writer_for_name(std::string("x") + f->extensions[0]), f);
        }
    }
    // TGA, which has no magic, is what the recogniser falls back on
    EXPECT_EQ(format_of(reinterpret_cast<const unsigned char *>("\0\0\2"), 3).format, &tga_format());
}

// A file that cannot be opened gives an empty string, so the searches below fail instead of
// passing unnoticed.
std::string source_file(const char *name) { return get(std::string(PIXQUILL_SOURCE_DIR) + "/" + name); }

TEST(FormatTable, TheDesktopEntryClaimsTheTablesTypes) {
    const std::string entry = source_file("data/pixquill.desktop");
    // The newlines at both ends make the whole line match: a missing, extra or reordered type
    // fails.
    EXPECT_NE(entry.find("\nMimeType=" + desktop_mime_types() + "\n"), std::string::npos) << entry;
}

TEST(FormatTable, TheManualPageListsTheWrittenFormats) {
    std::string page = source_file("data/pixquill-batch.1.in");
    // The page is troff source, where the option's hyphens are written as \-. The closing quote
    // and newline pin the end of the list, so a format missing from the page, or an extra one, is
    // noticed.
    EXPECT_NE(page.find(".BR \\-\\-format \" " + written_ids("|", "|") + "\"\n"), std::string::npos);
}

}  // namespace
