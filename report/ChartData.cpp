// The charts' plain data taken from a night report.
#include <algorithm>

#include "report/NightRibbonChart.h"
#include "report/SamplingChart.h"
#include "report/SessionReport.h"

namespace qm {

// Frames are copied in the order the report lists them. Measurements come from the report frame
// itself, while transparency and the rejection reasons are read from the result of its row, so
// f->Row() has to be valid for each frame.
NightRibbonChart::Data NightRibbonChart::From(const SessionReport& report) {
    Data d;
    for (const ReportFrame* f : report.Frames()) {
        Frame frame;
        frame.Utc = f->Utc();
        frame.Exposure = f->Exposure();
        frame.Filter = f->Filter();
        frame.Kept = f->Kept();
        frame.Brush = f->Brush();
        frame.FwhmArcsec = f->FwhmArcsec();
        const FrameResult& r = f->Row()->Result();
        frame.Transparency = r.Transparency;
        // The flag rests on the wording of the reasons: one containing "dimmer" in lower case is
        // enough. Rewording that reason in the engine would clear the flag here without a compile
        // error.
        frame.Dimmer = std::any_of(r.Reasons.begin(), r.Reasons.end(),
                                   [](const std::string& s) { return s.find("dimmer") != std::string::npos; });
        d.Frames.push_back(std::move(frame));
    }
    // The braces fill the flip by position, so the order From, To, Utc must match the target
    // struct's fields.
    for (const MeridianFlip& flip : report.Flips()) d.Flips.push_back({flip.From, flip.To, flip.Utc});
    d.Target = report.Target();
    d.HasPierSides = report.HasPierSides();
    d.UtcOffsetMinutes = report.UtcOffsetMinutes();
    d.UtcKnown = report.UtcKnown();
    d.SiteLatitude = report.SiteLatitude();
    d.SiteLongitude = report.SiteLongitude();
    d.Ra = report.Ra();
    d.Dec = report.Dec();
    return d;
}

SamplingChart::Data SamplingChart::From(const SessionReport& report) {
    Data d;
    // Frames without a pixel FWHM are skipped, so an index into SizesPx is not an index into the
    // report's frames.
    for (const ReportFrame* f : report.Frames())
        if (const auto px = f->FwhmPx()) d.SizesPx.push_back(*px);
    d.PixelScale = report.PixelScale();
    return d;
}

}  // namespace qm
