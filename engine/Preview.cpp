/*
 * Turns a float frame into a BGRA picture: a sparse sample of the pixels sets the stretch levels,
 * square bins of source pixels are averaged and mapped to grey, and star marks are drawn on top.
 * Render keeps that order because the grey pass writes all four bytes of every output pixel and
 * would wipe out earlier marks. Circles and lines pass each point through SetPixel, which does the
 * clipping.
 */
#include "engine/Preview.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/EngineError.h"

namespace qm {
namespace {

// Index of Stretch::Percentile: fraction * (n - 1) rounded half away from zero, kept in range.
std::size_t PercentileIndex(std::size_t n, double fraction) {
    // n must be at least 1, which both callers check, since n - 1 would wrap. Four values at
    // fraction 0.5 give 1.5 and so index 2, the upper middle one, with no averaging.
    const double x = std::round(fraction * static_cast<double>(n - 1));
    if (!(x > 0)) return 0;
    return std::min(n - 1, static_cast<std::size_t>(std::min(x, static_cast<double>(n - 1))));
}

// The value Percentile would read from the sorted array, found without sorting it.
double SelectPercentile(std::vector<double>& values, double fraction) {
    if (values.empty()) return 0;
    const std::size_t k = PercentileIndex(values.size(), fraction);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

// Beyond this many steps a mark is far outside any picture; refusing it keeps a bad
// coordinate from turning into a near-endless loop.
constexpr double kMostMarkSteps = 1 << 26;

void SetPixel(std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height, std::uint8_t blue,
              std::uint8_t green, std::uint8_t red, double x, double y) {
    const double px = std::nearbyint(x), py = std::nearbyint(y);
    // The range is tested before the casts because converting a negative or huge double to an
    // unsigned integer is undefined.
    if (!(px >= 0 && py >= 0 && px < width && py < height)) return;  // NaN fails too
    const std::size_t at = (static_cast<std::size_t>(py) * static_cast<std::size_t>(width) + static_cast<std::size_t>(px)) * 4;
    pixels[at] = blue;
    pixels[at + 1] = green;
    pixels[at + 2] = red;
    pixels[at + 3] = 255;
}

}  // namespace

double Stretch::Mtf(double m, double x) {
    if (!(x > 0)) return 0;
    if (x >= 1) return 1;
    if (std::fabs(x - m) < 1e-12) return 0.5;
    // A balance below 0.5 brightens: m 0.25 and x 0.5 give -0.375 / -0.5 = 0.75.
    return (m - 1) * x / ((2 * m - 1) * x - m);
}

std::vector<double> Stretch::Sample(std::span<const float> pixels, std::int32_t width, std::int32_t height, std::int32_t step) {
    std::vector<double> samples;
    if (width <= 0 || height <= 0 || step < 1) return samples;
    samples.reserve(static_cast<std::size_t>((width + step - 1) / step) * static_cast<std::size_t>((height + step - 1) / step));
    for (std::int32_t y = 0; y < height; y += step) {
        const float* row = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (std::int32_t x = 0; x < width; x += step)
            if (std::isfinite(row[x])) samples.push_back(row[x]);
    }
    return samples;
}

double Stretch::Percentile(std::span<const double> sorted, double fraction) {
    if (sorted.empty()) return 0;
    return sorted[PercentileIndex(sorted.size(), fraction)];
}

StretchLevels Stretch::Build(std::span<const float> pixels, std::int32_t width, std::int32_t height, std::int32_t step,
                             double targetBackground, double shadowClip) {
    std::vector<double> samples = Sample(pixels, width, height, step);
    double peak = 0;
    for (double v : samples) peak = std::max(peak, v);
    // With no sample above zero there is no usable divisor, so the median steps are skipped.
    if (!(peak > 0)) return StretchLevels{1, 0, 0.5};

    for (double& v : samples) v /= peak;
    // Only the middle ranks are read, so a selection gives the same values as a full sort.
    const double median = SelectPercentile(samples, 0.5);
    // The deviations replace the samples in place, which works because the median and the peak are
    // already held separately.
    for (double& v : samples) v = std::fabs(v - median);
    const double mad = SelectPercentile(samples, 0.5);

    // 1.4826 times the MAD estimates the standard deviation of normal noise. A negative shadowClip
    // puts black below the median: median 0.1, MAD 0.01 and clip -2.8 give about 0.058.
    const double shadow = std::clamp(median + shadowClip * 1.4826 * mad, 0.0, 0.99);
    const double m = std::clamp(median - shadow, 1e-6, 0.999999);
    // Solving Mtf(balance, m) = target for the balance gives the same formula with target and m in
    // these places. Target 0.25 and m 0.02 give about 0.058, and Mtf(0.058, 0.02) is again about
    // 0.25.
    return StretchLevels{peak, shadow, Mtf(targetBackground, m)};
}

std::uint8_t Stretch::Map(const StretchLevels& levels, double value) {
    const double u = value / levels.Peak;
    // A NaN value also fails this test and turns black. Build caps Shadow at 0.99, which keeps the
    // divisor below clear of zero.
    if (!(u > levels.Shadow)) return 0;
    const double grey = std::nearbyint(Mtf(levels.Midtone, (u - levels.Shadow) / (1 - levels.Shadow)) * 255);
    return static_cast<std::uint8_t>(std::clamp(grey, 0.0, 255.0));
}

void Preview::DrawCircle(std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height, std::uint8_t blue,
                         std::uint8_t green, std::uint8_t red, double x, double y, double radius) {
    // Eight points per pixel of radius exceed the circumference of about 6.28, so neighbours lie
    // less than a pixel apart: radius 5 gets 40 points about 0.79 apart.
    const double count = std::max(12.0, std::ceil(8 * radius));
    if (!std::isfinite(x) || !std::isfinite(y) || !(count <= kMostMarkSteps)) return;
    const auto n = static_cast<std::int32_t>(count);
    for (std::int32_t k = 0; k < n; ++k) {
        const double a = 2 * std::numbers::pi * k / n;
        SetPixel(pixels, width, height, blue, green, red, x + radius * std::cos(a), y + radius * std::sin(a));
    }
}

void Preview::DrawLine(std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height, std::uint8_t blue,
                       std::uint8_t green, std::uint8_t red, double x0, double y0, double x1, double y1) {
    // The extra step keeps the spacing under one pixel, and n above zero for a zero-length line.
    // From x 0 to 4, n is 5 and six points are drawn 0.8 apart, both ends included.
    const double steps = std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0))) + 1;
    if (!(steps <= kMostMarkSteps)) return;  // also NaN and infinite ends
    const auto n = static_cast<std::int32_t>(steps);
    for (std::int32_t k = 0; k <= n; ++k) {
        const double t = static_cast<double>(k) / n;
        SetPixel(pixels, width, height, blue, green, red, x0 + t * (x1 - x0), y0 + t * (y1 - y0));
    }
}

PreviewImage Preview::Render(const FitsImage& image, std::span<const Star> stars, std::int32_t mostWidth, bool drawRings,
                             bool drawWhiskers, double trailThreshold, double targetBackground, double shadowClip) {
    const std::int32_t width = std::max(image.Width, 0), height = std::max(image.Height, 0);
    if (image.Pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        throw InvalidDataException("The image holds fewer pixels than its size says.");
    mostWidth = std::max(mostWidth, 1);
    // Rounded up so that the width limit holds: 1003 columns with a limit of 300 need bin 4, which
    // gives 250 output columns and leaves out the last 3. Surplus rows are left out at the start
    // of the file.
    const std::int32_t bin = std::max(1, width / mostWidth + (width % mostWidth != 0 ? 1 : 0));
    PreviewImage out;
    out.Width = width / bin;
    out.Height = height / bin;
    out.Pixels.assign(static_cast<std::size_t>(out.Width) * static_cast<std::size_t>(out.Height) * 4, 0);
    if (out.Width == 0 || out.Height == 0) return out;

    const StretchLevels levels = Stretch::Build(image.Pixels, width, height, std::max(1, 3 * bin), targetBackground, shadowClip);
    const double cell = static_cast<double>(bin) * bin;
    std::vector<double> sums(static_cast<std::size_t>(out.Width));
    for (std::int32_t i = 0; i < out.Height; ++i) {
        std::fill(sums.begin(), sums.end(), 0.0);
        // Output row i shows the bin source rows counted from the bottom of the file.
        for (std::int32_t r = height - bin * (i + 1); r <= height - 1 - bin * i; ++r) {
            const float* src = image.Pixels.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
            for (std::int32_t j = 0; j < out.Width; ++j) {
                double s = 0;
                for (std::int32_t c = 0; c < bin; ++c) s += src[c];
                sums[static_cast<std::size_t>(j)] += s;
                src += bin;
            }
        }
        std::uint8_t* dst = out.Pixels.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(out.Width) * 4;
        for (std::int32_t j = 0; j < out.Width; ++j) {
            const std::uint8_t grey = Stretch::Map(levels, sums[static_cast<std::size_t>(j)] / cell);
            dst[0] = dst[1] = dst[2] = grey;
            dst[3] = 255;
            dst += 4;
        }
    }

    if (!drawRings && !drawWhiskers) return out;
    const double longest = std::max(out.Width, out.Height);
    const double whiskerScale = longest / 15;
    const double ringRadius = std::max(3.0, longest / 220);
    for (const Star& s : stars) {
        if (std::isnan(s.Ellipticity)) continue;
        // Output row 0 shows the file's last rows: with height 100 and bin 4, Y 99 lands at 0 and
        // Y 59 at 10.
        const double x = s.X / bin, y = (height - 1 - s.Y) / bin;
        if (drawRings) DrawCircle(out.Pixels, out.Width, out.Height, 210, 170, 90, x, y, ringRadius);
        if (drawWhiskers && !std::isnan(s.Angle)) {
            // The cap limits the half-length to a thirtieth of the longer side. At 900 pixels the
            // scale is 60, so ellipticity 0.2 reaches 12 pixels each way.
            const double half = std::min(0.5, s.Ellipticity) * whiskerScale;
            // The vertical flip reverses the direction of the angle.
            const double a = -s.Angle * std::numbers::pi / 180;
            const double dx = std::cos(a) * half, dy = std::sin(a) * half;
            const bool trailed = s.Ellipticity > trailThreshold;
            DrawLine(out.Pixels, out.Width, out.Height, 60, trailed ? 60 : 230, trailed ? 255 : 60, x - dx, y - dy, x + dx, y + dy);
        }
    }
    return out;
}

}  // namespace qm
