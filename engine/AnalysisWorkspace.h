#pragma once
// Scratch memory of one measuring worker. A scan worker owns one and hands it to every frame
// it measures, so buffers grow to the largest frame once and are reused instead of being
// allocated (and their fresh pages touched) for every frame. Contents mean nothing between
// calls. Never used by two threads at the same time.
#include <cstdint>
#include <vector>

#include "engine/DetectWorkspace.h"

namespace qm {

struct AnalysisWorkspace {
    DetectWorkspace Detect;           // background tiles, detection mask rows, labels, star boxes

    std::vector<double> Values;       // medians over tiles or stars
    std::vector<double> CutOut;       // weighted-shape cut-out, row-major
    std::vector<double> Border;       // the cut-out's border pixels
    std::vector<double> Ring;         // halo ring samples
    std::vector<double> BlockMeans;   // halo 16 x 16 block means
    std::vector<std::int32_t> Order;  // candidate indices
};

}  // namespace qm
