#pragma once
// Scratch memory of one measuring worker. A worker keeps one workspace and passes it to every
// frame it measures: the buffers grow to the largest frame once and are reused, so fresh pages
// are not touched again for every frame. Never share one workspace between threads.
#include <cstdint>
#include <vector>

#include "engine/ConnectedComponents.h"
#include "engine/Stats.h"

namespace qm {

struct DetectWorkspace {
    RadixScratch Select;                    // tile medians and deviations
    std::vector<std::uint8_t> MaskRows;     // ring of thresholded rows (3 x width)
    std::vector<std::uint8_t> ErodedRows;   // ring of eroded rows (2 x width)
    std::vector<std::uint8_t> OpenedRow;    // one opened row (width)
    std::vector<float> RowThresholds;       // per-column threshold of the current tile row
    RunLabeller Labeller;                   // runs of the opened mask and their regions
    std::vector<double> CutOut;             // one star's bounding box, background-subtracted
};

}  // namespace qm
