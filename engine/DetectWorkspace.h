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
    RadixScratch Select;                   // tile medians and deviations
    std::vector<float> Thresholds;         // per tile: largest float not above median + k noise
    std::vector<std::uint8_t> MaskRows;    // two thresholded rows
    std::vector<std::uint8_t> ErodedRows;  // two eroded rows
    std::vector<std::uint8_t> OpenedRow;   // the current opened row
    RunLabeller Labeller;                  // runs of the opened mask and their regions
};

}  // namespace qm
