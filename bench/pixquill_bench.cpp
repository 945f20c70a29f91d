// Benchmarks of the codec and every image operation on big generated images,
// each beside its memory floor measured in the same run:
//   memcpy_ms  copying the bytes the operation reads or writes (the larger)
//              between two buffers already in memory, one thread;
//   touch_ms   writing one byte per page of freshly allocated memory of the
//              result's size (1 MiB or more), through the program's allocator (huge pages
//              where the system gives them); touch4k_ms the same on plain
//              4 KiB pages, for results of 256 MiB and more;
// and the ratios x_memcpy and x_touch of the operation's median to them.
// peak_MB is the most memory held by the allocator during the operation,
// x_need its ratio to what must be held afterwards: the result and what Undo
// keeps (the source image, which after a load is the result itself, so a
// load needs one image: its x_need shows 1.0).
//
// Run: pixquill_bench [--threads=N] [Google Benchmark flags]
// The operations use every core unless --threads says otherwise.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/plain_scale.h"
#include "ops/image_model.h"
#include "ops/kernel_options.h"
#include "base/alloc.h"
#include "tga/tga.h"

namespace {

// The settings every model of the benchmark runs its kernels under (--threads).
KernelOptions bench_kernels;

using Clock = std::chrono::steady_clock;
constexpr double kMiB = 1024.0 * 1024.0;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Photo-like input: smooth gradients in every channel with a little noise,
// opaque; or one flat colour.
enum Content { PHOTO = 0, FLAT = 1 };

std::vector<uint8_t> make_image(uint32_t w, uint32_t h, Content content) {
    std::vector<uint8_t> img(size_t(w) * h * 4);
    uint32_t state = 0x9e3779b9u;
    for (uint32_t i = 0; i < h; ++i) {
        for (uint32_t j = 0; j < w; ++j) {
            uint8_t *p = &img[(size_t(i) * w + j) * 4];
            if (content == FLAT) {
                p[0] = 180, p[1] = 120, p[2] = 60, p[3] = 255;
                continue;
            }
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            int noise = int(state % 17) - 8;
            int base[3] = {int(uint64_t(j) * 200 / w) + 20, int(uint64_t(i) * 180 / h) + 30,
                           int(uint64_t(i + j) * 120 / (w + h)) + 60};
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::clamp(base[c] + noise, 0, 255));
            p[3] = 255;
        }
    }
    return img;
}

const std::vector<uint8_t> &cached_image(uint32_t w, uint32_t h, Content content) {
    static std::vector<std::unique_ptr<std::pair<uint64_t, std::vector<uint8_t>>>> cache;
    uint64_t key = (uint64_t(w) << 33) | (uint64_t(h) << 1) | uint64_t(content);
    for (auto &e : cache)
        if (e->first == key) return e->second;
    cache.push_back(std::make_unique<std::pair<uint64_t, std::vector<uint8_t>>>(key, make_image(w, h, content)));
    return cache.back()->second;
}

// The floors, each the median of a few runs.
double memcpy_seconds(uint64_t bytes) {
    if (bytes == 0) return 0;
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    std::vector<double> t;
    for (int k = 0; k < 5; ++k) {
        auto t0 = Clock::now();
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        t.push_back(seconds_since(t0));
    }
    return median(t);
}

double touch_seconds(uint64_t bytes, bool own_allocator) {
    if (bytes < (uint64_t(1) << 20)) return 0;  // too small to time apart from the clock
    std::vector<double> t;
    for (int k = 0; k < 3; ++k) {
        auto t0 = Clock::now();
        auto *p = static_cast<volatile uint8_t *>(own_allocator ? buffer_alloc(bytes) : std::malloc(bytes));
        for (uint64_t o = 0; o < bytes; o += 4096) p[o] = 1;
        t.push_back(seconds_since(t0));
        own_allocator ? buffer_free(const_cast<uint8_t *>(p)) : std::free(const_cast<uint8_t *>(p));
    }
    return median(t);
}

struct Measure {
    uint64_t read_bytes, write_bytes, result_bytes;
    uint64_t need_bytes;  // result + Undo + source; 0: not reported
};

// Times op (fresh input every iteration, prepared untimed by setup) and
// reports it beside its floors.
void run_measured(benchmark::State &state, const Measure &m, const std::function<void()> &setup,
                  const std::function<bool()> &op, const std::function<void()> &teardown) {
    std::vector<double> times;
    size_t peak = 0;
    for (auto _ : state) {
        setup();
        alloc_reset_peak_bytes();
        auto t0 = Clock::now();
        bool ok = op();
        double t = seconds_since(t0);
        peak = std::max(peak, alloc_peak_bytes());
        teardown();
        if (!ok) {
            state.SkipWithError("operation failed");
            return;
        }
        state.SetIterationTime(t);
        times.push_back(t);
    }
    double op_s = median(times);
    double copy_s = memcpy_seconds(std::max(m.read_bytes, m.write_bytes));
    double touch_s = touch_seconds(m.result_bytes, true);
    state.counters["median_ms"] = op_s * 1e3;
    state.counters["memcpy_ms"] = copy_s * 1e3;
    state.counters["x_memcpy"] = copy_s > 0 ? op_s / copy_s : 0;
    if (touch_s > 0) {
        state.counters["touch_ms"] = touch_s * 1e3;
        state.counters["x_touch"] = op_s / touch_s;
    }
    if (m.result_bytes >= (uint64_t(256) << 20)) {
        // big results: also the touch of plain 4 KiB pages, without the
        // allocator's huge pages
        double plain_s = touch_seconds(m.result_bytes, false);
        state.counters["touch4k_ms"] = plain_s * 1e3;
        state.counters["x_touch4k"] = op_s / plain_s;
    }
    state.counters["peak_MB"] = double(peak) / kMiB;
    if (m.need_bytes != 0) state.counters["x_need"] = double(peak) / double(m.need_bytes);
    state.counters["threads"] = bench_kernels.thread_count();
}

// A model op on a fresh model holding the input (current and previous image
// sharing one buffer, as after a load); extra prepares it further.
void bench_model_op(benchmark::State &state, uint32_t w, uint32_t h, const Measure &m,
                    const std::function<bool(ImageModel &)> &op,
                    const std::function<void(ImageModel &)> &extra = nullptr) {
    const std::vector<uint8_t> &img = cached_image(w, h, Content(state.range(0)));
    std::unique_ptr<ImageModel> model;
    run_measured(
        state, m,
        [&] {
            model = std::make_unique<ImageModel>();
            model->set_kernel_options(bench_kernels);
            model->set_image(img.data(), w, h);
            if (extra) extra(*model);
        },
        [&] { return op(*model); }, [&] { model.reset(); });
}

uint64_t rgba(uint64_t w, uint64_t h) { return w * h * 4; }

void BM_Smooth(benchmark::State &state) {
    const uint32_t n = 4096;
    // in place; the Undo image gets a buffer of its own
    bench_model_op(state, n, n, {rgba(n, n), rgba(n, n), 0, 2 * rgba(n, n)},
                   [](ImageModel &m) { return m.smooth(); });
}

void BM_ToBw(benchmark::State &state) {
    const uint32_t n = 4096;
    bench_model_op(state, n, n, {rgba(n, n), rgba(n, n), rgba(n, n), 2 * rgba(n, n)},
                   [](ImageModel &m) { return m.to_black_white(); });
}

void BM_ScaleUp15(benchmark::State &state) {
    const uint32_t n = 1000;
    uint64_t result = rgba(15 * n, 15 * n);
    const std::vector<uint8_t> &img = cached_image(n, n, Content(state.range(0)));
    std::vector<uint8_t> ours;
    bench_model_op(state, n, n, {rgba(n, n), result, result, result + rgba(n, n)},
                   [&](ImageModel &m) {
                       bool ok = m.scale_up(15);
                       if (ours.empty()) ours.assign(m.pixels(), m.pixels() + uint64_t(m.width()) * m.height() * 4);
                       return ok;
                   });
    // the plain C build reusing its buffers (the result and one more), one
    // thread, same input; the result zeroed before the clock starts, the
    // working buffer touched inside it
    std::vector<uint8_t> theirs(result);
    std::vector<double> t;
    for (int k = 0; k < 3; ++k) {
        auto t0 = Clock::now();
        if (!plain_scale_up(img.data(), n, n, 15, theirs.data())) return state.SkipWithError("no memory");
        t.push_back(seconds_since(t0));
    }
    if (theirs != ours) return state.SkipWithError("the plain C build gives other bytes");
    state.counters["plain_ms"] = median(t) * 1e3;
    state.counters["x_plain"] = state.counters["median_ms"] / state.counters["plain_ms"];
}

void BM_ScaleDown50(benchmark::State &state) {
    const uint32_t w = 4000, h = 3000;
    uint64_t result = rgba(w / 50, h / 50);
    const std::vector<uint8_t> &img = cached_image(w, h, Content(state.range(0)));
    std::vector<uint8_t> ours;
    bench_model_op(state, w, h, {rgba(w, h), result, result, result + rgba(w, h)},
                   [&](ImageModel &m) {
                       bool ok = m.scale_down(50);
                       if (ours.empty()) ours.assign(m.pixels(), m.pixels() + m.width() * m.height() * 4);
                       return ok;
                   });
    // the plain C build reusing its buffers, one thread, same input
    std::vector<uint8_t> theirs(result);
    std::vector<double> t;
    for (int k = 0; k < 3; ++k) {
        auto t0 = Clock::now();
        if (!plain_scale_down(img.data(), w, h, 50, theirs.data())) return state.SkipWithError("no memory");
        t.push_back(seconds_since(t0));
    }
    if (theirs != ours) return state.SkipWithError("the plain C build gives other bytes");
    state.counters["plain_ms"] = median(t) * 1e3;
    state.counters["x_plain"] = state.counters["median_ms"] / state.counters["plain_ms"];
}

void BM_PaintStrokes(benchmark::State &state) {
    const uint32_t n = 4096;
    bench_model_op(
        state, n, n, {rgba(n, n), rgba(n, n), rgba(n, n), 2 * rgba(n, n)},
        [](ImageModel &m) { return m.paint_strokes(40, 30, BRUSH_HORIZONTAL, 1); },
        [](ImageModel &) {});
}

void BM_PaintEdges(benchmark::State &state) {
    const uint32_t n = 4096;
    bench_model_op(state, n, n, {rgba(n, n), rgba(n, n), rgba(n, n), 2 * rgba(n, n)},
                   [](ImageModel &m) { return m.paint_edges(8); });
}

void BM_ReduceRed(benchmark::State &state) {
    const uint32_t n = 4096;
    bench_model_op(
        // the box's clean copy becomes the Undo image
        state, n, n, {rgba(n, n), rgba(n, n), rgba(n, n), 2 * rgba(n, n)},
        [](ImageModel &m) { return m.reduce_red(0.8f); },
        [](ImageModel &m) {
            m.press(0, 0);
            m.release(int(n) - 1, int(n) - 1);
        });
}

// Codec: files written once into a private folder, one per pixel kind the
// reader handles, each beside the I/O it cannot go below.
std::string bench_dir() {
    static std::string dir = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/pixquill-bench-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        const char *made = mkdtemp(name.data());
        return std::string(made != nullptr ? made : ".");
    }();
    return dir;
}

uint64_t file_bytes(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// The pixel kinds: 32-bit opaque photo and flat colour, 32-bit with varying
// alpha, 24-bit, 8-bit grey, 8-bit indices into a 24-bit colour map.
// x32: 32 bits under 0 alpha bits, every fourth byte 255 (read opaque, the
// channel gathered); hidden: the same with the alpha image's fourth bytes
// (read opaque with the warning).
enum Kind { K_PHOTO, K_FLAT, K_ALPHA, K_RGB24, K_GREY, K_CMAP, K_X32, K_HIDDEN };
const char *const kKindNames[] = {"photo", "flat", "alpha", "rgb24", "grey", "cmap", "x32", "hidden"};
constexpr uint32_t kCodecSide = 4096;

// The photo with an alpha that varies across the image and from pixel to
// pixel: straight (not premultiplied) colours as a file stores them.
const std::vector<uint8_t> &alpha_image() {
    static const std::vector<uint8_t> img = [] {
        const uint32_t n = kCodecSide;
        std::vector<uint8_t> v = cached_image(n, n, PHOTO);
        uint32_t state = 0x2545f491u;
        for (size_t i = 0; i < size_t(n) * n; ++i) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            v[i * 4 + 3] = uint8_t(((i % n) * 255 / n + state % 64) & 255);
        }
        return v;
    }();
    return img;
}

// The same image premultiplied, as the codec hands it to its callers.
const std::vector<uint8_t> &alpha_image_premultiplied() {
    static const std::vector<uint8_t> img = [] {
        std::vector<uint8_t> v = alpha_image();
        for (size_t i = 0; i < v.size(); i += 4)
            for (int c = 0; c < 3; ++c)
                v[i + c] = uint8_t((double(v[i + c]) / 255) * (double(v[i + 3]) / 255) * 255);
        return v;
    }();
    return img;
}

std::vector<uint8_t> tga_header(uint8_t type, uint8_t map_type, uint16_t map_length, uint8_t entry_bits,
                                uint8_t depth, uint8_t descriptor) {
    const uint32_t n = kCodecSide;
    return {0, map_type, type, 0, 0, uint8_t(map_length), uint8_t(map_length >> 8), entry_bits, 0, 0, 0, 0,
            uint8_t(n), uint8_t(n >> 8), uint8_t(n), uint8_t(n >> 8), depth, descriptor};
}

// The bytes of a plain (uncompressed) file of the kind, bottom-left origin.
std::vector<uint8_t> plain_file(Kind kind) {
    const uint32_t n = kCodecSide;
    const std::vector<uint8_t> &img =
        kind == K_ALPHA || kind == K_HIDDEN ? alpha_image() : cached_image(n, n, kind == K_FLAT ? FLAT : PHOTO);
    const size_t pixels = size_t(n) * n;
    std::vector<uint8_t> f;
    switch (kind) {
    case K_PHOTO:
    case K_FLAT:
    case K_ALPHA:
    case K_X32:
    case K_HIDDEN:
        f = tga_header(2, 0, 0, 0, 32, kind == K_X32 || kind == K_HIDDEN ? 0 : 8);
        for (size_t i = 0; i < pixels; ++i)
            f.insert(f.end(), {img[i * 4 + 2], img[i * 4 + 1], img[i * 4], img[i * 4 + 3]});
        break;
    case K_RGB24:
        f = tga_header(2, 0, 0, 0, 24, 0);
        for (size_t i = 0; i < pixels; ++i) f.insert(f.end(), {img[i * 4 + 2], img[i * 4 + 1], img[i * 4]});
        break;
    case K_GREY:
        f = tga_header(3, 0, 0, 0, 8, 0);
        for (size_t i = 0; i < pixels; ++i) f.push_back(img[i * 4 + 1]);
        break;
    case K_CMAP:
        f = tga_header(1, 1, 256, 24, 8, 0);
        for (int e = 0; e < 256; ++e) f.insert(f.end(), {uint8_t(255 - e), uint8_t(e), uint8_t(e * 7)});
        for (size_t i = 0; i < pixels; ++i) f.push_back(img[i * 4 + 1]);
        break;
    }
    return f;
}

void write_all(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The file of a kind, plain or run-length encoded (by our writer, from the
// image as the reader delivers it).
std::vector<uint8_t> file_contents(const std::string &path);

std::string codec_file(Kind kind, bool rle) {
    std::string path = bench_dir() + "/" + kKindNames[kind] + (rle ? "_rle" : "") + ".tga";
    if (access(path.c_str(), R_OK) == 0) return path;
    if (!rle) {
        write_all(path, plain_file(kind));
    } else {
        const uint32_t n = kCodecSide;
        const bool alpha = kind == K_ALPHA || kind == K_HIDDEN;
        const std::vector<uint8_t> &img = alpha ? alpha_image_premultiplied() : cached_image(n, n, kind == K_FLAT ? FLAT : PHOTO);
        tga_save_ex(path.c_str(), n, n, img.data(), TGA_RGBA32, TGA_TOP_FIRST | TGA_RLE);
        if (kind == K_X32 || kind == K_HIDDEN) {
            // the same file, its descriptor declaring 0 alpha bits
            std::vector<uint8_t> f = file_contents(path);
            f[17] &= 0xF0;
            write_all(path, f);
        }
    }
    return path;
}

// The I/O floors, each the median of a few runs: read() of a whole file from
// the page cache into a buffer fresh from our allocator (what any reader
// pays before it has looked at a byte) or into one that is already touched
// (warm), and write() of given bytes into a file in the same folder as the
// benchmark's output, replacing an earlier one of the same size.
double read_seconds(const std::string &path, bool warm) {
    const uint64_t bytes = file_bytes(path);
    std::vector<double> t;
    uint8_t *keep = warm ? static_cast<uint8_t *>(buffer_alloc(bytes)) : nullptr;
    if (keep) std::memset(keep, 1, bytes);
    for (int k = 0; k < 5; ++k) {
        auto t0 = Clock::now();
        uint8_t *p = keep ? keep : static_cast<uint8_t *>(buffer_alloc(bytes));
        const int fd = open(path.c_str(), O_RDONLY);
        uint64_t done = 0;
        while (fd >= 0 && done < bytes) {
            const ssize_t got = read(fd, p + done, bytes - done);
            if (got <= 0) break;
            done += uint64_t(got);
        }
        if (fd >= 0) close(fd);
        benchmark::DoNotOptimize(p);
        if (!keep) buffer_free(p);
        t.push_back(seconds_since(t0));
    }
    buffer_free(keep);
    return median(t);
}

double write_seconds(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::vector<double> t;
    for (int k = 0; k < 6; ++k) {
        auto t0 = Clock::now();
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        uint64_t done = 0;
        while (fd >= 0 && done < bytes.size()) {
            const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
            if (put <= 0) break;
            done += uint64_t(put);
        }
        if (fd >= 0) close(fd);
        if (k > 0) t.push_back(seconds_since(t0));  // the first one creates the file
    }
    std::remove(path.c_str());
    return median(t);
}

std::vector<uint8_t> file_contents(const std::string &path) {
    std::vector<uint8_t> bytes(file_bytes(path));
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    std::fclose(f);
    return bytes;
}

void set_io_counters(benchmark::State &state, double io_s, double warm_s) {
    const double op_ms = state.counters["median_ms"];
    state.counters["io_ms"] = io_s * 1e3;
    state.counters["x_io"] = io_s > 0 ? op_ms / (io_s * 1e3) : 0;
    if (warm_s > 0) {
        state.counters["warm_ms"] = warm_s * 1e3;
        state.counters["x_warm"] = op_ms / (warm_s * 1e3);
    }
}

void BM_Decode(benchmark::State &state, Kind kind, bool rle) {
    const uint32_t n = kCodecSide;
    std::string path = codec_file(kind, rle);
    unsigned char *out = nullptr;
    run_measured(
        state, {file_bytes(path), rgba(n, n), rgba(n, n), 0}, [] {},
        [&] {
            int w = 0, h = 0;
            out = tga_read_image_ex(path.c_str(), &w, &h, TGA_RGBA32, TGA_TOP_FIRST);
            return out != nullptr;
        },
        [&] { buffer_free(out); });
    set_io_counters(state, read_seconds(path, false), read_seconds(path, true));
    state.counters["file_MB"] = double(file_bytes(path)) / kMiB;
}

// The editor's load into a fresh model: one image, shared by the Undo image.
void BM_Load(benchmark::State &state, bool rle) {
    const uint32_t n = kCodecSide;
    std::string path = codec_file(state.range(0) == FLAT ? K_FLAT : K_PHOTO, rle);
    std::unique_ptr<ImageModel> model;
    run_measured(
        state, {file_bytes(path), rgba(n, n), rgba(n, n), rgba(n, n)},
        [&] {
            model = std::make_unique<ImageModel>(ModelOutput(stdout, nullptr));
        },
        [&] { return model->load_file(path.c_str()); }, [&] { model.reset(); });
}

// Encoding the image as the reader delivers it: RGBA (premultiplied where
// the alpha varies) or, for rgb24, three bytes a pixel.
void BM_Encode(benchmark::State &state, Kind kind, bool rle) {
    const uint32_t n = kCodecSide;
    const std::vector<uint8_t> &rgba_img =
        kind == K_ALPHA ? alpha_image_premultiplied() : cached_image(n, n, kind == K_FLAT ? FLAT : PHOTO);
    std::vector<uint8_t> rgb;
    const unsigned format = kind == K_RGB24 ? TGA_RGB24 : TGA_RGBA32;
    if (format == TGA_RGB24) {
        rgb.resize(size_t(n) * n * 3);
        for (size_t i = 0; i < size_t(n) * n; ++i) std::memcpy(&rgb[i * 3], &rgba_img[i * 4], 3);
    }
    const uint8_t *img = format == TGA_RGB24 ? rgb.data() : rgba_img.data();
    const uint64_t in_bytes = uint64_t(n) * n * format;
    std::string path = bench_dir() + "/out.tga";
    run_measured(
        state, {in_bytes, in_bytes, 0, 0}, [] {},
        [&] { return tga_save_ex(path.c_str(), n, n, img, format, TGA_TOP_FIRST | (rle ? TGA_RLE : 0)) == 1; },
        [] {});
    set_io_counters(state, write_seconds(bench_dir() + "/floor.tga", file_contents(path)), 0);
    state.counters["file_MB"] = double(file_bytes(path)) / kMiB;
}

void register_codec_benchmarks() {
    struct Case {
        Kind kind;
        bool rle, decode, encode;
    };
    const Case cases[] = {{K_PHOTO, false, true, true}, {K_FLAT, false, true, true}, {K_ALPHA, false, true, true},
                          {K_RGB24, false, true, true}, {K_GREY, false, true, false}, {K_CMAP, false, true, false},
                          {K_PHOTO, true, true, true},  {K_FLAT, true, true, true},   {K_ALPHA, true, true, true},
                          {K_X32, false, true, false},  {K_HIDDEN, false, true, false}, {K_X32, true, true, false},
                          {K_HIDDEN, true, true, false}};
    for (bool decode : {true, false}) {
        for (const Case &c : cases) {
            if (!(decode ? c.decode : c.encode)) continue;
            std::string name = std::string(decode ? "Decode/" : "Encode/") + (c.rle ? "rle/" : "plain/") +
                               kKindNames[c.kind];
            Kind kind = c.kind;
            bool rle = c.rle;
            auto *b = decode ? benchmark::RegisterBenchmark(name.c_str(), [kind, rle](benchmark::State &s) {
                BM_Decode(s, kind, rle);
            })
                             : benchmark::RegisterBenchmark(name.c_str(), [kind, rle](benchmark::State &s) {
                                   BM_Encode(s, kind, rle);
                               });
            b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
        }
    }
}

void content_args(benchmark::internal::Benchmark *b) { b->ArgName("flat")->Arg(PHOTO)->Arg(FLAT); }

}  // namespace

BENCHMARK_CAPTURE(BM_Load, plain, false)->Apply(content_args)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_Load, rle, true)->Apply(content_args)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Smooth)->Apply(content_args)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ToBw)->Apply(content_args)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ScaleUp15)->Apply(content_args)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScaleDown50)->Apply(content_args)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PaintStrokes)->Apply(content_args)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PaintEdges)->Apply(content_args)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReduceRed)->Apply(content_args)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char **argv) {
    // --threads=N is ours; everything else goes to Google Benchmark
    std::vector<char *> args;
    for (int k = 0; k < argc; ++k) {
        if (std::strncmp(argv[k], "--threads=", 10) == 0)
            bench_kernels.threads = unsigned(std::strtoul(argv[k] + 10, nullptr, 10));
        else
            args.push_back(argv[k]);
    }
    int n = int(args.size());
    register_codec_benchmarks();
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string dir = bench_dir();
    for (const char *kind : kKindNames)
        for (const char *suffix : {".tga", "_rle.tga"}) std::remove((dir + "/" + kind + suffix).c_str());
    std::remove((dir + "/out.tga").c_str());
    rmdir(dir.c_str());
    return 0;
}
