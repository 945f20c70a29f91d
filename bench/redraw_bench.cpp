// Redraws of the editor's view while it scrolls over big images: each
// iteration scrolls to another place and redraws what the view shows, up to
// the X server having put it on the screen. The cost should follow the
// screen (the visible part), not the image. Runs under an X server:
//   tests/xvfb.sh build/bench/pixquill_redraw_bench [Google Benchmark flags]
// Arguments: image width, height, zoom step (0 actual pixels, 1 twice, -1
// half). Counters: visible_Mpx, the screen pixels a redraw draws, and
// Mpx_per_s, how many million of them are drawn in a second.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "view/image_view.h"

namespace {

// A view that takes a generated image without copying it.
class BenchView : public ImageView {
public:
    using ImageView::ImageView;
    void take(Pixels p, uint32_t w, uint32_t h) { adopt(std::move(p), w, h, false); }
};

struct Scene {
    uint32_t w = 0, h = 0;
    std::unique_ptr<Fl_Window> window;
    BenchView *view = nullptr;  // a child of window
};

Scene scene;

// The window of the editor on a 1920 x 1200 screen around a w x h image.
void set_scene(uint32_t w, uint32_t h) {
    if (scene.w == w && scene.h == h) return;
    scene.window.reset();
    Pixels p = alloc_pixels(w, h);
    for (uint32_t y = 0; y < h; ++y) {
        unsigned char *row = p.get() + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            row[4 * x] = uint8_t(x), row[4 * x + 1] = uint8_t(y), row[4 * x + 2] = uint8_t(x ^ y), row[4 * x + 3] = 255;
        }
    }
    Fl_Group::current(nullptr);
    scene.window = std::make_unique<Fl_Window>(0, 0, 1920, 1200);
    scene.view = new BenchView(5, 60, 20, 20);
    scene.view->end();
    scene.window->end();
    scene.view->fit_into(1910, 1130);
    scene.view->take(std::move(p), w, h);
    scene.view->fit_into(1910, 1130);
    scene.window->show();
    scene.view->show();
    for (int i = 0; i < 20; ++i) Fl::wait(0.01);
    scene.w = w;
    scene.h = h;
}

void Redraw(benchmark::State &state) {
    set_scene(uint32_t(state.range(0)), uint32_t(state.range(1)));
    BenchView &view = *scene.view;
    view.set_zoom_step(int(state.range(2)), 0, 0);
    Fl::flush();
    XSync(fl_display, False);
    int64_t max_x = std::max<int64_t>(view.shown_w() - view.area_w(), 1);
    int64_t max_y = std::max<int64_t>(view.shown_h() - view.area_h(), 1);
    uint64_t seed = 12345;
    for (auto _ : state) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        view.scroll_to(int64_t(seed >> 33) % max_x, int64_t(seed >> 13 & 0xfffff) % max_y);
        view.redraw();
        Fl::flush();
        XSync(fl_display, False);
    }
    double mpx = double(std::min<int64_t>(view.area_w(), view.shown_w())) *
                 double(std::min<int64_t>(view.area_h(), view.shown_h())) / 1e6;
    state.counters["visible_Mpx"] = mpx;
    state.counters["Mpx_per_s"] = benchmark::Counter(mpx, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(Redraw)
    ->ArgNames({"w", "h", "zoom"})
    ->Args({1000, 1000, 0})
    ->Args({2048, 2048, 0})
    ->Args({4096, 4096, 0})
    ->Args({8192, 8192, 0})
    ->Args({16000, 12000, 0})
    ->Args({4096, 4096, 1})
    ->Args({16000, 12000, 1})
    ->Args({4096, 4096, -1})
    ->Args({16000, 12000, -1})
    ->Args({16000, 12000, -7})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv) {
    fl_open_display();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    scene.window.reset();
    return 0;
}
