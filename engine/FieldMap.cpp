/*
 * Bins star widths into a grid, fits a smooth surface to the cell medians and puts the result into
 * words. Map filters the stars once, then fits the whole list and two interleaved halves of it;
 * Describe names a tilt or curvature only when both halves show it too, so a few odd stars are
 * less likely to pass for a pattern. Regions uses the same filter and binning on a 3 x 3 grid.
 */
#include "engine/FieldMap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/GridOps.h"
#include "engine/StarProfile.h"
#include "engine/Stats.h"

namespace qm {

namespace {

constexpr std::size_t kMinMapStars = 40;
constexpr std::size_t kMinCellStars = 3;
constexpr std::size_t kMinFitCells = 8;
constexpr double kMaxMapCells = 1e6;  // a strip of extreme aspect would otherwise ask for millions of rows
constexpr std::int32_t kMaxRegionStars = 80;
constexpr double kPi = 3.14159265358979323846;

int Clamp(double v, int count) {
    if (!(v >= 0)) return 0;  // NaN positions land in the first cell rather than anywhere
    // Positions on or past the far edge go to the last cell; comparing as double keeps huge values
    // out of the int cast.
    if (v >= count - 1) return count - 1;
    return static_cast<int>(v);
}

int ColumnOf(const Star& s, int width, int columns) { return Clamp(std::floor(s.X / width * columns), columns); }
// Star Y grows upwards while row 0 is the top. With height 100 and 3 rows, Y = 99 gives row 0 and
// Y = 0 gives floor(2.97) = 2.
int RowOf(const Star& s, int height, int rows) { return Clamp(std::floor((height - 1 - s.Y) / height * rows), rows); }

// Smallest angle between two directions, 0 to 180, across the seam at 180: for 170 and -170 the
// difference 340 becomes 160, then -20, then 20.
double AngleGap(double a, double b) { return std::fabs(std::fmod(std::fmod(a - b, 360.0) + 540.0, 360.0) - 180.0); }

const char* SideOf(double angle) {
    if (angle >= -22.5 && angle < 22.5) return "right";
    if (angle >= 22.5 && angle < 67.5) return "top-right";
    if (angle >= 67.5 && angle < 112.5) return "top";
    if (angle >= 112.5 && angle < 157.5) return "top-left";
    if (angle >= 157.5) return "left";
    // Angles reaching this point are below -22.5, so a lower bound is enough; "left" covers both
    // ends of the range.
    if (angle >= -67.5) return "bottom-right";
    if (angle >= -112.5) return "bottom";
    if (angle >= -157.5) return "bottom-left";
    return "left";
}

double MedianOf(const std::vector<Star>& stars, double Star::*member) {
    std::vector<double> v;
    v.reserve(stars.size());
    for (const Star& s : stars) v.push_back(s.*member);
    return Stats::Median(v.data(), v.size());
}

// Starting at 0 and at 1 gives two halves that share no star, and any ordering of the list is
// spread over both.
std::vector<Star> EveryOther(const std::vector<Star>& stars, std::size_t first) {
    std::vector<Star> out;
    for (std::size_t i = first; i < stars.size(); i += 2) out.push_back(stars[i]);
    return out;
}

}  // namespace

// A NaN FWHM fails the > 0 test as well, so no NaN reaches the medians.
std::vector<Star> FieldMapper::Measured(const std::vector<Star>& stars) {
    std::vector<Star> out;
    for (const Star& s : stars)
        if (!s.Saturated && s.AdaptiveFwhm > 0 && !std::isnan(s.Ellipticity)) out.push_back(s);
    return out;
}

std::vector<double> FieldMapper::CellValues(const std::vector<Star>& stars, int width, int height, int columns, int rows) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (columns <= 0 || rows <= 0) return {};
    const auto count = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    std::vector<double> cells(count, nan);
    // Cell positions divide by the image size, so an empty image returns early with a full-sized
    // grid of NaN.
    if (width <= 0 || height <= 0) return cells;
    std::vector<std::vector<double>> bins(count);
    for (const Star& s : stars)
        bins[static_cast<std::size_t>(RowOf(s, height, rows)) * columns + ColumnOf(s, width, columns)].push_back(s.AdaptiveFwhm);
    for (std::size_t i = 0; i < count; ++i)
        if (bins[i].size() >= kMinCellStars) cells[i] = Stats::Median(bins[i].data(), bins[i].size());
    return cells;
}

std::optional<std::vector<double>> FieldMapper::Solve(std::span<const double> matrix, std::span<const double> rhs) {
    return GridOps::TrySolve(matrix, rhs);
}

std::optional<FieldMapper::Shape> FieldMapper::Fit(std::span<const double> cells, int columns, int rows, double median) {
    if (columns <= 0 || rows <= 0 || cells.size() < static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows)) return std::nullopt;
    std::vector<double> m(16, 0.0), y(4, 0.0);
    std::size_t points = 0;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            const double v = cells[static_cast<std::size_t>(i) * columns + j];
            if (std::isnan(v)) continue;
            // Coordinates run from -1 to 1, left to right and bottom to top, whatever the grid
            // size. A single column or row sits at 0, which zeroes its term and leaves the system
            // singular.
            const double x = columns == 1 ? 0.0 : 2.0 * j / (columns - 1) - 1;
            const double yy = rows == 1 ? 0.0 : 1 - 2.0 * i / (rows - 1);
            const double basis[4] = {1, x, yy, x * x + yy * yy};
            for (int a = 0; a < 4; ++a) {
                y[a] += basis[a] * v;
                for (int b = 0; b < 4; ++b) m[a * 4 + b] += basis[a] * basis[b];
            }
            ++points;
        }
    if (points < kMinFitCells || !(median > 0)) return std::nullopt;
    const auto b = Solve(m, y);
    if (!b) return std::nullopt;
    const double b1 = (*b)[1], b2 = (*b)[2], b3 = (*b)[3];
    // Opposite sides are 2 apart, hence twice the gradient; x^2 + y^2 is 2 in a corner and 0 at
    // the centre, hence 2 * b3. With median 4, b1 = 0.3, b2 = 0 and b3 = 0.2, Tilt is 0.15, Edges
    // 0.1 and Angle 0.
    return Shape{2 * std::sqrt(b1 * b1 + b2 * b2) / median, 2 * b3 / median, std::atan2(b2, b1) * 180 / kPi};
}

std::string FieldMapper::Describe(const std::optional<Shape>& s, const std::optional<Shape>& h1, const std::optional<Shape>& h2,
                                  const NumberCulture& culture) {
    if (!s) return "Too few stars across the field to map.";
    // A half passes with less than the 0.12 asked of the full fit, but its tilt must point within
    // 45 degrees of the full one. The early return above makes reading s->Angle valid.
    auto tiltHalf = [&](const std::optional<Shape>& h) { return h && h->Tilt >= 0.1 && AngleGap(h->Angle, s->Angle) < 45; };
    auto edgeHalf = [](const std::optional<Shape>& h) { return h && h->Edges >= 0.08; };
    const bool tilt = tiltHalf(h1) && tiltHalf(h2);
    const bool curvature = edgeHalf(h1) && edgeHalf(h2);

    std::vector<std::string> findings;
    if (curvature && s->Edges >= 0.12)
        findings.push_back("the corners' stars are about " + FormatFixed(s->Edges * 100, 0, culture) +
                           "% larger than the centre's - field curvature, or the corrector's spacing (backfocus) is off");
    if (tilt && s->Tilt >= 0.12)
        findings.push_back(std::string("stars on the ") + SideOf(s->Angle) + " are about " + FormatFixed(s->Tilt * 100, 0, culture) +
                           "% larger than on the opposite side - sensor tilt, or focus shifting across the field");
    if (!findings.empty()) {
        std::string text = findings.front();
        for (std::size_t i = 1; i < findings.size(); ++i) text += "; " + findings[i];
        // Findings begin in lower case so that either can follow the semicolon; only the joined
        // text gets a capital.
        if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
        return text + ".";
    }
    const double larger = std::max(s->Tilt, s->Edges);
    if (larger >= 0.12)
        return "No clear pattern: star sizes vary across the field, but not in one direction - too few stars to tell tilt from chance.";
    return "Even across the field: no side or corner more than " + FormatFixed(std::max(larger, 0.0) * 100, 0, culture) +
           "% softer than the rest.";
}

std::optional<FwhmMap> FieldMapper::Map(const std::vector<Star>& stars, int width, int height, std::optional<double> pixelScale,
                                        int columns, const NumberCulture& culture) {
    const std::vector<Star> s = Measured(stars);
    if (s.size() < kMinMapStars || width <= 0 || height <= 0 || columns <= 0) return std::nullopt;
    // Rows follow the aspect ratio to keep cells roughly square: 12 columns on 6000 x 4000 give 8
    // rows. The size is checked as a double, before the int cast could overflow.
    const double rowsExact = std::max(2.0, std::nearbyint(static_cast<double>(columns) * height / width));
    if (rowsExact * columns > kMaxMapCells) return std::nullopt;
    const int rows = static_cast<int>(rowsExact);

    FwhmMap map;
    map.Cells = CellValues(s, width, height, columns, rows);
    map.Median = MedianOf(s, &Star::AdaptiveFwhm);
    map.Columns = columns;
    map.Rows = rows;
    map.PixelScale = pixelScale;
    // The halves are scaled by the full median so that their shapes compare with the whole. A fit
    // needs 8 cells of 3 stars, so each half needs at least 24 stars to confirm anything; below 48
    // measured stars no pattern is reported.
    const auto half1 = Fit(CellValues(EveryOther(s, 0), width, height, columns, rows), columns, rows, map.Median);
    const auto half2 = Fit(CellValues(EveryOther(s, 1), width, height, columns, rows), columns, rows, map.Median);
    map.Text = Describe(Fit(map.Cells, columns, rows, map.Median), half1, half2, culture);
    return map;
}

std::vector<RegionProfile> FieldMapper::Regions(const FitsImage& image, const std::vector<Star>& stars, int halfSize, int scale) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Nine entries come back even for an empty image or region, so a caller can rely on the
    // position.
    std::vector<std::vector<Star>> regions(9);
    if (image.Width > 0 && image.Height > 0)
        for (const Star& st : Measured(stars))
            regions[static_cast<std::size_t>(RowOf(st, image.Height, 3)) * 3 + ColumnOf(st, image.Width, 3)].push_back(st);
    std::vector<RegionProfile> out;
    out.reserve(9);
    for (const auto& region : regions) {
        RegionProfile p;
        // The star cap goes to the stack alone; the medians below use every star of the region, so
        // StarCount can be smaller than the sample behind them.
        auto stacked = StarProfile::Stack(image, region, halfSize, scale, kMaxRegionStars);
        p.Profile = std::move(stacked.Image);
        p.StarCount = stacked.Stars;
        p.Ellipticity = region.empty() ? nan : MedianOf(region, &Star::Ellipticity);
        p.Fwhm = region.empty() ? nan : MedianOf(region, &Star::AdaptiveFwhm);
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace qm
