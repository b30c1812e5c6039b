/*
 * Sorts frames into rigs by instrument and pixel scale, then compares each usable scan frame with
 * the best star width its rig reaches in the pool. ApplyRigBaseline matches the two lists by equal
 * keys from rigOf, so both need keys built on the same basis. UsableOf drops null and unmeasured
 * frames first, which is why later code reads FwhmArcsec without a test. Results go to
 * RigFwhmRatio on the scan frames and, when too high, to SessionRules::Report.
 */
#include "engine/RigBaseline.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/GridOps.h"
#include "engine/Numbers.h"
#include "engine/SessionRules.h"
#include "engine/SessionKeys.h"
#include "engine/Stats.h"

namespace qm {
namespace {

// Consecutive scales within this factor belong to one rig: a binning or focal-length change
// jumps much further, plate-solving jitter much less.
constexpr double kScaleStep = 1.02;
constexpr double kMinFilterFactor = 0.6;
constexpr double kMaxFilterFactor = 1.6;

std::vector<double> ZenithValues(const FrameList& frames, const RigBaseline::ZenithOf& zenithOf) {
    std::vector<double> values;
    values.reserve(frames.size());
    for (const auto& f : frames)
        if (auto z = zenithOf(*f)) values.push_back(*z);
    return values;
}

FrameList UsableOf(const FrameList& frames) {
    FrameList usable;
    for (const auto& f : frames)
        if (f && RigBaseline::IsUsable(*f)) usable.push_back(f);
    return usable;
}

}  // namespace

bool RigBaseline::IsUsable(const FrameResult& frame) {
    const auto fwhm = frame.FwhmArcsec();
    return frame.NStars > 0 && fwhm && *fwhm > 0 && frame.PixelScale && *frame.PixelScale > 0;
}

// A positive scale is enough for a key, even without stars; other frames get no entry. The map is
// indexed by frame address, so an entry is meaningful only while its frame lives.
RigBaseline::RigKeyMap RigBaseline::RigKeys(const FrameList& frames) {
    FrameList scaled;
    for (const auto& f : frames)
        if (f && f->PixelScale && *f->PixelScale > 0) scaled.push_back(f);

    RigKeyMap keys;
    const auto byInstrument = detail::GroupInOrder(scaled, [](const auto& f) { return f->Instrument.value_or(""); });
    // The group is a copy, so it can be sorted although byInstrument is const.
    for (auto [instrument, group] : byInstrument) {
        std::stable_sort(group.begin(), group.end(),
                         [](const auto& a, const auto& b) { return *a->PixelScale < *b->PixelScale; });
        double anchor = 0, previous = 0;
        for (const auto& f : group) {
            const double scale = *f->PixelScale;
            // Each scale is compared with its predecessor, not the anchor, which is why the sort
            // must come first. 1.00, 1.015 and 1.03 form one rig anchored at 1.00, though the last
            // is 3% above it.
            if (anchor == 0 || scale > previous * kScaleStep) anchor = scale;
            keys[f.get()] = RigKey{instrument, anchor};
            previous = scale;
        }
    }
    return keys;
}

RigBaseline::FloorMap RigBaseline::InstrumentFloors(const FrameList& frames, const RuleSettings& settings, const RigOf& rigOf) {
    FloorMap floors;
    for (const auto& [rig, group] : detail::GroupInOrder(UsableOf(frames), [&](const auto& f) { return rigOf(*f); })) {
        std::vector<double> fwhm;
        fwhm.reserve(group.size());
        for (const auto& f : group) fwhm.push_back(*f->FwhmArcsec());
        floors[rig] = settings.FloorFactor * GridOps::Percentile(fwhm, 10);
    }
    return floors;
}

void RigBaseline::ApplyRigBaseline(const FrameList& scan, const FrameList& pool, const RuleSettings& settings,
                                   const ZenithOf& zenithOf, const RigOf& rigOf) {
    // Clearing comes before any early exit, so a frame whose rig is skipped below keeps no ratio
    // from an earlier run.
    for (const auto& f : scan)
        if (f) f->RigFwhmRatio.reset();
    if (!(settings.RigSoftRatio > 0)) return;

    auto rigOfFrame = [&](const auto& f) { return rigOf(*f); };
    std::map<RigKey, FrameList> scanByRig;
    for (auto& [rig, frames] : detail::GroupInOrder(UsableOf(scan), rigOfFrame)) scanByRig.emplace(rig, std::move(frames));

    const NumberCulture& culture = settings.Culture;
    for (const auto& [rig, rigFrames] : detail::GroupInOrder(UsableOf(pool), rigOfFrame)) {
        const auto scanFrames = scanByRig.find(rig);
        if (std::ssize(rigFrames) < settings.MinRigFrames || scanFrames == scanByRig.end()) continue;

        const double median = Stats::Median(ZenithValues(rigFrames, zenithOf));

        std::map<std::string, double> factors;
        if (median > 0) {
            for (const auto& [filter, filterFrames] : detail::GroupInOrder(rigFrames, [](const auto& f) { return SessionKeys::FilterKey(*f); })) {
                if (std::ssize(filterFrames) < settings.MinFilterFrames) continue;
                const double factor = Stats::Median(ZenithValues(filterFrames, zenithOf)) / median;
                // A filter median of 3.6 against a rig median of 3.0 gives 1.2; a ratio of 2.0
                // would be held at 1.6. Filters with too few frames get no entry and count as 1.0.
                factors[filter] = std::clamp(factor, kMinFilterFactor, kMaxFilterFactor);
            }
        }
        // The pointer leads into factors, which must not change while it is in use.
        auto factorOf = [&](const FrameResult& f) -> const double* {
            const auto it = factors.find(SessionKeys::FilterKey(f));
            return it == factors.end() ? nullptr : &it->second;
        };

        std::vector<double> normalised;
        normalised.reserve(rigFrames.size());
        for (const auto& f : rigFrames) {
            if (const auto z = zenithOf(*f)) {
                const double* factor = factorOf(*f);
                // Dividing by the factor puts the filters on one footing: 3.0 at factor 1.2 enters
                // as 2.5.
                normalised.push_back(*z / (factor ? *factor : 1.0));
            }
        }
        const double best = GridOps::Percentile(normalised, 10);
        if (!(best > 0)) continue;

        for (const auto& f : scanFrames->second) {
            const auto z = zenithOf(*f);
            if (!z) continue;
            const double* factor = factorOf(*f);
            const double filterBest = (factor ? *factor : 1.0) * best;
            // With best 2.5 and factor 1.2, filterBest is 3.0 and a frame at 4.5 gets 1.5. The
            // limit is tested on the rounded ratio, so 1.504 does not exceed 1.5.
            f->RigFwhmRatio = RoundTo(*z / filterBest, 2);
            if (!(*f->RigFwhmRatio > settings.RigSoftRatio)) continue;
            // The filter is named only when its own factor was used.
            const std::string ending = factor && f->Filter && !f->Filter->empty() ? " in " + *f->Filter + ")" : ")";
            SessionRules::Report(*f, settings, IssueClass::Soft,
                   "soft for this rig (FWHM " + FormatFixed(*f->FwhmArcsec(), 1, culture) + "\u2033, " +
                       FormatFixed(*z, 1, culture) + "\u2033 allowing for altitude - " +
                       FormatFixed(*f->RigFwhmRatio, 2, culture) + "\u00D7 its best of " +
                       FormatFixed(filterBest, 1, culture) + "\u2033" + ending,
                   false);
        }
    }
}

}  // namespace qm
