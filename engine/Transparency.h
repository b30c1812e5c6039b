#pragma once
// Photometric transparency: within one side of the meridian flip of an observing session the
// same stars are matched in every frame and their fluxes compared with an anchor frame; the
// part of the dimming that airmass explains (extinction) is fitted and removed, the rest is the
// frame's transparency loss.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/FrameResult.h"

namespace qm {

struct RuleSettings;

class Transparency {
public:
    using FrameList = std::vector<std::shared_ptr<FrameResult>>;

    // Result for one frame.
    struct Dimming {
        bool Unmatched = false;              // stars not matched to the anchor's
        std::optional<double> Transparency;  // median matched flux ratio to the anchor, 3 dp
        std::optional<double> Loss;          // light lost beyond extinction; none when the side was too small to fit
        bool operator==(const Dimming&) const = default;
    };
    using DimmingList = std::vector<std::pair<std::shared_ptr<FrameResult>, Dimming>>;

    // Pixel shift carrying a position in the anchor frame to the same star in a frame.
    struct Offset {
        double Dx = 0;
        double Dy = 0;
        bool operator==(const Offset&) const = default;
    };

    struct FluxRatio {
        bool Success = false;  // at least 30 reference stars matched
        double Ratio = 0;      // median frame flux / reference flux
    };

    // One side's measurement, as the process-wide memo keeps it. A frame is known by its star
    // list: the judging passes work on copies of the frames, which share the list, while a
    // re-measured frame has a new one. Lists are held weakly so the memo never keeps a frame's
    // stars alive; Values refer to frames by their position in the side.
    struct TransparencyMemo {
        std::vector<std::weak_ptr<const std::vector<Star>>> Stars;
        int MinFrames = 0;
        std::vector<std::pair<std::size_t, Dimming>> Values;
    };

    // Sets Transparency, TransparencyLoss, the dimming reason and the "not checked" warning of
    // one session group's frames.
    static void ApplyTransparency(std::span<const std::shared_ptr<FrameResult>> group, const RuleSettings& settings);

    // The group's frames with stars, split by PierSide (missing = ""), sides in order of first
    // appearance, keeping only sides of at least minFrames frames. The same split that
    // ApplyTransparency measures, so a caller can fill the memo ahead in parallel.
    static std::vector<FrameList> Sides(std::span<const std::shared_ptr<FrameResult>> group, int minFrames);

    // One pair per frame: unmatched frames first, then matched ones, each in side order.
    // Served from the memo when the same measurements (star lists) come back in the same order
    // with the same minimum. Safe to call from several threads at once.
    static DimmingList MeasureTransparency(std::span<const std::shared_ptr<FrameResult>> side, int minFrames);

    // Offsets aligned with `side`; none for a frame that could not be placed. The anchor is side[anchor].
    static std::vector<std::optional<Offset>> OffsetsToAnchor(std::span<const std::shared_ptr<FrameResult>> side, std::size_t anchor);

    static FluxRatio MatchedFluxRatio(const std::vector<Star>& stars, const std::vector<Star>& reference, Offset offset);

    // Theil-Sen slope of (airmass, magnitude) points, held within 30 % of the typical slope.
    static double ExtinctionSlope(std::span<const std::pair<double, double>> points, double typical);

    // Typical extinction of a filter, magnitudes per airmass.
    static double TypicalExtinction(std::string_view filter);
};

}  // namespace qm
