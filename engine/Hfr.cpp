#include "engine/Hfr.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/Stats.h"

namespace qm {

Hfr::Summary Hfr::Measure(const FitsImage& image, const std::vector<Star>& stars, double sky, double fwhm) {
    std::vector<double> radii;
    radii.reserve(stars.size());
    for (const Star& star : stars) {
        if (star.Saturated) continue;
        if (fwhm > 0 && (star.Diameter < 0.5 * fwhm || star.Diameter > 2 * fwhm)) continue;
        const double r = MeasureStar(image, star, sky);
        if (r > 0) radii.push_back(r);
    }
    Summary s;
    if (radii.empty()) return s;
    s.Count = static_cast<std::int32_t>(radii.size());
    s.Median = Stats::Median(radii.data(), radii.size());
    for (double& r : radii) r = std::fabs(r - s.Median);
    s.Spread = 1.4826 * Stats::Median(radii.data(), radii.size());
    return s;
}

double Hfr::MeasureStar(const FitsImage& image, const Star& star, double sky) {
    const double cx = star.X, cy = star.Y;
    // A centre far outside the frame (or not a number) has no pixels to measure.
    if (!(std::fabs(cx) < 1e9) || !(std::fabs(cy) < 1e9)) return 0;
    const double background = star.LocalBackground > 0 ? star.LocalBackground : sky;
    const double d = star.Diameter > 0 ? star.Diameter : 3;
    const int R = static_cast<int>(std::clamp(std::ceil(3 * d), double(kMinRadius), double(kMaxRadius)));

    // Truncation, not floor: the box of a centre just left of column 0 still starts at 0.
    const long long ix = static_cast<long long>(cx), iy = static_cast<long long>(cy);
    const long long x0 = std::max<long long>(0, ix - R), x1 = std::min<long long>(ix + R, image.Width - 1LL);
    const long long y0 = std::max<long long>(0, iy - R), y1 = std::min<long long>(iy + R, image.Height - 1LL);

    // Two bin sets for even and odd columns: neighbouring pixels usually share a bin, and one
    // set would make every addition wait for the previous one.
    std::array<double, 2 * kMaxRadius + 1> bins{}, odd{};
    const double r2max = double(R) * R;
    for (long long y = y0; y <= y1; ++y) {
        const float* row = image.Pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.Width);
        const double ddy = double(y) - cy;
        const double reach2 = r2max - ddy * ddy;
        if (reach2 < 0) continue;
        // Only the columns of this row that can lie within R (one spare each side for rounding).
        const double reach = std::sqrt(reach2);
        const long long xa = std::max(x0, static_cast<long long>(std::floor(cx - reach)) - 1);
        const long long xb = std::min(x1, static_cast<long long>(std::ceil(cx + reach)) + 1);
        for (long long x = xa; x <= xb; ++x) {
            const double ddx = double(x) - cx;
            const double r2 = ddx * ddx + ddy * ddy;
            if (r2 > r2max) continue;
            const double v = double(row[x]) - background;
            if (!(v > 0)) continue;
            const auto bin = std::min<std::size_t>(static_cast<std::size_t>(2 * std::sqrt(r2)), 2 * R);
            ((x & 1) ? odd : bins)[bin] += v;
        }
    }
    double total = 0;
    for (int b = 0; b <= 2 * R; ++b) {
        bins[b] += odd[b];
        total += bins[b];
    }
    if (!(total > 0)) return 0;
    const double half = total / 2;
    double c = 0;
    for (int b = 0; b <= 2 * R; ++b) {
        if (half <= c + bins[b]) {
            const double f = bins[b] > 0 ? (half - c) / bins[b] : 0;
            return 0.5 * (b + f);
        }
        c += bins[b];
    }
    // Rounding can leave the running sum a hair below half the total: the light ends in the last bin.
    return 0.5 * (2 * R + 1);
}

}  // namespace qm
