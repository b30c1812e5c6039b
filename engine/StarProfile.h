#pragma once
// The typical star shape of a frame: the mean normalised cut-out of its brightest
// well-measured stars, enlarged. Stateless.
#include <cstdint>
#include <span>

#include "engine/FrameResult.h"

namespace qm {

struct StackedProfile {
    PreviewImage Image;      // (2h + 1) * enlargement square; 1 x 1 of zero bytes when nothing was stacked
    std::int32_t Stars = 0;  // stars that went into the sum
};

class StarProfile {
public:
    // Stacks up to `mostStars` of the brightest stars that have a weighted shape, each cut
    // out with `halfEdge` pixels around its centre, and enlarges the sum `enlargement` times.
    static StackedProfile Stack(const FitsImage& image, std::span<const Star> stars, std::int32_t halfEdge,
                                std::int32_t enlargement, std::int32_t mostStars);
};

}  // namespace qm
