#include "engine/SessionKeys.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/DateTestSupport.h"

namespace qm {
namespace {

struct NightCase {
    const char* name;
    const char* dateObs;
    std::int32_t zoneMinutes;
    const char* night;
};

TEST(SessionKeys, NightRunsFromNoonToNoon) {
    const NightCase cases[] = {
        {"small-hours-belong-to-previous-date", "2024-03-10T01:30:00", 0, "2024-03-09"},
        {"afternoon-starts-a-night", "2024-03-10T13:00:00", 0, "2024-03-10"},
        {"one-minute-before-noon", "2024-03-10T11:59:00", 0, "2024-03-09"},
        {"one-minute-after-noon", "2024-03-10T12:01:00", 0, "2024-03-10"},
        {"exactly-noon", "2024-03-10T12:00:00", 0, "2024-03-10"},
        {"late-evening", "2024-03-09T23:00:00", 0, "2024-03-09"},
        {"next-morning", "2024-03-10T03:00:00", 0, "2024-03-09"},
        {"date-only-is-midnight", "2024-03-10", 0, "2024-03-09"},
        // A text without a zone is taken as written, whatever the computer's zone.
        {"no-designator-ignores-zone", "2024-03-10T13:30:00", 600, "2024-03-10"},
        {"no-designator-ignores-zone-west", "2024-03-10T13:30:00", -300, "2024-03-10"},
        // A text with one is read in the computer's zone first.
        {"z-read-east", "2024-03-10T13:30:00Z", 600, "2024-03-10"},
        {"z-read-west", "2024-03-10T13:30:00Z", -300, "2024-03-09"},
        {"offset-read-in-utc", "2024-03-10T13:30:00+02:00", 0, "2024-03-09"},
        {"offset-read-in-same-zone", "2024-03-10T13:30:00+02:00", 120, "2024-03-10"},
        {"fraction-and-offset", "2024-12-31T12:30:00.25-01:00", 60, "2024-12-31"},
        // Texts that do not parse group by their first 10 characters.
        {"unparseable-tail", "2024-03-10 garbage", 0, "2024-03-10"},
        {"impossible-hour", "2024-03-10T25:00:00", 0, "2024-03-10"},
        {"exactly-ten-characters", "abcdefghij", 0, "abcdefghij"},
        {"nine-characters", "2024-03-1", 0, ""},
        {"short-text", "garbage", 0, ""},
        {"empty", "", 0, ""},
        {"non-ascii-not-cut-inside-a-letter", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", 0,
         "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"},
        // Twelve hours before the first day of the calendar has no date: grouped by its text.
        {"before-the-calendar", "0001-01-01T05:00:00", 0, "0001-01-01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionKeys::Night(c.dateObs, TimeZone::Fixed(c.zoneMinutes)), c.night) << c.name;
}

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
    const TimeZone utc = TimeZone::Utc();
    EXPECT_EQ(SessionKeys::SessionKey(base, utc), "ZWO ASI2600MM\x1FM31\x1FHa\x1F" "300\x1F" "2024-03-09");

    // Missing values count as empty texts.
    FrameResult empty;
    EXPECT_EQ(SessionKeys::SessionKey(empty, utc), "\x1F\x1F\x1F\x1F");

    // Same night, other texts: other sessions.
    EXPECT_EQ(SessionKeys::SessionKey(Frame("ZWO ASI2600MM", "M31", "Ha", "300", "2024-03-09T23:00:00"), utc),
              SessionKeys::SessionKey(base, utc));
    EXPECT_NE(SessionKeys::SessionKey(Frame("ZWO ASI2600MM", "M31", "Ha", "300.0", "2024-03-10T01:30:00"), utc),
              SessionKeys::SessionKey(base, utc));
    EXPECT_NE(SessionKeys::SessionKey(Frame("ZWO ASI2600MM", "M31", " ha", "300", "2024-03-10T01:30:00"), utc),
              SessionKeys::SessionKey(base, utc));
    EXPECT_NE(SessionKeys::SessionKey(Frame("ZWO ASI2600MM", "M31", "Ha", "300", "2024-03-10T12:01:00"), utc),
              SessionKeys::SessionKey(base, utc));
}

TEST(SessionKeys, SessionKeyUsesTheProcessZone) {
    const auto frame = Frame("cam", "M42", "L", "60", "2024-03-10T14:00:00Z");
    {
        test::ScopedTz tz("America/Los_Angeles");  // 06:00 local
        EXPECT_EQ(SessionKeys::SessionKey(frame), "cam\x1FM42\x1FL\x1F" "60\x1F" "2024-03-09");
    }
    {
        test::ScopedTz tz("Asia/Tokyo");  // 23:00 local
        EXPECT_EQ(SessionKeys::SessionKey(frame), "cam\x1FM42\x1FL\x1F" "60\x1F" "2024-03-10");
    }
}

TEST(SessionKeys, FilterKeyIsTrimmedAndUpperCased) {
    const std::pair<const char*, const char*> cases[] = {
        {"Ha", "HA"}, {" ha\t", "HA"}, {"OIII ", "OIII"}, {"", ""}, {"  ", ""},
    };
    for (const auto& [filter, key] : cases)
        EXPECT_EQ(SessionKeys::FilterKey(Frame("", "", filter, "", "")), key) << filter;
    EXPECT_EQ(SessionKeys::FilterKey(FrameResult()), "");
}

struct ZenithCase {
    const char* name;
    double medianFwhm;                 // px
    std::optional<double> pixelScale;  // arcsec/px
    std::optional<double> airmass;
    double floor;
    std::optional<double> expected;
};

TEST(SessionKeys, ZenithFwhmScalesTheSeeingPartToAirmassOne) {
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
            EXPECT_NEAR(*got, *c.expected, 1e-12) << c.name;
        }
    }
}

}  // namespace
}  // namespace qm
