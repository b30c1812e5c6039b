#pragma once
// Every threshold of judging in one value. The workflow builds a fresh one for each judging
// call from the selected screening profile and the reason classes the user rejects for; the
// engine only reads it.
#include "engine/Format.h"
#include "engine/FrameResult.h"

namespace qm {

struct RuleSettings {
    // Findings of these classes are reasons; of other classes, warnings ending " - not checked".
    IssueClass RejectFor = IssueClass::Roundness | IssueClass::Soft | IssueClass::Clouds | IssueClass::BrightSky;
    double MaxCoherentEllip = 0.15;   // trailed above this CoherentEllip
    double GlowWarning = 0.2;         // cloud-glow warning above this CloudGlow
    double SessionFwhmRatio = 1.3;    // bloated above this FwhmRatio
    double FewStarsRatio = 0.5;       // few stars below this StarRatio; low end (inclusive) of few-in-bright-sky
    double BrightSkyRatio = 2.0;      // bright sky above this SkyRatio; high end (inclusive) of few-in-bright-sky
    double BrightSkyStarRatio = 0.65; // few-in-bright-sky needs StarRatio below this
    double DimmerFraction = 0.2;      // dimmer stars above this transparency loss (fraction, not percent)
    double HaloRatio = 1.3;           // halo above this HaloRatio; <= 0 switches the halo reason off
    double BrightSkyMinRatio = 1.5;   // few-in-bright-sky needs SkyRatio above this
    double FloorFactor = 0.6;         // rig FWHM floor = this x 10th percentile of its FWHM, arcsec
    double MinAltitude = 20;          // degrees; low below it; <= 0 switches the check off
    int MinSessionFrames = 5;         // frames a session (and a flip side for glow/transparency) needs
    double SoftFwhmArcsec = 6.5;      // soft-stars warning above this FWHM, arcsec
    double MaxFwhm = 0;               // absolute FWHM limit; <= 0 means none
    bool MaxFwhmInPixels = false;     // MaxFwhm in analysed pixels (true) or arcsec (false)
    double SoftMaxPixelScale = 2.0;   // arcsec/px; the soft-stars warning only up to this scale
    double RigSoftRatio = 1.6;        // soft for the rig above this RigFwhmRatio; <= 0 switches the baseline off
    int MinRigFrames = 20;            // usable frames (scan and history) before a rig has a baseline
    int MinFilterFrames = 10;         // frames a filter needs within a rig for a factor of its own
    double FocusDriftRatio = 1.15;    // softer than the session's 25th percentile by this factor
    int FocusDriftRun = 3;            // consecutive softer frames that raise the drift warning

    // How numbers in reason and warning texts are written; the caller fills it from the user's locale.
    NumberCulture Culture;

    bool operator==(const RuleSettings&) const = default;
};

}  // namespace qm
