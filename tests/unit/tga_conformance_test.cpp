// The codec against independent TGA software. Files that ImageMagick,
// Pillow and netpbm write (every kind and orientation they offer) decode
// here to what those tools decode, brought to this codec's conventions
// (colours premultiplied, 5-bit fields widened by x 8.2258, alpha ignored
// where the descriptor declares no alpha bits); and the files of both our
// writers read back in ImageMagick and Pillow to the pixels written.
// A missing tool is a failure: the test set-up installs them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>
#include <random>

#include "tga_test_util.h"
#include "base/alloc.h"

namespace {

// These are absolute paths, so PATH is not searched. tools_present() checks that they can be run,
// and the commands below are built from them as plain text.
const char kConvert[] = "/usr/bin/convert";
const char kPython[] = "/usr/bin/python3";
const char kPamToTga[] = "/usr/bin/pamtotga";
const char kTgaToPpm[] = "/usr/bin/tgatoppm";

// Runs the command through the shell and gives its exit code, or -1 if it did not exit by itself,
// for instance when a signal ended it. The redirection goes at the end and takes only stderr, so a
// command with its own "> file" keeps its output.
int run(const std::string &cmd) {
    const int status = std::system((cmd + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reports the first missing tool as a non-fatal failure and returns false. The caller has to wrap
// the call in ASSERT_TRUE to stop there.
bool tools_present() {
    for (const char *t : {kConvert, kPython, kPamToTga, kTgaToPpm}) {
        if (access(t, X_OK) != 0) {
            ADD_FAILURE() << t << " is missing (scripts/deps.sh installs it)";
            return false;
        }
    }
    // The interpreter can be present without the library, so an actual import is tried.
    if (run(std::string(kPython) + " -c 'import PIL'") != 0) {
        ADD_FAILURE() << "Pillow is missing for " << kPython;
        return false;
    }
    return true;
}

// ---- netpbm files ----

// A P7 RGB_ALPHA, P6 or P5 file of the given pixels (top row first).
Bytes netpbm(unsigned w, unsigned h, const Bytes &rgba, int channels) {
    std::string head;
    // Four channels need the P7 header, since P6 and P5 have no alpha.
    if (channels == 4) {
        head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    } else {
        head = std::string(channels == 3 ? "P6\n" : "P5\n") + std::to_string(w) + " " +
               std::to_string(h) + "\n255\n";
    }
    Bytes b(head.begin(), head.end());
    for (size_t i = 0; i < rgba.size(); i += 4) {
        // One byte stands for the whole pixel, which loses nothing only if red, green and blue are
        // equal, as grey() leaves them.
        if (channels == 1) {
            b.push_back(rgba[i]);
        } else {
            // Takes the first 3 or 4 bytes of each 4-byte pixel, so P6 drops the alpha and P7
            // keeps it.
            b.insert(b.end(), rgba.begin() + i, rgba.begin() + i + channels);
        }
    }
    return b;
}

// The pixels of a P5 or P6 file with 1-byte samples, as 1 or 3 bytes each,
// scaled to 0..255 (tgatoppm gives maxval 31 for 5-bit fields).
Bytes pnm_pixels(const Bytes &file, unsigned &w, unsigned &h) {
    // Parsing starts after the two bytes of "P5" or "P6". On an empty file no loop below runs, so
    // the width, height and pixels come out as 0, 0 and nothing.
    size_t pos = 2;
    unsigned values[4];
    for (unsigned &v : values) {
        // Only three numbers are read: width, height and maxval. The fourth slot is never filled.
        if (&v == &values[3]) break;
        while (pos < file.size() && (isspace(file[pos]) || file[pos] == '#')) {
            if (file[pos] == '#') {
                while (pos < file.size() && file[pos] != '\n') ++pos;
            }
            // Steps over one white-space byte, or over the newline at which a comment ended.
            ++pos;
        }
        v = 0;
        while (pos < file.size() && isdigit(file[pos])) v = v * 10 + unsigned(file[pos++] - '0');
    }
    w = values[0];
    h = values[1];
    // Exactly one white-space byte separates maxval from the samples. Skipping more would eat
    // samples that happen to have the value of a space or newline. The min keeps the iterator
    // inside a file that ends at its header.
    Bytes out(file.begin() + long(std::min(pos + 1, file.size())), file.end());
    // With maxval 31, a sample of 16 becomes 16 * 255 / 31 = 131 and 31 becomes 255. A maxval of
    // 0, left by an unreadable header, is kept from the division.
    if (values[2] != 255 && values[2] != 0) {
        for (auto &v : out) v = uint8_t(v * 255u / values[2]);
    }
    return out;
}

// ---- The tools' decodings, as straight RGBA bytes, top row first ----
// Each decodes a whole list of files in one run (empty: not readable).
using Decodings = std::vector<Bytes>;

// Each name gets a leading space and single quotes, so the list can be appended straight to a
// command. The names themselves must hold no single quote.
std::string quoted_list(const std::vector<std::string> &files) {
    std::string out;
    for (const auto &f : files) out += " '" + f + "'";
    return out;
}

// One run converts the whole list, and +adjoin writes each image to its own numbered file, so
// number i belongs to files[i]. It is all or nothing: a non-zero exit leaves every entry empty.
Decodings decode_magick(const std::vector<std::string> &files, const TempDir &dir) {
    // the reader leaves the stored row order as metadata: -auto-orient applies it
    const std::string cmd = std::string(kConvert) + quoted_list(files) +
                            " -auto-orient -depth 8 +adjoin rgba:'" + dir.file("magick-%d.rgba") + "'";
    Decodings out(files.size());
    if (run(cmd) != 0) return out;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = dir.file("magick-" + std::to_string(i) + ".rgba");
        out[i] = read_bytes(name);
        // Removed once read, so that a later call with the same folder cannot take it for its own
        // output.
        unlink(name.c_str());
    }
    return out;
}

// One Python process decodes the whole list and writes the result of file i to the prefix followed
// by i. The try is inside the loop, so a file that Pillow cannot read leaves a gap at its own
// number and the others still come out.
Decodings decode_pillow(const std::vector<std::string> &files, const TempDir &dir) {
    const std::string py =
        "from PIL import Image; import sys\n"
        "for i, name in enumerate(sys.argv[2:]):\n"
        "    try: data = Image.open(name).convert('RGBA').tobytes()\n"
        "    except Exception: continue\n"
        "    open(sys.argv[1] + str(i), 'wb').write(data)\n";
    const std::string prefix = dir.file("pillow-"), script = dir.file("pillow-decode.py");
    write_bytes(script, Bytes(py.begin(), py.end()));
    // The exit code is not looked at. A file without a result shows as an empty entry below, which
    // depends on read_bytes giving no bytes for a missing file.
    run(std::string(kPython) + " '" + script + "' '" + prefix + "'" + quoted_list(files));
    unlink(script.c_str());
    Decodings out(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = prefix + std::to_string(i);
        out[i] = read_bytes(name);
        unlink(name.c_str());
    }
    return out;
}

// Runs tgatoppm once per file. Colours come on its standard output and alpha in a separate grey
// image, and the two are joined here into RGBA.
Decodings decode_netpbm(const std::vector<std::string> &files, const TempDir &dir) {
    Decodings all;
    const std::string ppm = dir.file("netpbm.ppm"), pgm = dir.file("netpbm-alpha.pgm");
    for (const auto &tga : files) {
        // The entry is added before the tool runs, so a file that fails keeps an empty slot and
        // the later results stay in line with their files.
        all.emplace_back();
        if (run(std::string(kTgaToPpm) + " -alphaout='" + pgm + "' '" + tga + "' > '" + ppm + "'") != 0)
            continue;
        unsigned w, h, aw, ah;
        const Bytes rgb = pnm_pixels(read_bytes(ppm), w, h);
        const Bytes alpha = pnm_pixels(read_bytes(pgm), aw, ah);
        // The joining loop indexes both images by the colour image's size, so a short or
        // differently sized one must be turned away first.
        if (rgb.size() != size_t(w) * h * 3 || alpha.size() != size_t(w) * h) continue;
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            all.back().insert(all.back().end(), rgb.begin() + long(i * 3), rgb.begin() + long(i * 3 + 3));
            all.back().push_back(alpha[i]);
        }
    }
    return all;
}

// What this codec delivers for a file whose straight pixels a tool gave.
Bytes conventions(const Bytes &straight, const Bytes &tga) {
    // Header bytes: 1 is the colour map type, 2 the image type, 7 the map entry size, 16 the pixel
    // depth and 17 the descriptor. The caller must pass at least 18 bytes.
    const unsigned type = tga[2], depth = tga[16], entry = tga[7];
    // For mapped images the colours have the depth of the map entries, not that of the pixels,
    // which are only indices.
    const bool mapped = tga[1] != 0 && (type == 1 || type == 9);
    const unsigned bits = mapped ? entry : depth;
    // Types 3 and 11 are grey. Their 16 bits are not 5-bit colour fields, so they are left as they
    // are.
    const bool five_bit = (bits == 15 || bits == 16) && type != 3 && type != 11;
    // The low four bits of the descriptor count the alpha bits. With none declared, the tool's
    // alpha is replaced by 255.
    const bool has_alpha = (tga[17] & 15) != 0;
    Bytes out(straight.size());
    for (size_t i = 0; i < straight.size(); i += 4) {
        const unsigned a = has_alpha ? straight[i + 3] : 255;
        for (int c = 0; c < 3; ++c) {
            unsigned v = straight[i + c];
            // The shift recovers the stored 5-bit field however the tool widened it: 131 and 132
            // both give 16. The field is then widened by this codec's rule, as tools may round
            // differently. This must come before premultiplying, which would destroy the field.
            if (five_bit) v = ref::widen5(v >> 3);
            out[i + c] = ref::premultiply(v, a);
        }
        out[i + 3] = uint8_t(a);
    }
    return out;
}

// Asks for the top row first, the order of the tools' decodings. The pixels are copied so that the
// reader's buffer can be released here, and a failed read gives an empty result.
Bytes ours(const std::string &tga, int &w, int &h) {
    unsigned char *p = tga_read_image_ex(tga.c_str(), &w, &h, TGA_RGBA32, TGA_TOP_FIRST);
    if (!p) return {};
    Bytes out(p, p + size_t(w) * h * 4);
    buffer_free(p);
    return out;
}

// ---- Sources ----

constexpr unsigned kW = 37, kH = 23;

// 40 colours with alpha 0, 37, 128 and 255, in runs and scattered.
Bytes source_rgba() {
    std::mt19937 gen(17);
    // At most 40 distinct colours, so the picture fits a colour map of 256 entries and the mapped
    // files can hold it.
    std::vector<std::array<uint8_t, 4>> colours(40);
    const uint8_t alphas[] = {255, 255, 0, 37, 128};
    for (auto &c : colours) c = {uint8_t(gen()), uint8_t(gen()), uint8_t(gen()), alphas[gen() % 5]};
    Bytes out;
    for (unsigned i = 0; i < kW * kH; ++i) {
        // Seven pixels in ten take a random colour. The others take one that stays the same for
        // five positions, so pixels 0 to 4 share colours[0] and pixels 200 to 204 come back to it.
        const auto &c = gen() % 10 < 7 ? colours[gen() % 40] : colours[(i / 5) % 40];
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

Bytes opaque(Bytes rgba) {
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

// Copies red into green and blue instead of weighting the three, so a one-channel file of the red
// bytes holds the same picture.
Bytes grey(Bytes rgba) {
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i + 1] = rgba[i + 2] = rgba[i];
        rgba[i + 3] = 255;
    }
    return rgba;
}

// The name serves as the output file's name and as the key into kExceptions. An empty command
// means that kPillowWriter makes the file.
struct Producer {
    std::string name;
    std::string command;  // {rgba} {rgb} {grey} {png} {out}
};

// Gives 55 files to make. The pil_ names are put together as mode, then "_rle", then "_top", and
// must match the names the Python script builds.
std::vector<Producer> producers() {
    const std::string im = kConvert;
    std::vector<Producer> p = {
        {"im_rgb24", im + " {rgb} -compress None {out}"},
        {"im_rgb24_rle", im + " {rgb} -compress RLE {out}"},
        {"im_rgba32", im + " {rgba} -compress None {out}"},
        {"im_rgba32_rle", im + " {rgba} -compress RLE {out}"},
        {"im_grey", im + " {grey} -compress None {out}"},
        {"im_grey_rle", im + " {grey} -compress RLE {out}"},
        {"im_palette", im + " {rgb} -type Palette -compress None {out}"},
        {"im_palette_rle", im + " {rgb} -type Palette -compress RLE {out}"},
        {"im_palette16", im + " {rgb} -type Palette -depth 5 -compress None {out}"},
        {"im_rgb16", im + " {rgb} -depth 5 -compress None {out}"},
        {"im_rgb16_rle", im + " {rgb} -depth 5 -compress RLE {out}"},
        {"im_rgb16_alpha", im + " {rgba} -depth 5 -compress None {out}"},
        {"im_bilevel", im + " {grey} -type Bilevel {out}"},
    };
    for (const char *orient : {"TopLeft", "TopRight", "BottomRight", "BottomLeft"}) {
        p.push_back({std::string("im_orient_") + orient, im + " {rgba} -orient " + orient + " -compress None {out}"});
        p.push_back({std::string("im_orient_rle_") + orient, im + " {rgb} -orient " + orient + " -compress RLE {out}"});
    }
    // Pillow's files are written by one script (pillow_writer), all at once
    for (const char *mode : {"rgb", "rgba", "l", "la", "p", "bw"})
        for (const char *rle : {"", "_rle"})
            for (const char *top : {"", "_top"}) p.push_back({std::string("pil_") + mode + rle + top, ""});
    const std::string pam = kPamToTga;
    for (const char *rle : {"", " -norle"}) {
        // pamtotga compresses unless told not to, so the empty option is the one that gets the
        // "_rle" name.
        const std::string s = rle[0] ? "" : "_rle";
        p.push_back({"pbm_rgba" + s, pam + rle + " {rgba} > {out}"});
        p.push_back({"pbm_rgb" + s, pam + rle + " -rgb {rgb} > {out}"});
        p.push_back({"pbm_cmap" + s, pam + rle + " -cmap {rgb} > {out}"});
        p.push_back({"pbm_cmap16" + s, pam + rle + " -cmap16 {rgb} > {out}"});
        p.push_back({"pbm_mono" + s, pam + rle + " -mono {grey} > {out}"});
    }
    return p;
}

// Where a tool's decoding is not the reference, and why.
const std::map<std::string, std::string> kExceptions = {
    // tgatoppm ignores descriptor bit 4: it keeps right-to-left rows as
    // stored, where ImageMagick and Pillow mirror them.
    {"im_orient_TopRight:netpbm", "right-to-left rows not mirrored"},
    {"im_orient_rle_TopRight:netpbm", "right-to-left rows not mirrored"},
    {"im_orient_BottomRight:netpbm", "right-to-left rows not mirrored"},
    {"im_orient_rle_BottomRight:netpbm", "right-to-left rows not mirrored"},
    // tgatoppm has no grey with alpha: it reads 16-bit grey as colour.
    {"pil_la:netpbm", "16-bit grey read as colour"},
    {"pil_la_rle:netpbm", "16-bit grey read as colour"},
    {"pil_la_top:netpbm", "16-bit grey read as colour"},
    {"pil_la_rle_top:netpbm", "16-bit grey read as colour"},
    // tgatoppm takes bit 15 of a 16-bit pixel as alpha; it is ignored here.
    {"im_rgb16_alpha:netpbm", "bit 15 read as alpha"},
    // Pillow reads a colour map of 15-bit entries as grey levels.
    {"pbm_cmap16:pillow", "15-bit colour map entries read as grey"},
    {"pbm_cmap16_rle:pillow", "15-bit colour map entries read as grey"},
    // Pillow's 1-bit grey packs eight pixels in a byte; the format has one
    // byte per pixel at least, as this codec and ImageMagick read it.
    {"pil_bw:*", "1-bit pixels packed eight to a byte"},
    {"pil_bw_rle:*", "1-bit pixels packed eight to a byte"},
    {"pil_bw_top:*", "1-bit pixels packed eight to a byte"},
    {"pil_bw_rle_top:*", "1-bit pixels packed eight to a byte"},
};

// Writes every pil_* file of producers() from the PNG source into folder.
const char kPillowWriter[] =
    "from PIL import Image\n"
    "import sys\n"
    "src = Image.open(sys.argv[1])\n"
    "modes = {'rgb': 'RGB', 'rgba': 'RGBA', 'l': 'L', 'la': 'LA', 'p': 'P', 'bw': '1'}\n"
    "for name, mode in modes.items():\n"
    "    im = src.convert('RGB').quantize(64) if mode == 'P' else src.convert(mode)\n"
    "    for rle in (False, True):\n"
    "        for top in (False, True):\n"
    "            out = sys.argv[2] + '/pil_' + name + ('_rle' if rle else '') + ('_top' if top else '')\n"
    "            im.save(out + '.tga', rle=rle, orientation=1 if top else -1)\n";

// The search goes on after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Writes one source picture in several formats, lets each producer make a TGA file from it, then
// has the three tools and this codec decode every file. Each tool's result goes through
// conventions() and must equal the codec's pixels, save for the pairs in kExceptions.
TEST(TgaConformance, FilesOfOtherToolsDecodeAsTheyDo) {
    ASSERT_TRUE(tools_present());
    TempDir dir;
    const Bytes rgba = source_rgba();
    ASSERT_TRUE(write_bytes(dir.file("src.pam"), netpbm(kW, kH, rgba, 4)));
    ASSERT_TRUE(write_bytes(dir.file("src.ppm"), netpbm(kW, kH, opaque(rgba), 3)));
    ASSERT_TRUE(write_bytes(dir.file("src.pgm"), netpbm(kW, kH, grey(rgba), 1)));
    ASSERT_EQ(run(std::string(kConvert) + " '" + dir.file("src.pam") + "' '" + dir.file("src.png") + "'"), 0);
    const std::string writer = dir.file("pillow-writer.py");
    // The minus 1 leaves out the string's closing null byte, which does not belong in the script.
    ASSERT_TRUE(write_bytes(writer, Bytes(kPillowWriter, kPillowWriter + sizeof kPillowWriter - 1)));
    ASSERT_EQ(run(std::string(kPython) + " '" + writer + "' '" + dir.file("src.png") + "' '" + dir.path() + "'"), 0);
    unlink(writer.c_str());
    std::vector<std::string> names, files;
    for (const Producer &p : producers()) {
        const std::string out = dir.file(p.name + ".tga");
        // Both lists grow before the check for an empty command, so the files Pillow has already
        // written are decoded and compared too.
        names.push_back(p.name);
        files.push_back(out);
        if (p.command.empty()) continue;
        // The closing brace is part of each placeholder, so "{rgb}" does not match inside "{rgba}"
        // and the order of the replacements does not matter.
        std::string cmd = replace_all(p.command, "{rgba}", dir.file("src.pam"));
        cmd = replace_all(cmd, "{rgb}", dir.file("src.ppm"));
        cmd = replace_all(cmd, "{grey}", dir.file("src.pgm"));
        cmd = replace_all(cmd, "{png}", dir.file("src.png"));
        cmd = replace_all(cmd, "{out}", out);
        ASSERT_EQ(run(cmd), 0) << cmd;
    }
    const std::pair<const char *, Decodings> decoded[] = {{"magick", decode_magick(files, dir)},
                                                          {"pillow", decode_pillow(files, dir)},
                                                          {"netpbm", decode_netpbm(files, dir)}};
    int compared = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const Bytes file = read_bytes(files[i]);
        // conventions() reads up to byte 17 of the header.
        ASSERT_GE(file.size(), 18u) << names[i];
        int w = 0, h = 0;
        const Bytes mine = ours(files[i], w, h);
        ASSERT_FALSE(mine.empty()) << names[i] << ": " << tga_error_message(tga_last_error);
        EXPECT_EQ(unsigned(w), kW);
        EXPECT_EQ(unsigned(h), kH);
        int agreeing = 0;
        // A name with ":*" is compared with no tool, but this codec must still read the file and
        // give the right size.
        const bool excepted = kExceptions.count(names[i] + ":*") != 0;
        for (const auto &[tool, results] : decoded) {
            if (excepted || kExceptions.count(names[i] + ":" + tool)) continue;
            if (results[i].empty()) continue;  // the tool does not read this kind
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing the 3404 bytes of each
            // side.
            EXPECT_TRUE(conventions(results[i], file) == mine)
                << names[i] << " decoded by " << tool << " (type " << int(file[2]) << ", depth "
                << int(file[16]) << ", descriptor " << int(file[17]) << ")";
            ++agreeing;
            ++compared;
        }
        if (!excepted) {
            // Counts the comparisons made, so a file that every tool skipped fails here instead of
            // passing unchecked.
            EXPECT_GE(agreeing, 1) << names[i];
        }
    }
    // The 55 files and three tools leave 142 comparisons after the exceptions. Files a tool cannot
    // read lower that, and this floor keeps such skips from hollowing out the test.
    EXPECT_GE(compared, 85);
}

// Saves generated pictures as RGB24 and RGBA32, plain and run-length, and has ImageMagick and
// Pillow decode them all in one go.
TEST(TgaConformance, OurFilesReadBackInOtherTools) {
    ASSERT_TRUE(tools_present());
    TempDir dir;
    std::mt19937 gen(23);
    std::vector<std::string> files, labels;
    std::vector<Bytes> expected;
    // Runs parallel to files, labels and expected, with one entry pushed to each per saved file.
    // Within this test it hides the function opaque().
    std::vector<bool> opaque;
    // A TGA packet holds at most 128 pixels, so widths from 127 to 130 fall on both sides of that
    // limit. The single pixel, row and column are the smallest shapes.
    const struct {
        unsigned w, h;
    } sizes[] = {{1, 1}, {1, 9}, {9, 1}, {127, 2}, {128, 2}, {129, 2}, {130, 3}, {61, 47}};
    for (const auto &s : sizes) {
        for (bool with_alpha : {false, true}) {
            // runs and random pixels, the runs often longer than a packet
            Bytes px;
            while (px.size() < size_t(s.w) * s.h * 4) {
                const std::array<uint8_t, 4> c = {uint8_t(gen()), uint8_t(gen()), uint8_t(gen()),
                                                  uint8_t(with_alpha ? gen() % 3 ? gen() : 255 : 255)};
                // One draw in three starts a run of 1 to 200 equal pixels; the others add a single
                // pixel.
                const unsigned len = gen() % 3 == 0 ? 1 + gen() % 200 : 1;
                for (unsigned k = 0; k < len && px.size() < size_t(s.w) * s.h * 4; ++k)
                    px.insert(px.end(), c.begin(), c.end());
            }
            // premultiplied, as the reader delivers them
            for (size_t i = 0; i < px.size(); i += 4)
                for (int c = 0; c < 3; ++c) px[i + c] = ref::premultiply(px[i + c], px[i + 3]);
            for (unsigned fmt : {TGA_RGB24, TGA_RGBA32}) {
                // RGB24 cannot carry the alpha that the expected pixels hold.
                if (fmt == TGA_RGB24 && with_alpha) continue;
                Bytes data;
                // The format's value is also its bytes per pixel, so this copies 3 or 4 bytes of
                // each.
                for (size_t i = 0; i < px.size(); i += 4) data.insert(data.end(), px.begin() + long(i), px.begin() + long(i + fmt));
                for (unsigned flags : {0u, unsigned(TGA_RLE)}) {
                    const std::string out = dir.file("ours" + std::to_string(files.size()) + ".tga");
                    ASSERT_EQ(tga_save_ex(out.c_str(), s.w, s.h, data.data(), fmt, flags | TGA_TOP_FIRST), 1);
                    files.push_back(out);
                    // Kept as four bytes per pixel even for RGB24, because the tools' decodings
                    // are RGBA.
                    expected.push_back(px);
                    labels.push_back(std::to_string(s.w) + "x" + std::to_string(s.h) + " format " +
                                     std::to_string(fmt) + " rle " + std::to_string(flags));
                    opaque.push_back(!with_alpha);
                }
            }
        }
    }
    const std::pair<const char *, Decodings> decoded[] = {{"magick", decode_magick(files, dir)},
                                                          {"pillow", decode_pillow(files, dir)}};
    for (size_t i = 0; i < files.size(); ++i) {
        int w, h;
        const Bytes mine = ours(files[i], w, h);
        const Bytes file = read_bytes(files[i]);
        for (const auto &[tool, results] : decoded) {
            // No skipping here: a tool that could not read one of our files gives an empty result
            // and fails the test.
            ASSERT_EQ(results[i].size(), expected[i].size()) << tool << " " << labels[i];
            // At alpha 255 straight and premultiplied colours are the same, so the tool must give
            // back exactly the pixels that were saved.
            if (opaque[i]) {
                EXPECT_TRUE(results[i] == expected[i]) << tool << " " << labels[i];
            } else {
                // With alpha the tool gives straight colours. They are premultiplied by
                // conventions() and compared with this codec's own reading of the file, not with
                // the pixels handed to the writer.
                EXPECT_TRUE(conventions(results[i], file) == mine) << tool << " " << labels[i];
            }
        }
    }
}

}  // namespace
