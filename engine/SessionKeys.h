#pragma once
// The keys that decide which frames are compared with each other, and the FWHM with the
// altitude taken out. Session rules reach these as its own static members by deriving from
// SessionKeys; the workflow's rail and the night report use Night for their night keys, so a
// frame belongs to the same night everywhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/DateTime.h"
#include "engine/FrameResult.h"

namespace qm {

struct SessionKeys {
    // Minutes east of UTC of the site's clock: DATE-LOC less DATE-OBS to the nearest quarter
    // hour when both parse, else SITELONG (decimal degrees, east positive) / 15 to the nearest
    // hour; none when neither is known or the offset is further from UTC than any zone.
    static std::optional<std::int32_t> SiteOffsetMinutes(const FrameResult& frame);
    // The night of a frame, "yyyy-MM-dd", counted from noon to noon in the site's local time:
    // DATE-OBS in UTC moved by SiteOffsetMinutes; without an offset, the time as written (a zone
    // designator is not applied, and a DATE-LOC standing in for DATE-OBS is local already).
    // The computer's own zone never enters, so a night is the same wherever it is worked out.
    // A text that does not parse gives its first 10 characters; "" (undated) when it is shorter.
    static std::string Night(const FrameResult& frame);
    // Instrument, Object, Filter, ExpTime and Night joined with U+001F; compared ordinally, so
    // "300" and "300.0" are different exposures.
    static std::string SessionKey(const FrameResult& frame);
    // The same from its parts (a missing one as ""), for callers that keep the night worked out.
    static std::string SessionKey(std::string_view instrument, std::string_view object, std::string_view filter,
                                  std::string_view expTime, std::string_view night);
    // Filter trimmed and upper-cased.
    static std::string FilterKey(const FrameResult& frame);
    // FwhmArcsec with its seeing part scaled back to airmass 1, arcsec; `floorArcsec` is the part
    // the instrument cannot go below. None without a FwhmArcsec above 0.
    static std::optional<double> ZenithFwhm(const FrameResult& frame, double floorArcsec);
};

}  // namespace qm
