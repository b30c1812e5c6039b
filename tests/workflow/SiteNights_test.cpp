// One night wherever the site is: a night's frames from 19:00 to 05:00 at the site (or the like)
// form one night in the rail, one judging session and one report, whatever the site's offset from
// UTC, however the header gives it, and whatever zone the computer is in.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "engine/DateTime.h"
#include "report/NightRibbonChart.h"
#include "report/ReportJson.h"
#include "tests/engine/DateTestSupport.h"
#include "tests/support/QtTestApp.h"
#include "tests/workflow/MainViewModelFixture.h"

namespace qm::test {
namespace {

// "yyyy-MM-ddTHH:mm:ss" of a moment, with a designator when one is given.
std::string Iso(Ticks t, const char* designator = "") {
    const CivilTime c = CivilFromTicks(t);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s", c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, designator);
    return text;
}

struct SiteCase {
    const char* name;
    const char* computerZone;
    int offsetMinutes;       // the site's clock against UTC
    int firstLocalHour;      // on 2024-03-09; a frame every two hours, six in all
    bool dateObs;            // DATE-OBS written
    const char* designator;  // after DATE-OBS
    bool dateLoc;            // DATE-LOC written
    const char* siteLong;    // SITELONG, or none
    const char* night;
};

// The reports' ribbons lay out text, which needs the GUI application.
class SiteNights : public MainViewModelTest {
protected:
    void SetUp() override {
        QtApp();
        MainViewModelTest::SetUp();
    }
};

TEST_F(SiteNights, ANightIsOneNightInTheRailTheJudgingAndTheReport) {
    const SiteCase cases[] = {
        {"utc+10-by-date-loc", "UTC", 600, 19, true, "", true, nullptr, "2024-03-09"},
        {"utc+10-by-longitude", "UTC", 600, 19, true, "Z", false, "150.9", "2024-03-09"},
        {"utc-7-to-06:00-by-date-loc", "UTC", -420, 20, true, "Z", true, nullptr, "2024-03-09"},
        {"utc-7-by-longitude", "UTC", -420, 20, true, "", false, "-112.1", "2024-03-09"},
        {"plus-05:45-from-17:00", "UTC", 345, 17, true, "", true, nullptr, "2024-03-09"},
        {"date-loc-only-with-a-site", "UTC", 600, 19, false, "", true, "150.9", "2024-03-09"},
        {"z-dates-on-a-computer-in-tokyo", "Asia/Tokyo", 0, 17, true, "Z", false, nullptr, "2024-03-09"},
        {"z-dates-on-a-computer-in-los-angeles", "America/Los_Angeles", 0, 17, true, "Z", false, nullptr, "2024-03-09"},
        {"z-dates-of-a-western-site-in-tokyo", "Asia/Tokyo", -420, 20, true, "Z", false, "-112.1", "2024-03-09"},
        {"no-site", "UTC", 0, 17, true, "", false, nullptr, "2024-03-09"},
        {"european-site", "Europe/Berlin", 60, 18, true, "", true, "8.5", "2024-03-09"},
    };
    for (const SiteCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTz tz(c.computerZone);
        vm_.reset();
        std::vector<std::shared_ptr<FrameResult>> results;
        for (int i = 0; i < 6; ++i) {
            const Ticks local = TicksFromCivil({2024, 3, 9, 0, 0, 0, 0}) + (c.firstLocalHour + 2 * i) * kTicksPerHour;
            const Ticks utc = local - static_cast<Ticks>(c.offsetMinutes) * 60 * kTicksPerSecond;
            auto r = Light("/site/" + std::string(c.name) + "_" + std::to_string(i) + ".fits");
            HeaderCards cards;
            if (c.dateObs) cards["DATE-OBS"] = Iso(utc, c.designator);
            if (c.dateLoc) cards["DATE-LOC"] = Iso(local);
            if (c.siteLong) cards["SITELONG"] = c.siteLong;
            r->DateObs = c.dateObs ? cards["DATE-OBS"] : cards["DATE-LOC"];
            r->Header = std::move(cards);
            results.push_back(r);
        }
        ASSERT_EQ(Drain(results), 6);
        ASSERT_TRUE(WaitJudged());
        Vm().Rejudge();
        ASSERT_TRUE(WaitJudged());
        Vm().RebuildSessions();

        std::set<QString> nights;
        for (const FrameRowPtr& row : Vm().LightRows()) {
            nights.insert(Vm().NightOf(*row));
            EXPECT_EQ(row->Result().SessionSize, 6) << "one judging session, " << row->Result().DateObs.value_or("");
        }
        EXPECT_EQ(nights, std::set<QString>{QString::fromLatin1(c.night)});
        ASSERT_EQ(Vm().SessionGroups().size(), 1u) << "one session in the rail";
        EXPECT_EQ(Vm().SessionGroups()[0]->Night(), QString::fromLatin1(c.night));

        Vm().SetViewMode(3);
        ASSERT_TRUE(Vm().NightReport());
        EXPECT_EQ(Vm().NightReport()->NightKey(), QString::fromLatin1(c.night));
        EXPECT_EQ(Vm().NightReport()->FrameCount(), 6) << "every frame in the one report";
        EXPECT_EQ(Vm().NightReport()->AllNights(), QString()) << "no second night";
        Vm().SetViewMode(0);
    }
}

// Frames without a date are no night: the report of the dated night counts them apart, and
// choosing only them says why there is no report.
TEST_F(SiteNights, UndatedFramesAreCountedApartNotAsANight) {
    std::vector<std::shared_ptr<FrameResult>> results;
    for (int i = 0; i < 4; ++i) {
        auto r = Light("/undated/dated_" + std::to_string(i) + ".fits");
        r->DateObs = "2024-03-09T2" + std::to_string(i) + ":00:00";
        results.push_back(r);
    }
    for (int i = 0; i < 2; ++i) {
        auto r = Light("/undated/undated_" + std::to_string(i) + ".fits");
        r->DateObs.reset();
        results.push_back(r);
    }
    ASSERT_EQ(Drain(results), 6);
    ASSERT_TRUE(WaitJudged());
    Vm().RebuildSessions();
    ASSERT_EQ(Vm().SessionGroups().size(), 2u);

    Vm().SetViewMode(3);
    ASSERT_TRUE(Vm().NightReport());
    EXPECT_EQ(Vm().NightReport()->FrameCount(), 4);
    EXPECT_EQ(Vm().NightReport()->AllNights(), QStringLiteral("Undated frames: 4 min kept of 4 min."));

    // The rail's session of the undated frames: no report, and a placeholder that says so.
    const QString scanFirst = Vm().ReportPlaceholder();
    EXPECT_EQ(scanFirst, QStringLiteral("Scan a folder with Metrics on to see the night report."));
    RailNodePtr undated, dated;
    for (const RailNodePtr& node : Vm().RailItems()->Nodes())
        if (node->Sessions().size() == 1) (node->Sessions()[0]->Night().isEmpty() ? undated : dated) = node;
    ASSERT_TRUE(undated);
    ASSERT_TRUE(dated);
    Vm().SetSelectedSession(undated);
    EXPECT_EQ(Vm().NightReport(), nullptr);
    EXPECT_EQ(Vm().ReportPlaceholder(),
              QStringLiteral("These frames have no readable observation date (DATE-OBS), so they belong to no night."));
    Vm().SetSelectedSession(dated);
    ASSERT_TRUE(Vm().NightReport());
    EXPECT_EQ(Vm().NightReport()->FrameCount(), 4);
    EXPECT_EQ(Vm().ReportPlaceholder(), scanFirst);
}

// ---- The site's clock ----
// Every time the report shows is on the clock the night rule found (DATE-LOC less DATE-OBS, else
// SITELONG / 15 h), the computer's zone only when the headers tell neither; a night dated by
// DATE-LOC alone is placed in UTC by that same offset, or drawn without a sky when there is none.
// Checked against astropy's twilight for seven sites in each header form, in whatever zone this
// process runs; the test after it runs this one again under two other zones.

struct ClockSite {
    const char* name;
    double latitude, longitude;  // degrees, east positive
    int year, month, day;         // the evening of the night
    int civilMinutes;             // the site's wall clock against UTC that night, summer time included
    int longitudeMinutes;         // SITELONG / 15 h to the hour, as the night rule reads it
};

const ClockSite kClockSites[] = {
    {"sydney-summer", -33.87, 151.21, 2024, 1, 15, 660, 600},
    {"sydney-winter", -33.87, 151.21, 2024, 7, 15, 600, 600},
    {"arizona", 32.23, -110.95, 2024, 3, 9, -420, -420},
    {"kathmandu", 27.72, 85.32, 2024, 3, 9, 345, 360},
    {"chatham", -43.95, -176.56, 2024, 1, 15, 825, -720},
    {"hawaii", 19.82, -155.47, 2024, 3, 9, -600, -600},
    {"zurich", 47.37, 8.54, 2024, 3, 9, 60, 60},
};

enum class HeaderForm { DateLocAndDateObs, DateObsAndSiteLong, DateLocAndSiteLong, ZDates, DateObsAlone, DateLocAlone };

const char* FormName(HeaderForm form) {
    switch (form) {
    case HeaderForm::DateLocAndDateObs: return "date-loc-and-date-obs";
    case HeaderForm::DateObsAndSiteLong: return "date-obs-and-sitelong";
    case HeaderForm::DateLocAndSiteLong: return "date-loc-and-sitelong";
    case HeaderForm::ZDates: return "z-dates-and-sitelong";
    case HeaderForm::DateObsAlone: return "date-obs-alone";
    case HeaderForm::DateLocAlone: return "date-loc-alone";
    }
    return "";
}

constexpr int kClockFrames = 6;            // 19:00 to 05:00 on the site's wall clock, two hours apart
constexpr double kClockExposure = 300;     // s
constexpr Ticks kMinuteTicks = 60 * kTicksPerSecond;

// The computer's zone on 2024-03-09 at 18:00 UTC, in minutes east, as Python reads TZ.
std::optional<int> ZoneMinutes() {
    const auto out = RunPython("from datetime import datetime, timezone\n"
                               "t = datetime(2024, 3, 9, 18, 0, tzinfo=timezone.utc)\n"
                               "print('R', int(t.astimezone().utcoffset().total_seconds()) // 60)\n");
    const auto rows = OracleRows(out.Output);
    if (rows.size() != 1) return std::nullopt;
    return static_cast<int>(ParseNumber(rows[0]));
}

struct ClockCase {
    const ClockSite* site;
    HeaderForm form;

    std::string Name() const { return std::string(site->name) + " " + FormName(form); }
    bool DatedByLocalTime() const { return form == HeaderForm::DateLocAndSiteLong || form == HeaderForm::DateLocAlone; }
    bool HasLongitude() const { return form != HeaderForm::DateObsAlone && form != HeaderForm::DateLocAlone; }
    // UTC read from the headers and a site: the sky is drawn. DATE-LOC less the longitude's zone
    // is only a guess at UTC, so no sky is drawn by it.
    bool SkyDrawn() const { return HasLongitude() && !DatedByLocalTime(); }
    Ticks WallClock(int i) const {
        return TicksFromCivil({site->year, site->month, site->day, 19, 0, 0, 0}) + 2 * i * kTicksPerHour;
    }
    Ticks TrueUtc(int i) const { return WallClock(i) - static_cast<Ticks>(site->civilMinutes) * kMinuteTicks; }
    // The offset the report must use; none when nothing tells it.
    std::optional<int> Offset(std::optional<int> zone) const {
        switch (form) {
        case HeaderForm::DateLocAndDateObs: return site->civilMinutes;
        case HeaderForm::DateObsAlone: return zone;
        case HeaderForm::DateLocAlone:
        case HeaderForm::DateLocAndSiteLong: return std::nullopt;
        default: return site->longitudeMinutes;
        }
    }
    // The frame's start on the report's time axis: UTC, or the wall clock when UTC is unknown.
    Ticks AxisTime(int i) const {
        if (DatedByLocalTime()) return WallClock(i);
        return TrueUtc(i);
    }
    // The clock the night runs noon to noon on: the time as written when nothing tells the offset.
    Ticks NightClock(int i) const {
        switch (form) {
        case HeaderForm::DateObsAlone: return TrueUtc(i);
        case HeaderForm::DateLocAlone:
        case HeaderForm::DateLocAndSiteLong: return WallClock(i);
        default: return AxisTime(i) + static_cast<Ticks>(*Offset(std::nullopt)) * kMinuteTicks;
        }
    }
    std::pair<Ticks, Ticks> Window() const {
        return {AxisTime(0) - 40 * kMinuteTicks, AxisTime(kClockFrames - 1) + static_cast<Ticks>(kClockExposure) * kTicksPerSecond + 40 * kMinuteTicks};
    }
};

std::vector<ClockCase> ClockCases() {
    std::vector<ClockCase> cases;
    for (const ClockSite& site : kClockSites)
        for (HeaderForm form : {HeaderForm::DateLocAndDateObs, HeaderForm::DateObsAndSiteLong, HeaderForm::DateLocAndSiteLong, HeaderForm::ZDates})
            cases.push_back({&site, form});
    // Without a site's longitude: nights near Greenwich and nights on the wall clock stay whole.
    cases.push_back({&kClockSites[6], HeaderForm::DateObsAlone});
    cases.push_back({&kClockSites[0], HeaderForm::DateLocAlone});
    cases.push_back({&kClockSites[5], HeaderForm::DateLocAlone});
    return cases;
}

// Two decimals with a point, whatever the locale.
std::string Decimal(double v) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 2).ptr;
    return std::string(text, end);
}

std::string Hhmm(Ticks t) {
    const CivilTime c = CivilFromTicks(t);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", c.Hour, c.Minute);
    return text;
}

// astropy's astronomical twilight, one "R" row per window: the count, then each crossing of
// -18° as a UTC time and 1 for dawn, 0 for dusk. Each argument is "lat lon start end".
constexpr const char* kTwilightOracle = R"PY(
import sys, warnings
warnings.simplefilter('ignore')
from astropy import log
log.setLevel('ERROR')
from astropy.utils import iers
iers.conf.auto_download = False
iers.conf.iers_degraded_accuracy = 'warn'
import numpy as np
from astropy.time import Time
from astropy.coordinates import EarthLocation, AltAz, get_sun
import astropy.units as u
windows = [a.split() for a in sys.argv[1:]]
jds, lats, lons, owner = [], [], [], []
for i, (lat, lon, start, end) in enumerate(windows):
    t0, t1 = Time(start, scale='utc'), Time(end, scale='utc')
    n = int(np.ceil((t1 - t0).to_value(u.min))) + 1
    jds.append((t0 + np.arange(n) * u.min).jd)
    lats.append(np.full(n, float(lat)))
    lons.append(np.full(n, float(lon)))
    owner.append(np.full(n, i))
t = Time(np.concatenate(jds), format='jd', scale='utc')
loc = EarthLocation.from_geodetic(lon=np.concatenate(lons) * u.deg, lat=np.concatenate(lats) * u.deg, height=0 * u.m)
alt = get_sun(t).transform_to(AltAz(obstime=t, location=loc)).alt.deg + 18
owner = np.concatenate(owner)
for i in range(len(windows)):
    sel = np.nonzero(owner == i)[0]
    a, jd = alt[sel], t.jd[sel]
    out = []
    for k in np.nonzero(np.sign(a[:-1]) != np.sign(a[1:]))[0]:
        f = a[k] / (a[k] - a[k + 1])
        when = Time(jd[k] + f * (jd[k + 1] - jd[k]), format='jd', scale='utc')
        out.append('%s %d' % (when.isot[:19], 1 if a[k + 1] > a[k] else 0))
    print('R', len(out), *out)
)PY";

std::vector<std::string> TwilightWindows() {
    std::vector<std::string> args;
    for (const ClockCase& c : ClockCases()) {
        if (!c.SkyDrawn()) continue;
        const auto [start, end] = c.Window();
        std::ostringstream line;
        line << Decimal(c.site->latitude) << ' ' << Decimal(c.site->longitude) << ' ' << ReportJson::IsoUtc(start).chopped(1).toStdString() << ' '
             << ReportJson::IsoUtc(end).chopped(1).toStdString();
        args.push_back(line.str());
    }
    return args;
}

// The oracle's output: from the file a parent test wrote, else computed here.
std::string TwilightOracle() {
    if (const char* file = std::getenv("QM_SITE_CLOCK_TWILIGHTS")) return ReadFile(file);
    return RunPython(kTwilightOracle, TwilightWindows()).Output;
}

Ticks ParseIsoUtc(const std::string& text) {
    const auto parsed = ParseDateTime(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? parsed->Utc() : 0;
}

// Minutes between two clock readings "HH:mm", across midnight.
int ClockDistance(const std::string& a, const std::string& b) {
    auto minutes = [](const std::string& t) { return std::stoi(t.substr(0, 2)) * 60 + std::stoi(t.substr(3, 2)); };
    const int d = std::abs(minutes(a) - minutes(b)) % 1440;
    return std::min(d, 1440 - d);
}

class SiteClock : public SiteNights {};

TEST_F(SiteClock, ReportRailAndJudgingKeepTheSitesClock) {
    const std::optional<int> zone = ZoneMinutes();
    ASSERT_TRUE(zone) << "the computer's zone";
    const std::vector<ClockCase> cases = ClockCases();
    const std::vector<std::string> oracle = OracleRows(TwilightOracle());
    ASSERT_EQ(oracle.size(), TwilightWindows().size());

    std::vector<std::shared_ptr<FrameResult>> results;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const ClockCase& c = cases[k];
        for (int i = 0; i < kClockFrames; ++i) {
            auto r = Light("/clock/case" + std::to_string(k) + "/frame_" + std::to_string(i) + ".fits");
            r->Object = "Clock " + std::to_string(k);
            r->ExpTime = "300";
            HeaderCards cards;
            cards["SITELAT"] = Decimal(c.site->latitude);
            if (c.HasLongitude()) cards["SITELONG"] = Decimal(c.site->longitude);
            cards["RA"] = "85.42";
            cards["DEC"] = "-1.9";
            if (!c.DatedByLocalTime()) cards["DATE-OBS"] = Iso(c.TrueUtc(i), c.form == HeaderForm::ZDates ? "Z" : "");
            if (c.form == HeaderForm::DateLocAndDateObs || c.DatedByLocalTime()) cards["DATE-LOC"] = Iso(c.WallClock(i));
            r->DateObs = cards.count("DATE-OBS") ? cards["DATE-OBS"] : cards["DATE-LOC"];
            r->Header = std::move(cards);
            results.push_back(r);
        }
    }
    ASSERT_EQ(Drain(results), int(results.size()));
    ASSERT_TRUE(WaitJudged());
    Vm().Rejudge();
    ASSERT_TRUE(WaitJudged());
    Vm().SetSessionsAsTree(false);
    Vm().RebuildSessions();
    Vm().SetViewMode(3);

    std::size_t oracleRow = 0;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const ClockCase& c = cases[k];
        SCOPED_TRACE(c.Name());
        const std::optional<int> offset = c.Offset(zone);
        const Ticks nightStart = c.NightClock(0) - 12 * kTicksPerHour;
        const QString night = QString::fromStdString(FormatDate(nightStart));
        ASSERT_EQ(FormatDate(c.NightClock(kClockFrames - 1) - 12 * kTicksPerHour), night.toStdString()) << "the table's night is one night";

        // Rail and judging: one session of the six frames, on that night.
        const std::string folder = "/clock/case" + std::to_string(k) + "/";
        RailNodePtr node;
        for (const RailNodePtr& n : Vm().RailItems()->Nodes()) {
            const auto rows = n->Frames();
            if (std::any_of(rows.begin(), rows.end(), [&](const FrameRowPtr& r) { return r->Result().Path.rfind(folder, 0) == 0; })) {
                EXPECT_FALSE(node) << "one rail node";
                node = n;
            }
        }
        ASSERT_TRUE(node);
        ASSERT_EQ(node->Sessions().size(), 1u);
        EXPECT_EQ(node->Frames().size(), std::size_t(kClockFrames));
        EXPECT_EQ(node->Sessions()[0]->Night(), night);
        EXPECT_TRUE(node->Label().endsWith(night)) << node->Label().toStdString();
        for (const FrameRowPtr& row : node->Frames()) EXPECT_EQ(row->Result().SessionSize, kClockFrames) << "one judging session";

        // The report of that night, and what scan_folder --report writes of it.
        Vm().SetSelectedSession(node);
        const std::shared_ptr<SessionReport> report = Vm().NightReport();
        ASSERT_TRUE(report);
        EXPECT_EQ(report->NightKey(), night);
        ASSERT_EQ(report->FrameCount(), kClockFrames);
        EXPECT_EQ(report->UtcKnown(), offset.has_value());
        EXPECT_EQ(report->UtcOffsetMinutes(), offset.value_or(0));
        const QJsonObject json = ReportJson::Of(*report);
        if (offset) {
            EXPECT_EQ(json["UtcOffset"].toInt(), *offset);
            EXPECT_TRUE(report->SkyNote().isEmpty());
        } else {
            EXPECT_TRUE(json["UtcOffset"].isNull());
            EXPECT_FALSE(report->SkyNote().isEmpty());
        }
        for (int i = 0; i < kClockFrames; ++i) {
            EXPECT_EQ(report->Frames()[std::size_t(i)]->Utc(), c.AxisTime(i)) << "frame " << i;
            const QJsonValue utc = json["Frames"].toArray()[i].toObject()["Utc"];
            if (offset) {
                EXPECT_EQ(utc.toString(), ReportJson::IsoUtc(c.AxisTime(i)));
            } else {
                EXPECT_TRUE(utc.isNull());
            }
        }

        // The ribbon: astropy's dusk and dawn in the window, labelled on the site's clock, and
        // every hour label on it too.
        const NightRibbonChart::Data data = NightRibbonChart::From(*report);
        const double W = 1280, H = 240, B = H - 42;
        const auto drawing = NightRibbonChart::Draw(&data, W, H, -1);
        const auto [start, end] = NightRibbonChart::TimeRange(data.Frames);
        EXPECT_EQ(std::make_pair(start, end), c.Window());
        if (c.SkyDrawn()) {
            std::istringstream row(oracle.at(oracleRow++));
            std::size_t count = 0;
            row >> count;
            const auto twilights = NightRibbonChart::Twilights(start, end, c.site->latitude, c.site->longitude);
            ASSERT_EQ(twilights.size(), count) << "crossings of -18° in the window";
            for (const auto& tw : twilights) {
                std::string iso;
                int dawn = 0;
                row >> iso >> dawn;
                const Ticks truth = ParseIsoUtc(iso);
                EXPECT_EQ(tw.Dawn, dawn == 1) << iso;
                EXPECT_LE(std::abs(double(tw.Utc - truth)) / kMinuteTicks, 2.0) << iso << " against " << ReportJson::IsoUtc(tw.Utc).toStdString();
                const QString prefix = dawn ? QStringLiteral("Astronomical dawn ") : QStringLiteral("Astronomical dusk ");
                const ChartShape* label = drawing.Scene.FindText(prefix);
                ASSERT_NE(label, nullptr) << prefix.toStdString() << "at 1280 px";
                const std::string expected = Hhmm(truth + static_cast<Ticks>(*offset) * kMinuteTicks);
                EXPECT_LE(ClockDistance(label->Label.mid(prefix.size()).toStdString(), expected), 3)
                    << label->Label.toStdString() << ", astropy " << expected;
            }
            EXPECT_EQ(drawing.Scene.OfKind(ChartShape::Polygon).size(), 1u) << "the target's altitude";
        } else {
            EXPECT_EQ(drawing.Scene.FindText("Astronomical"), nullptr) << "no site or no UTC, no twilight";
            EXPECT_TRUE(drawing.Scene.OfKind(ChartShape::Polygon).empty()) << "no site or no UTC, no altitude";
        }
        const double span = double(end - start) / kTicksPerSecond;
        int hourLabels = 0;
        for (const ChartShape* line : drawing.Scene.OfKind(ChartShape::Line)) {
            if (line->Points[0].y() != B + 16 || line->Points[1].y() != B + 23) continue;
            const double x = line->Points[0].x();
            for (const ChartShape* text : drawing.Scene.OfKind(ChartShape::Text)) {
                if (text->Box.top() <= B + 16 || x < text->Box.left() || x > text->Box.right()) continue;
                const Ticks at = start + static_cast<Ticks>(std::llround(x / NightRibbonChart::PlotWidth(data, W) * span)) * kTicksPerSecond;
                const Ticks minute = (at + 30 * kTicksPerSecond) / kMinuteTicks * kMinuteTicks;
                EXPECT_EQ(text->Label.toStdString(), Hhmm(minute + static_cast<Ticks>(offset.value_or(0)) * kMinuteTicks));
                ++hourLabels;
            }
        }
        EXPECT_GE(hourLabels, 5) << "the hours of the site's clock";
    }
    EXPECT_EQ(oracleRow, oracle.size());
}

// The same under two other computer zones, each in a process of its own so the zone of this
// one is never touched.
TEST(SiteClockZones, TheSameUnderTokyoAndLosAngeles) {
    const auto oracle = RunPython(kTwilightOracle, TwilightWindows());
    ASSERT_EQ(oracle.ExitCode, 0);
    TempDir dir;
    WriteFile(dir / "twilights.txt", oracle.Output);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const char* zone : {"Asia/Tokyo", "America/Los_Angeles"}) {
        SCOPED_TRACE(zone);
        const auto run = RunProcess({"/usr/bin/env", std::string("TZ=") + zone,
                                     "QM_SITE_CLOCK_TWILIGHTS=" + (dir / "twilights.txt").string(), self,
                                     "--gtest_filter=SiteClock.ReportRailAndJudgingKeepTheSitesClock"});
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_NE(run.Output.find("[  PASSED  ] 1 test."), std::string::npos) << run.Output;
    }
}

}  // namespace
}  // namespace qm::test
