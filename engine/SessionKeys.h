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
    // What told the site's offset from UTC: a zone the headers write (DATE-LOC against DATE-OBS,
    // or the designator of either), or SITELONG / 15 h, which is the longitude's zone and not
    // necessarily the legal one.
    enum class OffsetSource { Header, Longitude };
    struct SiteOffset {
        std::int32_t Minutes = 0;  // east of UTC
        OffsetSource Source = OffsetSource::Header;
    };
    // The site's offset: DATE-LOC less DATE-OBS to the nearest quarter hour when both carry a
    // time, else the zone written in DATE-OBS (other than UTC's own, which says nothing of the
    // site), else SITELONG (decimal degrees, east positive) / 15 to the nearest hour; none when
    // nothing tells it or the offset is further from UTC than any zone.
    static std::optional<SiteOffset> SiteOffsetOf(const FrameResult& frame);
    static std::optional<std::int32_t> SiteOffsetMinutes(const FrameResult& frame);
    // The moment a DATE-OBS text gives, the older form included: a date alone takes its time
    // of day from TIME-OBS (UT, hh:mm:ss[.s]). None for a date with no time (it is not
    // midnight) and for a text that does not parse.
    static std::optional<ParsedDateTime> ObservedAt(std::string_view dateObs, const HeaderCards& header);
    // The start of a frame as the site's clock and, when it can be told, as a moment in UTC.
    struct SiteTime {
        Ticks Clock = 0;                            // the site's clock time, what Night counts from noon to noon
        std::optional<Ticks> Utc;                   // none: local time with no known offset from UTC
        std::optional<std::int32_t> OffsetMinutes;  // Clock less Utc; none when not known
        std::optional<OffsetSource> Source;         // what told OffsetMinutes; none with it
        // Utc is DATE-LOC less the longitude's zone: a guess that is hours off wherever the legal
        // zone is not the longitude's, so nothing of the sky may be placed by it.
        bool UtcEstimated = false;
    };
    // DATE-OBS (ObservedAt) is UTC, a zone designator applied, and the clock is that moved by
    // SiteOffsetOf, or the time as written without one. A DATE-LOC standing in for DATE-OBS
    // (no DATE-OBS card, and DateObs the DATE-LOC text) is the clock itself: UTC is that less
    // its own zone designator, else less the longitude's zone (estimated). None when the date
    // text does not parse or gives a date without a time.
    static std::optional<SiteTime> Time(const FrameResult& frame);
    // The night of a frame, "yyyy-MM-dd", counted from noon to noon of Time's clock, so a
    // night is the same wherever it is worked out: the computer's own zone never enters.
    // A text that does not parse, or a date without a time, gives its first 10 characters; ""
    // (undated) when it is shorter.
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
