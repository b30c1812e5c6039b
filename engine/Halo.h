#pragma once
// Bright-star halo: thin cloud and dew spread the light of bright stars into wide halos.
// Compares a far ring with a near ring around up to three of the brightest stars, the
// rings fixed in arc-seconds so the figure means the same at any image scale.
#include <optional>
#include <vector>

#include "engine/FrameResult.h"

namespace qm {

struct AnalysisWorkspace;

class Halo {
public:
    struct Point {
        double Row = 0;
        double Column = 0;
    };

    // Median outer / inner ring ratio over the bright stars, 3 dp; none when it cannot be measured.
    // scale: arc-seconds per analysed pixel; sky and noise in pixel value units.
    static std::optional<double> Spread(const FitsImage& image, std::optional<double> scale, double sky, double noise);
    static std::optional<double> Spread(const FitsImage& image, std::optional<double> scale, double sky, double noise,
                                        AnalysisWorkspace& work);
    // Up to three centres of 16 x 16 blocks brighter than sky + 200 noise, brightest first,
    // no two closer than the separation in both directions.
    static std::vector<Point> BrightestStars(const FitsImage& image, double sky, double noise, double separation,
                                             AnalysisWorkspace& work);
    // Mean position of the pixels at 90 % of the peak or more within 48 pixels of a point.
    static Point Centroid(const FitsImage& image, double row, double column);
    // Median of every second row and column of an annulus; NaN when less than half of it lies in the frame.
    static double RingMedian(const FitsImage& image, double row, double column, double inner, double outer,
                             std::vector<double>& scratch);
};

}  // namespace qm
