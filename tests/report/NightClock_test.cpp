// The night's clock from what the headers say: seven sites in each header form, from a night of
// three frames at 21:00, 01:00 and 04:00 on the site's wall clock, to the night key, the frames'
// UTC, the clock the report names, and a sky drawn only where the UTC is read, not guessed.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/SessionKeys.h"
#include "report/NightRibbonChart.h"
#include "report/SessionReport.h"
#include "tests/report/ReportTestRows.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/RowTestSupport.h"

namespace qm::test {
namespace {

constexpr Ticks kMinute = 60 * kTicksPerSecond;

struct Site {
    const char* name;
    double latitude, longitude;  // degrees, east positive
    int year, month, day;        // the evening of the night
    int civilMinutes;            // the wall clock against UTC that night, summer time included
    const char* civilZone;       // how the report names it
    int longitudeMinutes;        // SITELONG / 15 h to the hour
    const char* longitudeZone;
};

const Site kSites[] = {
    {"chile", -30.24, -70.74, 2024, 1, 15, -180, "UTC\u22123", -300, "UTC\u22125"},
    {"canary-summer", 28.76, -17.88, 2024, 7, 15, 60, "UTC+1", -60, "UTC\u22121"},
    {"hawaii", 19.82, -155.47, 2024, 3, 9, -600, "UTC\u221210", -600, "UTC\u221210"},
    {"sydney-summer", -33.87, 151.21, 2024, 1, 15, 660, "UTC+11", 600, "UTC+10"},
    {"sydney-winter", -33.87, 151.21, 2024, 7, 15, 600, "UTC+10", 600, "UTC+10"},
    {"kathmandu", 27.72, 85.32, 2024, 3, 9, 345, "UTC+5:45", 360, "UTC+6"},
    {"norway-june", 69.65, 18.96, 2024, 6, 20, 120, "UTC+2", 60, "UTC+1"},
    {"norway-december", 69.65, 18.96, 2024, 12, 10, 60, "UTC+1", 60, "UTC+1"},
    {"chatham-summer", -43.95, -176.56, 2024, 1, 15, 825, "UTC+13:45", -720, "UTC\u221212"},
};

enum class Form {
    DateObsAndDateLoc,    // DATE-OBS in UTC and DATE-LOC on the wall clock
    DateObsWithZone,      // DATE-OBS written with the site's zone
    DateObsAndLongitude,  // DATE-OBS in UTC, the clock from SITELONG
    DateAndTimeObs,       // the older form: the date in DATE-OBS, the time in TIME-OBS
    DateWithoutTime,      // a date alone, no TIME-OBS
    DateLocAndLongitude,  // DATE-LOC alone: UTC only a guess from SITELONG
    DateObsAlone,         // no site: the computer's clock
};

struct Expected {
    bool dated = true;       // the report has the frames
    int clockMinutes = 0;    // the clock the night and the axis are on, against UTC
    bool utcRead = true;     // frames placed in true UTC, sky drawn
    QString clockNote;
};

constexpr int kComputerMinutes = 60;

Expected Expect(const Site& s, Form form) {
    const QString civil = QString::fromUtf8(s.civilZone), lon = QString::fromUtf8(s.longitudeZone);
    switch (form) {
    case Form::DateObsAndDateLoc:
    case Form::DateObsWithZone: return {true, s.civilMinutes, true, QStringLiteral("site time, ") + civil};
    case Form::DateObsAndLongitude:
    case Form::DateAndTimeObs: return {true, s.longitudeMinutes, true, QStringLiteral("site time from the longitude, ") + lon};
    case Form::DateWithoutTime: return {false, 0, false, {}};
    case Form::DateLocAndLongitude: return {true, s.civilMinutes, false, QStringLiteral("site time as written in DATE-LOC")};
    case Form::DateObsAlone: return {true, kComputerMinutes, true, QStringLiteral("this computer's time, UTC+1")};
    }
    return {};
}

std::string Iso(Ticks t, bool withTime = true) {
    const CivilTime c = CivilFromTicks(t);
    char text[40];
    if (withTime) std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second);
    else std::snprintf(text, sizeof text, "%04d-%02d-%02d", c.Year, c.Month, c.Day);
    return text;
}

std::string Zone(int minutes) {
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60, std::abs(minutes) % 60);
    return text;
}

// Two decimals with a point, whatever the locale.
std::string Decimal(double v) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 2).ptr;
    return std::string(text, end);
}

FrameRowPtr Row(const Site& s, Form form, int i, Ticks wall, Ticks utc) {
    return ReportRow("f" + std::to_string(i), std::nullopt, [&](FrameResult& r, HeaderCards& h) {
        h["SITELAT"] = Decimal(s.latitude);
        h["RA"] = "85.42";
        h["DEC"] = "-1.9";
        if (form != Form::DateObsAlone) h["SITELONG"] = Decimal(s.longitude);
        switch (form) {
        case Form::DateObsAndDateLoc: h["DATE-OBS"] = Iso(utc), h["DATE-LOC"] = Iso(wall); break;
        case Form::DateObsWithZone: h["DATE-OBS"] = Iso(wall) + Zone(s.civilMinutes); break;
        case Form::DateObsAndLongitude:
        case Form::DateObsAlone: h["DATE-OBS"] = Iso(utc); break;
        case Form::DateAndTimeObs: h["DATE-OBS"] = Iso(utc, false), h["TIME-OBS"] = Iso(utc).substr(11) + ".0"; break;
        case Form::DateWithoutTime: h["DATE-OBS"] = Iso(utc, false); break;
        case Form::DateLocAndLongitude: h["DATE-LOC"] = Iso(wall); break;
        }
        // As the reader leaves it: DATE-OBS, else DATE-LOC.
        r.DateObs = h.count("DATE-OBS") ? h["DATE-OBS"] : h["DATE-LOC"];
    });
}

// The ribbon lays out text, which needs the GUI application.
class NightClock : public ::testing::Test {
protected:
    void SetUp() override { QtApp(); }
    ScopedLocale locale_{QLocale::c()};
};

TEST_F(NightClock, EachHeaderFormGivesTheNightTheUtcAndTheClockItCanTell) {
    const Form forms[] = {Form::DateObsAndDateLoc, Form::DateObsWithZone, Form::DateObsAndLongitude, Form::DateAndTimeObs,
                          Form::DateWithoutTime, Form::DateLocAndLongitude, Form::DateObsAlone};
    constexpr int kHours[] = {21, 25, 28};  // 21:00, 01:00 and 04:00 on the wall clock
    for (const Site& s : kSites) {
        for (const Form form : forms) {
            SCOPED_TRACE(std::string(s.name) + " form " + std::to_string(static_cast<int>(form)));
            const Expected e = Expect(s, form);
            std::vector<FrameRowPtr> rows;
            std::vector<Ticks> utcs;
            for (int i = 0; i < 3; ++i) {
                const Ticks wall = TicksFromCivil({s.year, s.month, s.day, 0, 0, 0, 0}) + kHours[i] * kTicksPerHour;
                const Ticks utc = wall - static_cast<Ticks>(s.civilMinutes) * kMinute;
                utcs.push_back(utc);
                rows.push_back(Row(s, form, i, wall, utc));
            }
            if (!e.dated) {
                // Grouped by the date as written, never placed at midnight.
                for (int i = 0; i < 3; ++i) EXPECT_EQ(SessionKeys::Night(rows[std::size_t(i)]->Result()), Iso(utcs[std::size_t(i)], false));
                EXPECT_FALSE(SessionKeys::Time(rows[0]->Result()));
                continue;
            }
            // The night: noon to noon of the clock the headers tell (UTC's as written with no
            // site), one night for all three.
            const int nightMinutes = form == Form::DateObsAlone ? 0 : e.clockMinutes;
            const auto nightOf = [&](Ticks utc) { return FormatDate(utc + static_cast<Ticks>(nightMinutes) * kMinute - 12 * kTicksPerHour); };
            // With no site a night across UTC noon is two nights, as it has always been.
            if (form == Form::DateObsAlone && nightOf(utcs[0]) != nightOf(utcs[2])) continue;
            const QString night = QString::fromStdString(nightOf(utcs[0]));
            for (const FrameRowPtr& row : rows) EXPECT_EQ(QString::fromStdString(SessionKeys::Night(row->Result())), night);
            if (nightMinutes == s.civilMinutes)
                EXPECT_EQ(night.toStdString(), Iso(TicksFromCivil({s.year, s.month, s.day, 0, 0, 0, 0}), false)) << "the site's own evening";

            const auto report = SessionReport::Build(QStringLiteral("M42"), night, rows,
                                                     [](const FrameRow& r) { return QString::fromStdString(SessionKeys::Night(r.Result())); },
                                                     TimeZone::Fixed(kComputerMinutes));
            ASSERT_TRUE(report);
            ASSERT_EQ(report->FrameCount(), 3);
            EXPECT_EQ(report->ClockNote(), e.clockNote);
            EXPECT_EQ(report->UtcKnown(), e.utcRead);
            for (int i = 0; i < 3; ++i) {
                // On the axis: true UTC shown on the clock, or the wall clock as written.
                const Ticks axis = report->Frames()[std::size_t(i)]->Utc();
                const Ticks shown = axis + static_cast<Ticks>(report->UtcOffsetMinutes()) * kMinute;
                if (e.utcRead) {
                    EXPECT_EQ(axis, utcs[std::size_t(i)]) << "frame " << i;
                    EXPECT_EQ(shown, utcs[std::size_t(i)] + static_cast<Ticks>(e.clockMinutes) * kMinute);
                } else {
                    EXPECT_EQ(shown, utcs[std::size_t(i)] + static_cast<Ticks>(s.civilMinutes) * kMinute) << "the wall clock";
                }
            }
            const NightRibbonChart::Data data = NightRibbonChart::From(*report);
            const auto drawing = NightRibbonChart::Draw(&data, 1280, 240, -1);
            const bool skyDrawn = !drawing.Scene.OfKind(ChartShape::Polygon).empty();
            EXPECT_EQ(skyDrawn, e.utcRead && form != Form::DateObsAlone) << "the target's altitude";
            if (e.utcRead) {
                EXPECT_TRUE(report->SkyNote().isEmpty()) << report->SkyNote().toStdString();
            } else {
                EXPECT_EQ(drawing.Scene.FindText(QStringLiteral("Astronomical")), nullptr);
                EXPECT_TRUE(report->SkyNote().contains(QStringLiteral("SITELONG"))) << report->SkyNote().toStdString();
                EXPECT_TRUE(report->SkyNote().contains(QStringLiteral("hours off")));
            }
        }
    }
}

TEST_F(NightClock, ZoneNamesUseAMinusSignAndMinutesOnlyWhenThereAreSome) {
    const std::pair<int, const char*> cases[] = {
        {0, "UTC"}, {60, "UTC+1"}, {-60, "UTC\u22121"}, {345, "UTC+5:45"}, {825, "UTC+13:45"}, {-570, "UTC\u22129:30"}, {-720, "UTC\u221212"},
    };
    for (const auto& [minutes, name] : cases) EXPECT_EQ(SessionReport::ZoneName(minutes), QString::fromUtf8(name)) << minutes;
}

}  // namespace
}  // namespace qm::test
