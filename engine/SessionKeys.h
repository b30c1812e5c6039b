#pragma once
// The keys that decide which frames are compared with each other, and the FWHM with the
// altitude taken out. Session rules reach these as its own static members by deriving from
// SessionKeys; the workflow's rail uses Night for its night keys.
#include <optional>
#include <string>
#include <string_view>

#include "engine/DateTime.h"
#include "engine/FrameResult.h"

namespace qm {

struct SessionKeys {
    // Night of a DATE-OBS (or DATE-LOC) text, "yyyy-MM-dd", counted from noon to noon: the time
    // as written (a time with a zone designator converted to `zone` first) less 12 hours. A text
    // that does not parse gives its first 10 characters, or "" when it is shorter.
    static std::string Night(std::string_view dateObs, const TimeZone& zone);
    // Instrument, Object, Filter, ExpTime and night joined with U+001F; compared ordinally, so
    // "300" and "300.0" are different exposures. The one-argument form uses the process's zone.
    static std::string SessionKey(const FrameResult& frame);
    static std::string SessionKey(const FrameResult& frame, const TimeZone& zone);
    // Filter trimmed and upper-cased.
    static std::string FilterKey(const FrameResult& frame);
    // FwhmArcsec with its seeing part scaled back to airmass 1, arcsec; `floorArcsec` is the part
    // the instrument cannot go below. None without a FwhmArcsec above 0.
    static std::optional<double> ZenithFwhm(const FrameResult& frame, double floorArcsec);
};

}  // namespace qm
