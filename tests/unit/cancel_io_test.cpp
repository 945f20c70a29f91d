// A read or a write that the caller stops (set_io_cancelled, here from the
// progress hook at its first report or at its last) fails with "cancelled"
// and leaves everything as it was: a read hands out no image and holds no
// memory, a write leaves the file it was to replace with its bytes (renamed
// over or written in place behind a backup), makes no new one and leaves
// nothing beside them; and the model keeps its image, Undo image, file
// names and saved state, printing nothing. Each format's reader and writer,
// on one thread and on two.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/io_progress.h"
#include "formats/image_file.h"
#include "op_check.h"
#include "ops/progress.h"
#include "tga_test_util.h"

namespace {

// The hook: counts the reports and asks to stop at the first whose share
// is at least `at` (never when negative).
struct Stopper {
    double at = -1;
    int reports = 0;
    double last = -1;
    static void hook(void *context, double done) {
        Stopper &s = *static_cast<Stopper *>(context);
        ++s.reports;
        s.last = done;
        if (s.at >= 0 && done >= s.at) set_io_cancelled(1);
    }
};

// f() with the stopper as this thread's hook; the request cleared after.
template <class F>
auto with_stopper(Stopper &s, F f) {
    set_io_cancelled(0);
    set_io_progress_hook(Stopper::hook, &s);
    auto result = f();
    set_io_progress_hook(nullptr, nullptr);
    set_io_cancelled(0);
    return result;
}

// One thread, or two from small sizes on (where the process may run on two
// processors): the helper threads must stop too.
tga_detail::CodecOptions threads(bool two) {
    tga_detail::CodecOptions o;
    o.threads = two ? 0 : 1;
    o.read_thread_bytes = o.write_thread_bytes = 64 << 10;
    return o;
}

// Pixels in pairs, so that run-length data has runs and raw packets.
Bytes pairs_image(uint32_t w, uint32_t h) {
    Bytes px = random_rgba(w, h, 7);
    for (size_t i = 4; i + 3 < px.size(); i += 8) std::copy(px.begin() + long(i) - 4, px.begin() + long(i), px.begin() + long(i));
    return px;
}

struct Outcome {
    bool ok = false;
    std::string reason;
};

bool cancelled_reason(const std::string &reason) { return reason.rfind("cancelled", 0) == 0; }

std::string text_of(uint64_t from, uint64_t count, uint64_t step) {
    std::string s;
    for (uint64_t i = 0; i < count; ++i) s += std::to_string((from + i * step) % 256) + (i % 16 == 15 ? "\n" : " ");
    return s;
}

Bytes bytes_of_text(const std::string &s) { return Bytes(s.begin(), s.end()); }

struct ReadCase {
    const char *name;
    std::function<bool(const std::string &path)> make;  // writes the file to read
    std::function<Outcome(const std::string &path)> read;
};

Outcome tga_file_read(const std::string &path) {
    int w = 0, h = 0;
    unsigned char *p = tga_read_image_ex(path.c_str(), &w, &h, TGA_RGBA32, TGA_TOP_FIRST);
    Outcome o{p != nullptr, p ? "" : tga_error_message(tga_error_code())};
    buffer_free(p);
    return o;
}

Outcome tga_memory_read(const std::string &path) {
    const Bytes file = read_bytes(path);
    int w = 0, h = 0;
    unsigned char *p = tga_read_memory(file.data(), file.size(), &w, &h, TGA_RGBA32, TGA_TOP_FIRST);
    Outcome o{p != nullptr, p ? "" : tga_error_message(tga_error_code())};
    buffer_free(p);
    return o;
}

Outcome any_file_read(const std::string &path) {
    uint32_t w = 0, h = 0;
    const FileFormat *format = nullptr;
    std::string error;
    ReadOptions options;
    options.regular_only = true;
    Pixels p = read_image_file(path.c_str(), w, h, format, error, options);
    return Outcome{p != nullptr, error};
}

const uint32_t kW = 1000, kH = 800;  // more than one block of every reader and writer

bool save_tga(const std::string &path, unsigned flags) {
    const Bytes px = pairs_image(kW, kH);
    return tga_save_ex(path.c_str(), kW, kH, px.data(), TGA_RGBA32, flags | TGA_TOP_FIRST) == 1;
}

// Writes px (kW x kH) as the format of id ("png") through the table.
Outcome write_as(const std::string &path, const Bytes &px, const char *id) {
    WriteTarget target;
    target.path = path.c_str();
    FileError error;
    const bool ok = write_image(*format_by_id(id), target, Picture{px.data(), kW, kH}, WriteOptions(), error);
    return Outcome{ok, error.reason};
}

bool save_as(const std::string &path, const char *id) { return write_as(path, pairs_image(kW, kH), id).ok; }

// An interlaced PNG of 8-bit RGBA, written by libpng.
bool save_interlaced_png(const std::string &path, uint32_t w, uint32_t h) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const Bytes px = pairs_image(w, h);
    bool ok = png && info;
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        const int passes = png_set_interlace_handling(png);
        for (int p = 0; p < passes; ++p)
            for (uint32_t y = 0; y < h; ++y) png_write_row(png, px.data() + size_t(y) * w * 4);
        png_write_end(png, info);
    } else {
        ok = false;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 && ok;
}

std::vector<ReadCase> read_cases() {
    return {
        {"TGA", [](const std::string &p) { return save_tga(p, 0); }, tga_file_read},
        {"TGA from memory", [](const std::string &p) { return save_tga(p, 0); }, tga_memory_read},
        {"run-length TGA", [](const std::string &p) { return save_tga(p, TGA_RLE); }, tga_file_read},
        {"run-length TGA from memory", [](const std::string &p) { return save_tga(p, TGA_RLE); }, tga_memory_read},
        {"TGA through the table", [](const std::string &p) { return save_tga(p, 0); }, any_file_read},
        {"PNG", [](const std::string &p) { return save_as(p, "png"); }, any_file_read},
        {"interlaced PNG", [](const std::string &p) { return save_interlaced_png(p, 400, 300); }, any_file_read},
        {"PAM", [](const std::string &p) { return save_as(p, "pam"); }, any_file_read},
        {"PPM",
         [](const std::string &p) {
             Bytes b = bytes_of_text("P6\n1000 800\n255\n");
             const Bytes px = random_rgba(1000 * 800 * 3 / 4, 1, 3);
             b.insert(b.end(), px.begin(), px.end());
             return write_bytes(p, b);
         },
         any_file_read},
        {"PBM",
         [](const std::string &p) {
             Bytes b = bytes_of_text("P4\n8000 3000\n");
             const Bytes px = random_rgba(1000 * 3000 / 4, 1, 4);
             b.insert(b.end(), px.begin(), px.end());
             return write_bytes(p, b);
         },
         any_file_read},
        {"plain PPM",
         [](const std::string &p) { return write_bytes(p, bytes_of_text("P3\n600 600\n255\n" + text_of(5, 600 * 600 * 3, 7))); },
         any_file_read},
    };
}

TEST(CancelIo, AStoppedReadHandsOutNothing) {
    TempDir dir;
    for (const ReadCase &c : read_cases()) {
        const std::string path = dir.file("in");
        ASSERT_TRUE(c.make(path)) << c.name;
        for (bool two : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (two ? ", two threads" : ", one thread"));
            const tga_detail::UseCodecOptions use(threads(two));
            Stopper whole;
            const Outcome done = with_stopper(whole, [&] { return c.read(path); });
            ASSERT_TRUE(done.ok) << done.reason;
            ASSERT_GE(whole.reports, 1);
            for (double at : {0.0, whole.last}) {
                SCOPED_TRACE("stopped at " + std::to_string(at));
                const size_t live = alloc_live_bytes();
                Stopper stop;
                stop.at = at;
                const Outcome o = with_stopper(stop, [&] { return c.read(path); });
                EXPECT_FALSE(o.ok);
                EXPECT_TRUE(cancelled_reason(o.reason)) << o.reason;
                EXPECT_EQ(alloc_live_bytes(), live);
                // it stopped where it was asked to
                EXPECT_LE(stop.reports, whole.reports);
                if (at == 0.0) {
                    EXPECT_EQ(stop.reports, 1);
                }
            }
            // and the next read reads
            Stopper again;
            EXPECT_TRUE(with_stopper(again, [&] { return c.read(path); }).ok);
        }
    }
}

struct WriteCase {
    const char *name;
    std::function<Outcome(const std::string &path, const Bytes &px)> write;
};

Outcome tga_write(const std::string &path, const Bytes &px, unsigned flags) {
    const bool ok = tga_save_ex(path.c_str(), kW, kH, px.data(), TGA_RGBA32, flags | TGA_TOP_FIRST) == 1;
    return Outcome{ok, ok ? "" : tga_error_message(tga_error_code())};
}

// The file a write is to replace: none, one replaced by a rename, or one
// with a second hard link, written in place behind a backup copy.
enum class Target { kAbsent, kReplaced, kLinked };

TEST(CancelIo, AStoppedWriteLeavesTheFileAsItWas) {
    const WriteCase cases[] = {
        {"TGA", [](const std::string &p, const Bytes &px) { return tga_write(p, px, 0); }},
        {"run-length TGA", [](const std::string &p, const Bytes &px) { return tga_write(p, px, TGA_RLE); }},
        {"PNG", [](const std::string &p, const Bytes &px) { return write_as(p, px, "png"); }},
        {"PAM", [](const std::string &p, const Bytes &px) { return write_as(p, px, "pam"); }},
    };
    const Bytes px = pairs_image(kW, kH);
    const Bytes old_bytes = bytes_of_text("the old file's bytes\n");
    for (const WriteCase &c : cases) {
        for (bool two : {false, true}) {
            const tga_detail::UseCodecOptions use(threads(two));
            double last = 0;
            {
                TempDir dir;
                Stopper whole;
                const Outcome done = with_stopper(whole, [&] { return c.write(dir.file("out"), px); });
                ASSERT_TRUE(done.ok) << c.name << ": " << done.reason;
                ASSERT_GE(whole.reports, 1) << c.name;
                last = whole.last;
            }
            for (Target target : {Target::kAbsent, Target::kReplaced, Target::kLinked}) {
                for (double at : {0.0, last}) {
                    SCOPED_TRACE(std::string(c.name) + (two ? ", two threads" : ", one thread") + ", target " +
                                 std::to_string(int(target)) + ", stopped at " + std::to_string(at));
                    TempDir dir;
                    const std::string path = dir.file("out"), link = dir.file("link");
                    if (target != Target::kAbsent) {
                        ASSERT_TRUE(write_bytes(path, old_bytes));
                    }
                    if (target == Target::kLinked) {
                        ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
                    }
                    std::vector<std::string> names = dir.names();
                    std::sort(names.begin(), names.end());
                    Stopper stop;
                    stop.at = at;
                    const Outcome o = with_stopper(stop, [&] { return c.write(path, px); });
                    EXPECT_FALSE(o.ok);
                    EXPECT_EQ(o.reason, "cancelled");
                    std::vector<std::string> after = dir.names();
                    std::sort(after.begin(), after.end());
                    EXPECT_EQ(after, names);  // no temporary file, no backup
                    if (target != Target::kAbsent) {
                        EXPECT_TRUE(read_bytes(path) == old_bytes);
                    }
                    if (target == Target::kLinked) {
                        EXPECT_TRUE(read_bytes(link) == old_bytes);
                    }
                    if (at == 0.0) {
                        EXPECT_EQ(stop.reports, 1);
                    }
                }
            }
        }
    }
}

// The model's loads and saves, stopped: nothing printed, nothing changed.
TEST(CancelIo, AStoppedLoadOrSaveLeavesTheModelAsItWas) {
    TempDir dir;
    const std::string tga = dir.file("in.tga"), png = dir.file("in.png");
    ASSERT_TRUE(save_tga(tga, 0));
    ASSERT_TRUE(save_as(png, "png"));
    const Bytes old_bytes = bytes_of_text("kept\n");
    const std::string out = dir.file("out.tga"), out_png = dir.file("out.png");
    const struct {
        const char *name;
        std::function<bool(ImageModel &)> run;
    } calls[] = {
        {"load_file", [&](ImageModel &m) { return m.load_file(tga.c_str()); }},
        {"load_file of a PNG file", [&](ImageModel &m) { return m.load_file(png.c_str()); }},
        {"save_file", [&](ImageModel &m) { return m.save_file(out.c_str()); }},
        {"save_file as PNG", [&](ImageModel &m) { return m.save_file(out_png.c_str()); }},
    };
    for (const auto &call : calls) {
        SCOPED_TRACE(call.name);
        ASSERT_TRUE(write_bytes(out, old_bytes));
        ASSERT_TRUE(write_bytes(out_png, old_bytes));
        CountingModel m;
        Report report;
        m.set_model_output(ModelOutput(report.file(), report.file()));
        ASSERT_TRUE(m.load_file(tga.c_str()));
        ASSERT_TRUE(m.save_file(dir.file("saved.tga").c_str()));
        ASSERT_TRUE(m.to_black_white());  // an Undo image of its own, and a change
        const ModelState before = state_of(m);
        const int resized = m.resized;
        const std::string text = report.text();
        Stopper stop;
        stop.at = 0;
        EXPECT_FALSE(with_stopper(stop, [&] { return call.run(m); }));
        EXPECT_EQ(stop.reports, 1);
        EXPECT_TRUE(state_of(m) == before);
        EXPECT_EQ(m.resized, resized);
        EXPECT_TRUE(m.unsaved_changes());
        EXPECT_EQ(m.loaded_from(), tga);
        EXPECT_EQ(m.saved_to(), dir.file("saved.tga"));
        EXPECT_EQ(report.text(), text);  // no failure line
        EXPECT_TRUE(read_bytes(out) == old_bytes);
        EXPECT_TRUE(read_bytes(out_png) == old_bytes);
        // and the same call, not stopped, does its work
        Stopper none;
        EXPECT_TRUE(with_stopper(none, [&] { return call.run(m); }));
    }
}

// The operations' request is this one: set_cancelled stops a read too.
TEST(CancelIo, TheOperationsRequestStopsAReadToo) {
    TempDir dir;
    const std::string tga = dir.file("in.tga");
    ASSERT_TRUE(save_tga(tga, 0));
    set_cancelled(true);
    EXPECT_TRUE(io_cancelled());
    const Outcome o = tga_file_read(tga);
    set_cancelled(false);
    EXPECT_FALSE(io_cancelled());
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.reason, "cancelled");
    EXPECT_TRUE(tga_file_read(tga).ok);
}

}  // namespace
