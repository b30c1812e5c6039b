#include "engine/FrameAnalyzer.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <thread>

#include "engine/AnalysisWorkspace.h"
#include "engine/CnnScorer.h"
#include "engine/EngineError.h"
#include "engine/FitsReader.h"
#include "engine/Halo.h"
#include "engine/Hfr.h"
#include "engine/Numbers.h"
#include "engine/StarDetector.h"
#include "engine/Stats.h"

namespace qm {
namespace {

constexpr int kTileSize = 256;
constexpr int kMinStarArea = 5;
constexpr int kMaxStarArea = 5000;
constexpr double kDetectSigma = 5;
constexpr int kMaxShapeStars = 300;
constexpr int kMinPsfStars = 5;
constexpr int kMaxAdaptiveRounds = 6;
constexpr double kFwhmPerSigma = 2.3548;
constexpr std::int64_t kBytesPerPixel = 10;

// Median of a copy, so the caller's order survives.
double MedianOfFloats(const std::vector<float>& values, std::vector<double>& scratch) {
    scratch.assign(values.begin(), values.end());
    return Stats::Median(scratch.data(), scratch.size());
}

// Degrees of half the angle of (e1, e2), brought into [0, 180).
double HalfAngleDegrees(double e2, double e1) {
    const double degrees = 0.5 * std::atan2(e2, e1) * 180.0 / M_PI;
    return std::fmod(std::fmod(degrees, 180.0) + 180.0, 180.0);
}

// Gaussian weights exp(-(i - centre - offset)^2 / (2 variance)) along one axis of the cut-out.
void AxisWeights(std::vector<double>& w, int edge, int centre, double offset, double variance) {
    w.resize(static_cast<std::size_t>(edge));
    for (int i = 0; i < edge; ++i) {
        const double d = i - centre - offset;
        w[static_cast<std::size_t>(i)] = std::exp(-d * d / (2 * variance));
    }
}

// Largest of `largest` and the values of a window (rows of `width`, `stride` apart); NaN compares
// false and is passed over. The maximum does not depend on the order of visits, so lanes of
// four and windows in any order give the same value.
float LargestValue(const float* first, std::size_t width, std::size_t height, std::size_t stride, float largest) {
    using F4 = float __attribute__((vector_size(16)));
    F4 a = F4{} + largest, b = a, c = a, d = a;
    // p > m ? p : m, as the scalar rule: a NaN p keeps m.
    auto keep = [](F4 m, const float* p) {
        F4 v;
        std::memcpy(&v, p, sizeof v);
        return v > m ? v : m;
    };
    const std::size_t whole = width & ~std::size_t{15};
    for (std::size_t y = 0; y < height; ++y) {
        const float* p = first + y * stride;
        for (std::size_t i = 0; i < whole; i += 16) {
            a = keep(a, p + i);
            b = keep(b, p + i + 4);
            c = keep(c, p + i + 8);
            d = keep(d, p + i + 12);
        }
        for (std::size_t i = whole; i < width; ++i) largest = p[i] > largest ? p[i] : largest;
    }
    for (const F4 lanes : {a, b, c, d})
        for (int k = 0; k < 4; ++k) largest = lanes[k] > largest ? lanes[k] : largest;
    return largest;
}

}  // namespace

FrameResult FrameAnalyzer::Analyze(const FitsImage& image, const std::string& path, CnnScorer* scorer) {
    AnalysisWorkspace work;
    return Analyze(image, path, scorer, work);
}

FrameResult FrameAnalyzer::Analyze(const FitsImage& image, const std::string& path, CnnScorer* scorer,
                                   AnalysisWorkspace& work) {
    // Every step indexes the pixels by width and height; a mismatch would read past the array.
    if (image.Width < 0 || image.Height < 0 ||
        image.Pixels.size() != static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height))
        throw InvalidDataException("Pixel count does not match the frame size");

    FrameResult result = Describe(image, path);
    result.Measured = true;

    // The largest value and the halo's block means are gathered tile by tile in the background
    // pass, while each tile is in cache, instead of in two more passes over the frame.
    static_assert(kTileSize % 16 == 0, "halo blocks must not straddle tiles");
    float largest = 0;
    work.BlockMeans.resize(Halo::BlockCount(image));
    const auto stride = static_cast<std::size_t>(image.Width);
    TileBackground background = StarDetector::ComputeTileBackground(
        image, kTileSize, work.Detect, [&](int x0, int y0, int width, int height) {
            const float* first = image.Pixels.data() + static_cast<std::size_t>(y0) * stride + static_cast<std::size_t>(x0);
            largest = LargestValue(first, static_cast<std::size_t>(width), static_cast<std::size_t>(height), stride, largest);
            Halo::AddBlockMeans(image, x0, y0, width, height, work.BlockMeans);
        });
    std::vector<Star> stars = StarDetector::Detect(image, background, kMinStarArea, kMaxStarArea,
                                                   StarDetector::SaturationLevel(image, largest), kDetectSigma, work.Detect);

    const double sky = MedianOfFloats(background.Medians, work.Values);
    result.BackgroundNoise = MedianOfFloats(background.Noise, work.Values);
    result.BackgroundMap = std::make_shared<const Grid>(
        Grid::FromArray(std::move(background.Medians), background.Rows, background.Columns));

    result.NStars = static_cast<std::int32_t>(stars.size());
    result.UnsaturatedStars =
        static_cast<std::int32_t>(std::count_if(stars.begin(), stars.end(), [](const Star& s) { return !s.Saturated; }));
    result.SkyLevel = RoundTo(sky, 1);
    // The halo works from the stored (rounded) sky level.
    result.HaloSpread = Halo::Spread(image, result.PixelScale, result.SkyLevel, result.BackgroundNoise, &work.BlockMeans, work);

    if (stars.empty()) {
        result.Stars = Frozen<std::vector<Star>>(std::move(stars));
        return result;
    }

    std::vector<double>& diameters = work.Values;
    diameters.clear();
    for (const Star& s : stars) diameters.push_back(s.Diameter);
    const double fwhm = Stats::Median(diameters.data(), diameters.size());
    result.MedianFwhm = RoundTo(fwhm, 2);

    const Hfr::Summary hfr = Hfr::Measure(image, stars, sky, fwhm);
    result.MedianHfr = RoundTo(hfr.Median, 2);
    result.HfrStDev = RoundTo(hfr.Spread, 2);
    result.HfrStars = hfr.Count;

    // The network sees the stars before their shapes are measured. The list is created here and
    // nobody else holds it yet, so filling in the shapes afterwards changes no one else's copy.
    auto shared = std::make_shared<std::vector<Star>>(std::move(stars));
    result.Stars = Frozen<std::vector<Star>>(std::shared_ptr<const std::vector<Star>>(shared));
    if (scorer) scorer->ScoreFrame(image, result);

    const std::vector<Shape> shapes = MeasureWeightedShapes(image, *shared, kMaxShapeStars, fwhm, work);
    result.NShapeStars = static_cast<std::int32_t>(shapes.size());

    std::vector<double>& adaptive = work.Values;
    adaptive.clear();
    for (const Star& s : *shared)
        if (!std::isnan(s.Ellipticity) && !std::isnan(s.AdaptiveFwhm)) adaptive.push_back(s.AdaptiveFwhm);
    if (adaptive.size() >= kMinPsfStars)
        result.PsfFwhm = RoundTo(Stats::Median(adaptive.data(), adaptive.size()), 2);

    if (!shapes.empty()) {
        double e1 = 0, e2 = 0;
        std::vector<double>& lengths = work.Values;
        lengths.clear();
        for (const Shape& s : shapes) {
            e1 += s.E1;
            e2 += s.E2;
            lengths.push_back(std::sqrt(s.E1 * s.E1 + s.E2 * s.E2));
        }
        e1 /= double(shapes.size());
        e2 /= double(shapes.size());
        result.CoherentEllip = RoundTo(std::sqrt(e1 * e1 + e2 * e2), 3);
        result.TrailAngle = RoundTo(HalfAngleDegrees(e2, e1), 1);
        result.WEllipMedian = RoundTo(Stats::Median(lengths.data(), lengths.size()), 3);
    }
    return result;
}

std::vector<FrameAnalyzer::Shape> FrameAnalyzer::MeasureWeightedShapes(const FitsImage& image,
                                                                      std::vector<Star>& stars, int n, double fwhm) {
    AnalysisWorkspace work;
    return MeasureWeightedShapes(image, stars, n, fwhm, work);
}

std::vector<FrameAnalyzer::Shape> FrameAnalyzer::MeasureWeightedShapes(const FitsImage& image,
                                                                      std::vector<Star>& stars, int n, double fwhm,
                                                                      AnalysisWorkspace& work) {
    std::vector<Shape> result;
    const double s = std::max(1.2, fwhm * 1.5 / 2.355);
    // A cut-out wider than the frame fits nowhere (this also bounds the cut-out's memory).
    if (!(s * 8 + 1 <= std::min(image.Width, image.Height)) || n <= 0) return result;
    const int R = static_cast<int>(std::ceil(4 * s));
    const int edge = 2 * R + 1;

    // Brightest unsaturated stars first; equal fluxes keep detection order.
    std::vector<std::int32_t>& order = work.Order;
    order.clear();
    for (std::size_t i = 0; i < stars.size(); ++i)
        if (!stars[i].Saturated) order.push_back(static_cast<std::int32_t>(i));
    auto flux = [&](std::int32_t i) { return std::isnan(stars[i].Flux) ? -INFINITY : stars[i].Flux; };
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) { return flux(a) > flux(b); });
    if (order.size() > static_cast<std::size_t>(n)) order.resize(static_cast<std::size_t>(n));

    struct Kept {
        std::int32_t Index;
        double E1, E2, Size;
    };
    std::vector<Kept> kept;
    std::vector<double>& cut = work.CutOut;
    std::vector<double>& border = work.Border;
    cut.resize(static_cast<std::size_t>(edge) * edge);
    std::vector<double> wx, wy;
    const std::size_t width = static_cast<std::size_t>(image.Width);

    for (std::int32_t index : order) {
        Star& star = stars[static_cast<std::size_t>(index)];
        if (!(std::fabs(star.X) < 1e9) || !(std::fabs(star.Y) < 1e9)) continue;
        const long long ix = std::llrint(star.X), iy = std::llrint(star.Y);  // ties to even
        if (ix - R < 0 || iy - R < 0 || ix + R >= image.Width || iy + R >= image.Height) continue;

        for (int r = 0; r < edge; ++r) {
            const float* src = image.Pixels.data() + static_cast<std::size_t>(iy - R + r) * width +
                               static_cast<std::size_t>(ix - R);
            std::copy(src, src + edge, cut.begin() + static_cast<std::ptrdiff_t>(r) * edge);
        }
        border.clear();
        for (int c = 0; c < edge; ++c) {
            border.push_back(cut[static_cast<std::size_t>(c)]);
            border.push_back(cut[static_cast<std::size_t>(edge - 1) * edge + c]);
        }
        for (int r = 1; r < edge - 1; ++r) {
            border.push_back(cut[static_cast<std::size_t>(r) * edge]);
            border.push_back(cut[static_cast<std::size_t>(r) * edge + edge - 1]);
        }
        const double b = Stats::Median(border.data(), border.size());

        const double dx = star.X - double(ix), dy = star.Y - double(iy);
        // exp(-(x^2 + y^2) / 2s^2) splits into a column factor and a row factor.
        AxisWeights(wx, edge, R, dx, s * s);
        AxisWeights(wy, edge, R, dy, s * s);
        double S = 0, Sxx = 0, Syy = 0, Sxy = 0;
        for (int r = 0; r < edge; ++r) {
            const double y = r - R - dy;
            const double* row = cut.data() + static_cast<std::size_t>(r) * edge;
            double rs = 0, rsx = 0, rsxx = 0;
            for (int c = 0; c < edge; ++c) {
                const double x = c - R - dx;
                const double v = (row[c] - b) * wx[static_cast<std::size_t>(c)];
                rs += v;
                rsx += x * v;
                rsxx += x * x * v;
            }
            const double w = wy[static_cast<std::size_t>(r)];
            S += w * rs;
            Sxx += w * rsxx;
            Syy += w * y * y * rs;
            Sxy += w * y * rsx;
        }
        if (!(S > 0)) continue;
        const double T = Sxx / S + Syy / S;
        if (!(T > 0)) continue;
        const double e1 = (Sxx / S - Syy / S) / T;
        const double e2 = 2 * (Sxy / S) / T;
        const double e = std::sqrt(e1 * e1 + e2 * e2);
        // Background-subtracted moments that nearly cancel (a faint star beside a bright one)
        // give a shape without meaning, e far above 1: such a star takes no part in the shapes.
        if (!(Sxx > 0) || !(Syy > 0) || !(e < 1)) continue;
        star.AdaptiveFwhm = AdaptiveFwhm(cut, edge, R, dx, dy, b, T / 2, s);
        kept.push_back({index, e1, e2, (1 - e) * T / 2});
    }
    if (kept.empty()) return result;

    std::vector<double>& sizes = work.Values;
    sizes.clear();
    for (const Kept& k : kept) sizes.push_back(k.Size);
    const double m = Stats::Median(sizes.data(), sizes.size());
    for (const Kept& k : kept) {
        if (m > 0 && k.Size > 2 * m) continue;  // blends and galaxies: far larger than a typical star
        Star& star = stars[static_cast<std::size_t>(k.Index)];
        star.Ellipticity = std::sqrt(k.E1 * k.E1 + k.E2 * k.E2);
        star.Angle = HalfAngleDegrees(k.E2, k.E1);
        result.push_back({k.E1, k.E2});
    }
    return result;
}

double FrameAnalyzer::AdaptiveFwhm(std::span<const double> cutOut, int edge, int halfEdge, double dx, double dy,
                                   double background, double firstMoment, double sigma) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (edge <= 0 || cutOut.size() < static_cast<std::size_t>(edge) * static_cast<std::size_t>(edge)) return nan;
    double f = firstMoment;
    double g = sigma * sigma;
    double h = g;
    std::vector<double> wx, wy;
    for (int round = 0; round < kMaxAdaptiveRounds; ++round) {
        if (!(f > 0) || f >= 0.9 * g) return nan;
        // The star variance that shows weighted variance f under a Gaussian weight of variance g.
        h = f * g / (g - f);
        if (std::fabs(h - g) < 0.001 * g) return kFwhmPerSigma * std::sqrt(h);
        AxisWeights(wx, edge, halfEdge, dx, h);
        AxisWeights(wy, edge, halfEdge, dy, h);
        double W = 0, Q = 0;
        for (int r = 0; r < edge; ++r) {
            const double y = r - halfEdge - dy;
            const double* row = cutOut.data() + static_cast<std::size_t>(r) * edge;
            double rw = 0, rq = 0;
            for (int c = 0; c < edge; ++c) {
                const double x = c - halfEdge - dx;
                const double v = (row[c] - background) * wx[static_cast<std::size_t>(c)];
                rw += v;
                rq += x * x * v;
            }
            const double w = wy[static_cast<std::size_t>(r)];
            W += w * rw;
            Q += w * (rq + y * y * rw);
        }
        if (!(W > 0)) return nan;
        f = 0.5 * Q / W;
        g = h;
    }
    if (f > 0 && f < 0.9 * h) return kFwhmPerSigma * std::sqrt(f * h / (h - f));
    return nan;
}

int FrameAnalyzer::PlanWorkers(const std::string& firstPath, int keepFree) {
    const int processors = ProcessorCount();
    std::int64_t pixels = 0;
    try {
        pixels = FitsReader::PeekPixelCount(firstPath);
    } catch (const std::exception&) {
        // A damaged first file fails on its own when it is measured; it must not stop the scan.
        return PlanWorkerCount(processors, keepFree, 0, 0);
    }
    return PlanWorkerCount(processors, keepFree, pixels, AvailableMemoryBytes());
}

int FrameAnalyzer::PlanWorkerCount(int processors, int keepFree, std::int64_t pixels, std::int64_t availableBytes) {
    int workers = processors - keepFree;
    if (workers < 2) workers = 1;
    if (pixels <= 0) return workers;
    const std::int64_t budget = availableBytes / 2;
    if (budget <= 0) return workers;
    // budget / (pixels x 10) without the product overflowing.
    const std::int64_t byMemory = budget / pixels / kBytesPerPixel;
    if (byMemory == 0) return 1;
    return static_cast<int>(std::min<std::int64_t>(workers, byMemory));
}

std::int64_t FrameAnalyzer::FrameMemoryBytes(const FitsReader::Footprint& footprint) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const std::int64_t pixels = std::max<std::int64_t>(footprint.Pixels, 0);
    const std::int64_t extra = std::max<std::int64_t>(footprint.DecodedValues - pixels, 0);
    if (pixels > kMax / kBytesPerPixel / 2 || extra > kMax / 4 / 2) return kMax;
    return pixels * kBytesPerPixel + extra * 4;
}

std::int64_t FrameAnalyzer::FrameMemoryBudget() { return AvailableMemoryBytes() / 2; }

int FrameAnalyzer::ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

std::int64_t FrameAnalyzer::AvailableMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    std::int64_t bytes = pages > 0 && pageSize > 0 ? static_cast<std::int64_t>(pages) * pageSize : 0;
    // A container's memory limit (cgroup v2, then v1) lowers the figure; "max" or a huge v1 value means none.
    for (const char* file : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
        std::ifstream in(file);
        std::string text;
        if (!(in >> text)) continue;
        if (auto limit = ParseInt64(text); limit && *limit > 0 && (bytes == 0 || *limit < bytes)) bytes = *limit;
        break;
    }
    return bytes;
}

}  // namespace qm
