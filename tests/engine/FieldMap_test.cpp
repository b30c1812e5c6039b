/*
 * Checks how FieldMapper turns measured stars into a map of star size across the frame and a
 * sentence about it. Synthetic stars go through the stages separately (filtering, binning into
 * cells, fitting a shape, describing it) and then through Map as a whole. NumPy's least squares
 * serves as the reference for the fit. Throughout, image y grows upwards while cells and regions
 * are listed from the top row down, so index 0 belongs to the largest y. The last test covers the
 * 3 x 3 regions, which also need an image.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "engine/FieldMap.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

// Stands for a missing value: a cell with too few stars, or a star without a measured shape.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const NumberCulture kInvariant = NumberCulture::Invariant();

// Builds a star that passes the mapper's filter with the default ellipticity and a positive FWHM.
// Passing 0 for the FWHM or NaN for the ellipticity makes one that is filtered out.
Star Measured(double x, double y, double fwhm, double ellipticity = 0.05) {
    Star s;
    s.X = x;
    s.Y = y;
    s.Flux = 1000;
    s.AdaptiveFwhm = fwhm;
    s.Ellipticity = ellipticity;
    s.Angle = 0;
    return s;
}

// `perCell` consecutive stars (so the even/odd halves share every cell) at the centre of every cell of a C x R map over a W x H frame, with the FWHM
// given as a function of the cell's fit coordinates (X from -1 left to 1 right, Y from 1 top to -1 bottom).
template <class Fwhm>
std::vector<Star> FieldOfCells(int width, int height, int columns, int rows, int perCell, Fwhm fwhm) {
    std::vector<Star> stars;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            for (int k = 0; k < perCell; ++k) {
                // On a 6000 x 4000 frame with 6 x 4 cells the first cell's centre is x = 500, y =
                // 4000 - 1 - 500 = 3499.
                const double x = (j + 0.5) * width / columns;
                const double y = height - 1 - (i + 0.5) * height / rows;  // row 0 is the top (largest y)
                // A single column or row has no extent, so its coordinate is 0; the general
                // formula would divide by zero.
                const double fx = columns == 1 ? 0.0 : 2.0 * j / (columns - 1) - 1;
                const double fy = rows == 1 ? 0.0 : 1 - 2.0 * i / (rows - 1);
                stars.push_back(Measured(x, y, fwhm(fx, fy)));
            }
    return stars;
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty: with n = 0
// the index n / 2 - 1 would wrap around.
double PlainMedian(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The forty-star minimum counts usable stars only, and Map applies it before looking at cells.
// With two stars per cell no cell reaches the three it needs, yet forty stars still produce a map
// with a median.
TEST(FieldMapper, MeasuredStarsAndTheFortyStarMinimum) {
    auto stars = FieldOfCells(6000, 4000, 6, 4, 2, [](double, double) { return 3.0; });  // 48
    Star saturated = Measured(10, 10, 3);
    saturated.Saturated = true;
    Star noShape = Measured(10, 10, 3, kNaN);
    Star noFwhm = Measured(10, 10, 0);
    // The unusable stars go in front, so every prefix taken below contains all three of them.
    stars.insert(stars.begin(), {saturated, noShape, noFwhm});
    EXPECT_EQ(FieldMapper::Measured(stars).size(), 48u);

    // 42 stars in total but 39 usable ones, which shows that the rejected three do not count
    // towards the minimum.
    const std::vector<Star> few(stars.begin(), stars.begin() + 3 + 39);
    EXPECT_FALSE(FieldMapper::Map(few, 6000, 4000, 1.2, 6, kInvariant).has_value());
    const std::vector<Star> enough(stars.begin(), stars.begin() + 3 + 40);
    const auto map = FieldMapper::Map(enough, 6000, 4000, 1.2, 6, kInvariant);
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->PixelScale, 1.2);
    EXPECT_DOUBLE_EQ(map->Median, 3.0);
    // A width or height that is zero or negative gives no map, however many stars there are.
    EXPECT_FALSE(FieldMapper::Map(stars, 0, 4000, 1.2, 6, kInvariant).has_value());
    EXPECT_FALSE(FieldMapper::Map(stars, 6000, -1, 1.2, 6, kInvariant).has_value());
}

// The row count is columns x height / width, rounded and never below 2, which keeps cells roughly
// square. 6 x 4000 / 6000 gives 4, while 6 x 200 / 4000 = 0.3 is raised to 2.
TEST(FieldMapper, RowsFollowTheAspect) {
    struct Case { const char* name; int width, height, columns, rows; };
    const Case cases[] = {
        {"6000x4000", 6000, 4000, 6, 4},
        {"strip-has-at-least-two", 4000, 200, 6, 2},
        {"square", 3000, 3000, 6, 6},
        {"half-to-even", 4000, 1500, 6, 2},  // 2.25 -> 2
        {"tall", 1000, 3000, 6, 18},
    };
    for (const auto& c : cases) {
        // 2 x 2 x 12 = 48 stars clear the minimum of forty. Their own grid need not match the
        // map's, since only the map's dimensions are checked.
        const auto stars = FieldOfCells(c.width, c.height, 2, 2, 12, [](double, double) { return 3.0; });
        const auto map = FieldMapper::Map(stars, c.width, c.height, std::nullopt, c.columns, kInvariant);
        ASSERT_TRUE(map.has_value()) << c.name;
        EXPECT_EQ(map->Rows, c.rows) << c.name;
        EXPECT_EQ(map->Columns, c.columns) << c.name;
        EXPECT_EQ(map->Cells.size(), static_cast<std::size_t>(c.rows * c.columns)) << c.name;
    }
}

// Calls CellValues directly, because these 12 stars would not pass the minimum in Map. Cells are
// stored row by row, so index = row x 3 + column. A cell holds the median FWHM of its stars, or
// NaN below three stars.
TEST(FieldMapper, CellsBinByPositionAndNeedThreeStars) {
    const int W = 600, H = 400;
    std::vector<Star> stars;
    // x = W lies one past the last pixel and would compute column 3, so it has to be clamped to 2.
    // The sizes 5, 6 and 7 give the median 6.
    for (int k = 0; k < 3; ++k) stars.push_back(Measured(W, H - 1, 5.0 + k));      // x = W: last column; y = H - 1: top row
    for (int k = 0; k < 3; ++k) stars.push_back(Measured(-5, H + 50, 2.0 * k));     // off the frame: clamped to the first column, top row
    for (int k = 0; k < 2; ++k) stars.push_back(Measured(10, 0, 9));                // bottom-left, only 2 stars
    // Columns are 200 wide, so x = 299 falls in column 1, and y = 150 is in the lower half.
    for (int k = 0; k < 4; ++k) stars.push_back(Measured(299, 150, 1.0 + k));       // column 1 of 3, row 1 of 2 (bottom)
    const auto cells = FieldMapper::CellValues(stars, W, H, 3, 2);
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_DOUBLE_EQ(cells[2], 6.0);   // top row, last column
    EXPECT_DOUBLE_EQ(cells[0], 2.0);   // top row, first column
    EXPECT_TRUE(std::isnan(cells[3])); // bottom-left with 2 stars
    EXPECT_DOUBLE_EQ(cells[4], 2.5);   // even count: mean of the middle two
    EXPECT_TRUE(std::isnan(cells[1]));
    EXPECT_TRUE(std::isnan(cells[5]));
}

// Fits size = b0 + b1 X + b2 Y + b3 (X² + Y²) over the cells that have a value and compares three
// derived figures with NumPy's. X and Y run from -1 to 1, with Y positive at the top.
TEST(FieldMapper, FitAgreesWithLstsq) {
    const int C = 6, R = 4;
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(2.5, 4.0);
    std::vector<double> cells;
    // Leaves cells 2, 9, 16 and 23 empty, so the fit must skip gaps and still has 20 values. The
    // fixed seed repeats the same sequence on each run.
    for (int i = 0; i < C * R; ++i) cells.push_back(i % 7 == 2 ? kNaN : u(rng));
    nlohmann::json in = nlohmann::json::array();
    // JSON has no NaN, so an empty cell is written as null, which the script reads as None and
    // skips.
    for (double v : cells) in.push_back(std::isnan(v) ? nlohmann::json() : nlohmann::json(v));
    test::TempDir dir;
    test::WriteFile(dir / "cells.json", in.dump());
    // Tilt is the slope's length times 2, the span from -1 to 1, divided by the median. Edges
    // compares a corner, where X² + Y² = 2, with the centre, where it is 0, hence 2 x b3 over the
    // median. The angle points to where stars grow: 0 is right and 90 is top.
    test::RunPython(R"PY(
import json, math, sys
import numpy as np
C, R, m = 6, 4, 3.2
cells = json.load(open(sys.argv[1]))
rows, vals = [], []
for i in range(R):
    for j in range(C):
        v = cells[i * C + j]
        if v is None: continue
        X = 2 * j / (C - 1) - 1
        Y = 1 - 2 * i / (R - 1)
        rows.append([1, X, Y, X * X + Y * Y]); vals.append(v)
b = np.linalg.lstsq(np.array(rows), np.array(vals), rcond=None)[0]
json.dump([2 * math.hypot(b[1], b[2]) / m, 2 * b[3] / m, math.degrees(math.atan2(b[2], b[1]))], open(sys.argv[2], "w"))
)PY", {(dir / "cells.json").string(), (dir / "shape.json").string()});
    const auto expected = nlohmann::json::parse(test::ReadFile(dir / "shape.json"));
    const auto shape = FieldMapper::Fit(cells, C, R, 3.2);
    ASSERT_TRUE(shape.has_value());
    EXPECT_NEAR(shape->Tilt, expected[0].get<double>(), 1e-9);
    EXPECT_NEAR(shape->Edges, expected[1].get<double>(), 1e-9);
    EXPECT_NEAR(shape->Angle, expected[2].get<double>(), 1e-7);

    // Fewer than 8 cells, a median of 0, or one column (X is always 0: singular) give no shape.
    std::vector<double> seven(static_cast<std::size_t>(C * R), kNaN);
    std::fill_n(seven.begin(), 7, 3.0);
    EXPECT_FALSE(FieldMapper::Fit(seven, C, R, 3.2).has_value());
    EXPECT_FALSE(FieldMapper::Fit(cells, C, R, 0).has_value());
    // Ten filled cells pass the minimum of eight, so it is the single column that makes this fit
    // fail.
    EXPECT_FALSE(FieldMapper::Fit(std::vector<double>(10, 3.0), 1, 10, 3.0).has_value());
}

// Describe takes the shape of the whole field and those of two halves of the stars. A pattern is
// named only when the halves support it; otherwise a large figure gives "No clear pattern" and a
// small one gives "Even".
TEST(FieldMapper, DescribeSentences) {
    using S = FieldMapper::Shape;
    const std::optional<S> none;
    struct Case { const char* name; std::optional<S> s, h1, h2; const char* text; };
    // Shapes are listed as tilt, edges, angle. In the first curvature row the halves' angles are
    // opposite, which does not matter for edges. Angles are compared around the circle: -170 and
    // 150 are 40 degrees apart through 180, so that tilt counts as confirmed. The "Even" figure is
    // the larger of tilt and edges, so a negative edges value does not show in it.
    const Case cases[] = {
        {"no-shape", none, S{0.3, 0.3, 0}, S{0.3, 0.3, 0}, "Too few stars across the field to map."},
        {"curvature-confirmed", S{0.05, 0.2, 10}, S{0.02, 0.09, 100}, S{0.01, 0.1, -80},
         "The corners' stars are about 20% larger than the centre's - field curvature, or the corrector's spacing (backfocus) is off."},
        {"tilt-confirmed", S{0.25, 0.0, 30}, S{0.15, 0.0, 50}, S{0.12, 0.0, 5},
         "Stars on the top-right are about 25% larger than on the opposite side - sensor tilt, or focus shifting across the field."},
        {"both-joined", S{0.13, 0.126, 90}, S{0.1, 0.08, 130}, S{0.1, 0.08, 60},
         "The corners' stars are about 13% larger than the centre's - field curvature, or the corrector's spacing (backfocus) is off; "
         "stars on the top are about 13% larger than on the opposite side - sensor tilt, or focus shifting across the field."},
        {"halves-disagree-large", S{0.2, 0.0, 0}, S{0.2, 0.0, 0}, S{0.2, 0.0, 180},
         "No clear pattern: star sizes vary across the field, but not in one direction - too few stars to tell tilt from chance."},
        {"halves-disagree-small", S{0.11, 0.0, 0}, S{0.2, 0.0, 0}, S{0.2, 0.0, 180},
         "Even across the field: no side or corner more than 11% softer than the rest."},
        {"half-missing", S{0.3, 0.0, 0}, S{0.3, 0.0, 0}, none,
         "No clear pattern: star sizes vary across the field, but not in one direction - too few stars to tell tilt from chance."},
        {"gap-across-180", S{0.3, 0.0, 175}, S{0.3, 0.0, -170}, S{0.3, 0.0, 150},
         "Stars on the left are about 30% larger than on the opposite side - sensor tilt, or focus shifting across the field."},
        {"smaller-corners-even", S{0.01, -0.3, 0}, none, none,
         "Even across the field: no side or corner more than 1% softer than the rest."},
        {"all-negative-clamped", S{0.0, -0.3, 0}, none, none, "Even across the field: no side or corner more than 0% softer than the rest."},
    };
    for (const auto& c : cases) EXPECT_EQ(FieldMapper::Describe(c.s, c.h1, c.h2, kInvariant), c.text) << c.name;
}

// Each side covers 45 degrees centred on its direction, and a boundary belongs to the sector with
// the larger angles: 22.5 is already top-right, while -22.5 is still right. 180 and -180 both have
// to give left.
TEST(FieldMapper, SideNamesAtTheirBoundaries) {
    struct Case { double angle; const char* side; };
    const Case cases[] = {{0, "right"},          {22.4, "right"},    {22.5, "top-right"},   {-22.5, "right"},
                          {-22.6, "bottom-right"}, {-67.5, "bottom-right"}, {-67.6, "bottom"}, {67.5, "top"},
                          {112.5, "top-left"},  {157.5, "left"},    {180, "left"},         {-112.5, "bottom"},
                          {-112.6, "bottom-left"}, {-157.5, "bottom-left"}, {-157.6, "left"}, {-180, "left"}};
    for (const auto& c : cases) {
        // Passing one shape three times makes the halves agree perfectly, so the tilt is confirmed
        // and only the side name varies.
        const FieldMapper::Shape s{0.2, 0, c.angle};
        const std::string text = FieldMapper::Describe(s, s, s, kInvariant);
        EXPECT_EQ(text, std::string("Stars on the ") + c.side +
                            " are about 20% larger than on the opposite side - sensor tilt, or focus shifting across the field.")
            << c.angle;
    }
}

// Runs the whole path on fields with a known pattern. Six stars per cell leave three for each
// half, just enough for every cell to count in the halves' fits too.
TEST(FieldMapper, MapsKnownGradients) {
    const int W = 6000, H = 4000, C = 6, R = 4;
    // Tilt: stars grow towards the right, 10 % per unit of X; the median is 3, so the tilt is 2 x 0.3 / 3.
    const auto tilt = FieldMapper::Map(FieldOfCells(W, H, C, R, 6, [](double x, double) { return 3.0 * (1 + 0.1 * x); }), W, H, 1.1,
                                       C, kInvariant);
    ASSERT_TRUE(tilt.has_value());
    // Column sizes run 2.7, 2.82, 2.94, 3.06, 3.18, 3.3, so the median is the mean of the middle
    // two, 3.
    EXPECT_NEAR(tilt->Median, 3.0, 1e-12);
    EXPECT_EQ(tilt->Text, "Stars on the right are about 20% larger than on the opposite side - sensor tilt, or focus shifting across the field.");
    // The bottom row (last in Cells) is the smallest y... and the cell value is the row's FWHM.
    EXPECT_NEAR(tilt->Cells[static_cast<std::size_t>((R - 1) * C)], 2.7, 1e-12);

    const auto towardsTop = FieldMapper::Map(FieldOfCells(W, H, C, R, 6, [](double, double y) { return 3.0 * (1 + 0.1 * y); }), W, H,
                                             std::nullopt, C, kInvariant);
    ASSERT_TRUE(towardsTop.has_value());
    // The 20 characters include " are", so a text naming top-left or top-right would not match.
    EXPECT_EQ(towardsTop->Text.substr(0, 20), "Stars on the top are");
    EXPECT_NEAR(towardsTop->Cells[0], 3.3, 1e-12);  // top row first

    // Curvature: corners 0.4 larger than the centre term; expected figure from the stars' own median.
    auto curved = FieldOfCells(W, H, C, R, 6, [](double x, double y) { return 2.8 + 0.2 * (x * x + y * y); });
    std::vector<double> fwhms;
    for (const Star& s : curved) fwhms.push_back(s.AdaptiveFwhm);
    // X² + Y² is 2 at a corner and 0 at the centre, a difference of 2 x 0.2 = 0.4. The median is
    // about 3.015, so the expected figure is 0.4 / 3.015, about 13%.
    const double edges = 2 * 0.2 / PlainMedian(fwhms);
    const auto map = FieldMapper::Map(curved, W, H, std::nullopt, C, kInvariant);
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->Text, "The corners' stars are about " + std::to_string(static_cast<int>(std::nearbyint(edges * 100))) +
                             "% larger than the centre's - field curvature, or the corrector's spacing (backfocus) is off.");

    // An even field; and too few stars per cell for any fit (each cell has 2, so all cells are empty).
    const auto even = FieldMapper::Map(FieldOfCells(W, H, C, R, 6, [](double, double) { return 3.0; }), W, H, std::nullopt, C, kInvariant);
    EXPECT_EQ(even->Text, "Even across the field: no side or corner more than 0% softer than the rest.");
    // 48 stars are enough for a map, so a result comes back; only its sentence reports that
    // nothing could be fitted.
    const auto sparse = FieldMapper::Map(FieldOfCells(W, H, C, R, 2, [](double, double) { return 3.0; }), W, H, std::nullopt, C, kInvariant);
    ASSERT_TRUE(sparse.has_value());
    EXPECT_EQ(sparse->Text, "Too few stars across the field to map.");
}

TEST(FieldMapper, NumbersFollowTheCulture) {
    NumberCulture culture;
    culture.DecimalSeparator = ",";
    culture.GroupSeparator = ".";
    // 12.3456 x 100 rounds to 1235. Being a whole number, it shows no decimal separator either.
    const FieldMapper::Shape s{0.0, 12.3456, 0};  // an absurd 1235 % shows that no grouping is used
    EXPECT_EQ(FieldMapper::Describe(s, s, s, culture),
              "The corners' stars are about 1235% larger than the centre's - field curvature, or the corrector's spacing (backfocus) is off.");
}

// Draws each star on a background of 100 as a Gaussian with peak 500 and a sigma of 1.5 pixels,
// since 2 x 1.5² = 4.5. Pixels ten or more away from the star are left alone, where the curve is
// practically zero. The width is the same for all stars and ignores AdaptiveFwhm. Overlapping
// stars add up.
FitsImage StarImage(int width, int height, const std::vector<Star>& stars) {
    FitsImage image;
    image.Width = width;
    image.Height = height;
    image.Pixels.assign(static_cast<std::size_t>(width) * height, 100.0f);
    for (const Star& s : stars)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double d2 = (x - s.X) * (x - s.X) + (y - s.Y) * (y - s.Y);
                if (d2 < 100) image.Pixels[static_cast<std::size_t>(y) * width + x] += static_cast<float>(500 * std::exp(-d2 / 4.5));
            }
    return image;
}

// Regions form a 3 x 3 grid stored row by row, so index 0 is top-left, 4 the centre and 8
// bottom-right. Size and ellipticity come from the star records, as the drawn stars all have the
// same width.
TEST(FieldMapper, RegionsTopRowFirst) {
    const int W = 300, H = 300;
    std::vector<Star> stars{Measured(50, 280, 3.0, 0.1), Measured(60, 260, 5.0, 0.3),  // top-left region (large y)
                            Measured(150, 150, 4.0, 0.2),                              // centre
                            Measured(250, 40, 2.0, 0.05)};                             // bottom-right
    // Without an ellipticity this star is not counted, so region 2 must look as empty as those
    // with no star at all.
    Star unmeasured = Measured(250, 250, 3.0, kNaN);                                   // top-right, no weighted shape
    stars.push_back(unmeasured);
    const auto regions = FieldMapper::Regions(StarImage(W, H, stars), stars, 10, 6);
    ASSERT_EQ(regions.size(), 9u);
    EXPECT_EQ(regions[0].StarCount, 2);
    // Sizes 3 and 5 give 4, and ellipticities 0.1 and 0.3 give 0.2.
    EXPECT_DOUBLE_EQ(regions[0].Fwhm, 4.0);
    EXPECT_DOUBLE_EQ(regions[0].Ellipticity, 0.2);
    EXPECT_EQ(regions[0].Profile.Width, 126);  // (2 x 10 + 1) x 6
    EXPECT_EQ(regions[4].StarCount, 1);
    EXPECT_DOUBLE_EQ(regions[4].Fwhm, 4.0);
    EXPECT_EQ(regions[8].StarCount, 1);
    EXPECT_DOUBLE_EQ(regions[8].Ellipticity, 0.05);
    // An empty region still has an entry, with count 0, NaN figures and a profile one pixel wide,
    // so the nine positions stay fixed.
    for (std::size_t i : {1u, 2u, 3u, 5u, 6u, 7u}) {
        EXPECT_EQ(regions[i].StarCount, 0) << i;
        EXPECT_TRUE(std::isnan(regions[i].Fwhm)) << i;
        EXPECT_TRUE(std::isnan(regions[i].Ellipticity)) << i;
        EXPECT_EQ(regions[i].Profile.Width, 1) << i;
    }
}

}  // namespace
}  // namespace qm
