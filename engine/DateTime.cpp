/*
 * Parses dated text into ticks and converts ticks to calendar fields, day counts and local time.
 * ParseDateTime fills a CivilTime piece by piece and checks it before TicksFromCivil, which checks
 * nothing itself, turns it into a number by way of days relative to 1970. The zone designator
 * stays beside the clock reading and is applied in ParsedDateTime::Utc. TimeZone gets its offsets
 * from one rule keyed by UTC moment, so going from local time back to UTC takes a guess and a
 * correction.
 */
#include "engine/DateTime.h"

#include <cstdio>
#include <ctime>

#include "engine/Numbers.h"

namespace qm {

namespace {

constexpr std::int64_t kDaysFrom0001To1970 = 719'162;
constexpr Ticks kUnixEpochTicks = kDaysFrom0001To1970 * kTicksPerDay;
constexpr Ticks kOleEpochTicks = 693'593 * kTicksPerDay;  // 1899-12-30
constexpr Ticks kTicksPerMillisecond = 10'000;

// Rounds towards minus infinity, where C++ division truncates towards zero, so moments before an
// epoch fall in the right day or second: -1 by 10 gives -1, not 0.
Ticks FloorDiv(Ticks a, Ticks b) {
    Ticks q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    // January and February count as the last months of the previous year, so the leap day ends a
    // year and cannot shift the months after it.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Months count from March = 0, and (153 * month + 2) / 5 is the number of days before one. For
    // 1970-01-01, y is 1969 and the month 10, so doy is 306, doe 135'080 and, with era 4, the
    // result 0.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp also counts from March, so 10 and 11 are January and February, which belong to the next
    // civil year.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads exactly `count` digits at `pos`.
bool ReadDigits(std::string_view s, std::size_t& pos, std::size_t count, int& value) {
    // value and pos are written only once every digit has passed, so a failed read leaves both as
    // they were.
    if (pos + count > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = s[pos + i];
        if (!IsDigit(c)) return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    pos += count;
    return true;
}

bool ReadChar(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// The zone designator that ends a text with a time; pos is at its first character.
bool ReadZone(std::string_view s, std::size_t pos, std::int32_t& minutes) {
    if (pos >= s.size()) return false;
    const char lead = s[pos++];
    if (lead == 'Z' || lead == 'z') {
        minutes = 0;
        return pos == s.size();
    }
    if (lead != '+' && lead != '-') return false;
    int hh = 0, mm = 0;
    if (!ReadDigits(s, pos, 2, hh)) return false;
    if (pos < s.size()) {
        // The colon is optional, so the result is ignored; whatever follows the hours must still
        // be two minute digits, which refuses "+05:".
        ReadChar(s, pos, ':');
        if (!ReadDigits(s, pos, 2, mm)) return false;
    }
    // The total is capped as well as the hours: +14:00 passes, +14:30 does not.
    if (pos != s.size() || hh > 14 || mm > 59 || hh * 60 + mm > 14 * 60) return false;
    minutes = (lead == '-' ? -1 : 1) * (hh * 60 + mm);
    return true;
}

}  // namespace

Ticks TicksFromCivil(const CivilTime& c) {
    const std::int64_t days = DaysFromCivil(c.Year, c.Month, c.Day) + kDaysFrom0001To1970;
    return days * kTicksPerDay + (static_cast<Ticks>(c.Hour) * 3600 + c.Minute * 60 + c.Second) * kTicksPerSecond +
           c.SubTicks;
}

CivilTime CivilFromTicks(Ticks ticks) {
    CivilTime c;
    // Flooring keeps rest from going negative: -1 tick becomes the last tick of the day before
    // 0001-01-01.
    const Ticks days = FloorDiv(ticks, kTicksPerDay);
    Ticks rest = ticks - days * kTicksPerDay;
    CivilFromDays(days - kDaysFrom0001To1970, c.Year, c.Month, c.Day);
    const Ticks seconds = rest / kTicksPerSecond;
    c.SubTicks = static_cast<std::int32_t>(rest - seconds * kTicksPerSecond);
    c.Hour = static_cast<int>(seconds / 3600);
    c.Minute = static_cast<int>(seconds / 60 % 60);
    c.Second = static_cast<int>(seconds % 60);
    return c;
}

std::string FormatDate(Ticks ticks) {
    const CivilTime c = CivilFromTicks(ticks);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.Year, c.Month, c.Day);
    return buf;
}

double OleAutomationDate(Ticks ticks) {
    const Ticks millis = FloorDiv(ticks - kOleEpochTicks, kTicksPerMillisecond);
    return static_cast<double>(millis) / 86'400'000.0;
}

TimeZone TimeZone::Utc() {
    return TimeZone([](Ticks) { return std::int32_t{0}; });
}

TimeZone TimeZone::Fixed(std::int32_t offsetMinutes) {
    return TimeZone([seconds = offsetMinutes * 60](Ticks) { return seconds; });
}

TimeZone TimeZone::Process() {
    return TimeZone([](Ticks utc) {
        // Floored so that a fractional second before 1970 maps to the second containing it; if the
        // conversion fails, the offset is 0.
        const std::time_t t = static_cast<std::time_t>(FloorDiv(utc - kUnixEpochTicks, kTicksPerSecond));
        std::tm local{};
        if (!localtime_r(&t, &local)) return std::int32_t{0};
        return static_cast<std::int32_t>(local.tm_gmtoff);
    });
}

Ticks TimeZone::ToUtc(Ticks local) const {
    // The offset depends on the UTC moment we are looking for: guess with the offset at the
    // wall-clock reading, then correct with the offset at the guess.
    const Ticks guess = local - static_cast<Ticks>(OffsetSeconds(local)) * kTicksPerSecond;
    const Ticks utc = local - static_cast<Ticks>(OffsetSeconds(guess)) * kTicksPerSecond;
    // In a repeated hour both readings fit; prefer the earlier (first) occurrence.
    const Ticks earlier = local - static_cast<Ticks>(OffsetSeconds(utc - kTicksPerHour)) * kTicksPerSecond;
    // In a zone going from +2 h to +1 h at 01:00 UTC, the reading 02:30 first gives 01:30 UTC. The
    // offset one hour earlier gives 00:30, which also reads 02:30 and is returned. The ToLocal
    // test drops a candidate that does not read back as the requested time.
    if (earlier < utc && ToLocal(earlier) == local) return earlier;
    return utc;
}

Ticks ParsedDateTime::Utc() const {
    return OffsetMinutes ? Clock - static_cast<Ticks>(*OffsetMinutes) * 60 * kTicksPerSecond : Clock;
}

Ticks ParsedDateTime::Local(const TimeZone& zone) const {
    return OffsetMinutes ? zone.ToLocal(Utc()) : Clock;
}

std::optional<ParsedDateTime> ParseDateTime(std::string_view text) {
    const std::string_view s = TrimBlanks(text);
    std::size_t pos = 0;
    CivilTime c;
    if (!ReadDigits(s, pos, 4, c.Year) || !ReadChar(s, pos, '-') || !ReadDigits(s, pos, 2, c.Month) ||
        !ReadChar(s, pos, '-') || !ReadDigits(s, pos, 2, c.Day))
        return std::nullopt;
    // The month must be tested before DaysInMonth, which uses it as a table index.
    if (c.Year < 1 || c.Month < 1 || c.Month > 12 || c.Day < 1 || c.Day > DaysInMonth(c.Year, c.Month))
        return std::nullopt;

    ParsedDateTime parsed;
    if (pos < s.size()) {
        if (s[pos] == 'T' || s[pos] == 't') {
            ++pos;
        } else if (IsBlank(s[pos])) {
            while (pos < s.size() && IsBlank(s[pos])) ++pos;
        } else {
            return std::nullopt;
        }
        if (!ReadDigits(s, pos, 2, c.Hour) || !ReadChar(s, pos, ':') || !ReadDigits(s, pos, 2, c.Minute))
            return std::nullopt;
        if (ReadChar(s, pos, ':')) {
            if (!ReadDigits(s, pos, 2, c.Second)) return std::nullopt;
            if (ReadChar(s, pos, '.')) {
                if (pos >= s.size() || !IsDigit(s[pos])) return std::nullopt;
                // The first fraction digit is worth 1'000'000 ticks, so ".25" adds 2'000'000 and
                // 500'000, a quarter of a second.
                std::int32_t scale = 1'000'000;
                for (; pos < s.size() && IsDigit(s[pos]); ++pos) {
                    c.SubTicks += (s[pos] - '0') * scale;
                    scale /= 10;  // reaches 0 after the 7th digit: later digits add nothing
                }
            }
        }
        if (c.Hour > 23 || c.Minute > 59 || c.Second > 59) return std::nullopt;
        while (pos < s.size() && IsBlank(s[pos])) ++pos;
        if (pos < s.size()) {
            std::int32_t minutes = 0;
            if (!ReadZone(s, pos, minutes)) return std::nullopt;
            parsed.OffsetMinutes = minutes;
        }
    }
    parsed.Clock = TicksFromCivil(c);
    // The range applies to the UTC form, not the written clock: 0001-01-01T00:00+01:00 lies an
    // hour before kMinTicks and is refused.
    const Ticks utc = parsed.Utc();
    if (utc < kMinTicks || utc > kMaxTicks) return std::nullopt;
    return parsed;
}

}  // namespace qm
