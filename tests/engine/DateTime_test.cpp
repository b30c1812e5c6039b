/*
 * Checks the parsing of date text into ticks, the conversion between ticks and civil fields, zone
 * offsets, and the formatted outputs. Most tests walk a table of texts through ParseDateTime and
 * then read either Clock, the time as written, or Utc() and Local(), which apply an offset. Two
 * tests hand the same inputs to a Python script and compare its "R" lines by index, so inputs and
 * rows must stay in the same order. The process-zone test changes TZ, which the whole process
 * shares, so each change is confined to a ScopedTz.
 */
#include "engine/DateTime.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/DateTestSupport.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

struct AcceptedCase {
    const char* text;
    // The fields exactly as written in the text, before any offset is applied. The last one counts
    // 100 ns units, so .123 s is 1'230'000.
    CivilTime clock;
    // Empty means the text names no zone, which is kept apart from 0, the value for Z.
    std::optional<std::int32_t> offsetMinutes;
};

// Covers the optional parts of the format: separator, seconds, fraction, offset and surrounding
// blanks. Digits past the seventh are cut, not rounded: .123456789 gives 1'234'567. The sign of an
// offset covers its minutes as well, so -0330 is -(3 x 60 + 30) = -210.
TEST(DateTime, AcceptsTheListedForms) {
    const AcceptedCase cases[] = {
        {"2024-03-10", {2024, 3, 10, 0, 0, 0, 0}, std::nullopt},
        {"2024-03-10T01:30", {2024, 3, 10, 1, 30, 0, 0}, std::nullopt},
        {"2024-03-10T01:30:07", {2024, 3, 10, 1, 30, 7, 0}, std::nullopt},
        {"2024-03-10t01:30:07", {2024, 3, 10, 1, 30, 7, 0}, std::nullopt},
        {"2024-03-10 01:30:07", {2024, 3, 10, 1, 30, 7, 0}, std::nullopt},
        {"2024-03-10   01:30:07", {2024, 3, 10, 1, 30, 7, 0}, std::nullopt},
        {"  2024-03-10T01:30:07  ", {2024, 3, 10, 1, 30, 7, 0}, std::nullopt},
        {"2024-03-05T21:14:07.123", {2024, 3, 5, 21, 14, 7, 1'230'000}, std::nullopt},
        {"2024-03-05T21:14:07.1234567", {2024, 3, 5, 21, 14, 7, 1'234'567}, std::nullopt},
        {"2024-03-05T21:14:07.123456789", {2024, 3, 5, 21, 14, 7, 1'234'567}, std::nullopt},
        {"2024-03-10T01:30:00Z", {2024, 3, 10, 1, 30, 0, 0}, 0},
        {"2024-03-10T01:30:00z", {2024, 3, 10, 1, 30, 0, 0}, 0},
        {"2024-03-10T01:30:00.5Z", {2024, 3, 10, 1, 30, 0, 5'000'000}, 0},
        {"2024-03-05T21:14:07.123+02:00", {2024, 3, 5, 21, 14, 7, 1'230'000}, 120},
        {"2024-03-05T21:14:07-0330", {2024, 3, 5, 21, 14, 7, 0}, -210},
        {"2024-03-05T21:14+05", {2024, 3, 5, 21, 14, 0, 0}, 300},
        {"2024-03-05 21:14:07 +14:00", {2024, 3, 5, 21, 14, 7, 0}, 840},
        {"2024-02-29T23:59:59", {2024, 2, 29, 23, 59, 59, 0}, std::nullopt},
        {"2000-02-29", {2000, 2, 29, 0, 0, 0, 0}, std::nullopt},
        {"0001-01-01T00:00:00", {1, 1, 1, 0, 0, 0, 0}, std::nullopt},
        {"9999-12-31T23:59:59.9999999", {9999, 12, 31, 23, 59, 59, 9'999'999}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseDateTime(c.text);
        ASSERT_TRUE(parsed) << c.text;
        // Clock is read instead of Utc(), because Utc() would shift the fields of the rows that
        // carry an offset.
        const CivilTime got = CivilFromTicks(parsed->Clock);
        EXPECT_EQ(got.Year, c.clock.Year) << c.text;
        EXPECT_EQ(got.Month, c.clock.Month) << c.text;
        EXPECT_EQ(got.Day, c.clock.Day) << c.text;
        EXPECT_EQ(got.Hour, c.clock.Hour) << c.text;
        EXPECT_EQ(got.Minute, c.clock.Minute) << c.text;
        EXPECT_EQ(got.Second, c.clock.Second) << c.text;
        EXPECT_EQ(got.SubTicks, c.clock.SubTicks) << c.text;
        EXPECT_EQ(parsed->OffsetMinutes, c.offsetMinutes) << c.text;
    }
}

// Each text breaks one form or range rule. Offsets stop at 14:00 exactly, so +14:30 is refused
// although +14:00 is accepted above. The last two are well formed, but 00:30 at +01:00 on the
// first day would be 23:30 on the day before the calendar starts.
TEST(DateTime, RefusesEverythingElse) {
    for (const char* text : {
             "", "   ", "garbage", "2024", "2024-03", "2024-3-10", "2024-03-1", "24-03-10", "2024/03/10",
             "03/10/2024", "10 Mar 2024", "2023-02-29", "2024-02-30", "2024-13-01", "2024-00-10", "2024-03-00",
             "0000-01-01", "2024-03-10T", "2024-03-10T1:30", "2024-03-10T01", "2024-03-10T01:3",
             "2024-03-10T24:00:00", "2024-03-10T12:60:00", "2024-03-10T12:00:60", "2024-03-10T01:30:00.",
             "2024-03-10T01:30:00,5", "2024-03-10Z", "2024-03-10T01:30:00ZZ", "2024-03-10T01:30:00+15:00",
             "2024-03-10T01:30:00+14:30", "2024-03-10T01:30:00+05:60", "2024-03-10T01:30:00+5",
             "2024-03-10T01:30:00+05:", "2024-03-10T01:30:00 UTC", "2024-03-10T01:30:00 garbage",
             "2024-03-10X01:30:00",
             // Moments whose UTC form leaves the calendar.
             "0001-01-01T00:30:00+01:00", "9999-12-31T23:30:00-01:00",
         })
        EXPECT_FALSE(ParseDateTime(text)) << text;
}

// Python's datetime is the oracle for the calendar: its ordinals count days from 0001-01-01.
TEST(DateTime, TicksAgreeWithPythonsCalendar) {
    // Fractions stay within six digits, since Python's datetime holds microseconds and could not
    // confirm a seventh.
    const std::vector<std::string> texts = {
        "0001-01-01T00:00:00",        "0004-02-29T12:00:00",        "1582-10-15T00:00:00",
        "1899-12-30T00:00:00",        "1900-02-28T23:59:59",        "1970-01-01T00:00:00",
        "2000-01-01T12:00:00",        "2000-02-29T06:07:08.123456", "2024-03-10T01:30:00+02:00",
        "2024-03-05T21:14:07.5-03:30", "2100-03-01T00:00:00",        "9999-12-31T23:59:59.999999",
    };
    // toordinal() gives 1 for 0001-01-01 while ticks start at 0, hence the - 1. A day has
    // 864000000000 ticks, a second 10000000 and a microsecond 10. For 0004-02-29 that is 3 x 365 +
    // 31 + 28 = 1154 whole days, plus 43200 seconds for noon.
    const auto out = test::RunPython(R"PY(
import sys
from datetime import datetime, timezone
for text in sys.argv[1:]:
    d = datetime.fromisoformat(text)
    if d.tzinfo is not None:
        d = d.astimezone(timezone.utc).replace(tzinfo=None)
    seconds = d.hour * 3600 + d.minute * 60 + d.second
    print('R', (d.toordinal() - 1) * 864000000000 + seconds * 10000000 + d.microsecond * 10)
)PY",
                                     texts);
    const auto rows = test::OracleRows(out.Output);
    // Stops the test when the script failed or printed too little; the loop below would otherwise
    // index past the end of rows.
    ASSERT_EQ(rows.size(), texts.size()) << out.Output;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto parsed = ParseDateTime(texts[i]);
        ASSERT_TRUE(parsed) << texts[i];
        // The largest tick count is about 3.2e18, which fits the 64 bits stoll returns at least.
        const Ticks expected = std::stoll(rows[i]);
        EXPECT_EQ(parsed->Utc(), expected) << texts[i];
        // Back to fields and forward again.
        EXPECT_EQ(TicksFromCivil(CivilFromTicks(expected)), expected) << texts[i];
    }
}

TEST(DateTime, UtcAndLocalReadingsOfAZone) {
    struct Case {
        const char* text;
        // Minutes east of UTC, so -300 is five hours behind.
        std::int32_t zoneMinutes;
        const char* utcDate;    // date of the UTC moment
        int utcHour;
        const char* localDate;  // date of the local reading
        int localHour;
    };
    // For 01:30Z at -300 the local reading is 20:30 on the previous day. For 01:30+02:00 the UTC
    // moment is 23:30 on March 9, and a zone of 120 brings it back to 01:30 on March 10.
    const Case cases[] = {
        // Without a designator the text is UTC for Utc() and taken as written for Local().
        {"2024-03-10T01:30:00", -300, "2024-03-10", 1, "2024-03-10", 1},
        // With one, both are real conversions.
        {"2024-03-10T01:30:00Z", -300, "2024-03-10", 1, "2024-03-09", 20},
        {"2024-03-10T01:30:00Z", 600, "2024-03-10", 1, "2024-03-10", 11},
        {"2024-03-10T01:30:00+02:00", 0, "2024-03-09", 23, "2024-03-09", 23},
        {"2024-03-10T01:30:00+02:00", 120, "2024-03-09", 23, "2024-03-10", 1},
        {"2024-12-31T23:30:00-01:00", 60, "2025-01-01", 0, "2025-01-01", 1},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseDateTime(c.text);
        ASSERT_TRUE(parsed) << c.text;
        const Ticks utc = parsed->Utc();
        const Ticks local = parsed->Local(TimeZone::Fixed(c.zoneMinutes));
        EXPECT_EQ(FormatDate(utc), c.utcDate) << c.text;
        EXPECT_EQ(CivilFromTicks(utc).Hour, c.utcHour) << c.text;
        EXPECT_EQ(FormatDate(local), c.localDate) << c.text << " in " << c.zoneMinutes;
        EXPECT_EQ(CivilFromTicks(local).Hour, c.localHour) << c.text << " in " << c.zoneMinutes;
    }
}

// The process zone follows TZ, daylight saving included; Python's zoneinfo is the oracle.
TEST(DateTime, ProcessZoneFollowsTzAcrossDaylightSaving) {
    // The list mixes both hemispheres, offsets that are not whole hours, and zones without
    // daylight saving.
    const std::vector<std::string> zones = {"America/New_York", "Australia/Sydney", "Asia/Kolkata",
                                            "America/St_Johns", "Pacific/Chatham", "UTC"};
    // Pairs of moments straddle changes: New York moves forward at 07:00Z on March 10, and Sydney
    // moves back at 16:00Z on April 6. The two November moments both read 01:30 in New York, first
    // at -4 hours and then at -5, so only the UTC moment tells them apart.
    const std::vector<std::string> moments = {"2024-03-10T06:59:59Z", "2024-03-10T07:00:00Z",
                                              "2024-04-06T15:59:59Z", "2024-04-06T16:00:00Z",
                                              "2024-07-01T12:00:00Z", "1985-01-01T00:00:00Z",
                                              "2024-11-03T05:30:00Z", "2024-11-03T06:30:00Z"};
    // One argument per zone and moment, joined by a blank. Zone names contain none, so both the
    // script and the loop below can split there.
    std::vector<std::string> args;
    for (const auto& z : zones)
        for (const auto& m : moments) args.push_back(z + " " + m);
    const auto out = test::RunPython(R"PY(
import sys
from datetime import datetime
from zoneinfo import ZoneInfo
for arg in sys.argv[1:]:
    zone, moment = arg.split()
    d = datetime.fromisoformat(moment).astimezone(ZoneInfo(zone))
    print('R', int(d.utcoffset().total_seconds()))
)PY",
                                     args);
    const auto rows = test::OracleRows(out.Output);
    ASSERT_EQ(rows.size(), args.size()) << out.Output;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string zone = args[i].substr(0, args[i].find(' '));
        const std::string moment = args[i].substr(args[i].find(' ') + 1);
        // Must be set before Process() is asked. It ends with each pass, so the old TZ is back
        // before the next zone is set.
        test::ScopedTz tz(zone.c_str());
        const auto parsed = ParseDateTime(moment);
        ASSERT_TRUE(parsed);
        // Offsets are compared in seconds here, while TimeZone::Fixed takes minutes.
        EXPECT_EQ(TimeZone::Process().OffsetSeconds(parsed->Utc()), std::stoi(rows[i])) << args[i];
    }
}

TEST(DateTime, OleDayCountAndDateText) {
    EXPECT_DOUBLE_EQ(OleAutomationDate(ParseDateTime("1899-12-30")->Clock), 0.0);
    // Noon adds half a day to the whole-day count of 36526.
    EXPECT_DOUBLE_EQ(OleAutomationDate(ParseDateTime("2000-01-01T12:00:00")->Clock), 36526.5);
    EXPECT_DOUBLE_EQ(OleAutomationDate(ParseDateTime("1899-12-29T18:00:00")->Clock), -0.25);
    // Only whole milliseconds count.
    EXPECT_DOUBLE_EQ(OleAutomationDate(ParseDateTime("2000-01-01T00:00:00.0009999")->Clock), 36526.0);
    // The year is padded to four digits, which keeps the text ten characters long.
    EXPECT_EQ(FormatDate(ParseDateTime("0987-06-05T04:03:02")->Clock), "0987-06-05");
    EXPECT_EQ(FormatDate(kMaxTicks), "9999-12-31");
    EXPECT_EQ(FormatDate(kMinTicks), "0001-01-01");
}

}  // namespace
}  // namespace qm
