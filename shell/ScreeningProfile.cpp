/*
 * Supplies the three fixed screening profiles and puts a profile's thresholds into words. The
 * built-ins carry hand-written text, which Description returns as it stands; a user profile gets a
 * sentence assembled from its values. The list is built on the first call and shared by reference
 * afterwards.
 */
#include "shell/ScreeningProfile.h"

namespace qm {
namespace {

// Seven doubles in a row: a swapped pair still compiles, so check the order against the parameter
// names when adding a profile.
ScreeningProfile BuiltIn(const char* name, const char* label, double trail, double glow, double minAlt, double dimmer,
                         double rigSoft, double sessionFwhm, double halo, const char* description) {
    ScreeningProfile p;
    p.Name = name;
    p.BuiltInLabel = label;
    p.Trail = trail;
    p.GlowWarning = glow;
    p.MinAltitude = minAlt;
    p.DimmerStarsPercent = dimmer;
    p.RigSoftRatio = rigSoft;
    p.SessionFwhmRatio = sessionFwhm;
    p.HaloRatio = halo;
    p.MaxFwhm = 0;
    p.MaxFwhmInPixels = false;
    p.IsBuiltIn = true;
    p.BuiltInDescription = description;
    return p;
}

}  // namespace

std::string ScreeningProfile::Description(const NumberCulture& culture) const {
    // The fixed text wins over IsCustom, so a copy of a built-in whose thresholds change must drop
    // this text to be described as custom.
    if (BuiltInDescription) return *BuiltInDescription;
    if (IsCustom) return "Custom - thresholds changed by hand. Save them as a profile to keep them.";
    auto f = [&](double v, int decimals) { return FormatFixed(v, decimals, culture); };
    std::string text = Name + " - trailing above " + f(Trail, 2) + ", stars " + f(DimmerStarsPercent, 0) +
                       "% dimmer (cloud), bright-star halos " + f(HaloRatio, 2) + "\u00D7 wider, stars " +
                       f(SessionFwhmRatio, 1) + "\u00D7 softer than the session";
    // Checks that are switched off at 0 lose their clause, or get a "no limit" wording in the case
    // of altitude.
    if (RigSoftRatio > 0) text += " or " + f(RigSoftRatio, 2) + "\u00D7 than the rig's best";
    text += MinAltitude > 0 ? ", below " + f(MinAltitude, 0) + "\u00B0 altitude" : std::string("; no altitude limit");
    // Both branches end the sentence. The unit follows MaxFwhmInPixels: px, else the arc-second
    // sign.
    text += MaxFwhm > 0 ? ", FWHM above " + f(MaxFwhm, 1) + (MaxFwhmInPixels ? " px" : "\u2033") + "." : std::string(".");
    return text;
}

const std::vector<ScreeningProfile>& ScreeningProfile::BuiltIns() {
    // The descriptions repeat thresholds as literal text, so a changed number must be changed in
    // its sentence too. A 0 for altitude or rig softness, as in Permissive, switches that check
    // off.
    static const std::vector<ScreeningProfile> builtIns{
        BuiltIn("Perfect", "Perfect only", 0.08, 0.15, 30, 4, 1.25, 1.2, 1.15,
                "Perfect only - reject anything with coherent ellipticity above 0.08, stars 4% dimmer than the "
                "session's clear frames or bright-star halos 1.15\u00D7 wider, stars 1.2\u00D7 softer than the session or "
                "1.25\u00D7 than the rig's best, or below 30\u00B0 altitude. Strict; expect a high reject rate."),
        BuiltIn("Balanced", "Balanced (default)", 0.15, 0.2, 20, 20, 1.6, 1.3, 1.3,
                "Balanced (default) - reject visibly oval stars (ellipticity > 0.15), stars 20% dimmer than the "
                "session's clear frames (cloud) or bright-star halos 1.3\u00D7 wider, stars 1.3\u00D7 softer than the session "
                "or 1.6\u00D7 than the rig's best, or frames below 20\u00B0 altitude."),
        BuiltIn("Permissive", "Permissive", 0.25, 0.35, 0, 30, 0, 1.5, 1.6,
                "Permissive - reject only clear failures: ellipticity > 0.25, stars 30% dimmer or halos 1.6\u00D7 wider. "
                "The altitude and rig-softness checks are off."),
    };
    return builtIns;
}

}  // namespace qm
