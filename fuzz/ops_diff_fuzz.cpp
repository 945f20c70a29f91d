// Every operation in its fast form and in its plain form (ops/reference) on
// small random images: the size, the pixels, the operation's parameters and
// the kernel settings (threads, strip width, vector width, stroke tiles) all
// come from the input, and any difference aborts. The codec's conversions
// (premultiplication both ways, the file form of both writers) are compared
// the same way.
//
// Input: byte 0 picks the operation, bytes 1 and 2 the width and height (1 to
// 40), bytes 3 to 6 the parameters, bytes 7 to 10 the settings; the rest are
// the pixels, repeated as far as needed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "ops/image_model.h"
#include "ops/reference/reference.h"
#include "tga/tga.h"

namespace {

using Image = ref::Image;

// Above the fuzz targets' usual limit: stroke painting laid chunk by chunk
// takes a table of a million bytes whatever the image.
constexpr size_t kOpsMemoryLimit = size_t(8) << 20;

// Operations 0 to 6 run on the model; 7 is the codec.
constexpr unsigned kCases = 8;

struct Input {
    const uint8_t *data;
    size_t size;
    uint8_t at(size_t k) const { return k < size ? data[k] : 0; }
};

// The pixels of a w x h image, the input's bytes from offset on, repeated.
__attribute__((no_sanitize("coverage"))) Image pixels_from(const Input &in, size_t offset, uint32_t w,
                                                            uint32_t h) {
    Image img(size_t(w) * h * 4, 0);
    if (in.size > offset)
        for (size_t k = 0; k < img.size(); ++k) img[k] = in.data[offset + k % (in.size - offset)];
    return img;
}

Image pixels_of(const ImageModel &m) {
    return Image(m.pixels(), m.pixels() + rgba_bytes(m.width(), m.height()));
}

// A model holding img under the input's settings, failures printed nowhere.
struct Model {
    ImageModel m;
    explicit Model(const Image &img, uint32_t w, uint32_t h, const KernelOptions &options) {
        m.set_model_output(ModelOutput(nullptr, nullptr));
        m.set_kernel_options(options);
        CHECK(m.set_image(img.data(), w, h));
    }
};

void check_model_ops(const Input &in, uint32_t w, uint32_t h, const Image &img, const KernelOptions &options) {
    const uint8_t p0 = in.at(3), p1 = in.at(4), p2 = in.at(5), p3 = in.at(6);
    Model model(img, w, h, options);
    ImageModel &m = model.m;
    switch (in.at(0) % kCases) {
    case 0: {
        const int passes = 1 + p0 % 3;
        for (int k = 0; k < passes; ++k) CHECK(m.smooth());
        CHECK(pixels_of(m) == ref::smooth_times(img, int(w), int(h), passes));
        break;
    }
    case 1:
        CHECK(m.to_black_white());
        CHECK(pixels_of(m) == ref::to_bw(img, int(w), int(h)));
        break;
    case 2: {
        // results up to 64 KiB
        int n = 1 + p0 % 8;
        while (n > 1 && uint64_t(w) * h * n * n * 4 > (64u << 10)) --n;
        CHECK(m.scale_up(n));
        CHECK(m.width() == w * uint32_t(n) && m.height() == h * uint32_t(n));
        CHECK(pixels_of(m) == ref::scale_up(img, int(w), int(h), n));
        break;
    }
    case 3: {
        // past the longest fused sweep (64 passes) too
        const int n = 1 + p0 % 70;
        CHECK(m.scale_down(n));
        CHECK(m.width() == w / uint32_t(n) && m.height() == h / uint32_t(n));
        CHECK(pixels_of(m) == ref::scale_down(img, int(w), int(h), n));
        break;
    }
    case 4: {
        const int brush = 1 + p0 % 9, length = 1 + p1 % 12, direction = int(p2 % 6) - 1;
        const uint32_t seed = uint32_t(p3) * 2654435761u;
        CHECK(m.paint_strokes(brush, length, BrushDirection(direction), seed));
        Image expected = ref::smooth_times(img, int(w), int(h), 2);
        ref::paint_strokes(img, expected, w, h, brush, length, direction, seed);
        CHECK(pixels_of(m) == expected);
        break;
    }
    case 5: {
        const int threshold = int(uint32_t(p0) | uint32_t(p1) << 8) % 601 - 300;
        CHECK(m.paint_edges(threshold));
        CHECK(pixels_of(m) == ref::edges(img, int(w), int(h), threshold));
        break;
    }
    case 6: {
        if (w < 2 || h < 2) break;  // a box needs two columns and two rows
        const int x0 = p0 % w, y0 = p1 % h, x1 = p2 % w, y1 = p3 % h;
        if (x0 == x1 || y0 == y1) break;
        CHECK(m.press(x0, y0));
        CHECK(m.release(x1, y1));
        CHECK(m.selection().kind == Selection::Kind::kBox);
        const float ratio = float(in.at(7)) / 64.0f;
        CHECK(m.reduce_red(ratio));
        CHECK(pixels_of(m) == ref::reduce_red(img, int(w), int(h), std::min(x0, x1), std::min(y0, y1),
                                              std::max(x0, x1), std::max(y0, y1), ratio));
        break;
    }
    }
}

// The codec's conversions in memory and both writers' file forms.
void check_codec(const Input &in, uint32_t w, uint32_t h, const Image &img) {
    const size_t count = size_t(w) * h;
    Image fast = img;
    tga_premultiply(fast.data(), count);
    for (size_t i = 0; i < count * 4; i += 4) {
        const unsigned a = img[i + 3];
        for (int c = 0; c < 3; ++c) CHECK(fast[i + c] == (a == 255 ? img[i + c] : ref::premultiply(img[i + c], a)));
        CHECK(fast[i + 3] == a);
    }
    fast = img;
    tga_unpremultiply(fast.data(), count);
    const Image file_form = ref::tga_file_pixels(img, 4);
    for (size_t i = 0; i < count * 4; i += 4) {
        // file order is B G R A
        CHECK(fast[i] == file_form[i + 2] && fast[i + 1] == file_form[i + 1] && fast[i + 2] == file_form[i]);
        CHECK(fast[i + 3] == file_form[i + 3]);
    }
    const unsigned format = in.at(3) % 2 ? TGA_RGBA32 : TGA_RGB24;
    const unsigned flags = in.at(4) % 2 ? unsigned(TGA_RLE) : 0u;
    Image pixels = img;
    if (format == TGA_RGB24) {
        pixels.clear();
        for (size_t i = 0; i < count * 4; i += 4) pixels.insert(pixels.end(), &img[i], &img[i] + 3);
    }
    std::FILE *f = std::tmpfile();
    CHECK(f != nullptr);
    CHECK(tga_save_stream(f, w, h, pixels.data(), format, flags) == 1);
    const long end = std::ftell(f);
    std::rewind(f);
    Image file(size_t(end > 0 ? end : 0));
    CHECK(std::fread(file.data(), 1, file.size(), f) == file.size());
    std::fclose(f);
    Image body = ref::tga_file_pixels(pixels, format);
    if (flags) body = ref::tga_rle_packets(body, w, h, format);
    // the pixels follow the 18-byte header and the ID
    CHECK(file.size() >= 18);
    const size_t start = 18 + size_t(file[0]);
    CHECK(file.size() >= start + body.size());
    CHECK(std::memcmp(file.data() + start, body.data(), body.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    alloc_set_limit(kOpsMemoryLimit);
    const Input in{data, size};
    const uint32_t w = 1 + in.at(1) % 40, h = 1 + in.at(2) % 40;
    KernelOptions options;
    options.threads = 1 + in.at(7) % 3;
    options.strip_width = in.at(8) % 8;  // 0: cache-sized
    static const unsigned kWidths[] = {0, 16, 32, 64};
    options.vector_bytes = kWidths[in.at(9) & 3];
    options.stroke_band_rows = (in.at(9) >> 1) % 8;
    options.stroke_chunk = in.at(10) % 4 == 0 ? 0 : 1 + in.at(10) % 97;
    const Image img = pixels_from(in, 11, w, h);
    if (in.at(0) % kCases == 7)
        check_codec(in, w, h, img);
    else
        check_model_ops(in, w, h, img, options);
    return 0;
}
