// The night report: which rows of a target it keeps and in which order.
#include <gtest/gtest.h>

#include "report/SessionReport.h"
#include "tests/support/ScanTestSupport.h"

namespace qm::test {
namespace {

// Builds a row around its own fresh result and hands FrameRow UTC as the time zone. A failed row
// keeps its date and verdict, so a report that leaves it out does so for the error alone.
FrameRowPtr Row(const std::string& name, std::optional<std::string> dateObs, const std::string& verdict = "good",
                bool failed = false) {
    auto r = std::make_shared<FrameResult>();
    r->Path = "/n/" + name + ".fits";
    r->ImageType = "Light";
    r->DateObs = std::move(dateObs);
    r->Verdict = verdict;
    if (failed) r->Error = "IOException: gone";
    return std::make_shared<FrameRow>(r, TimeZone::Utc());
}

std::vector<std::string> Names(const SessionReport& report) {
    std::vector<std::string> names;
    for (const ReportFrame* f : report.Frames()) names.push_back(f->Row()->Name().toStdString());
    return names;
}

TEST(SessionReport, KeepsDatedRowsOfTheNightInTimeOrder) {
    App();
    const std::vector<FrameRowPtr> rows = {
        Row("late", "2024-03-09T23:00:00", "bad"),
        Row("zoned", "2024-03-10T01:30:00+02:00"),    // 23:30 UTC
        Row("early", "2024-03-09T21:00:00"),
        Row("same-time", "2024-03-09T21:00:00Z", "unknown"),
        Row("undated", std::nullopt),
        Row("garbled", "yesterday"),
        Row("failed", "2024-03-09T22:00:00", "good", true),
        Row("other-night", "2024-03-11T22:00:00"),
    };
    // Sorts by the date text, and sends just other-night elsewhere. The undated, garbled and
    // failed rows get the requested night too, so their absence from the report cannot be put down
    // to the night.
    auto nightOf = [](const FrameRow& row) {
        const auto& d = row.Result().DateObs;
        return d && d->rfind("2024-03-11", 0) == 0 ? QStringLiteral("2024-03-11") : QStringLiteral("2024-03-09");
    };
    const auto report = SessionReport::Build(QStringLiteral("M42"), QStringLiteral("2024-03-09"), rows, nightOf);
    ASSERT_TRUE(report);
    // early and same-time are both 21:00 UTC and stay in the order they were given. late is 23:00,
    // and zoned follows it because 01:30 at +02:00 is 23:30 UTC.
    EXPECT_EQ(Names(*report), (std::vector<std::string>{"early.fits", "same-time.fits", "late.fits", "zoned.fits"}));
    EXPECT_EQ(report->Target(), QStringLiteral("M42"));
    EXPECT_EQ(report->NightKey(), QStringLiteral("2024-03-09"));
    // These flags line up with the names above, so the false one is late; an unknown verdict
    // counts as kept.
    std::vector<bool> kept;
    for (const ReportFrame* f : report->Frames()) kept.push_back(f->Kept());
    EXPECT_EQ(kept, (std::vector<bool>{true, true, false, true})) << "only a bad verdict is a loss";
}

TEST(SessionReport, NoReportWithoutADatedFrame) {
    App();
    auto nightOf = [](const FrameRow&) { return QStringLiteral("2024-03-09"); };
    struct Case { const char* name; std::vector<FrameRowPtr> rows; };
    // nightOf puts each row in the requested night, so the null result has to come from the rows:
    // none given, no readable date, or a dated row that failed.
    const Case cases[] = {
        {"no-rows", {}},
        {"undated", {Row("a", std::nullopt), Row("b", "not a date")}},
        {"all-failed", {Row("a", "2024-03-09T22:00:00", "good", true)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SessionReport::Build(QStringLiteral("M42"), QStringLiteral("2024-03-09"), c.rows, nightOf), nullptr);
    }
}

}  // namespace
}  // namespace qm::test
