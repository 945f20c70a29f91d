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

#include <unistd.h>

#include "ops/image_model.h"
#include "ops/parallel.h"
#include "tga/alloc.h"
#include "tga/tga.h"

namespace {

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
        auto *p = static_cast<volatile uint8_t *>(own_allocator ? tga_malloc(bytes) : std::malloc(bytes));
        for (uint64_t o = 0; o < bytes; o += 4096) p[o] = 1;
        t.push_back(seconds_since(t0));
        own_allocator ? tga_free(const_cast<uint8_t *>(p)) : std::free(const_cast<uint8_t *>(p));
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
        tga_reset_peak_bytes();
        auto t0 = Clock::now();
        bool ok = op();
        double t = seconds_since(t0);
        peak = std::max(peak, tga_peak_bytes());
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
    state.counters["threads"] = thread_count();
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
    bench_model_op(state, n, n, {rgba(n, n), result, result, result + rgba(n, n)},
                   [](ImageModel &m) { return m.scale_up(15); });
}

void BM_ScaleDown50(benchmark::State &state) {
    const uint32_t w = 4000, h = 3000;
    uint64_t result = rgba(w / 50, h / 50);
    bench_model_op(state, w, h, {rgba(w, h), result, result, result + rgba(w, h)},
                   [](ImageModel &m) { return m.scale_down(50); });
    state.counters["x_1s"] = state.counters["median_ms"] / 1000.0;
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

// Codec: files written once into a private folder.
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

std::string bench_file(Content content, bool rle) {
    const uint32_t n = 4096;
    std::string path = bench_dir() + "/" + (content == FLAT ? "flat" : "photo") + (rle ? "_rle" : "") + ".tga";
    if (access(path.c_str(), R_OK) != 0) {
        const std::vector<uint8_t> &img = cached_image(n, n, content);
        tga_save_ex(path.c_str(), n, n, img.data(), TGA_RGBA32, TGA_TOP_FIRST | (rle ? TGA_RLE : 0));
    }
    return path;
}

uint64_t file_bytes(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return 0;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fclose(f);
    return size < 0 ? 0 : uint64_t(size);
}

void BM_Decode(benchmark::State &state, bool rle) {
    const uint32_t n = 4096;
    std::string path = bench_file(Content(state.range(0)), rle);
    unsigned char *out = nullptr;
    run_measured(
        state, {file_bytes(path), rgba(n, n), rgba(n, n), 0}, [] {},
        [&] {
            int w = 0, h = 0;
            out = tga_read_image_ex(path.c_str(), &w, &h, TGA_RGBA32, TGA_TOP_FIRST);
            return out != nullptr;
        },
        [&] { tga_free(out); });
}

// The editor's load into a fresh model: one image, shared by the Undo image.
void BM_Load(benchmark::State &state, bool rle) {
    const uint32_t n = 4096;
    std::string path = bench_file(Content(state.range(0)), rle);
    std::unique_ptr<ImageModel> model;
    run_measured(
        state, {file_bytes(path), rgba(n, n), rgba(n, n), rgba(n, n)},
        [&] {
            model = std::make_unique<ImageModel>();
            model->detail_report = nullptr;
        },
        [&] { return model->load_file(path.c_str()); }, [&] { model.reset(); });
}

void BM_Encode(benchmark::State &state, bool rle) {
    const uint32_t n = 4096;
    const std::vector<uint8_t> &img = cached_image(n, n, Content(state.range(0)));
    std::string path = bench_dir() + "/out.tga";
    run_measured(
        state, {rgba(n, n), rgba(n, n), 0, 0}, [] {},
        [&] { return tga_save_ex(path.c_str(), n, n, img.data(), TGA_RGBA32, TGA_TOP_FIRST | (rle ? TGA_RLE : 0)) == 1; },
        [] {});
    state.counters["file_MB"] = double(file_bytes(path)) / kMiB;
}

void content_args(benchmark::internal::Benchmark *b) { b->ArgName("flat")->Arg(PHOTO)->Arg(FLAT); }

}  // namespace

BENCHMARK_CAPTURE(BM_Decode, plain, false)->Apply(content_args)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_Decode, rle, true)->Apply(content_args)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_Load, plain, false)->Apply(content_args)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_Load, rle, true)->Apply(content_args)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_Encode, plain, false)->Apply(content_args)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_Encode, rle, true)->Apply(content_args)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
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
            set_thread_count(unsigned(std::strtoul(argv[k] + 10, nullptr, 10)));
        else
            args.push_back(argv[k]);
    }
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string dir = bench_dir();
    for (const char *f : {"photo.tga", "photo_rle.tga", "flat.tga", "flat_rle.tga", "out.tga"})
        std::remove((dir + "/" + f).c_str());
    rmdir(dir.c_str());
    return 0;
}
