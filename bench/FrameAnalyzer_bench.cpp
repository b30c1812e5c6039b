// FrameAnalyzer::Analyze on a generated 6000 x 4000 16-bit frame with about 1500 stars, whole
// and phase by phase, one thread. Run: build/bench/engine_bench --benchmark_filter=Analyze
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/AnalysisWorkspace.h"
#include "engine/FrameAnalyzer.h"
#include "engine/Halo.h"
#include "engine/Hfr.h"
#include "engine/StarDetector.h"
#include "engine/Stats.h"

namespace {

using namespace qm;

constexpr int kWidth = 6000, kHeight = 4000, kStars = 1500;

// Sky 1000 with noise 12, Moffat stars (beta 3, FWHM 3.5 px) with Pareto fluxes, rounded and
// clipped to 16 bits like a camera frame. Fixed seed: every run measures the same frame.
FitsImage MakeFrame() {
    FitsImage image;
    image.Width = kWidth;
    image.Height = kHeight;
    std::vector<double> sky(static_cast<std::size_t>(kWidth) * kHeight);
    std::mt19937_64 rng(7);
    std::normal_distribution<double> noise(1000.0, 12.0);
    for (double& v : sky) v = noise(rng);
    std::uniform_real_distribution<double> ux(20, kWidth - 20), uy(20, kHeight - 20), u01(0, 1);
    const double beta = 3, alpha = 1.75 / std::sqrt(std::pow(2.0, 1 / beta) - 1);
    const double norm = (beta - 1) / (M_PI * alpha * alpha);
    for (int i = 0; i < kStars; ++i) {
        const double x = ux(rng), y = uy(rng);
        const double flux = std::min(5e7, 3000.0 * std::pow(1 - u01(rng), -1 / 1.2));
        const int r = flux < 2e5 ? 12 : 18;
        for (int yy = int(y) - r; yy <= int(y) + r; ++yy)
            for (int xx = int(x) - r; xx <= int(x) + r; ++xx) {
                const double d2 = (xx - x) * (xx - x) + (yy - y) * (yy - y);
                sky[static_cast<std::size_t>(yy) * kWidth + xx] += flux * norm * std::pow(1 + d2 / (alpha * alpha), -beta);
            }
    }
    image.Pixels.resize(sky.size());
    for (std::size_t i = 0; i < sky.size(); ++i)
        image.Pixels[i] = static_cast<float>(std::clamp(std::nearbyint(sky[i]), 0.0, 65535.0));
    image.Header = HeaderCards{{"BITPIX", "16"}, {"IMAGETYP", "Light Frame"}, {"FOCALLEN", "530"}, {"XPIXSZ", "3.76"}};
    return image;
}

const FitsImage& Frame() {
    static const FitsImage frame = MakeFrame();
    return frame;
}

// Describe records the file's length, so the frame needs a file behind its path.
const std::string& FramePath() {
    static const std::string path = [] {
        const auto p = std::filesystem::temp_directory_path() / "quillmarch_bench_frame.fits";
        std::ofstream(p) << "bench";
        return p.string();
    }();
    return path;
}

void BM_Analyze(benchmark::State& state) {
    AnalysisWorkspace work;
    const FitsImage& frame = Frame();  // generated before the clock starts
    const std::string& path = FramePath();
    for (auto _ : state) benchmark::DoNotOptimize(FrameAnalyzer::Analyze(frame, path, nullptr, work));
}
BENCHMARK(BM_Analyze)->Unit(benchmark::kMillisecond)->UseRealTime();

// The background pass as Analyze runs it: tile statistics, and the halo's block means gathered
// from each tile while it is in cache (Analyze also takes the largest value there, a few ms).
void BM_Analyze_TileBackground(benchmark::State& state) {
    AnalysisWorkspace work;
    const FitsImage& frame = Frame();
    for (auto _ : state) {
        work.BlockMeans.resize(Halo::BlockCount(frame));
        benchmark::DoNotOptimize(StarDetector::ComputeTileBackground(
            frame, 256, work.Detect, [&](int x0, int y0, int width, int height) {
                Halo::AddBlockMeans(frame, x0, y0, width, height, work.BlockMeans);
            }));
    }
}
BENCHMARK(BM_Analyze_TileBackground)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tile statistics alone.
void BM_Analyze_TileStatistics(benchmark::State& state) {
    AnalysisWorkspace work;
    for (auto _ : state) benchmark::DoNotOptimize(StarDetector::ComputeTileBackground(Frame(), 256, work.Detect));
}
BENCHMARK(BM_Analyze_TileStatistics)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Analyze_Detect(benchmark::State& state) {
    AnalysisWorkspace work;
    const TileBackground background = StarDetector::ComputeTileBackground(Frame(), 256, work.Detect);
    const double saturation = StarDetector::SaturationLevel(Frame(), 65535);
    std::size_t stars = 0;
    for (auto _ : state) {
        auto found = StarDetector::Detect(Frame(), background, 5, 5000, saturation, 5, work.Detect);
        stars = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["stars"] = double(stars);
}
BENCHMARK(BM_Analyze_Detect)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Detected {
    std::vector<Star> Stars;
    double Sky = 0, Noise = 0, Fwhm = 0;
};

const Detected& Stars() {
    static const Detected d = [] {
        Detected r;
        AnalysisWorkspace work;
        TileBackground bg = StarDetector::ComputeTileBackground(Frame(), 256, work.Detect);
        r.Stars = StarDetector::Detect(Frame(), bg, 5, 5000, StarDetector::SaturationLevel(Frame(), 65535), 5,
                                       work.Detect);
        r.Sky = Stats::Median(std::vector<double>(bg.Medians.begin(), bg.Medians.end()));
        r.Noise = Stats::Median(std::vector<double>(bg.Noise.begin(), bg.Noise.end()));
        std::vector<double> diameters;
        for (const Star& s : r.Stars) diameters.push_back(s.Diameter);
        r.Fwhm = Stats::Median(diameters);
        return r;
    }();
    return d;
}

// The halo from the block means of the background pass, as Analyze measures it.
void BM_Analyze_Halo(benchmark::State& state) {
    AnalysisWorkspace work;
    const Detected& d = Stars();
    std::vector<double> blocks(Halo::BlockCount(Frame()));
    Halo::AddBlockMeans(Frame(), 0, 0, Frame().Width, Frame().Height, blocks);
    for (auto _ : state) benchmark::DoNotOptimize(Halo::Spread(Frame(), 1.4633, d.Sky, d.Noise, &blocks, work));
}
BENCHMARK(BM_Analyze_Halo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Analyze_Hfr(benchmark::State& state) {
    const Detected& d = Stars();
    for (auto _ : state) benchmark::DoNotOptimize(Hfr::Measure(Frame(), d.Stars, d.Sky, d.Fwhm));
}
BENCHMARK(BM_Analyze_Hfr)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Analyze_WeightedShapes(benchmark::State& state) {
    AnalysisWorkspace work;
    const Detected& d = Stars();
    for (auto _ : state) {
        std::vector<Star> stars = d.Stars;
        benchmark::DoNotOptimize(FrameAnalyzer::MeasureWeightedShapes(Frame(), stars, 300, d.Fwhm, work));
    }
}
BENCHMARK(BM_Analyze_WeightedShapes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
