#include "engine/ConnectedComponents.h"

#include <algorithm>
#include <cstring>

namespace qm {

std::int32_t ConnectedComponents::Find(std::vector<std::int32_t>& parent, std::int32_t label) {
    while (parent[static_cast<std::size_t>(label)] != label) {
        auto& p = parent[static_cast<std::size_t>(label)];
        p = parent[static_cast<std::size_t>(p)];
        label = p;
    }
    return label;
}

void ConnectedComponents::Union(std::vector<std::int32_t>& parent, std::int32_t a, std::int32_t b) {
    const std::int32_t ra = Find(parent, a), rb = Find(parent, b);
    if (ra == rb) return;
    if (ra < rb) {
        parent[static_cast<std::size_t>(rb)] = ra;
    } else {
        parent[static_cast<std::size_t>(ra)] = rb;
    }
}

ConnectedComponents::Labelling ConnectedComponents::Label(std::span<const std::uint8_t> mask, int width, int height) {
    Labelling out;
    if (width <= 0 || height <= 0) return out;
    const auto w = static_cast<std::size_t>(width);
    const std::size_t n = w * static_cast<std::size_t>(height);
    out.Labels.assign(n, 0);
    std::vector<std::int32_t> parent{0};
    std::int32_t next = 1;
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = y * w + x;
            if (mask[i] == 0) continue;
            const std::int32_t left = x > 0 ? out.Labels[i - 1] : 0;
            const std::int32_t up = y > 0 ? out.Labels[i - w] : 0;
            if (left == 0 && up == 0) {
                out.Labels[i] = next;
                parent.push_back(next);
                ++next;
            } else if (left == 0 || up == 0) {
                out.Labels[i] = left != 0 ? left : up;
            } else {
                out.Labels[i] = std::min(left, up);
                Union(parent, left, up);
            }
        }
    }
    std::vector<std::int32_t> final(parent.size(), 0);
    std::int32_t count = 0;
    for (std::int32_t l = 1; l < next; ++l) {
        if (Find(parent, l) == l) final[static_cast<std::size_t>(l)] = ++count;
    }
    for (std::int32_t l = 1; l < next; ++l) final[static_cast<std::size_t>(l)] = final[static_cast<std::size_t>(Find(parent, l))];

    out.Regions.resize(static_cast<std::size_t>(count));
    for (std::int32_t l = 0; l < count; ++l) {
        auto& r = out.Regions[static_cast<std::size_t>(l)];
        r.Label = l + 1;
        r.MinX = width;
        r.MinY = height;
    }
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            auto& label = out.Labels[y * w + x];
            if (label == 0) continue;
            label = final[static_cast<std::size_t>(label)];
            auto& r = out.Regions[static_cast<std::size_t>(label - 1)];
            r.MinX = std::min(r.MinX, static_cast<std::int32_t>(x));
            r.MinY = std::min(r.MinY, static_cast<std::int32_t>(y));
            r.MaxX = std::max(r.MaxX, static_cast<std::int32_t>(x) + 1);
            r.MaxY = std::max(r.MaxY, static_cast<std::int32_t>(y) + 1);
            ++r.Area;
        }
    }
    return out;
}

// ---- Run-based labelling ----
//
// Every run gets its own provisional label (its index); runs touching a run of the row above
// are joined with the smaller root winning. The root of a group is then its first run in raster
// order, which holds the group's first pixel, so numbering roots in run order gives the same
// final labels as the pixel-by-pixel labelling.

void RunLabeller::Reset() {
    runs_.clear();
    parent_.clear();
    regions_.clear();
    order_.clear();
    start_.clear();
    prevBegin_ = prevEnd_ = 0;
    lastY_ = -1;
}

void RunLabeller::AddRow(const std::uint8_t* row, int width, int y) {
    const std::size_t begin = runs_.size();
    int x = 0;
    while (x < width) {
        // Skip empty stretches sixteen bytes at a time: most of a frame is sky.
        while (x + 16 <= width) {
            std::uint64_t words[2];
            std::memcpy(words, row + x, 16);
            if ((words[0] | words[1]) != 0) break;
            x += 16;
        }
        while (x < width && row[x] == 0) ++x;
        if (x >= width) break;
        const int x0 = x;
        while (x < width && row[x] != 0) ++x;
        const auto id = static_cast<std::int32_t>(runs_.size());
        runs_.push_back({y, x0, x, id});
        parent_.push_back(id);
    }
    const std::size_t end = runs_.size();

    if (lastY_ == y - 1) {
        // Both rows' runs are sorted by column: sweep them together, joining overlaps.
        std::size_t p = prevBegin_;
        for (std::size_t c = begin; c < end; ++c) {
            const Run& cur = runs_[c];
            while (p < prevEnd_ && runs_[p].X1 <= cur.X0) ++p;
            for (std::size_t q = p; q < prevEnd_ && runs_[q].X0 < cur.X1; ++q) {
                ConnectedComponents::Union(parent_, runs_[q].Label, cur.Label);
            }
        }
    }
    prevBegin_ = begin;
    prevEnd_ = end;
    lastY_ = y;
}

void RunLabeller::Finish() {
    const std::size_t n = runs_.size();
    std::int32_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A root precedes every run of its group, so its final label is already set.
        const std::int32_t root = ConnectedComponents::Find(parent_, static_cast<std::int32_t>(i));
        runs_[i].Label = root == static_cast<std::int32_t>(i) ? ++count : runs_[static_cast<std::size_t>(root)].Label;
    }
    regions_.assign(static_cast<std::size_t>(count), {});
    for (std::int32_t l = 0; l < count; ++l) {
        auto& r = regions_[static_cast<std::size_t>(l)];
        r.Label = l + 1;
        r.MinX = r.MinY = INT32_MAX;
    }
    start_.assign(static_cast<std::size_t>(count) + 1, 0);
    for (const Run& run : runs_) {
        auto& r = regions_[static_cast<std::size_t>(run.Label - 1)];
        r.MinX = std::min(r.MinX, run.X0);
        r.MinY = std::min(r.MinY, run.Y);
        r.MaxX = std::max(r.MaxX, run.X1);
        r.MaxY = std::max(r.MaxY, run.Y + 1);
        r.Area += run.X1 - run.X0;
        ++start_[static_cast<std::size_t>(run.Label)];
    }
    for (std::size_t l = 1; l <= static_cast<std::size_t>(count); ++l) start_[l] += start_[l - 1];
    // Counting sort by label, stable, so each region's runs stay in raster order.
    order_.resize(n);
    std::vector<std::int32_t>& fill = parent_;  // no longer needed as a forest
    fill.assign(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        auto& slot = fill[static_cast<std::size_t>(runs_[i].Label - 1)];
        order_[static_cast<std::size_t>(slot++)] = static_cast<std::int32_t>(i);
    }
}

}  // namespace qm
