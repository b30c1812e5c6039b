/*
 * Checks how header texts become the night, the site's UTC offset, the clock and UTC times and the
 * session key of a frame, and how its FWHM is scaled to the zenith. Most tests are tables: Dated,
 * With or Frame builds a frame, a SessionKeys function reads it, and the result is compared with
 * the expected column. The offset is the common thread, since it moves the written time to the
 * site's clock, whose noon then splits the nights, and the night is the last part of the session
 * key.
 */
#include "engine/SessionKeys.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/DateTestSupport.h"

namespace qm {
namespace {

// A frame as the reader leaves it: DateObs holds DATE-OBS, else DATE-LOC; every card in Header.
FrameResult Dated(const char* dateObs, const char* dateLoc = nullptr, const char* siteLong = nullptr) {
    FrameResult r;
    HeaderCards cards;
    // A null leaves the card out altogether. Which cards exist matters: without DATE-OBS, a
    // DateObs equal to DATE-LOC is read as local time and gets no offset added.
    if (dateObs) cards["DATE-OBS"] = dateObs;
    if (dateLoc) cards["DATE-LOC"] = dateLoc;
    if (siteLong) cards["SITELONG"] = siteLong;
    r.DateObs = dateObs ? dateObs : dateLoc ? dateLoc : "";
    r.Header = std::move(cards);
    return r;
}

// One header and the night it belongs to. A null pointer means the card is absent, and an empty
// `night` means that no night can be told.
struct NightCase {
    const char* name;
    const char* dateObs;
    const char* dateLoc;
    // Degrees as header text, east positive; values up to 360 are accepted as well, so 247.9
    // stands for -112.1.
    const char* siteLong;
    const char* night;
};

TEST(SessionKeys, NightRunsFromNoonToNoonInTheSitesLocalTime) {
    // The night is the date of the local time less twelve hours: 01:30 on the 10th becomes 13:30
    // on the 9th, and exactly noon stays on its own date. With a site the offset comes first:
    // 13:00Z at -112.1 degrees is 06:00 local, which belongs to the 9th, although 13:00 as written
    // would start the night of the 10th. A difference of 16 hours between the two cards is no
    // zone, so that time is used as written.
    const NightCase cases[] = {
        // No site: the time as written.
        {"small-hours-belong-to-previous-date", "2024-03-10T01:30:00", nullptr, nullptr, "2024-03-09"},
        {"afternoon-starts-a-night", "2024-03-10T13:00:00", nullptr, nullptr, "2024-03-10"},
        {"one-minute-before-noon", "2024-03-10T11:59:00", nullptr, nullptr, "2024-03-09"},
        {"one-minute-after-noon", "2024-03-10T12:01:00", nullptr, nullptr, "2024-03-10"},
        {"exactly-noon", "2024-03-10T12:00:00", nullptr, nullptr, "2024-03-10"},
        {"date-without-a-time-is-its-date-not-midnight", "2024-03-10", nullptr, "150", "2024-03-10"},
        {"z-as-written", "2024-03-10T11:30:00Z", nullptr, nullptr, "2024-03-09"},
        {"offset-designator-as-written", "2024-03-10T13:30:00+02:00", nullptr, nullptr, "2024-03-10"},
        {"fraction-and-offset", "2024-12-31T12:30:00.25-01:00", nullptr, nullptr, "2024-12-31"},
        // The frame's own offset, DATE-LOC less DATE-OBS.
        {"utc-plus-10-evening", "2024-03-09T09:00:00", "2024-03-09T19:00:00", nullptr, "2024-03-09"},
        {"utc-plus-10-morning", "2024-03-09T19:00:00", "2024-03-10T05:00:00", nullptr, "2024-03-09"},
        {"utc-minus-7-morning", "2024-03-10T13:00:00Z", "2024-03-10T06:00:00", nullptr, "2024-03-09"},
        {"plus-0545-afternoon", "2024-03-09T11:15:00", "2024-03-09T17:00:00", nullptr, "2024-03-09"},
        {"date-loc-before-sitelong", "2024-03-09T09:00:00", "2024-03-09T19:00:00", "-112", "2024-03-09"},
        // Else the site's longitude, to the hour.
        {"sitelong-east", "2024-03-09T09:00:00", nullptr, "150.2", "2024-03-09"},
        {"sitelong-west", "2024-03-10T13:00:00Z", nullptr, "-112.1", "2024-03-09"},
        {"sitelong-0-to-360", "2024-03-10T13:00:00Z", nullptr, "247.9", "2024-03-09"},
        {"sitelong-with-unparsed-date-loc", "2024-03-10T13:00:00Z", "dusk", "-112.1", "2024-03-09"},
        {"sexagesimal-sitelong-is-no-site", "2024-03-10T13:00:00Z", nullptr, "-112 06 00", "2024-03-10"},
        {"offset-beyond-any-zone-is-no-offset", "2024-03-10T13:00:00", "2024-03-11T05:00:00", nullptr, "2024-03-10"},
        // A DATE-LOC standing in for DATE-OBS is local time already.
        {"date-loc-alone", nullptr, "2024-03-10T05:00:00", "150", "2024-03-09"},
        {"date-loc-alone-evening", nullptr, "2024-03-09T19:00:00", "150", "2024-03-09"},
        // European sites keep the nights they always had.
        {"europe-evening", "2024-03-09T17:00:00", "2024-03-09T18:00:00", "8.5", "2024-03-09"},
        {"europe-morning", "2024-03-10T05:30:00", "2024-03-10T06:30:00", "8.5", "2024-03-09"},
        {"europe-summer", "2024-07-10T03:00:00", "2024-07-10T05:00:00", "8.5", "2024-07-09"},
        // Texts that do not parse group by their first 10 characters.
        {"unparseable-tail", "2024-03-10 garbage", nullptr, "150", "2024-03-10"},
        {"impossible-hour", "2024-03-10T25:00:00", nullptr, nullptr, "2024-03-10"},
        {"exactly-ten-characters", "abcdefghij", nullptr, nullptr, "abcdefghij"},
        {"nine-characters", "2024-03-1", nullptr, nullptr, ""},
        {"short-text", "garbage", nullptr, nullptr, ""},
        {"undated", nullptr, nullptr, "150", ""},
        {"non-ascii-not-cut-inside-a-letter", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", nullptr,
         nullptr, "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"},
        // Twelve hours before the first day of the calendar has no date: grouped by its text.
        {"before-the-calendar", "0001-01-01T05:00:00", nullptr, nullptr, "0001-01-01"},
    };
    // The computer's zone never enters.
    for (const char* zone : {"UTC", "Asia/Tokyo", "America/Los_Angeles"}) {
        // Made anew in each round, so the whole table runs once per zone and has to give the same
        // nights.
        test::ScopedTz tz(zone);
        for (const auto& c : cases)
            EXPECT_EQ(SessionKeys::Night(Dated(c.dateObs, c.dateLoc, c.siteLong)), c.night) << c.name << " in " << zone;
    }
    // A frame without header cards (as some tests and old tools make) reads DateObs as written.
    FrameResult bare;
    bare.DateObs = "2024-03-10T01:30:00Z";
    EXPECT_EQ(SessionKeys::Night(bare), "2024-03-09");
}

// One header and its offset in minutes east of UTC; an empty `minutes` means unknown, which is not
// the same as an offset of 0.
struct OffsetCase {
    const char* name;
    const char* dateObs;
    const char* dateLoc;
    const char* siteLong;
    std::optional<std::int32_t> minutes;
};

TEST(SessionKeys, SiteOffsetComesFromDateLocElseFromTheLongitude) {
    // Sources are tried in order: DATE-LOC less DATE-OBS, the zone written in DATE-OBS, then the
    // longitude. The difference is rounded to quarter hours with ties to even: 7.5 minutes is half
    // a quarter and gives 0, 22.5 is one and a half and gives 30. The longitude is divided by 15
    // and rounded to whole hours the same way: 8.5 gives 0.57 and so 60 minutes, 7.5 gives 0.5 and
    // so 0, and 350 counts as -10, which gives -60. DATE-OBS is brought to UTC before subtracting:
    // 20:00-03:30 is 23:30, and a DATE-LOC of 19:30 makes -240.
    const OffsetCase cases[] = {
        {"date-loc-two-hours-and-40-seconds", "2024-03-09T20:00:00", "2024-03-09T22:00:40", nullptr, 120},
        {"date-loc-quarter-hours", "2024-03-09T20:00:00", "2024-03-10T01:45:00", nullptr, 345},
        {"seven-and-a-half-minutes-round-to-even", "2024-03-09T20:00:00", "2024-03-09T20:07:30", nullptr, 0},
        {"twenty-two-and-a-half-minutes-round-to-even", "2024-03-09T20:00:00", "2024-03-09T20:22:30", nullptr, 30},
        {"z-designator-is-utc", "2024-03-09T20:00:00Z", "2024-03-09T13:00:00", nullptr, -420},
        {"fourteen-hours-is-a-zone", "2024-03-09T00:00:00", "2024-03-09T14:00:00", nullptr, 840},
        {"beyond-fourteen-hours-falls-to-the-longitude", "2024-03-09T00:00:00", "2024-03-09T14:30:00", "8.5", 60},
        {"longitude-to-the-nearest-hour", "2024-03-09T20:00:00", nullptr, "8.5", 60},
        {"longitude-half-hour-rounds-to-even", "2024-03-09T20:00:00", nullptr, "7.5", 0},
        {"longitude-west", "2024-03-09T20:00:00", nullptr, "-112.1", -420},
        {"longitude-east-of-greenwich-written-past-180", "2024-03-09T20:00:00", nullptr, "350", -60},
        {"no-date-loc-without-date-obs", nullptr, "2024-03-09T20:00:00", nullptr, std::nullopt},
        {"zone-in-date-obs", "2024-03-09T20:00:00-03:30", nullptr, "8.5", -210},
        {"date-loc-before-the-zone-in-date-obs", "2024-03-09T20:00:00-03:30", "2024-03-09T19:30:00", nullptr, -240},
        {"date-loc-without-a-time-is-no-clock", "2024-03-09T20:00:00", "2024-03-09", "8.5", 60},
        {"nothing-known", "2024-03-09T20:00:00", nullptr, nullptr, std::nullopt},
        {"longitude-not-a-number", "2024-03-09T20:00:00", nullptr, "NaN", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionKeys::SiteOffsetMinutes(Dated(c.dateObs, c.dateLoc, c.siteLong)), c.minutes) << c.name;
}

// One frame with what Time and Night must make of it. With a null `clock` the columns from `utc`
// to `estimated` are not compared, but `night` still is.
struct TimeCase {
    const char* name;
    FrameResult frame;
    const char* clock;                 // "yyyy-MM-dd HH:mm", or nullptr for no time at all
    const char* utc;                   // nullptr: not known
    std::optional<std::int32_t> minutes;
    // Longitude when the offset was worked out from the site's position, Header when it came from
    // the date cards themselves.
    std::optional<SessionKeys::OffsetSource> source;
    bool estimated;                    // UTC guessed from the longitude
    const char* night;
};

// Cuts seconds and fractions off rather than rounding, so 01:30:15.5 reads 01:30 and the table can
// stay in whole minutes.
std::string Minutes(Ticks t) {
    const CivilTime c = CivilFromTicks(t);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", c.Year, c.Month, c.Day, c.Hour, c.Minute);
    return text;
}

// Takes the frame by value and hands back a changed copy. Only the header changes, replacing a
// card of the same name; DateObs keeps the text Dated gave it.
FrameResult With(FrameResult r, const char* card, const char* value) {
    HeaderCards cards = r.Header.get();
    cards[card] = value;
    r.Header = std::move(cards);
    return r;
}

TEST(SessionKeys, TimeReadsEachHeaderFormAsTheSitesClockAndUtc) {
    using enum SessionKeys::OffsetSource;
    // Dated cannot build this frame: its header has a DATE-LOC but no DATE-OBS, while DateObs
    // holds some other time. The ten hours between the two must not be taken for an offset, so the
    // table expects the time as written and no minutes.
    FrameResult handMade = Dated("2024-03-09T22:00:00");
    handMade.Header = HeaderCards{{"DATE-LOC", "2024-03-10T08:00:00"}};  // DateObs is not the DATE-LOC text
    // The clock is UTC plus the offset: 150.9 degrees rounds to ten hours, so 09:00 UTC reads
    // 19:00. A zone in DATE-OBS wins over the longitude: 22:00+13:45 is 08:15 UTC with 825
    // minutes, where -176.5 degrees would give -720. TIME-OBS is joined on only when DATE-OBS has
    // no time of its own. With no offset known, a DATE-OBS time serves as both clock and UTC, but
    // a lone DATE-LOC leaves UTC empty. UTC is marked as estimated only where a lone DATE-LOC is
    // combined with the longitude.
    const TimeCase cases[] = {
        {"date-obs-alone-as-written", Dated("2024-03-09T22:00:00Z"), "2024-03-09 22:00", "2024-03-09 22:00", std::nullopt, std::nullopt, false, "2024-03-09"},
        {"date-obs-and-longitude", Dated("2024-03-09T09:00:00Z", nullptr, "150.9"), "2024-03-09 19:00", "2024-03-09 09:00", 600, Longitude, false, "2024-03-09"},
        {"date-obs-and-date-loc", Dated("2024-03-09T13:15:00", "2024-03-09T19:00:00"), "2024-03-09 19:00", "2024-03-09 13:15", 345, Header, false, "2024-03-09"},
        {"date-obs-with-its-zone", Dated("2024-03-09T21:00:00+02:00", nullptr, "30"), "2024-03-09 21:00", "2024-03-09 19:00", 120, Header, false, "2024-03-09"},
        // A zone written in DATE-OBS is the site's clock, also where the longitude's zone is not.
        {"chatham-zone-in-date-obs", Dated("2024-01-15T22:00:00+13:45", nullptr, "-176.5"), "2024-01-15 22:00", "2024-01-15 08:15", 825, Header, false, "2024-01-15"},
        {"canary-zone-in-date-obs", Dated("2024-07-15T23:30:00+01:00", nullptr, "-17.9"), "2024-07-15 23:30", "2024-07-15 22:30", 60, Header, false, "2024-07-15"},
        {"utc-written-as-plus-zero-says-nothing-of-the-site", Dated("2024-03-09T09:00:00+00:00", nullptr, "150.9"), "2024-03-09 19:00", "2024-03-09 09:00", 600, Longitude, false, "2024-03-09"},
        // The older form: the date in DATE-OBS, the time of day in TIME-OBS.
        {"date-and-time-obs", With(Dated("2024-03-10"), "TIME-OBS", "01:30:15.5"), "2024-03-10 01:30", "2024-03-10 01:30", std::nullopt, std::nullopt, false, "2024-03-09"},
        {"date-and-time-obs-in-chile", With(Dated("2024-03-10", nullptr, "-70.7"), "TIME-OBS", "'04:10:00'"), "2024-03-09 23:10", "2024-03-10 04:10", -300, Longitude, false, "2024-03-09"},
        {"date-and-time-obs-with-date-loc", With(Dated("2024-03-10", "2024-03-10T03:10:00"), "TIME-OBS", "01:10:00"), "2024-03-10 03:10", "2024-03-10 01:10", 120, Header, false, "2024-03-09"},
        {"date-without-time-obs-has-no-time", Dated("2024-03-10", nullptr, "-70.7"), nullptr, nullptr, std::nullopt, std::nullopt, false, "2024-03-10"},
        {"date-with-a-bad-time-obs-has-no-time", With(Dated("2024-03-10"), "TIME-OBS", "25:00:00"), nullptr, nullptr, std::nullopt, std::nullopt, false, "2024-03-10"},
        {"time-obs-beside-a-full-date-obs-is-not-read", With(Dated("2024-03-09T22:00:00"), "TIME-OBS", "03:00:00"), "2024-03-09 22:00", "2024-03-09 22:00", std::nullopt, std::nullopt, false, "2024-03-09"},
        // DATE-LOC alone: its UTC less the longitude's zone is a guess.
        {"date-loc-alone-less-the-longitude", Dated(nullptr, "2024-03-09T19:00:00", "150.9"), "2024-03-09 19:00", "2024-03-09 09:00", 600, Longitude, true, "2024-03-09"},
        {"date-loc-alone-west", Dated(nullptr, "2024-03-10T05:00:00", "-155.5"), "2024-03-10 05:00", "2024-03-10 15:00", -600, Longitude, true, "2024-03-09"},
        {"date-loc-alone-chatham-wraps-to-minus-12", Dated(nullptr, "2024-01-15T22:00:00", "-176.5"), "2024-01-15 22:00", "2024-01-16 10:00", -720, Longitude, true, "2024-01-15"},
        {"date-loc-alone-with-its-zone", Dated(nullptr, "2024-03-09T19:00:00+05:45", "150.9"), "2024-03-09 19:00", "2024-03-09 13:15", 345, Header, false, "2024-03-09"},
        {"date-loc-alone-unknown-offset", Dated(nullptr, "2024-03-09T19:00:00"), "2024-03-09 19:00", nullptr, std::nullopt, std::nullopt, false, "2024-03-09"},
        {"date-loc-alone-sexagesimal-longitude", Dated(nullptr, "2024-03-09T19:00:00", "150 54 00"), "2024-03-09 19:00", nullptr,
         std::nullopt, std::nullopt, false, "2024-03-09"},
        {"date-loc-quoted-longitude", Dated(nullptr, "2024-03-09T19:00:00", "'150.9'"), "2024-03-09 19:00", "2024-03-09 09:00", 600, Longitude, true, "2024-03-09"},
        {"date-loc-alone-without-a-time", Dated(nullptr, "2024-03-09", "150.9"), nullptr, nullptr, std::nullopt, std::nullopt, false, "2024-03-09"},
        {"hand-made-record-reads-date-obs", handMade, "2024-03-09 22:00", "2024-03-09 22:00", std::nullopt, std::nullopt, false, "2024-03-09"},
        {"unparsable", Dated("tonight"), nullptr, nullptr, std::nullopt, std::nullopt, false, ""},
        {"undated", Dated(nullptr), nullptr, nullptr, std::nullopt, std::nullopt, false, ""},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared before the time, because a frame without a time of day can still have a night:
        // a bare 2024-03-10 belongs to that date.
        EXPECT_EQ(SessionKeys::Night(c.frame), c.night);
        const auto time = SessionKeys::Time(c.frame);
        // A mismatch ends the whole test, not just this case, as the lines below read through the
        // optional.
        ASSERT_EQ(time.has_value(), c.clock != nullptr);
        if (!time) continue;
        EXPECT_EQ(Minutes(time->Clock), c.clock);
        // The clock can be known without UTC, so the two are tested apart.
        ASSERT_EQ(time->Utc.has_value(), c.utc != nullptr);
        if (time->Utc) {
            EXPECT_EQ(Minutes(*time->Utc), c.utc);
        }
        EXPECT_EQ(time->OffsetMinutes, c.minutes);
        EXPECT_EQ(time->Source, c.source);
        EXPECT_EQ(time->UtcEstimated, c.estimated);
    }
}

// Fills the five fields that make up a session key and leaves the header empty, so the night comes
// from `dateObs` as written.
FrameResult Frame(const char* instrument, const char* object, const char* filter, const char* exp,
                  const char* dateObs) {
    FrameResult r;
    r.Instrument = instrument;
    r.Object = object;
    r.Filter = filter;
    r.ExpTime = exp;
    r.DateObs = dateObs;
    return r;
}

TEST(SessionKeys, SessionKeyJoinsFiveTextsOrdinally) {
    const auto base = Frame("ZWO ASI2600MM", "M31", "Ha", "300", "2024-03-10T01:30:00");
    // The literal is split before 300 and 2024 because a hex escape takes in all hex digits that
    // follow it: \x1F300 would be read as one character.
    EXPECT_EQ(SessionKeys::SessionKey(base), "ZWO ASI2600MM\x1FM31\x1FHa\x1F" "300\x1F" "2024-03-09");

    // Missing values count as empty texts.
    FrameResult empty;
    // Five empty texts still leave four separators, so a missing value cannot shift the others
    // into its place.
    EXPECT_EQ(SessionKeys::SessionKey(empty), "\x1F\x1F\x1F\x1F");

    // Same night, other texts: other sessions.
    EXPECT_EQ(SessionKeys::SessionKey(Frame("ZWO ASI2600MM", "M31", "Ha", "300", "2024-03-09T23:00:00")),
              SessionKeys::SessionKey(base));
    // The exposure is compared as text, so 300 and 300.0 differ although the numbers are equal.
    EXPECT_NE(SessionKeys::SessionKey(Frame("ZWO ASI2600MM", "M31", "Ha", "300.0", "2024-03-10T01:30:00")),
              SessionKeys::SessionKey(base));
    // The filter goes in as written, without the trimming and upper-casing that FilterKey does.
    EXPECT_NE(SessionKeys::SessionKey(Frame("ZWO ASI2600MM", "M31", " ha", "300", "2024-03-10T01:30:00")),
              SessionKeys::SessionKey(base));
    // One minute past noon on the 10th already belongs to the next night.
    EXPECT_NE(SessionKeys::SessionKey(Frame("ZWO ASI2600MM", "M31", "Ha", "300", "2024-03-10T12:01:00")),
              SessionKeys::SessionKey(base));
}

TEST(SessionKeys, SessionKeyTakesTheNightOfTheSite) {
    // 19:00 and 05:00 at a site ten hours east of UTC: one night, whichever zone the computer is in.
    FrameResult evening = Dated("2024-03-09T09:00:00Z", nullptr, "150.2");
    FrameResult morning = Dated("2024-03-09T19:00:00Z", nullptr, "150.2");
    for (FrameResult* f : {&evening, &morning}) f->Object = "M42";
    for (const char* zone : {"America/Los_Angeles", "Asia/Tokyo"}) {
        test::ScopedTz tz(zone);
        // Instrument, filter and exposure are unset, hence the leading separator and the three in
        // a row after M42.
        EXPECT_EQ(SessionKeys::SessionKey(evening), "\x1FM42\x1F\x1F\x1F" "2024-03-09") << zone;
        EXPECT_EQ(SessionKeys::SessionKey(morning), SessionKeys::SessionKey(evening)) << zone;
    }
}

TEST(SessionKeys, FilterKeyIsTrimmedAndUpperCased) {
    // Blanks and tabs go from both ends, so a filter of nothing but blanks gives the same empty
    // key as no filter.
    const std::pair<const char*, const char*> cases[] = {
        {"Ha", "HA"}, {" ha\t", "HA"}, {"OIII ", "OIII"}, {"", ""}, {"  ", ""},
    };
    for (const auto& [filter, key] : cases)
        EXPECT_EQ(SessionKeys::FilterKey(Frame("", "", filter, "", "")), key) << filter;
    EXPECT_EQ(SessionKeys::FilterKey(FrameResult()), "");
}

// One measurement and its FWHM at the zenith in arcseconds. An empty `expected` means no value can
// be given, as without a pixel scale or with a FWHM of 0.
struct ZenithCase {
    const char* name;
    double medianFwhm;                 // px
    std::optional<double> pixelScale;  // arcsec/px
    std::optional<double> airmass;
    // The part of the FWHM that does not grow with airmass, in arcseconds; it is kept out of the
    // scaling.
    double floor;
    std::optional<double> expected;
};

TEST(SessionKeys, ZenithFwhmScalesTheSeeingPartToAirmassOne) {
    // The floor is taken out in squares, the rest is multiplied by airmass^-0.6, and the two are
    // joined again. For 3.0 at airmass 2 with floor 2: sqrt(9 - 4) = 2.236, times 0.660 is 1.475,
    // and with the floor back 2.485. In the capped case only 5.0 x 1.5^0.6 = 6.38 of the 10 counts
    // as seeing; that part shrinks to 5.0, the remainder stays, and the sum is 9.18. A floor at or
    // above the FWHM leaves nothing to scale.
    const ZenithCase cases[] = {
        {"no-pixel-scale", 3, std::nullopt, 2.0, 0, std::nullopt},
        {"no-stars", 0, 1.0, 2.0, 0, std::nullopt},
        {"no-airmass", 3, 1.0, std::nullopt, 0, 3.0},
        {"airmass-one", 3, 1.0, 1.0, 0, 3.0},
        {"airmass-below-one", 3, 1.0, 0.9, 0, 3.0},
        {"all-seeing", 3, 1.0, 2.0, 0, 1.9792618661593415},
        {"airmass-three", 3, 1.0, 3.0, 0, 1.5518455739153598},
        {"airmass-above-three-treated-as-three", 3, 1.0, 4.0, 0, 1.5518455739153598},
        {"part-floor", 3, 1.0, 2.0, 2, 2.485231660879989},
        {"floor-equals-fwhm", 3, 1.0, 2.0, 3, 3.0},
        {"floor-above-fwhm", 3, 1.0, 2.0, 5, 3.0},
        {"seeing-part-capped", 10, 1.0, 1.5, 0, 9.183262414854882},
        {"scale-applied-first", 1.5, 2.0, 2.0, 0, 1.9792618661593415},
        {"nan-floor-counts-as-none", 3, 1.0, 2.0, std::nan(""), 1.9792618661593415},
    };
    for (const auto& c : cases) {
        FrameResult r;
        r.MedianFwhm = c.medianFwhm;
        r.PixelScale = c.pixelScale;
        r.Airmass = c.airmass;
        const auto got = SessionKeys::ZenithFwhm(r, c.floor);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            // The expected values are written to about sixteen digits, so the tolerance only has
            // to absorb rounding in the last places.
            EXPECT_NEAR(*got, *c.expected, 1e-12) << c.name;
        }
    }
}

}  // namespace
}  // namespace qm
