#include "engine/Hfr.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // set would make every addition wait for the previous one. Pixels outside the circle or not
    // above the background add +0, which leaves a sum of positive values exactly as it was, so
    // the loop needs no branch on noise that is above the background half of the time.
    std::array<double, 2 * kMaxRadius + 1> bins{}, odd{};
    const double r2max = double(R) * R;
    const auto last = static_cast<std::size_t>(2 * R);
    const std::size_t width = static_cast<std::size_t>(image.Width);
    auto add = [&](long long x, const float* row, double ddy2) {
        const double ddx = double(x) - cx;
        const double r2 = ddx * ddx + ddy2;
        const double v = double(row[x]) - background;
        const double w = r2 <= r2max && v > 0 ? v : 0.0;
        const auto bin = std::min<std::size_t>(static_cast<std::size_t>(2 * std::sqrt(r2)), last);
        ((x & 1) ? odd : bins)[bin] += w;
    };
    for (long long y = y0; y <= y1; ++y) {
        const float* row = image.Pixels.data() + static_cast<std::size_t>(y) * width;
        const double ddy = double(y) - cy;
        const double ddy2 = ddy * ddy;
        const double reach2 = r2max - ddy2;
        if (reach2 < 0) continue;
        // Only the columns of this row that can lie within R (one spare each side for rounding).
        const double reach = std::sqrt(reach2);
        const long long xa = std::max(x0, static_cast<long long>(std::floor(cx - reach)) - 1);
        const long long xb = std::min(x1, static_cast<long long>(std::ceil(cx + reach)) + 1);
        // The box's rows are far apart in memory: ask for the next one while this one is summed.
        if (y < y1) {
            const float* next = row + width;
            for (long long x = xa; x <= xb; x += 16) __builtin_prefetch(next + x);
            __builtin_prefetch(next + xb);
        }
        long long x = xa;
        if (x <= xb && (x & 1)) add(x++, row, ddy2);
#if defined(__SSE2__)
        // Two columns at a time, even then odd; the same operations as add(), in the same order.
        const __m128d cx2 = _mm_set1_pd(cx), ddy22 = _mm_set1_pd(ddy2), r2max2 = _mm_set1_pd(r2max);
        const __m128d bg2 = _mm_set1_pd(background), zero = _mm_setzero_pd();
        for (; x + 1 <= xb; x += 2) {
            const __m128d ddx = _mm_sub_pd(_mm_set_pd(double(x + 1), double(x)), cx2);
            const __m128d r2 = _mm_add_pd(_mm_mul_pd(ddx, ddx), ddy22);
            const __m128d v = _mm_sub_pd(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x)))), bg2);
            const __m128d w = _mm_and_pd(v, _mm_and_pd(_mm_cmple_pd(r2, r2max2), _mm_cmpgt_pd(v, zero)));
            const __m128d root = _mm_sqrt_pd(r2);
            const __m128i b = _mm_cvttpd_epi32(_mm_add_pd(root, root));
            const auto b0 = static_cast<std::size_t>(_mm_cvtsi128_si32(b));
            const auto b1 = static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(b, 1)));
            bins[std::min(b0, last)] += _mm_cvtsd_f64(w);
            odd[std::min(b1, last)] += _mm_cvtsd_f64(_mm_unpackhi_pd(w, w));
        }
#endif
        for (; x <= xb; ++x) add(x, row, ddy2);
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
