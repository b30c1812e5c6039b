/*
 * Judges frames in two stages, writing verdicts, reasons and warnings into the frames themselves.
 * ApplyFrameVerdict looks at one frame alone and starts its findings afresh; Apply then compares
 * frames with their rig and with the others of their session, adding to what is there. Apply
 * therefore has to follow ApplyFrameVerdict, which would wipe its findings if run later. Both send
 * findings that can be switched off through Report, which decides between reason and warning by
 * the classes in RejectFor. Session rules work on medians or percentiles of the group, so a group
 * below MinSessionFrames only gets a warning.
 */
#include "engine/SessionRules.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "engine/CloudGlow.h"
#include "engine/GridOps.h"
#include "engine/Numbers.h"
#include "engine/SessionKeys.h"
#include "engine/Stats.h"
#include "engine/Transparency.h"

namespace qm {
namespace {

constexpr double kRobustSigma = 1.4826;  // MAD to standard deviation for normal noise

std::string Frames(std::ptrdiff_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); }

// Copies pointers, not frames, so whatever the rules write through the result lands in the
// caller's frames.
FrameList NonNull(const FrameList& frames) {
    FrameList out;
    out.reserve(frames.size());
    for (const auto& f : frames)
        if (f) out.push_back(f);
    return out;
}

// Only ever worsens a verdict: "good" with a reason turns "bad", while "unknown" stays, since a
// frame that could not be measured is not a bad one.
void ApplyVerdictRule(FrameResult& frame) {
    if (!frame.Reasons.empty() && frame.Verdict != "unknown") frame.Verdict = "bad";
}

// Fills the transparency memo for every side large enough to be measured, in parallel, so that
// the group-by-group pass below finds its measurements ready. Reads frames only.
void PrefetchTransparency(const std::vector<std::pair<std::string, FrameList>>& groups, const RuleSettings& settings) {
    std::vector<Transparency::FrameList> sides;
    for (const auto& [key, group] : groups) {
        // Apply never measures groups this small, so preparing them would be wasted work.
        if (std::ssize(group) < settings.MinSessionFrames) continue;
        for (auto& side : Transparency::Sides(group, settings.MinSessionFrames)) sides.push_back(std::move(side));
    }
    if (sides.empty()) return;
    // Leave one processor to the UI and the scan.
    const int workers = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
    // hardware_concurrency may return 0 when the count is not known; the cast to int before
    // subtracting makes that -1, which max lifts to 1, where unsigned arithmetic would wrap to a
    // huge number. With 8 processors the arena gets 7.
    tbb::task_arena arena(workers);
    // Blocks until every side is measured, so the references to sides and settings stay valid and
    // the memo is filled before Apply goes on.
    arena.execute([&] {
        tbb::parallel_for(std::size_t{0}, sides.size(), [&](std::size_t i) {
            Transparency::MeasureTransparency(sides[i], settings.MinSessionFrames);
        });
    });
}

// Compares each halo with the session's median and requires both a large ratio and a clear
// distance from the noise. Spreads 1.0, 1.0, 1.1, 1.2 and 2.0 have the median 1.1 and the median
// deviation 0.1, so sigma is about 0.148. The median passes 3 sigma (0.44); the last frame has the
// ratio 1.82, over 1.3, and lies 0.9 above the median, over 4 sigma (0.59), so it is reported.
void ApplyHalo(const FrameList& group, const RuleSettings& settings) {
    std::vector<double> spreads;
    for (const auto& f : group)
        if (f->HaloSpread && *f->HaloSpread > 0) spreads.push_back(*f->HaloSpread);
    if (std::ssize(spreads) < settings.MinSessionFrames) return;

    const double median = Stats::Median(spreads);
    std::vector<double> deviations;
    deviations.reserve(spreads.size());
    for (double v : spreads) deviations.push_back(std::fabs(v - median));
    // Medians keep one hazy frame from inflating the noise estimate it is tested against. When
    // more than half the spreads are equal, sigma is 0 and the ratio alone decides.
    const double sigma = kRobustSigma * Stats::Median(deviations);
    // A halo signal that does not stand out of its own noise says nothing about single frames.
    if (!(median > 3 * sigma)) return;

    for (const auto& f : group) {
        if (!(f->HaloSpread && *f->HaloSpread > 0)) continue;
        // Stored even when the halo reason is switched off. The rounded value is the one tested,
        // so the number in the text agrees with the decision: 1.304 becomes 1.30 and is not above
        // 1.3.
        f->HaloRatio = RoundTo(*f->HaloSpread / median, 2);
        if (settings.HaloRatio > 0 && *f->HaloRatio > settings.HaloRatio && *f->HaloSpread - median > 4 * sigma) {
            SessionRules::Report(*f, settings, IssueClass::Clouds,
                   "halo around bright stars (" + FormatFixed(*f->HaloRatio, 2, settings.Culture) +
                       "\u00D7 wider than this session's) - thin cloud or dew?",
                   false);
        }
    }
}

// Sets FwhmRatio and StarRatio against the group's medians. With a median of 400 stars, a frame
// with 180 gets 0.45, below 0.5, and is reported as having few stars; that finding also makes it
// unusable if Clouds is rejected for, whereas bloated stars do not.
void ApplyFwhmAndStars(const FrameList& group, const RuleSettings& settings) {
    std::vector<double> fwhm, stars;
    for (const auto& f : group) {
        fwhm.push_back(f->StarFwhm());
        stars.push_back(f->NStars);
    }
    const double medianFwhm = Stats::Median(fwhm);
    const double medianStars = Stats::Median(stars);
    const NumberCulture& culture = settings.Culture;
    for (const auto& f : group) {
        // A median of 0 leaves the ratio empty, which skips its check instead of dividing by zero.
        if (medianFwhm > 0) f->FwhmRatio = RoundTo(f->StarFwhm() / medianFwhm, 2);
        if (medianStars > 0) f->StarRatio = RoundTo(f->NStars / medianStars, 2);
        if (f->FwhmRatio && *f->FwhmRatio > settings.SessionFwhmRatio)
            SessionRules::Report(*f, settings, IssueClass::Soft, "bloated stars (FWHM " + FormatFixed(*f->FwhmRatio, 1, culture) + "\u00D7 session)",
                   false);
        if (f->StarRatio && *f->StarRatio < settings.FewStarsRatio)
            SessionRules::Report(*f, settings, IssueClass::Clouds,
                   "few stars (" + FormatPercent(*f->StarRatio, 0, culture) + " of session) - clouds/haze?", true);
    }
}

// Handles each pier side by itself, so the minimum applies per side: 8 mapped frames split 5 and 3
// have glow computed for the 5 and a warning on the 3. Frames without a pier side form a group of
// their own, and those without a background map are passed over without a warning.
void ApplyCloudGlow(const FrameList& group, const RuleSettings& settings) {
    FrameList mapped;
    for (const auto& f : group)
        if (f->BackgroundMap) mapped.push_back(f);
    for (const auto& [side, frames] : detail::GroupInOrder(mapped, [](const auto& f) { return f->PierSide.value_or(""); })) {
        std::string message;
        if (std::ssize(frames) < settings.MinSessionFrames) {
            message = "cloud glow not checked - only " + Frames(std::ssize(frames)) +
                      (side.empty() ? "" : " on the " + side + " side of the meridian flip") + " (needs " +
                      std::to_string(settings.MinSessionFrames) + "); judge by eye";
        } else if (!Glow::Compute(frames)) {
            message = "cloud glow not checked - frames of different sizes in this session";
        }
        if (message.empty()) continue;
        for (const auto& f : frames) {
            f->Warnings.push_back(message);
            f->CloudUnchecked = true;
        }
    }
}

// Runs after ApplyFwhmAndStars because the last check needs StarRatio. That check catches frames
// that narrowly miss both single reasons: 0.6 of the stars under 1.8 times the darkest sky is
// neither below 0.5 nor above 2.0, yet is reported. Its inclusive limits meet the strict ones of
// the other two reasons, so it never repeats either.
void ApplySkyAltitudeAndGlow(const FrameList& group, const RuleSettings& settings) {
    std::vector<double> skies;
    for (const auto& f : group)
        if (f->SkyLevel > 0) skies.push_back(f->SkyLevel);
    // The brightness of the session's darkest frames.
    const double darkest = GridOps::Percentile(skies, 25);
    const NumberCulture& culture = settings.Culture;

    for (const auto& f : group) {
        if (darkest > 0 && f->SkyLevel > 0) {
            f->SkyRatio = RoundTo(f->SkyLevel / darkest, 2);
            if (*f->SkyRatio > settings.BrightSkyRatio)
                SessionRules::Report(*f, settings, IssueClass::BrightSky,
                       "bright sky (" + FormatFixed(*f->SkyRatio, 1, culture) +
                           "\u00D7 the session's darkest frames) - moon/twilight/airglow?",
                       false);
        }
        // Low altitude bypasses Report: it is always a reason, switched off only by a minimum of 0.
        if (settings.MinAltitude > 0 && f->Altitude && *f->Altitude < settings.MinAltitude) {
            // Tested before the text is added, so that RejectedFor keeps the class of the first
            // reason.
            if (f->Reasons.empty()) f->RejectedFor = IssueClass::LowAltitude;
            f->Reasons.push_back("low altitude (" + FormatFixed(*f->Altitude, 0, culture) + "\u00B0, airmass " +
                                 FormatFixed(f->Airmass.value_or(0), 1, culture) + ")");
        }
        if (f->CloudGlow && *f->CloudGlow > settings.GlowWarning)
            f->Warnings.push_back("cloud glow? brighter patches of sky (" + FormatFixed(*f->CloudGlow * 100, 0, culture) +
                                  "% of the noise over the session's sky) - check by eye");
        // The band between the few-stars and the bright-sky reasons.
        if (f->StarRatio && f->SkyRatio && settings.FewStarsRatio <= *f->StarRatio &&
            *f->StarRatio < settings.BrightSkyStarRatio && settings.BrightSkyMinRatio < *f->SkyRatio &&
            *f->SkyRatio <= settings.BrightSkyRatio)
            SessionRules::Report(*f, settings, IssueClass::BrightSky,
                   "few stars (" + FormatPercent(*f->StarRatio, 0, culture) + " of session) in a bright sky (" +
                       FormatFixed(*f->SkyRatio, 1, culture) + "\u00D7 the darkest frames) - moon/twilight?",
                   false);
        // The group's earlier rules only collect reasons; this turns them into the verdict, so it
        // has to follow the last of them.
        ApplyVerdictRule(*f);
    }
}

}  // namespace

// Leaves Verdict alone, so callers must settle it once all reasons are in. The unusable flag
// counts only when the class is rejected for; a mere warning never sets it.
void SessionRules::Report(FrameResult& frame, const RuleSettings& settings, IssueClass issue, std::string_view text, bool unusable) {
    if (HasFlag(settings.RejectFor, issue)) {
        if (frame.Reasons.empty()) frame.RejectedFor = issue;
        frame.Reasons.emplace_back(text);
        if (unusable) frame.Unusable = true;
    } else {
        frame.Warnings.push_back(std::string(text) + " - not checked");
    }
}

void SessionRules::ApplyFrameVerdict(FrameResult& frame, const RuleSettings& settings) {
    frame.Reasons.clear();
    frame.Warnings.clear();
    frame.RejectedFor = IssueClass::None;
    frame.Unusable = false;
    if (!frame.Measured) {
        frame.Verdict = "unknown";
        return;
    }
    if (frame.NStars <= 0) {
        // No class: nothing to switch off, and nothing else about the frame can be judged.
        frame.Verdict = "unknown";
        // Set directly rather than through Report, so it holds whatever RejectFor contains.
        frame.Unusable = true;
        frame.Reasons.emplace_back("no stars detected - overcast, dew or a covered scope?");
        return;
    }

    const NumberCulture& culture = settings.Culture;
    if (frame.CoherentEllip > settings.MaxCoherentEllip)
        SessionRules::Report(frame, settings, IssueClass::Roundness,
               "trailed stars (ellipticity " + FormatFixed(frame.CoherentEllip, 2, culture) + " at " +
                   FormatFixed(frame.TrailAngle, 0, culture) + "\u00B0)",
               true);

    const auto fwhmArcsec = frame.FwhmArcsec();
    if (settings.MaxFwhm > 0) {
        if (settings.MaxFwhmInPixels) {
            if (frame.StarFwhm() > settings.MaxFwhm)
                SessionRules::Report(frame, settings, IssueClass::Soft,
                       "FWHM " + FormatFixed(frame.StarFwhm(), 1, culture) + " px, over the " +
                           FormatFixed(settings.MaxFwhm, 1, culture) + " px limit",
                       false);
        } else if (!fwhmArcsec) {
            // Without a scale, arcseconds cannot be compared, so the frame is told the limit was
            // skipped and is not rejected.
            frame.Warnings.emplace_back("FWHM limit not applied - no pixel scale in the header (set the limit in pixels)");
        } else if (*fwhmArcsec > settings.MaxFwhm) {
            SessionRules::Report(frame, settings, IssueClass::Soft,
                   "FWHM " + FormatFixed(*fwhmArcsec, 1, culture) + "\u2033, over the " +
                       FormatFixed(settings.MaxFwhm, 1, culture) + "\u2033 limit",
                   false);
        }
    }

    // A warning whatever RejectFor holds. Coarse scales are left out because their pixels alone
    // make stars wide: at 4 arcsec per pixel, a star 2 pixels wide already measures 8 arcsec.
    if (frame.PixelScale && *frame.PixelScale > 0 && *frame.PixelScale <= settings.SoftMaxPixelScale && fwhmArcsec &&
        *fwhmArcsec > settings.SoftFwhmArcsec)
        frame.Warnings.push_back("soft stars (FWHM " + FormatFixed(*fwhmArcsec, 1, culture) + "\u2033) - seeing or focus");

    frame.Verdict = frame.Reasons.empty() ? "good" : "bad";
}

// Judges only the input frames; history widens the rig statistics but never enters a session's
// medians. Reasons and warnings are not cleared here, so a second run without ApplyFrameVerdict in
// between would add them twice.
void SessionRules::Apply(const FrameList& input, const RuleSettings& settings, const FrameList& history) {
    const FrameList frames = NonNull(input);
    for (const auto& f : frames) {
        // Cleared first because many frames skip some rules below, and would otherwise keep ratios
        // from an earlier judging.
        f->FwhmRatio.reset();
        f->HaloRatio.reset();
        f->StarRatio.reset();
        f->CloudGlow.reset();
        f->SkyRatio.reset();
        f->SessionSize = 0;
        f->SessionUnchecked = false;
        f->CloudUnchecked = false;
    }

    FrameList pool = frames;
    for (const auto& f : history)
        if (f) pool.push_back(f);

    // Keyed by frame address, which stays valid because pool holds the frames for the whole call.
    const RigKeyMap rigKeys = RigKeys(pool);
    const RigOf rigOf = [&rigKeys](const FrameResult& f) {
        const auto it = rigKeys.find(&f);
        // A frame without a positive pixel scale is not in the map; scale 0 keeps it apart from
        // the measured rigs of the same instrument.
        return it != rigKeys.end() ? it->second : RigKey{f.Instrument.value_or(""), 0};
    };
    const FloorMap floors = InstrumentFloors(pool, settings, rigOf);
    // The floor is the part of the FWHM that altitude does not scale. At airmass 2, a FWHM of 4
    // arcsec becomes about 2.64 with floor 0, but about 3.04 with floor 2.
    const ZenithOf zenithOf = [&floors, &rigOf](const FrameResult& f) {
        const auto it = floors.find(rigOf(f));
        return ZenithFwhm(f, it != floors.end() ? it->second : 0.0);
    };

    // Runs before grouping, so frames of sessions too small for the other rules are still held
    // against their rig.
    ApplyRigBaseline(frames, pool, settings, zenithOf, rigOf);

    // Frames without stars would drag the medians down, so they join no session and keep
    // SessionSize 0.
    FrameList withStars;
    for (const auto& f : frames)
        if (f->NStars > 0) withStars.push_back(f);
    const auto groups = detail::GroupInOrder(withStars, [](const auto& f) { return SessionKey(*f); });

    PrefetchTransparency(groups, settings);

    for (const auto& [key, group] : groups) {
        const auto n = std::ssize(group);
        for (const auto& f : group) f->SessionSize = static_cast<std::int32_t>(n);
        if (n < settings.MinSessionFrames) {
            const std::string warning = "clouds, bright sky and soft stars not checked - only " + Frames(n) +
                                        " of this target/filter/exposure that night (needs " +
                                        std::to_string(settings.MinSessionFrames) + "); judge by eye";
            for (const auto& f : group) {
                f->SessionUnchecked = true;
                f->Warnings.push_back(warning);
                // Needed here because the continue skips ApplySkyAltitudeAndGlow, which settles
                // the verdict for larger groups.
                ApplyVerdictRule(*f);
            }
            continue;
        }
        WarnFocusDrift(group, settings, zenithOf);
        Transparency::ApplyTransparency(group, settings);
        ApplyHalo(group, settings);
        ApplyFwhmAndStars(group, settings);
        ApplyCloudGlow(group, settings);
        ApplySkyAltitudeAndGlow(group, settings);
    }
}

}  // namespace qm
