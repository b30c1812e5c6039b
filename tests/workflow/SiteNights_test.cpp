// One night wherever the site is: a night's frames from 19:00 to 05:00 at the site (or the like)
// form one night in the rail, one judging session and one report, whatever the site's offset from
// UTC, however the header gives it, and whatever zone the computer is in.
#include <gtest/gtest.h>

#include <set>

#include "engine/DateTime.h"
#include "tests/engine/DateTestSupport.h"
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

class SiteNights : public MainViewModelTest {};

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

}  // namespace
}  // namespace qm::test
