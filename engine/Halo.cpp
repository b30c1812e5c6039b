/*
 * Measures how widely bright stars spread their light in one frame. Spread turns the image scale
 * into ring radii, BrightestStars ranks 16 x 16 block means and refines the candidates with
 * Centroid, and RingMedian samples a near and a far ring around each centre; the result is the
 * median of far over near, both taken above sky. Block means can be filled beforehand, tile by
 * tile, or are made on demand in the workspace. The workspace also lends the sort and ring
 * buffers, which are overwritten on each use, so one workspace must not serve two threads at once.
 */
#include "engine/Halo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/AnalysisWorkspace.h"
#include "engine/Numbers.h"
#include "engine/Stats.h"

namespace qm {
namespace {

constexpr int kBlock = 16;
using F4 = float __attribute__((vector_size(16)));
constexpr int kCentroidReach = 48;
constexpr std::size_t kMaxCentres = 3;
// Ring radii in arc-seconds: near ring r1..r2, far ring r3..r4.
constexpr double kR1 = 55, kR2 = 91, kR3 = 137, kR4 = 274;
// Pixels per arc-second when the header gives no scale (0.91 arc-seconds per pixel).
constexpr double kDefaultPixelsPerArcsec = 1.0989010989010988;

}  // namespace

std::optional<double> Halo::Spread(const FitsImage& image, std::optional<double> scale, double sky, double noise) {
    AnalysisWorkspace work;
    return Spread(image, scale, sky, noise, work);
}

std::optional<double> Halo::Spread(const FitsImage& image, std::optional<double> scale, double sky, double noise,
                                   AnalysisWorkspace& work) {
    return Spread(image, scale, sky, noise, nullptr, work);
}

std::optional<double> Halo::Spread(const FitsImage& image, std::optional<double> scale, double sky, double noise,
                                   const std::vector<double>* blockMeans, AnalysisWorkspace& work) {
    // The negated test refuses a NaN noise along with zero and negative values.
    if (!(noise > 0)) return std::nullopt;
    // A missing, zero, negative or NaN scale falls back to the default. At 2 arc-seconds per pixel
    // p is 0.5, so the near ring runs from 27.5 to 45.5 pixels and the far ring from 68.5 to 137.
    const double p = scale && *scale > 0 ? 1.0 / *scale : kDefaultPixelsPerArcsec;
    const double r1 = kR1 * p, r2 = kR2 * p, r3 = kR3 * p, r4 = kR4 * p;
    // The far ring's diameter must fit the shorter side: at the default scale r4 is about 301.1,
    // so a side of 602 pixels is refused and 603 is enough.
    if (r4 < 12 || 2 * r4 > std::min(image.Width, image.Height)) return std::nullopt;

    std::vector<double> ratios;
    // Centres at least 2 * r4 apart along one axis have far rings that cannot overlap.
    for (const Point& c : BrightestStars(image, blockMeans, sky, noise, 2 * r4, work)) {
        const double inner = RingMedian(image, c.Row, c.Column, r1, r2, work.Ring) - sky;
        const double outer = RingMedian(image, c.Row, c.Column, r3, r4, work.Ring) - sky;
        // A near ring less than 5 noise above sky would give a tiny or negative divisor. The far
        // ring has no such limit, so one below sky yields a negative ratio that still counts.
        if (std::isnan(inner) || std::isnan(outer) || inner < 5 * noise) continue;
        ratios.push_back(outer / inner);
    }
    if (ratios.empty()) return std::nullopt;
    return RoundTo(Stats::Median(ratios.data(), ratios.size()), 3);
}

std::size_t Halo::BlockCount(const FitsImage& image) {
    if (image.Width < kBlock || image.Height < kBlock) return 0;
    return static_cast<std::size_t>(image.Height / kBlock) * static_cast<std::size_t>(image.Width / kBlock);
}

void Halo::AddBlockMeans(const FitsImage& image, int x0, int y0, int width, int height, std::vector<double>& means) {
    const int blockColumns = image.Width / kBlock, blockRows = image.Height / kBlock;
    // A corner off the grid leaves the means untouched. Tile sizes should be multiples of 16 too,
    // except at the frame's edge: a tile 40 wide from column 0 fills two blocks, and the third
    // stays unwritten unless another rectangle holds it whole.
    if (blockRows <= 0 || blockColumns <= 0 || x0 % kBlock != 0 || y0 % kBlock != 0) return;
    // Whole blocks of the rectangle only; the frame's remainder at the right and bottom has none.
    const int bc0 = x0 / kBlock, bc1 = std::min(blockColumns, (x0 + width) / kBlock);
    const int br0 = y0 / kBlock, br1 = std::min(blockRows, (y0 + height) / kBlock);
    if (bc1 <= bc0 || br1 <= br0) return;
    // Resizing only on a mismatch keeps the values of earlier tiles. Threads sharing the vector
    // need it sized beforehand, or this resize would race with their writes.
    if (means.size() != BlockCount(image)) means.resize(BlockCount(image));
    const std::size_t frameWidth = static_cast<std::size_t>(image.Width);
    for (int br = br0; br < br1; ++br) {
        const float* top = image.Pixels.data() + static_cast<std::size_t>(br) * kBlock * frameWidth;
        double* out = means.data() + static_cast<std::size_t>(br) * static_cast<std::size_t>(blockColumns);
        for (int bc = bc0; bc < bc1; ++bc) {
            // Each column summed over the 16 rows in row order from 0 in single precision (exact
            // for 16-bit data), four columns per vector; then the 16 column sums in column order.
            static_assert(kBlock == 16);
            F4 s0{}, s1{}, s2{}, s3{};
            const float* corner = top + static_cast<std::size_t>(bc) * kBlock;
            for (int y = 0; y < kBlock; ++y) {
                const float* row = corner + static_cast<std::size_t>(y) * frameWidth;
                F4 v0, v1, v2, v3;
                // memcpy loads from any float address; dereferencing an F4 pointer would assume
                // 16-byte alignment.
                std::memcpy(&v0, row, sizeof v0);
                std::memcpy(&v1, row + 4, sizeof v1);
                std::memcpy(&v2, row + 8, sizeof v2);
                std::memcpy(&v3, row + 12, sizeof v3);
                // For 16-bit data a column sum reaches at most 16 * 65535 = 1,048,560, well below
                // 2^24, up to which a float holds every integer exactly.
                s0 += v0;
                s1 += v1;
                s2 += v2;
                s3 += v3;
            }
            double sum = 0;
            for (const F4 columns : {s0, s1, s2, s3})
                for (int i = 0; i < 4; ++i) sum += columns[i];
            out[bc] = sum / (kBlock * kBlock);
        }
    }
}

std::vector<Halo::Point> Halo::BrightestStars(const FitsImage& image, double sky, double noise, double separation,
                                              AnalysisWorkspace& work) {
    return BrightestStars(image, nullptr, sky, noise, separation, work);
}

std::vector<Halo::Point> Halo::BrightestStars(const FitsImage& image, const std::vector<double>* blockMeans,
                                              double sky, double noise, double separation, AnalysisWorkspace& work) {
    const int blockRows = image.Height / kBlock, blockColumns = image.Width / kBlock;
    std::vector<Point> chosen;
    if (blockRows <= 0 || blockColumns <= 0) return chosen;
    // Means of the wrong size would map indices to the wrong blocks, so they are rebuilt in the
    // workspace.
    if (!blockMeans || blockMeans->size() != BlockCount(image)) {
        work.BlockMeans.resize(BlockCount(image));
        AddBlockMeans(image, 0, 0, image.Width, image.Height, work.BlockMeans);
        blockMeans = &work.BlockMeans;
    }
    const std::vector<double>& means = *blockMeans;

    // Only blocks at or above the threshold can be chosen; a NaN block counts as below it.
    const double threshold = sky + 200 * noise;
    std::vector<std::int32_t>& order = work.Order;
    order.clear();
    for (std::size_t i = 0; i < means.size(); ++i)
        if (means[i] >= threshold) order.push_back(static_cast<std::int32_t>(i));
    // Equal means fall back to the lower index, which makes the choice repeatable. NaN never gets
    // here, so the comparison stays a valid strict order.
    std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return means[a] != means[b] ? means[a] > means[b] : a < b;
    });

    for (std::int32_t index : order) {
        if (chosen.size() >= kMaxCentres) break;
        // With 64 block columns, index 130 is block row 2, column 2, and the search starts at
        // pixel 40, 40.
        const int br = index / blockColumns, bc = index % blockColumns;
        const Point c = Centroid(image, kBlock * br + kBlock / 2, kBlock * bc + kBlock / 2);
        // A box test, not a distance: with a separation of 600, a star 590 away on both axes is
        // dropped although it lies about 834 pixels off. It also drops further blocks of a star
        // already chosen.
        const bool near = std::any_of(chosen.begin(), chosen.end(), [&](const Point& q) {
            return std::fabs(q.Row - c.Row) < separation && std::fabs(q.Column - c.Column) < separation;
        });
        if (!near) chosen.push_back(c);
    }
    return chosen;
}

Halo::Point Halo::Centroid(const FitsImage& image, double row, double column) {
    const long long r = std::llround(row), c = std::llround(column);
    const long long r0 = std::max(0LL, r - kCentroidReach), r1 = std::min(image.Height - 1LL, r + kCentroidReach);
    const long long c0 = std::max(0LL, c - kCentroidReach), c1 = std::min(image.Width - 1LL, c + kCentroidReach);
    const std::size_t width = static_cast<std::size_t>(image.Width);
    float peak = 0;
    // Lets the first pixel set the peak even when it is negative; starting from 0 alone would hide
    // a window of negative values.
    bool first = true;
    for (long long y = r0; y <= r1; ++y)
        for (long long x = c0; x <= c1; ++x) {
            const float v = image.Pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
            if (std::isnan(v)) return {row, column};  // NaN peak: no pixel reaches 90 % of it
            if (first || v > peak) peak = v;
            first = false;
        }
    if (first) return {row, column};
    // Averaging the pixels near the peak centres on the flat top of a clipped star instead of on
    // its first brightest pixel.
    const double level = 0.9 * double(peak);
    double sumRow = 0, sumColumn = 0;
    long long n = 0;
    for (long long y = r0; y <= r1; ++y)
        for (long long x = c0; x <= c1; ++x)
            if (double(image.Pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)]) >= level) {
                sumRow += double(y);
                sumColumn += double(x);
                ++n;
            }
    // Happens with a negative peak: for -10 the level is -9, which no pixel reaches.
    if (n == 0) return {row, column};
    return {sumRow / double(n), sumColumn / double(n)};
}

double Halo::RingMedian(const FitsImage& image, double cy, double cx, double a, double b,
                        std::vector<double>& scratch) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (!std::isfinite(cy) || !std::isfinite(cx) || !std::isfinite(b)) return nan;
    const long long y0 = static_cast<long long>(std::floor(cy - b)), y1 = static_cast<long long>(std::ceil(cy + b));
    const long long x0 = static_cast<long long>(std::floor(cx - b)), x1 = static_cast<long long>(std::ceil(cx + b));
    const double a2 = a * a, b2 = b * b;
    const std::size_t width = static_cast<std::size_t>(image.Width);
    scratch.clear();
    long long ringPoints = 0;
    for (long long y = y0; y <= y1; y += 2) {
        const double dy2 = (double(y) - cy) * (double(y) - cy);
        const bool rowInside = y >= 0 && y < image.Height;
        for (long long x = x0; x <= x1; x += 2) {
            const double d2 = dy2 + (double(x) - cx) * (double(x) - cx);
            if (d2 < a2 || d2 > b2) continue;
            // Counted before the frame check, so positions outside the frame still add to the
            // ring's full size.
            ++ringPoints;
            if (rowInside && x >= 0 && x < image.Width)
                scratch.push_back(image.Pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)]);
        }
    }
    // With 20 ring positions, 10 inside the frame are enough and 9 are not.
    if (scratch.empty() || 2 * static_cast<long long>(scratch.size()) < ringPoints) return nan;
    return Stats::Median(scratch.data(), scratch.size());
}

}  // namespace qm
