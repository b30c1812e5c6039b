#pragma once
// How star size varies across the field: a grid map of the median FWHM with a fitted surface
// and a one-sentence description (tilt, curvature or even), and 3 x 3 region profiles for the
// inspector. Stateless.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/Format.h"
#include "engine/FrameResult.h"

namespace qm {

// Median FWHM over the field, drawn by the inspector's map view.
struct FwhmMap {
    std::vector<double> Cells;          // Columns x Rows values, top row first, left to right; px; NaN below 3 stars
    std::string Text;                   // one-sentence description of the pattern
    double Median = 0;                  // median adaptive FWHM of all measured stars, px
    int Columns = 0;
    int Rows = 0;
    std::optional<double> PixelScale;   // arcsec per px, as the caller passed it
};

// One of the nine regions (3 x 3) of a frame.
struct RegionProfile {
    PreviewImage Profile;     // stacked star profile of the region's measured stars
    double Ellipticity = 0;   // median weighted ellipticity; NaN without stars
    double Fwhm = 0;          // median adaptive FWHM, px; NaN without stars
    int StarCount = 0;        // stars the profile stacked
};

class FieldMapper {
public:
    // Fitted shape of a map, relative to the median FWHM.
    struct Shape {
        double Tilt = 0;   // FWHM difference between opposite sides along the steepest direction
        double Edges = 0;  // FWHM excess of the corners over the centre
        double Angle = 0;  // degrees -180..180 towards which stars grow (0 right, 90 top)
        bool operator==(const Shape&) const = default;
    };

    // None below 40 measured stars, for an empty image, or for a grid too large to be a map.
    static std::optional<FwhmMap> Map(const std::vector<Star>& stars, int width, int height, std::optional<double> pixelScale,
                                      int columns, const NumberCulture& culture);

    // Nine regions, top row first, left to right.
    static std::vector<RegionProfile> Regions(const FitsImage& image, const std::vector<Star>& stars, int halfSize, int scale);

    // Unsaturated stars with an adaptive FWHM above 0 and a measured ellipticity, in list order.
    static std::vector<Star> Measured(const std::vector<Star>& stars);

    // Median adaptive FWHM per cell (NaN below 3 stars), columns x rows values, top row first.
    static std::vector<double> CellValues(const std::vector<Star>& stars, int width, int height, int columns, int rows);

    // Least-squares surface b0 + b1 X + b2 Y + b3 (X^2 + Y^2); none below 8 cells, for m <= 0 or a singular system.
    static std::optional<Shape> Fit(std::span<const double> cells, int columns, int rows, double median);

    // The map's sentence; halves confirm what the full sample found.
    static std::string Describe(const std::optional<Shape>& shape, const std::optional<Shape>& half1,
                                const std::optional<Shape>& half2, const NumberCulture& culture);

    // Gauss-Jordan with partial pivoting; none when a pivot is below 1e-12.
    static std::optional<std::vector<double>> Solve(std::span<const double> matrix, std::span<const double> rhs);
};

}  // namespace qm
