// What the model tells the editor beyond its pixels: whether the image has
// changes not yet saved, which file it belongs to and whether a save would
// replace another one, the refusal to save an image without pixels, and the
// notices (failures and the warning of a file that ends early) that the view
// shows besides the printed lines.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <functional>

#include "op_check.h"
#include "tga_test_util.h"
#include "base/alloc.h"
#include "tga/tga_meta.h"

namespace {

// A copy of one notice. It holds its own strings, so a test can read them long after the call that
// delivered them has returned.
struct Noticed {
    bool warning;
    std::string lines, file;  // file "-" for none
};

// A model that records what it notifies.
class NoticeModel : public ImageModel {
public:
    // Mutable because notify is const. Notices pile up over the model's life, so a test that
    // counts them per step has to clear the vector first.
    mutable std::vector<Noticed> notices;

protected:
    // Every kind but Warning is recorded as a failure. file_of is null when no file is concerned,
    // and a std::string must not be built from null, hence the "-", which also stays distinct from
    // an empty name. The fourth argument is not recorded.
    void notify(Notice kind, const std::string &lines, const char *file_of, const std::string &) const override {
        notices.push_back({kind == Notice::Warning, lines, file_of ? file_of : "-"});
    }
};

// An opaque 24-bit TGA of w x h pixels, bottom-left origin.
Bytes tga24(uint16_t w, uint16_t h, uint8_t shade = 90) {
    TgaHeader hd;
    hd.width = w;
    hd.height = h;
    // The cast comes before the multiplication because two uint16_t values would multiply as int
    // and could overflow. At three bytes a pixel, 4 x 4 gives 48 bytes. All bytes are the same
    // shade, so the order of the colour channels cannot matter to a test.
    return tga_file(hd, {}, Bytes(size_t(w) * h * 3, shade));
}

// One row of the table below: run is called first, then its result is compared with ok and the
// model's flag with unsaved.
struct Step {
    const char *what;
    std::function<bool(ImageModel &, const std::string &dir)> run;  // its result
    bool ok;
    bool unsaved;  // afterwards
};

// One model goes through the whole table, so each row starts from the state the row before left.
// Inserting or moving a row can change what the later ones should expect.
TEST(UnsavedChanges, FollowTheImageThroughEveryKindOfStep) {
    TempDir dir;
    ASSERT_TRUE(write_bytes(dir.file("a.tga"), tga24(6, 5)));
    const std::vector<uint8_t> img = random_rgba(6, 5, 7);
    // The undo rows show that a second undo brings back what the first took away, and that the
    // flag follows the image now shown, not the number of steps. Once the black and white image is
    // saved, undoing to the set image is unsaved and undoing back is not. A box alone changes no
    // pixels. From smooth on the flag stays true, so those rows check that neither success nor
    // failure clears it. The last row divides 12 x 10 by 50, which leaves no pixels yet succeeds.
    const Step steps[] = {
        {"a new model", [](ImageModel &, const std::string &) { return true; }, true, false},
        {"set_image", [&](ImageModel &m, const std::string &) { return m.set_image(img.data(), 6, 5); }, true, false},
        {"to_bw", [](ImageModel &m, const std::string &) { return m.to_black_white(); }, true, true},
        {"undo to the set image", [](ImageModel &m, const std::string &) { m.undo(); return true; }, true, false},
        {"undo again", [](ImageModel &m, const std::string &) { m.undo(); return true; }, true, true},
        {"save", [](ImageModel &m, const std::string &d) { return m.save_file((d + "/b.tga").c_str()); }, true, false},
        {"undo after the save", [](ImageModel &m, const std::string &) { m.undo(); return true; }, true, true},
        {"undo back to the saved", [](ImageModel &m, const std::string &) { m.undo(); return true; }, true, false},
        {"a box", [](ImageModel &m, const std::string &) { return m.press(1, 1) && m.release(4, 3); }, true, false},
        {"a refused scale", [](ImageModel &m, const std::string &) { return m.scale_up(0); }, false, false},
        {"reduce_red in the box", [](ImageModel &m, const std::string &) { return m.reduce_red(0.5f); }, true, true},
        {"a failed save", [](ImageModel &m, const std::string &d) { return m.save_file((d + "/no/x.tga").c_str()); }, false, true},
        {"load", [](ImageModel &m, const std::string &d) { return m.load_file((d + "/a.tga").c_str()); }, true, false},
        {"undo after a load", [](ImageModel &m, const std::string &) { m.undo(); return true; }, true, false},
        {"smooth", [](ImageModel &m, const std::string &) { return m.smooth(); }, true, true},
        {"a failed load", [](ImageModel &m, const std::string &d) { return m.load_file((d + "/none.tga").c_str()); }, false, true},
        {"scale_up", [](ImageModel &m, const std::string &) { return m.scale_up(2); }, true, true},
        {"paint_edges", [](ImageModel &m, const std::string &) { return m.paint_edges(20); }, true, true},
        {"paint_strokes", [](ImageModel &m, const std::string &) { return m.paint_strokes(2, 3, BRUSH_VERTICAL, 1); }, true, true},
        {"flip_rows", [](ImageModel &m, const std::string &) { return m.flip_rows(); }, true, true},
        {"scale_down to nothing", [](ImageModel &m, const std::string &) { return m.scale_down(50); }, true, true},
    };
    ImageModel m;
    Report report;
    // The refused steps print their lines; they go into the report, which this test does not read.
    m.set_model_output(ModelOutput(report.file()));
    for (const Step &s : steps) {
        // The step has to run before the flag is read. A failed expectation does not end the loop,
        // so one wrong row can make later rows fail as well.
        EXPECT_EQ(s.run(m, dir.path()), s.ok) << s.what;
        EXPECT_EQ(m.unsaved_changes(), s.unsaved) << s.what;
    }
}

TEST(UnsavedChanges, FileNameAndWhatASaveWouldReplace) {
    TempDir dir;
    const std::string a = dir.file("a.tga"), other = dir.file("other.tga");
    ASSERT_TRUE(write_bytes(a, tga24(3, 2)));
    // Three bytes are no valid image, but that does not matter: it is enough that a file stands
    // there.
    ASSERT_TRUE(write_bytes(other, {1, 2, 3}));
    ImageModel m;
    EXPECT_EQ(m.loaded_from(), "");
    EXPECT_EQ(m.saved_to(), "");
    // Without a loaded or saved file nothing is the image's own, so the answer depends only on
    // whether the file exists.
    EXPECT_FALSE(m.would_replace(dir.file("new.tga").c_str()));
    EXPECT_TRUE(m.would_replace(other.c_str()));
    ASSERT_TRUE(m.load_file(a.c_str()));
    EXPECT_EQ(m.loaded_from(), a);
    // the loaded file, however it is spelt, is no other file
    EXPECT_FALSE(m.would_replace(a.c_str()));
    // The same file under a different string: comparing the paths as text would take it for
    // another file.
    EXPECT_FALSE(m.would_replace((dir.path() + "/./a.tga").c_str()));
    EXPECT_TRUE(m.would_replace(other.c_str()));
    EXPECT_FALSE(m.would_replace(dir.file("new.tga").c_str()));
    // after a save the saved file is the image's own too, until the next
    ASSERT_TRUE(m.save_file(dir.file("new.tga").c_str()));
    EXPECT_EQ(m.saved_to(), dir.file("new.tga"));
    EXPECT_FALSE(m.would_replace(dir.file("new.tga").c_str()));
    EXPECT_FALSE(m.would_replace(a.c_str()));
    ASSERT_TRUE(write_bytes(dir.file("third.tga"), {1}));
    EXPECT_TRUE(m.would_replace(dir.file("third.tga").c_str()));
    ASSERT_TRUE(m.save_file(dir.file("third.tga").c_str()));
    // Only the latest save counts. new.tga was the image's own until third.tga was saved, while
    // the loaded a.tga stays its own throughout.
    EXPECT_TRUE(m.would_replace(dir.file("new.tga").c_str()));
    EXPECT_FALSE(m.would_replace(a.c_str()));
    // a failed load or save keeps the names
    EXPECT_FALSE(m.load_file(dir.file("none.tga").c_str()));
    Report report;
    m.set_model_output(ModelOutput(report.file()));
    // The directory "no" does not exist, so the file cannot be opened for writing.
    EXPECT_FALSE(m.save_file(dir.file("no/x.tga").c_str()));
    EXPECT_EQ(m.loaded_from(), a);
    EXPECT_EQ(m.saved_to(), dir.file("third.tga"));
    // a load starts afresh; set_image has no file at all
    ASSERT_TRUE(m.load_file(a.c_str()));
    // Even loading the same file again forgets the save, so third.tga counts as another file from
    // here on.
    EXPECT_EQ(m.saved_to(), "");
    EXPECT_TRUE(m.would_replace(dir.file("third.tga").c_str()));
    std::vector<uint8_t> img = random_rgba(2, 2, 1);
    ASSERT_TRUE(m.set_image(img.data(), 2, 2));
    EXPECT_EQ(m.loaded_from(), "");
    EXPECT_TRUE(m.would_replace(a.c_str()));
}

// The file the image came from may go: a save to another file's name still
// replaces that file, and the file that comes to stand under the loaded
// name is another file, which a save would replace.
TEST(UnsavedChanges, WhatASaveWouldReplaceOnceTheLoadedFileIsGone) {
    TempDir dir;
    const std::string a = dir.file("a.tga"), other = dir.file("other.tga");
    ASSERT_TRUE(write_bytes(a, tga24(3, 2)));
    ASSERT_TRUE(write_bytes(other, {1, 2, 3}));
    ImageModel m;
    ASSERT_TRUE(m.load_file(a.c_str()));
    ASSERT_EQ(::rename(a.c_str(), dir.file("moved.tga").c_str()), 0);
    EXPECT_FALSE(m.would_replace(a.c_str()));
    EXPECT_TRUE(m.would_replace(other.c_str()));
    EXPECT_TRUE(m.would_replace(dir.file("moved.tga").c_str()));
    ASSERT_TRUE(write_bytes(a, tga24(4, 4)));
    EXPECT_TRUE(m.would_replace(a.c_str()));
    EXPECT_EQ(m.replace_check(a.c_str()).kind, ImageModel::ReplaceCheck::kReplaced);
    EXPECT_EQ(m.loaded_from(), a);
}

// What another program may do to the image's file behind the editor's back,
// and what a save to that name then replaces: the file the model remembers
// (device, inode, size, modification time) against the file there now.
TEST(UnsavedChanges, AFileChangedBehindTheModelsBack) {
    using Check = ImageModel::ReplaceCheck;
    struct Case {
        const char *what;
        bool save_first;  // the image saved under a.tga before the change
        std::function<void(const std::string &a, const std::string &dir)> change;
        const char *target;  // the name saved to, in dir
        Check::Kind kind;
    };
    auto append = [](const std::string &a, const std::string &) {
        std::FILE *f = std::fopen(a.c_str(), "ab");
        std::fputc('x', f);
        std::fclose(f);
    };
    const Case cases[] = {
        {"nothing", false, [](const std::string &, const std::string &) {}, "a.tga", Check::kNothing},
        {"a hard link to it", false,
         [](const std::string &a, const std::string &dir) { ASSERT_EQ(link(a.c_str(), (dir + "/b.tga").c_str()), 0); },
         "b.tga", Check::kNothing},
        {"renamed away, a text file under its name", false,
         [](const std::string &a, const std::string &dir) {
             ASSERT_EQ(::rename(a.c_str(), (dir + "/away.tga").c_str()), 0);
             ASSERT_TRUE(write_bytes(a, {'t', 'e', 'x', 't'}));
         },
         "a.tga", Check::kReplaced},
        {"another program's save by a rename", false,
         [](const std::string &a, const std::string &dir) {
             ASSERT_TRUE(write_bytes(dir + "/.tmp", tga24(3, 2, 7)));
             ASSERT_EQ(::rename((dir + "/.tmp").c_str(), a.c_str()), 0);
         },
         "a.tga", Check::kReplaced},
        {"appended to", false, append, "a.tga", Check::kChanged},
        {"rewritten, the same size, a later time", false,
         [](const std::string &a, const std::string &) {
             ASSERT_TRUE(write_bytes(a, tga24(3, 2, 8)));
             struct timespec t[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), t, 0), 0);
         },
         "a.tga", Check::kChanged},
        {"an unrelated file", false,
         [](const std::string &, const std::string &dir) { ASSERT_TRUE(write_bytes(dir + "/other.tga", {1})); },
         "other.tga", Check::kOtherFile},
        {"saved, then nothing", true, [](const std::string &, const std::string &) {}, "a.tga", Check::kNothing},
        {"saved, then appended to", true, append, "a.tga", Check::kChanged},
        // (a rename: a file made after an unlink may get the same inode number)
        {"saved, then replaced", true,
         [](const std::string &a, const std::string &dir) {
             ASSERT_TRUE(write_bytes(dir + "/.tmp", tga24(5, 5)));
             ASSERT_EQ(::rename((dir + "/.tmp").c_str(), a.c_str()), 0);
         },
         "a.tga", Check::kReplaced},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string a = dir.file("a.tga");
        ASSERT_TRUE(write_bytes(a, tga24(3, 2)));
        ImageModel m;
        ASSERT_TRUE(m.load_file(a.c_str()));
        if (c.save_first) {
            ASSERT_TRUE(m.save_file(a.c_str()));
        }
        c.change(a, dir.path());
        const Check check = m.replace_check(dir.file(c.target).c_str());
        EXPECT_EQ(check.kind, c.kind);
        if (c.kind == Check::kChanged || c.kind == Check::kReplaced) {
            EXPECT_EQ(check.since_save, c.save_first);
        }
    }
}

// A load finds what an interrupted save of the file left and says where.
TEST(UnsavedChanges, ALoadNamesALeftoverBackup) {
    TempDir dir;
    const std::string a = dir.file("a.tga");
    ASSERT_TRUE(write_bytes(a, tga24(3, 2)));
    ASSERT_TRUE(write_bytes(dir.file(".a.tga.pixquill-backup"), tga24(3, 2, 1)));
    NoticeModel m;
    Report report;
    m.set_model_output(ModelOutput(report.file()));
    ASSERT_TRUE(m.load_file(a.c_str()));
    const std::string line = "Warning: a backup of " + a + " from an interrupted save is at " +
                             dir.file(".a.tga.pixquill-backup") + "; the file may be incomplete\n";
    ASSERT_EQ(m.notices.size(), 1u);
    EXPECT_TRUE(m.notices[0].warning);
    EXPECT_EQ(m.notices[0].lines, line);
    EXPECT_EQ(report.text(), line);
    // and a save onto it is refused, naming it
    EXPECT_FALSE(m.save_file(a.c_str()));
    EXPECT_NE(report.text().find("from an interrupted save is at " + dir.file(".a.tga.pixquill-backup")),
              std::string::npos)
        << report.text();
}

TEST(EmptyImage, SaveWritesNothingAndSaysSo) {
    TempDir dir;
    const std::string existing = dir.file("existing.tga"), fresh = dir.file("fresh.tga");
    ASSERT_TRUE(write_bytes(existing, {9, 8, 7}));
    const std::vector<uint8_t> img = random_rgba(4, 3, 2);
    // Scaling divides each side and drops the remainder: 4 x 3 by 5 gives 0 x 0, and 8 x 3 by 4
    // gives 2 x 0, which still has a width but no pixels.
    struct Case {
        const char *what;
        std::function<void(ImageModel &)> make_empty;
    } cases[] = {
        {"never loaded", [](ImageModel &) {}},
        {"scaled down to 0 x 0", [&](ImageModel &m) { m.set_image(img.data(), 4, 3), m.scale_down(5); }},
        {"scaled down to 2 x 0", [](ImageModel &m) {
             std::vector<uint8_t> wide = random_rgba(8, 3, 3);
             m.set_image(wide.data(), 8, 3), m.scale_down(4);
         }},
    };
    for (const Case &c : cases) {
        // A fresh model and report for each case, so that the counts below start from nothing.
        NoticeModel m;
        Report report;
        m.set_model_output(ModelOutput(report.file()));
        c.make_empty(m);
        ASSERT_FALSE(m.has_pixels()) << c.what;
        // Read after make_empty, since the check is that a refused save leaves the flag as it was,
        // whichever value that is.
        bool unsaved = m.unsaved_changes();
        // The existing file must keep its bytes and the fresh one must not be created. Both
        // refusals go to the same report and model, hence the doubled line and the two notices
        // below.
        for (const std::string &name : {existing, fresh}) {
            EXPECT_FALSE(m.save_file(name.c_str())) << c.what;
            EXPECT_EQ(m.unsaved_changes(), unsaved) << c.what;
        }
        EXPECT_EQ(report.text(), "There is no image to save!\nThere is no image to save!\n") << c.what;
        // An assertion, because the lines below index the vector. The first notice belongs to the
        // existing file, which is tried first.
        ASSERT_EQ(m.notices.size(), 2u) << c.what;
        EXPECT_FALSE(m.notices[0].warning);
        EXPECT_EQ(m.notices[0].lines, "There is no image to save!\n");
        EXPECT_EQ(m.notices[0].file, existing);
        EXPECT_EQ(read_bytes(existing), (Bytes{9, 8, 7})) << c.what;
        struct stat st;
        EXPECT_NE(stat(fresh.c_str(), &st), 0) << c.what;
    }
}

// A file that says premultiplied with colours above their alpha loads as
// straight alpha, warns with the count, and counts as loaded unchanged.
TEST(Notices, AFalsePremultipliedClaimLoadsAsStraightAlphaAndWarns) {
    TempDir dir;
    const std::string path = dir.file("claim.tga");
    TgaHeader hd;
    hd.width = 3;
    hd.depth = 32;
    hd.descriptor = 8;
    TgaExtensionFields ext;
    ext.attributes_type = TGA_ATTR_PREMULTIPLIED;
    // blue, green, red, alpha: two pixels above their alpha, one sound
    ASSERT_TRUE(write_bytes(path, with_tga2_footer(tga_file(hd, {}, {200, 150, 100, 50, 0, 0, 70, 0, 1, 2, 3, 4}), &ext)));
    NoticeModel m;
    Report report;
    m.set_model_output(ModelOutput(report.file()));
    ASSERT_TRUE(m.load_file(path.c_str()));
    EXPECT_FALSE(m.unsaved_changes());
    const Bytes pixels(m.pixels(), m.pixels() + 12);
    EXPECT_EQ(pixels, (Bytes{ref::premultiply(100, 50), ref::premultiply(150, 50), ref::premultiply(200, 50), 50, 0, 0,
                             0, 0, ref::premultiply(3, 4), ref::premultiply(2, 4), ref::premultiply(1, 4), 4}));
    const std::string line =
        path + " says its colours are premultiplied, but 2 pixels have colours above their alpha; read as straight alpha\n";
    EXPECT_EQ(report.text(), line);
    ASSERT_EQ(m.notices.size(), 1u);
    EXPECT_TRUE(m.notices[0].warning);
    EXPECT_EQ(m.notices[0].lines, line);
    EXPECT_EQ(m.notices[0].file, path);
    // a sound claim loads as stored, without a word
    m.notices.clear();
    ASSERT_TRUE(write_bytes(path, with_tga2_footer(tga_file(hd, {}, {20, 15, 10, 50, 0, 0, 0, 0, 1, 2, 3, 4}), &ext)));
    ASSERT_TRUE(m.load_file(path.c_str()));
    EXPECT_EQ(Bytes(m.pixels(), m.pixels() + 4), (Bytes{10, 15, 20, 50}));
    EXPECT_TRUE(m.notices.empty());
    EXPECT_EQ(report.text(), line);
}

TEST(Notices, EveryFailureAndTheTruncationWarningReachTheView) {
    TempDir dir;
    const std::string whole = dir.file("whole.tga"), cut = dir.file("cut.tga");
    Bytes file = tga24(4, 4, 200);
    ASSERT_TRUE(write_bytes(whole, file));
    file.resize(file.size() - 5);
    ASSERT_TRUE(write_bytes(cut, file));
    NoticeModel m;
    Report report;
    m.set_model_output(ModelOutput(report.file()));

    ASSERT_TRUE(m.load_file(whole.c_str()));
    EXPECT_TRUE(m.notices.empty());
    EXPECT_EQ(report.text(), "");

    // a file that ends early loads, the missing pixels filled, and warns
    ASSERT_TRUE(m.load_file(cut.c_str()));
    EXPECT_FALSE(m.unsaved_changes());
    EXPECT_EQ(m.width(), 4u);
    const uint8_t *last = m.pixels();  // top row first: the last stored pixels
    EXPECT_EQ(last[3 * 4 + 0], 0);
    EXPECT_EQ(last[3 * 4 + 3], 255);
    EXPECT_EQ(last[0], 200);
    EXPECT_EQ(report.text(), "The file ends early; its missing pixels were filled!\n");
    ASSERT_EQ(m.notices.size(), 1u);
    EXPECT_TRUE(m.notices[0].warning);
    EXPECT_EQ(m.notices[0].lines, ImageModel::kTruncatedLine);
    EXPECT_EQ(m.notices[0].file, cut);

    // a complete file afterwards warns no more
    m.notices.clear();
    std::string before = report.text();
    ASSERT_TRUE(m.load_file(whole.c_str()));
    EXPECT_TRUE(m.notices.empty());
    EXPECT_EQ(report.text(), before);

    // failures: the lines as printed, with the file where there is one
    struct Case {
        const char *what;
        std::function<bool(ImageModel &)> run;
        std::string lines, file;
    } cases[] = {
        {"load", [&](ImageModel &k) { return k.load_file(dir.file("none.tga").c_str()); },
         "Error trying to set image!\ncannot open file\n", dir.file("none.tga")},
        {"save", [&](ImageModel &k) { return k.save_file(dir.file("no/x.tga").c_str()); },
         "Couldn't write TGA image!\ncannot open file\n", dir.file("no/x.tga")},
        {"scale", [](ImageModel &k) { return k.scale_up(0); }, "The scale factor must be at least 1!\n", "-"},
        {"strokes", [](ImageModel &k) { return k.paint_strokes(0, 3, BrushDirection(0), 1); },
         "Brush size and stroke length must be at least 1!\n", "-"},
    };
    for (const Case &c : cases) {
        m.notices.clear();
        before = report.text();
        EXPECT_FALSE(c.run(m)) << c.what;
        EXPECT_EQ(report.text().substr(before.size()), c.lines) << c.what;
        ASSERT_EQ(m.notices.size(), 1u) << c.what;
        EXPECT_FALSE(m.notices[0].warning) << c.what;
        EXPECT_EQ(m.notices[0].lines, c.lines) << c.what;
        EXPECT_EQ(m.notices[0].file, c.file) << c.what;
    }
    // out of memory in an operation is shown too
    m.notices.clear();
    alloc_fail_at(1);
    EXPECT_FALSE(m.to_black_white());
    alloc_fail_at(0);
    ASSERT_EQ(m.notices.size(), 1u);
    EXPECT_EQ(m.notices[0].lines, "Not enough memory to convert the image to black and white!\n");
}

}  // namespace
