#pragma once
// A named set of the ten screening thresholds. Built-ins are fixed; user profiles live in "app.json".
#include <optional>
#include <string>
#include <vector>

#include "engine/Format.h"

namespace qm {

struct ScreeningProfile {
    std::string Name;
    double Trail = 0.15;               // largest coherent ellipticity
    double GlowWarning = 0.2;          // cloud-glow warning level
    double MinAltitude = 20;           // degrees; 0 switches the check off
    double DimmerStarsPercent = 20;    // percent dimmer than the session's clear frames
    double RigSoftRatio = 1.6;         // times the rig's best; 0 switches the check off
    double SessionFwhmRatio = 1.3;     // times the session's FWHM
    double HaloRatio = 1.3;            // times the session's halo
    double MaxFwhm = 0;                // absolute limit; 0 means none
    bool MaxFwhmInPixels = false;      // unit of MaxFwhm: pixels, else arc-seconds
    // Not stored:
    bool IsBuiltIn = false;
    bool IsCustom = false;
    std::optional<std::string> BuiltInDescription;
    std::optional<std::string> BuiltInLabel;

    std::string Label() const { return BuiltInLabel ? *BuiltInLabel : Name; }
    // The built-in text, the custom entry's text, or a sentence made from the values.
    std::string Description(const NumberCulture& culture) const;

    // "Perfect", "Balanced", "Permissive", made once and shared.
    static const std::vector<ScreeningProfile>& BuiltIns();
};

}  // namespace qm
