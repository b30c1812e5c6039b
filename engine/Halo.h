#pragma once
// Bright-star halo: thin cloud and dew spread the light of bright stars into wide halos.
// Compares a far ring with a near ring around up to three of the brightest stars, the
// rings fixed in arc-seconds so the figure means the same at any image scale.
#include <cstddef>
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
    // Same, taking the 16 x 16 block means already made (AddBlockMeans over the whole frame), when
    // they hold BlockCount values; otherwise they are made here.
    static std::optional<double> Spread(const FitsImage& image, std::optional<double> scale, double sky, double noise,
                                        const std::vector<double>* blockMeans, AnalysisWorkspace& work);
    // Up to three centres of 16 x 16 blocks brighter than sky + 200 noise, brightest first,
    // no two closer than the separation in both directions.
    static std::vector<Point> BrightestStars(const FitsImage& image, double sky, double noise, double separation,
                                             AnalysisWorkspace& work);
    static std::vector<Point> BrightestStars(const FitsImage& image, const std::vector<double>* blockMeans, double sky,
                                             double noise, double separation, AnalysisWorkspace& work);

    // Number of whole 16 x 16 blocks: height / 16 rows of width / 16 (the remainder at the right
    // and bottom belongs to none).
    static std::size_t BlockCount(const FitsImage& image);
    // Means of the whole blocks inside the rectangle x0..x0 + width, y0..y0 + height (corners on
    // the 16-pixel grid) into `means`, which holds BlockCount values row-major. Covering the frame
    // with rectangles in any order gives the same means as one pass over it, so the analysis can
    // fill them tile by tile while each tile is in cache.
    static void AddBlockMeans(const FitsImage& image, int x0, int y0, int width, int height, std::vector<double>& means);
    // Mean position of the pixels at 90 % of the peak or more within 48 pixels of a point.
    static Point Centroid(const FitsImage& image, double row, double column);
    // Median of every second row and column of an annulus; NaN when less than half of it lies in the frame.
    static double RingMedian(const FitsImage& image, double row, double column, double inner, double outer,
                             std::vector<double>& scratch);
};

}  // namespace qm
