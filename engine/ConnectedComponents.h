#pragma once
// 4-connected labelling of a detection mask with union-find. Final labels number the groups
// in the raster order of their first pixel: 1, 2, 3, ... without gaps.
#include <cstdint>
#include <span>
#include <vector>

namespace qm {

class ConnectedComponents {
public:
    struct Region {
        std::int32_t Label = 0;  // final label, 1 up to the number of regions
        std::int32_t MinX = 0;   // leftmost column
        std::int32_t MinY = 0;   // first row
        std::int32_t MaxX = 0;   // one past the rightmost column
        std::int32_t MaxY = 0;   // one past the last row
        std::int32_t Area = 0;   // pixels
        bool operator==(const Region&) const = default;
    };
    struct Labelling {
        std::vector<std::int32_t> Labels;  // per pixel, 0 for background
        std::vector<Region> Regions;       // ascending label order
    };

    static Labelling Label(std::span<const std::uint8_t> mask, int width, int height);

    // Root of a label, halving the path on the way.
    static std::int32_t Find(std::vector<std::int32_t>& parent, std::int32_t label);
    // Joins two sets; the smaller root becomes the parent, so a root is its set's first label.
    static void Union(std::vector<std::int32_t>& parent, std::int32_t a, std::int32_t b);
};

// The same labelling built from runs of set pixels, row by row, without a per-pixel label
// image: the detector feeds it opened mask rows as they are produced.
class RunLabeller {
public:
    struct Run {
        std::int32_t Y = 0;
        std::int32_t X0 = 0;      // first column
        std::int32_t X1 = 0;      // one past the last column
        std::int32_t Label = 0;   // provisional, then final after Finish
    };

    void Reset();
    // Appends the runs of mask row y (rows must come in order 0, 1, 2, ...).
    void AddRow(const std::uint8_t* row, int width, int y);
    // Final labels and regions (ascending label order), equal to ConnectedComponents::Label's.
    void Finish();

    const std::vector<Run>& Runs() const { return runs_; }
    const std::vector<ConnectedComponents::Region>& Regions() const { return regions_; }
    // Indices into Runs() grouped by region: the runs of final label L are
    // RunOrder()[RunStart()[L - 1]] up to RunOrder()[RunStart()[L]] (exclusive), in raster order.
    const std::vector<std::int32_t>& RunOrder() const { return order_; }
    const std::vector<std::int32_t>& RunStart() const { return start_; }

private:
    std::vector<Run> runs_;
    std::vector<std::int32_t> parent_;
    std::vector<std::int32_t> final_;
    std::vector<ConnectedComponents::Region> regions_;
    std::vector<std::int32_t> order_;
    std::vector<std::int32_t> start_;
    std::size_t prevBegin_ = 0, prevEnd_ = 0;  // runs of the previous row
    int lastY_ = -1;
};

}  // namespace qm
