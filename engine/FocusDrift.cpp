/*
 * Adds a warning to every frame in a long enough run of frames whose zenith value exceeds a limit.
 * Frames with such a value are collected and put in header time order, and the limit comes from
 * their own 25th percentile. The frames' Warnings are the only output.
 */
#include "engine/FocusDrift.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "engine/GridOps.h"

namespace qm {

void FocusDrift::WarnFocusDrift(const FrameList& group, const RuleSettings& settings,
                                const RigBaseline::ZenithOf& zenithOf) {
    // Written as a negated comparison so that a NaN ratio also turns the check off.
    if (!(settings.FocusDriftRatio > 0) || settings.FocusDriftRun < 1) return;

    struct Entry {
        FrameResult* Frame;
        double Zenith;  // arcsec
    };
    std::vector<Entry> entries;
    for (const auto& f : group)
        if (f)
            if (const auto z = zenithOf(*f)) entries.push_back({f.get(), *z});
    // Header times order as text, unparsed: ISO times sort correctly that way, and frames
    // whose times are written in different formats simply sort as their texts do.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.Frame->DateObs.value_or("") < b.Frame->DateObs.value_or("");
    });
    // Counts only frames that have a zenith value, not the whole group.
    if (std::ssize(entries) < settings.MinSessionFrames) return;

    std::vector<double> zenith;
    zenith.reserve(entries.size());
    for (const Entry& e : entries) zenith.push_back(e.Zenith);
    const double best = GridOps::Percentile(zenith, 25);
    if (!(best > 0)) return;

    // With a best of 2.0 and a ratio of 1.3 the limit is 2.6, and a value of exactly 2.6 does not
    // count as softer.
    const double limit = best * settings.FocusDriftRatio;
    auto softer = [&](std::size_t i) { return entries[i].Zenith > limit; };
    std::size_t i = 0;
    while (i < entries.size()) {
        std::size_t end = i;
        while (end < entries.size() && softer(end)) ++end;
        const std::size_t run = end - i;
        if (run >= static_cast<std::size_t>(settings.FocusDriftRun)) {
            for (std::size_t k = i; k < end; ++k) {
                entries[k].Frame->Warnings.push_back(
                    "focus drift? " + std::to_string(run) + " frames in a row " +
                    FormatFixed(entries[k].Zenith / best, 2, settings.Culture) +
                    "\u00D7 softer than this session's best (allowing for altitude) - check focus, or seeing worsened");
            }
        }
        // Continues behind the run, so no frame is warned twice; without a run it steps one frame
        // on.
        i = run > 0 ? end : i + 1;
    }
}

}  // namespace qm
