#pragma once
// Rig baseline: each frame's FWHM against the best the same camera at the same image scale has
// reached over all stored scans, allowing for altitude and filter. Also supplies the rig of every
// frame and each rig's FWHM floor, which the zenith FWHM of every relative check needs.
// SessionRules reaches these as its own members by deriving from RigBaseline.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/FrameResult.h"
#include "engine/RuleSettings.h"

namespace qm {

// The frames judging works on: copies owned by the caller for the length of the call.
using FrameList = std::vector<std::shared_ptr<FrameResult>>;

struct RigBaseline {
    // One camera at one image scale: the instrument name (empty when missing) and the smallest
    // pixel scale of the frame's scale cluster, arcsec per pixel (0 without a pixel scale).
    struct RigKey {
        std::string Instrument;
        double Scale = 0;

        bool operator==(const RigKey&) const = default;
        bool operator<(const RigKey& other) const {
            return Instrument != other.Instrument ? Instrument < other.Instrument : Scale < other.Scale;
        }
    };
    // Frame (by identity, not contents) to its rig.
    using RigKeyMap = std::unordered_map<const FrameResult*, RigKey>;
    // Rig to its FWHM floor in arcseconds; a rig missing here has the floor 0.
    using FloorMap = std::map<RigKey, double>;
    using RigOf = std::function<RigKey(const FrameResult&)>;
    // Frame to its FWHM at the zenith in arcseconds, none without a FWHM in arcseconds.
    using ZenithOf = std::function<std::optional<double>(const FrameResult&)>;

    // Stars, a positive FWHM in arcseconds and a positive pixel scale.
    static bool IsUsable(const FrameResult& frame);

    // Rig keys of the frames with a positive pixel scale: per instrument, scales climbing by at
    // most 2 % from one frame to the next form one rig named after its smallest scale.
    static RigKeyMap RigKeys(const FrameList& frames);

    // FloorFactor times the 10th percentile of the FWHM in arcseconds of each rig's usable frames.
    static FloorMap InstrumentFloors(const FrameList& frames, const RuleSettings& settings, const RigOf& rigOf);

    // Sets RigFwhmRatio of the scan's usable frames on rigs with a baseline in the pool (scan and
    // history) and reports the soft ones; the pool is only read.
    static void ApplyRigBaseline(const FrameList& scan, const FrameList& pool, const RuleSettings& settings,
                                 const ZenithOf& zenithOf, const RigOf& rigOf);
};

}  // namespace qm
