#pragma once
// Finds the stars of one decoded frame: per-tile sky background and noise, a threshold at k
// noise units above the local sky, a 2 x 2 opening, 4-connected groups, and one Star per group
// of plausible size.
#include <functional>
#include <vector>

#include "engine/DetectWorkspace.h"
#include "engine/FrameResult.h"

namespace qm {

class StarDetector {
public:
    // Median and robust noise (1.4826 x MAD, raised to a floor) of every tileSize x tileSize
    // tile, row-major from the top-left; the last row and column of tiles are cut short.
    // Throws InvalidDataException when the pixels do not match width x height or tileSize < 1.
    static TileBackground ComputeTileBackground(const FitsImage& image, int tileSize, DetectWorkspace& workspace);
    static TileBackground ComputeTileBackground(const FitsImage& image, int tileSize);
    // Same, calling visit(x0, y0, width, height) for every tile right after its statistics, while
    // its pixels are still in cache: other sums over every pixel then need no pass of their own.
    static TileBackground ComputeTileBackground(const FitsImage& image, int tileSize, DetectWorkspace& workspace,
                                                const std::function<void(int, int, int, int)>& visit);

    // Level above which a star counts as saturated, from SATURATE or the data's range; may be
    // +infinity. largestValue: maximum over the pixels starting from 0, NaN ignored.
    static double SaturationLevel(const FitsImage& image, double largestValue);

    // Stars in ascending region label order (raster order of each group's first pixel).
    // Groups of minArea..maxArea pixels (inclusive) with positive flux become stars.
    // Throws InvalidDataException when the background does not belong to the image.
    static std::vector<Star> Detect(const FitsImage& image, const TileBackground& background, int minArea,
                                    int maxArea, double saturationLevel, double thresholdSigma,
                                    DetectWorkspace& workspace);
    static std::vector<Star> Detect(const FitsImage& image, const TileBackground& background, int minArea,
                                    int maxArea, double saturationLevel, double thresholdSigma);
};

}  // namespace qm
