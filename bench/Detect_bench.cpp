// Tile background and star detection on a generated 6000 x 4000 16-bit frame with ~1500 stars.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "engine/StarDetector.h"
#include "engine/Stats.h"

namespace {

// The lambda runs on the first call and the result is kept until exit, so the benchmarks here all
// work on one shared, read-only frame.
const qm::FitsImage& Frame() {
    static const qm::FitsImage image = [] {
        qm::FitsImage img;
        img.Width = 6000;
        img.Height = 4000;
        const auto w = static_cast<std::size_t>(img.Width);
        std::vector<float> v(w * static_cast<std::size_t>(img.Height));
        // The fixed seed keeps sky and stars the same from run to run, so timings can be compared.
        std::mt19937 rng(42);
        std::normal_distribution<float> noise(0, 12);
        for (std::size_t y = 0; y < 4000; ++y) {
            // The sky climbs with x + y, from 1000 at the first pixel to about 1200 at the last,
            // so tiles differ in background level.
            for (std::size_t x = 0; x < w; ++x) v[y * w + x] = 1000.0f + 0.02f * static_cast<float>(x + y) + noise(rng);
        }
        // Drawing the logarithm evenly gives each tenfold range of flux about the same share,
        // roughly 500 stars for each of the three decades.
        std::uniform_real_distribution<double> px(5, 5995), py(5, 3995), logFlux(std::log(3e3), std::log(3e6));
        for (int i = 0; i < 1500; ++i) {
            const double cx = px(rng), cy = py(rng), flux = std::exp(logFlux(rng)), s = 1.6;
            // Peak height of a round Gaussian holding this total flux. With s = 1.6 the divisor is
            // about 16.1, so 3e3 peaks near 187 and 3e6 near 186,500, which the clamp below cuts
            // to 65535.
            const double a = flux / (2 * std::numbers::pi * s * s);
            // Twelve pixels is 7.5 s, where the profile is practically zero. Centres may lie 5
            // pixels from an edge, so the bounds are cut to the frame.
            for (int y = std::max(0, static_cast<int>(cy) - 12); y <= std::min(3999, static_cast<int>(cy) + 12); ++y) {
                for (int x = std::max(0, static_cast<int>(cx) - 12); x <= std::min(5999, static_cast<int>(cx) + 12); ++x) {
                    const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                    v[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)] += static_cast<float>(a * std::exp(-r2 / (2 * s * s)));
                }
            }
        }
        for (auto& p : v) p = std::clamp(std::round(p), 0.0f, 65535.0f);
        img.Pixels = std::move(v);
        return img;
    }();
    return image;
}

void BM_TileBackground(benchmark::State& state) {
    const auto& image = Frame();
    qm::DetectWorkspace ws;
    for (auto _ : state) benchmark::DoNotOptimize(qm::StarDetector::ComputeTileBackground(image, 256, ws));
}
BENCHMARK(BM_TileBackground)->Unit(benchmark::kMillisecond);

void BM_Detect(benchmark::State& state) {
    const auto& image = Frame();
    qm::DetectWorkspace ws;
    // Computed once before the loop, so only detection is timed.
    const auto bg = qm::StarDetector::ComputeTileBackground(image, 256, ws);
    std::size_t stars = 0;
    for (auto _ : state) {
        // The fifth argument is 0.9 × 65535, below the clipping level, so the brightest stars
        // reach past it.
        const auto found = qm::StarDetector::Detect(image, bg, 5, 5000, 58981.5, 5, ws);
        stars = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    // Reports the count from the last iteration beside the time, so a speed change that also
    // alters what is found shows up.
    state.counters["stars"] = static_cast<double>(stars);
}
BENCHMARK(BM_Detect)->Unit(benchmark::kMillisecond);

// Background and detection together with one reused workspace, as one worker runs them.
void BM_BackgroundAndDetect(benchmark::State& state) {
    const auto& image = Frame();
    qm::DetectWorkspace ws;
    for (auto _ : state) {
        const auto bg = qm::StarDetector::ComputeTileBackground(image, 256, ws);
        // The returned temporary lives to the end of this statement, so its data pointer is still
        // valid when it is handed over.
        benchmark::DoNotOptimize(qm::StarDetector::Detect(image, bg, 5, 5000, 58981.5, 5, ws).data());
    }
}
BENCHMARK(BM_BackgroundAndDetect)->Unit(benchmark::kMillisecond);

// The quickselect median over every tile, for comparison with the radix path.
void BM_TileMediansByQuickselect(benchmark::State& state) {
    const auto& image = Frame();
    std::vector<double> scratch(256 * 256);
    for (auto _ : state) {
        double sum = 0;
        // Steps of 256 give 16 rows by 24 columns. Edge tiles are smaller: the last corner tile is
        // 112 x 160, so n ends at 17,920.
        for (int ty = 0; ty < 4000; ty += 256) {
            for (int tx = 0; tx < 6000; tx += 256) {
                std::size_t n = 0;
                for (int y = ty; y < std::min(4000, ty + 256); ++y) {
                    // Quickselect reorders its input, so the tile is copied out and the shared
                    // frame stays intact. This copy counts towards the measured time.
                    for (int x = tx; x < std::min(6000, tx + 256); ++x) scratch[n++] = image.Pixels[static_cast<std::size_t>(y) * 6000 + static_cast<std::size_t>(x)];
                }
                sum += qm::Stats::Median(scratch.data(), n);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_TileMediansByQuickselect)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Hands over each tile in place as first pixel, width and height. Rows of a tile lie 6000 floats
// apart, so the callback must step by that stride, not by the tile width.
template <class PerTile>
void ForEachTile(PerTile&& perTile) {
    const auto& image = Frame();
    for (int ty = 0; ty < image.Height; ty += 256) {
        for (int tx = 0; tx < image.Width; tx += 256) {
            perTile(image.Pixels.data() + static_cast<std::size_t>(ty) * 6000 + static_cast<std::size_t>(tx),
                    static_cast<std::size_t>(std::min(256, image.Width - tx)), static_cast<std::size_t>(std::min(256, image.Height - ty)));
        }
    }
}

void BM_TileSpreadRadixOnly(benchmark::State& state) {
    qm::RadixScratch scratch;
    for (auto _ : state) {
        double sum = 0;
        ForEachTile([&](const float* first, std::size_t w, std::size_t h) {
            const double m = qm::RadixMedian::OfFloats(first, w, h, 6000, scratch);
            // The deviations are taken around m, so the median must come first. This walks the
            // tile's pixels again.
            sum += qm::RadixMedian::OfDeviations(first, w, h, 6000, m, scratch);
        });
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_TileSpreadRadixOnly)->Unit(benchmark::kMillisecond);

// Gets the same kind of spread from one combined call, to set against the two separate calls
// above.
void BM_TileSpreadWindowed(benchmark::State& state) {
    qm::RadixScratch scratch;
    for (auto _ : state) {
        double sum = 0;
        ForEachTile([&](const float* first, std::size_t w, std::size_t h) {
            sum += qm::RadixMedian::MedianAndMad(first, w, h, 6000, scratch).Mad;
        });
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_TileSpreadWindowed)->Unit(benchmark::kMillisecond);

}  // namespace
