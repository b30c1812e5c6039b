#pragma once
// The one reader of header dates (DATE-OBS, DATE-LOC) and the calendar arithmetic around it.
// Every caller that turns a header date into a moment goes through ParseDateTime, so a text
// that one part of the program accepts is never rejected by another.
//
// Accepted forms, nothing else (blanks around the whole text are ignored):
//   yyyy-MM-dd
//   yyyy-MM-dd<sep>HH:mm
//   yyyy-MM-dd<sep>HH:mm:ss
//   yyyy-MM-dd<sep>HH:mm:ss.f…        one or more fraction digits; digits past the 7th are dropped
// where <sep> is "T" (either letter case) or one or more blanks, and a form with a time may end in
// a zone designator, optionally after blanks:
//   Z (either case)   +hh:mm   -hh:mm   +hhmm   -hhmm   +hh   -hh      (hh up to 14, mm up to 59)
// Fields have exactly the digits shown; the calendar is checked (no 2023-02-29, no 24:00, no leap
// second); a moment whose UTC form falls outside the years 1 to 9999 is refused.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// 100 ns ticks since 0001-01-01 00:00:00 on the proleptic Gregorian calendar (no zone of its own).
using Ticks = std::int64_t;
inline constexpr Ticks kTicksPerSecond = 10'000'000;
inline constexpr Ticks kTicksPerHour = 3'600 * kTicksPerSecond;
inline constexpr Ticks kTicksPerDay = 24 * kTicksPerHour;
// 0001-01-01 00:00 and 9999-12-31 23:59:59.9999999, the range a parsed date may take.
inline constexpr Ticks kMinTicks = 0;
inline constexpr Ticks kMaxTicks = 3'652'059 * kTicksPerDay - 1;

// A moment broken into calendar fields.
struct CivilTime {
    int Year = 1;
    int Month = 1;        // 1..12
    int Day = 1;          // 1..31
    int Hour = 0;         // 0..23
    int Minute = 0;       // 0..59
    int Second = 0;       // 0..59
    std::int32_t SubTicks = 0;  // 100 ns ticks within the second, 0..9'999'999
};

Ticks TicksFromCivil(const CivilTime& civil);
CivilTime CivilFromTicks(Ticks ticks);
// "yyyy-MM-dd".
std::string FormatDate(Ticks ticks);
// Days since 1899-12-30 00:00 at millisecond resolution (the OLE Automation day count).
double OleAutomationDate(Ticks ticks);

// A time zone: its offset from UTC at a given UTC moment.
class TimeZone {
public:
    using Rule = std::function<std::int32_t(Ticks utc)>;  // seconds east of UTC

    explicit TimeZone(Rule rule) : rule_(std::move(rule)) {}
    static TimeZone Utc();
    static TimeZone Fixed(std::int32_t offsetMinutes);
    // The process's zone as the C library sees it (TZ, else /etc/localtime). A change of TZ
    // while the program runs is seen only after tzset().
    static TimeZone Process();

    std::int32_t OffsetSeconds(Ticks utc) const { return rule_(utc); }
    Ticks ToLocal(Ticks utc) const { return utc + static_cast<Ticks>(OffsetSeconds(utc)) * kTicksPerSecond; }
    // The UTC moment of a wall-clock time in this zone. A time skipped by a clock change is read
    // with the offset before the change; a repeated one as its first occurrence.
    Ticks ToUtc(Ticks local) const;

private:
    Rule rule_;
};

// A header date as written.
struct ParsedDateTime {
    Ticks Clock = 0;                           // the date and time as written, zone designator not applied
    std::optional<std::int32_t> OffsetMinutes; // the zone designator (minutes east of UTC); none when absent

    // The moment in UTC: a time without a zone is taken as UTC, one with a zone is converted.
    Ticks Utc() const;
    // Local time in `zone`: a time with a zone is converted to it; one without is used as written.
    Ticks Local(const TimeZone& zone) const;
};

// None for any text outside the accepted forms above.
std::optional<ParsedDateTime> ParseDateTime(std::string_view text);

}  // namespace qm
