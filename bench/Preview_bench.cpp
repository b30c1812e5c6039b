// Preview rendering of a full-size frame at the two widths the program asks for:
// the selected frame (2400) and contact-sheet thumbnails (220).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "engine/Preview.h"
#include "engine/StarProfile.h"

namespace {

// Times two preview renders and a star-profile stack on one shared synthetic frame. The frame and
// its star list are built on the first request and then only read, so the benchmarks see identical
// input. Each one fetches the frame before its timing loop, which keeps the costly build out of
// the measured time.
struct Field {
    qm::FitsImage Image;
    std::vector<qm::Star> Stars;
};

// 6000 x 4000 sky with noise, a gradient and 3000 round stars.
const Field& BigFrame() {
    static const Field field = [] {
        Field f;
        const int w = 6000, h = 4000;
        f.Image.Width = w;
        f.Image.Height = h;
        f.Image.Pixels.resize(static_cast<std::size_t>(w) * h);
        // The fixed seed repeats the same frame each run; an extra draw anywhere shifts all later
        // values.
        std::mt19937 rng(42);
        std::normal_distribution<float> noise(0, 12);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) f.Image.Pixels[static_cast<std::size_t>(y) * w + x] = 1200 + 0.01f * x + noise(rng);
        // Centres stay at least 20 pixels inside the frame, so the 6-pixel reach below needs no
        // bounds check.
        std::uniform_real_distribution<double> ux(20, w - 21), uy(20, h - 21), uf(500, 60000), ue(0, 0.3), ua(0, 180);
        for (int i = 0; i < 3000; ++i) {
            qm::Star s;
            s.X = ux(rng);
            s.Y = uy(rng);
            s.Flux = uf(rng);
            // Ellipticity and angle go only into the star list; the pixels drawn below ignore
            // them.
            s.Ellipticity = ue(rng);
            s.Angle = ua(rng);
            for (int dy = -6; dy <= 6; ++dy)
                for (int dx = -6; dx <= 6; ++dx) {
                    const int px = static_cast<int>(s.X) + dx, py = static_cast<int>(s.Y) + dy;
                    const double r2 = (px - s.X) * (px - s.X) + (py - s.Y) * (py - s.Y);
                    // Gaussian with sigma 2 (2 * 2 * 2 = 8); its area, 2 * pi * 4, is about 25, so
                    // the added pixels sum to roughly Flux.
                    f.Image.Pixels[static_cast<std::size_t>(py) * w + px] += static_cast<float>(s.Flux / 25 * std::exp(-r2 / 8));
                }
            f.Stars.push_back(s);
        }
        return f;
    }();
    return field;
}

void BM_PreviewRender2400(benchmark::State& state) {
    const Field& f = BigFrame();
    for (auto _ : state) {
        auto p = qm::Preview::Render(f.Image, f.Stars, 2400, true, true, 0.15, 0.1, -2.8);
        // Using the result keeps the compiler from dropping the render.
        benchmark::DoNotOptimize(p.Pixels.data());
    }
}
BENCHMARK(BM_PreviewRender2400)->Unit(benchmark::kMillisecond);

void BM_PreviewRender220(benchmark::State& state) {
    const Field& f = BigFrame();
    for (auto _ : state) {
        auto p = qm::Preview::Render(f.Image, {}, 220, false, true, 0.15, 0.1, -2.8);
        benchmark::DoNotOptimize(p.Pixels.data());
    }
}
BENCHMARK(BM_PreviewRender220)->Unit(benchmark::kMillisecond);

void BM_StarProfileStack(benchmark::State& state) {
    const Field& f = BigFrame();
    for (auto _ : state) {
        auto p = qm::StarProfile::Stack(f.Image, f.Stars, 12, 14, 300);
        benchmark::DoNotOptimize(p.Image.Pixels.data());
    }
}
BENCHMARK(BM_StarProfileStack)->Unit(benchmark::kMillisecond);

}  // namespace
