#pragma once
// Half-flux radius: the radius that holds half of a star's background-subtracted light.
#include <cstdint>
#include <vector>

#include "engine/FrameResult.h"

namespace qm {

class Hfr {
public:
    struct Summary {
        double Median = 0;       // analysed pixels
        double Spread = 0;       // 1.4826 * MAD of the radii, analysed pixels
        std::int32_t Count = 0;  // stars that gave a radius
    };

    // Radii of the unsaturated stars whose footprint diameter lies within 0.5 to 2 times fwhm
    // (every unsaturated star when fwhm is not above 0). Sky is the fallback background.
    static Summary Measure(const FitsImage& image, const std::vector<Star>& stars, double sky, double fwhm);
    // Half-flux radius of one star in analysed pixels, 0 when it has no light above the background.
    static double MeasureStar(const FitsImage& image, const Star& star, double sky);

    // Largest measuring radius, pixels; bins are half a pixel wide.
    static constexpr int kMaxRadius = 40;
    static constexpr int kMinRadius = 4;
};

}  // namespace qm
