#pragma once
// Comparisons between the frames of one side of an observing session: cloud glow (local
// brightening of a frame's background map over the session's common pattern) and the shift
// between two star fields.
#include <memory>
#include <span>
#include <vector>

#include "engine/FrameResult.h"

namespace qm {

class Glow {
public:
    // Shift such that a star at (x, y) in the second list lies at (x + Dx, y + Dy) in the first.
    struct Shift {
        bool Success = false;
        double Dx = 0;  // pixels
        double Dy = 0;  // pixels
        bool operator==(const Shift&) const = default;
    };

    // Sets CloudGlow (3 dp, or none) of every frame with a background map. False, with no frame
    // changed, when no frame has a map or the maps differ in size.
    static bool Compute(std::span<const std::shared_ptr<FrameResult>> frames);

    // Shift between two star fields by voting over star pairs in 4-pixel cells.
    static Shift Offset(const std::vector<Star>& a, const std::vector<Star>& b);

    // Unsaturated stars by flux, brightest first (ties keep list order), at most 300.
    static std::vector<Star> Brightest(const std::vector<Star>& stars);
};

}  // namespace qm
