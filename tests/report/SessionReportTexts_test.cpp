// The night report's texts, sums and header readings, from tables of cases.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <limits>

#include "report/ReportJson.h"
#include "report/SessionReport.h"
#include "tests/report/ReportTestRows.h"
#include "tests/support/RowTestSupport.h"

namespace qm::test {
namespace {

// The key that the reports built by BuildOf ask for. It has to equal what AllOneNight answers, and
// the summaries expected further down spell it out as "9/10 Mar", so a change here reaches those
// texts too.
const auto kNight = QStringLiteral("2024-03-09");
// Ignores the row, so a frame dated on the next day, or dated by DATE-LOC alone, still lands in
// kNight. That keeps the clock, filter and loss cases independent of how a night key is worked
// out. Tests that care about grouping pass their own function to Build instead.
auto AllOneNight = [](const FrameRow&) { return kNight; };

// The result is a pointer that can be tested for a report, hence the ASSERT_TRUE before it is
// dereferenced. With the default zone of UTC, rows whose headers carry neither DATE-LOC nor
// SITELONG are shown unshifted.
std::shared_ptr<SessionReport> BuildOf(const std::vector<FrameRowPtr>& rows, const TimeZone& zone = TimeZone::Utc()) {
    return SessionReport::Build(QStringLiteral("M42"), kNight, rows, AllOneNight, zone);
}

class ReportTexts : public ::testing::Test {
protected:
    void SetUp() override { App(); }
    // The expected texts are written with a decimal point, as in "1.9-2.6 px", so the locale of
    // the machine must not reach them. It is a member, so it is in place before SetUp and the test
    // body run. FrameTextsAndNumbersInTwoCultures sets another locale on top of it.
    ScopedLocale locale_{QLocale::c()};
};

TEST_F(ReportTexts, NightLabels) {
    struct Case { const char* key; const char* label; };
    // The key is the date of the evening and the label runs on to the next day. The month is named
    // once when both days share it and twice when they do not: 28 February 2024 gives "28/29 Feb"
    // because of the leap day, while the 29th gives "29 Feb/1 Mar". A key that is not a date with
    // two-digit month and day, such as "2024-3-5", comes back as it is.
    const Case cases[] = {
        {"2024-03-05", "5/6 Mar"}, {"2024-03-31", "31 Mar/1 Apr"}, {"2023-12-31", "31 Dec/1 Jan"},
        {"2024-02-28", "28/29 Feb"}, {"2024-02-29", "29 Feb/1 Mar"}, {"night-one", "night-one"},
        {"2024-3-5", "2024-3-5"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SessionReport::NightLabel(QString::fromLatin1(c.key)), QString::fromLatin1(c.label)) << c.key;
}

TEST_F(ReportTexts, DurationsRoundWholeMinutesHalvesToEven) {
    struct Case { double seconds; const char* text; };
    // Seconds are rounded to whole minutes first and split into hours after, so 3570 s, 59.5
    // minutes, becomes 60 and reads "1 h 00 min", not "60 min". Halves go to the even minute: 30 s
    // gives 0, 90 s gives 2 and 150 s gives 2 again. A huge value stops at the largest 32-bit
    // integer, 2147483647 minutes, which is 35791394 h 07 min; NaN counts as zero.
    const Case cases[] = {
        {0, "0 min"},          {29, "0 min"},         {30, "0 min"},   {31, "1 min"},   {90, "2 min"},
        {150, "2 min"},        {3539, "59 min"},      {3540, "59 min"}, {3570, "1 h 00 min"}, {3599, "1 h 00 min"},
        {3600 + 5 * 60, "1 h 05 min"}, {36000, "10 h 00 min"}, {1e300, "35791394 h 07 min"},
        {std::numeric_limits<double>::quiet_NaN(), "0 min"},
    };
    for (const Case& c : cases) EXPECT_EQ(SessionReport::Duration(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST_F(ReportTexts, ExposuresAboveADayAreUnknown) {
    struct Case { std::optional<std::string> text; double seconds; };
    // The limit of 86400 s is itself accepted and half a second more is not. Text that gives no
    // usable exposure comes back as 0, the same as a written "0", so a caller cannot tell the two
    // apart but can add up the results without checking for NaN, infinity or negative time.
    const Case cases[] = {
        {"300", 300}, {" 120.5 ", 120.5}, {"86400", 86400}, {"86400.5", 0}, {"1e7", 0}, {"1e12", 0},
        {"Infinity", 0}, {"NaN", 0}, {"-30", 0}, {"0", 0}, {"abc", 0}, {std::nullopt, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ReportFrame::ParseExposure(c.text), c.seconds) << c.text.value_or("<none>");
}

TEST_F(ReportTexts, SamplingAdviceAtItsInclusiveLimits) {
    // Only the size in pixels is set and no pixel scale, since the advice is about how many pixels
    // a star covers. The verdict decides whether the frame's size counts.
    auto frame = [](const char* name, double px, const char* verdict) {
        return ReportRow(name, "2024-03-09T22:00:00", [=](FrameResult& r, HeaderCards&) {
            r.Measured = true;
            r.PsfFwhm = px;
            r.Verdict = verdict;
        });
    };
    struct Case { const char* name; std::vector<FrameRowPtr> rows; const char* expected; };
    // The smallest size among the kept frames picks the advice: below 2.0 is undersampled, 2.0 up
    // to but not including 4.0 is well sampled, and 4.0 or more is oversampled. In the second case
    // the rejected 1.0 px frame is left out, or the answer would turn to undersampled. An
    // "unknown" verdict counts as kept, so the fourth case spans 4.0-5.0 px and halves to 2.0-2.5
    // px when binned. With no size at all the text is empty.
    const Case cases[] = {
        {"1.9-undersampled", {frame("a", 1.9, "good"), frame("b", 2.6, "good")},
         "Stars spanned 1.9-2.6 px in the frames kept this night: the sharpest frames are undersampled and will look blocky. Drizzle them when stacking."},
        {"2.0-well-sampled", {frame("a", 2.0, "good"), frame("b", 1.0, "bad")},
         "Stars spanned 2.0-2.0 px in the frames kept this night: well sampled. Binning would start to blur the sharpest frames."},
        {"3.9-well-sampled", {frame("a", 3.9, "good")},
         "Stars spanned 3.9-3.9 px in the frames kept this night: well sampled. Binning would start to blur the sharpest frames."},
        {"4.0-oversampled", {frame("a", 4.0, "good"), frame("b", 5.0, "unknown")},
         "Stars spanned 4.0-5.0 px in the frames kept this night, so the camera is oversampling. Binning 2×2, in the camera or when stacking, would put them at 2.0-2.5 px: no detail lost, twice the signal-to-noise per pixel, and files a quarter of the size."},
        {"only-rejected-sized", {frame("a", 3.0, "bad"), ReportRow("b", "2024-03-09T22:00:00")},
         "Stars spanned 3.0-3.0 px in the frames kept this night: well sampled. Binning would start to blur the sharpest frames."},
        {"no-sizes", {ReportRow("b", "2024-03-09T22:00:00")}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = BuildOf(c.rows);
        ASSERT_TRUE(report);
        // The expected text holds a multiplication sign outside ASCII, so it must be decoded as
        // UTF-8; fromLatin1 would turn it into two wrong characters.
        EXPECT_EQ(report->SamplingText(), QString::fromUtf8(c.expected));
    }
}

// The clock of the report is the site's as the night rule finds it: DATE-LOC less DATE-OBS to
// the quarter hour, else SITELONG / 15 h; the computer's zone (here +05:30) only when the headers
// tell neither. A frame dated by DATE-LOC alone is at DATE-LOC less that offset, or on the clock
// as written, with no UTC, when nothing tells it.
TEST_F(ReportTexts, TheClockIsTheSitesAndTheComputersZoneOnlyWhenTheHeadersTellNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> dateObs, dateLoc, siteLong;
        std::optional<int> minutes;  // none: UTC unknown
        const char* firstUtc;        // ReportJson's Frames[0].Utc, or the clock as written without UTC
    };
    const std::string obs = "2024-03-09T22:00:00";
    // Offsets from DATE-LOC go to the nearest quarter hour, halves to the even quarter: 7.5
    // minutes is 0.5 quarters and gives 0, 22.5 minutes is 1.5 quarters and gives 30. Exactly 14
    // hours is accepted; 14 h 15 min is dropped and the next source is asked. For the longitude,
    // 150.9 / 15 = 10.06 gives 600 minutes, -112.1 / 15 = -7.47 gives -420 and 8.5 / 15 = 0.57
    // gives 60.
    const Case cases[] = {
        {"two-hours-forty-seconds", obs, "2024-03-10T00:00:40", {}, 120, "2024-03-09T22:00:00Z"},
        {"seven-and-a-half-minutes", obs, "2024-03-09T22:07:30", {}, 0, "2024-03-09T22:00:00Z"},
        {"twenty-two-and-a-half", obs, "2024-03-09T22:22:30", {}, 30, "2024-03-09T22:00:00Z"},
        {"quoted-and-negative", obs, "'2024-03-09T16:15:00'", {}, -345, "2024-03-09T22:00:00Z"},
        {"fourteen-hours", obs, "2024-03-10T12:00:00", {}, 14 * 60, "2024-03-09T22:00:00Z"},
        {"past-fourteen-hours", obs, "2024-03-10T12:15:00", {}, 330, "2024-03-09T22:00:00Z"},
        {"far-past", obs, "2099-03-10T12:15:00", {}, 330, "2024-03-09T22:00:00Z"},
        {"unparsable", obs, "tonight", {}, 330, "2024-03-09T22:00:00Z"},
        {"missing", obs, {}, {}, 330, "2024-03-09T22:00:00Z"},
        {"site-longitude-to-the-hour", obs, {}, "150.9", 600, "2024-03-09T22:00:00Z"},
        {"site-longitude-west", "2024-03-10T03:00:00Z", {}, "-112.1", -420, "2024-03-10T03:00:00Z"},
        {"date-loc-before-the-longitude", obs, "2024-03-10T00:00:00", "-112.1", 120, "2024-03-09T22:00:00Z"},
        {"past-fourteen-hours-falls-to-the-longitude", obs, "2024-03-10T12:15:00", "8.5", 60, "2024-03-09T22:00:00Z"},
        {"date-loc-alone-is-not-placed-by-the-longitude", {}, "2024-03-10T08:00:00", "150.9", std::nullopt, "2024-03-10T08:00:00Z"},
        {"date-loc-alone-with-its-own-zone", {}, "2024-03-10T08:00:00+10:30", {}, 630, "2024-03-09T21:30:00Z"},
        {"date-loc-alone", {}, "2024-03-10T08:00:00", {}, std::nullopt, "2024-03-10T08:00:00Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's DateObs falls back to DATE-LOC, as the header reader leaves it, so the report
        // cannot tell from that field alone whether the time is UTC. It has to look at the cards.
        const auto report = BuildOf({ReportRow("a", c.dateObs ? c.dateObs : c.dateLoc, [&](FrameResult&, HeaderCards& h) {
            // ReportRow has already copied its date argument into the DATE-OBS card. In the cases
            // with DATE-LOC alone that copy would pass local time off as UTC, so the card is
            // removed and set again only from the case's own value.
            h.erase("DATE-OBS");
            if (c.dateObs) h["DATE-OBS"] = *c.dateObs;
            if (c.dateLoc) h["DATE-LOC"] = *c.dateLoc;
            if (c.siteLong) h["SITELONG"] = *c.siteLong;
            h["SITELAT"] = "-33.9";
        })}, TimeZone::Fixed(330));
        ASSERT_TRUE(report);
        EXPECT_EQ(report->UtcKnown(), c.minutes.has_value());
        // An unknown offset reads as 0, the same as a clock truly on UTC. Only UtcKnown tells them
        // apart, so code that uses the offset needs to ask that first.
        EXPECT_EQ(report->UtcOffsetMinutes(), c.minutes.value_or(0));
        // IsoUtc puts a Z on whatever ticks it is given. For the cases without UTC the expected
        // string is therefore the wall clock as written, and only the JSON checks below show that
        // such a time is not passed on as UTC.
        EXPECT_EQ(ReportJson::IsoUtc(report->Frames()[0]->Utc()), QString::fromLatin1(c.firstUtc));
        const QJsonObject json = ReportJson::Of(*report);
        const QJsonValue frameUtc = json["Frames"].toArray()[0].toObject()["Utc"];
        if (c.minutes) {
            EXPECT_EQ(json["UtcOffset"].toInt(), *c.minutes);
            EXPECT_EQ(frameUtc.toString(), QString::fromLatin1(c.firstUtc));
            EXPECT_EQ(report->SkyNote(), QString());
        } else {
            // Local time is no UTC: the tool says so rather than write it with a Z.
            EXPECT_TRUE(json["UtcOffset"].isNull());
            EXPECT_TRUE(frameUtc.isNull());
            EXPECT_TRUE(report->SkyNote().contains(QStringLiteral("DATE-LOC"))) << report->SkyNote().toStdString();
            EXPECT_TRUE(report->SkyNote().contains(QStringLiteral("SITELONG")));
            EXPECT_EQ(json["SkyNote"].toString(), report->SkyNote());
        }
    }
}

// A night of frames dated by DATE-LOC alone sorts and flips on the clock as written, whether
// or not a frame carries the longitude.
TEST_F(ReportTexts, FramesDatedByLocalTimeAloneKeepTheirOrder) {
    // The lambda may capture by reference because ReportRow calls it before it returns. A null
    // siteLong leaves the card out altogether.
    auto local = [](const char* name, const char* dateLoc, const char* siteLong, const char* side) {
        return ReportRow(name, std::string(dateLoc), [&](FrameResult& r, HeaderCards& h) {
            h.erase("DATE-OBS");
            h["DATE-LOC"] = dateLoc;
            if (siteLong) h["SITELONG"] = siteLong;
            r.PierSide = side;
        });
    };
    // Written out of order; one frame lacks the longitude the others carry.
    const auto report = BuildOf({local("c", "2024-03-10T01:00:00", "150.9", "West"), local("a", "2024-03-09T23:00:00", "150.9", "East"),
                                 local("b", "2024-03-10T00:00:00", nullptr, "East")});
    ASSERT_TRUE(report);
    QStringList order, utc;
    for (const ReportFrame* f : report->Frames()) {
        order << f->Row()->Name();
        utc << ReportJson::IsoUtc(f->Utc());
    }
    // Shifting only the frames that carry SITELONG would break this order: 150.9 degrees means ten
    // hours, so a would move to 13:00 and c to 15:00 on the 9th, while b stayed at 00:00 on the
    // 10th and came last.
    EXPECT_EQ(order, (QStringList{"a", "b", "c"}));
    // The longitude's zone is only a guess at UTC: the frames stay on the clock as written.
    EXPECT_EQ(utc, (QStringList{"2024-03-09T23:00:00Z", "2024-03-10T00:00:00Z", "2024-03-10T01:00:00Z"}));
    EXPECT_FALSE(report->UtcKnown());
    EXPECT_EQ(report->UtcOffsetMinutes(), 0);
    ASSERT_EQ(report->Flips().size(), 1u);
    // The flip is placed half-way between the end of b and the start of c. b starts at 00:00:00
    // and lasts the 300 s that ReportRow sets, so the gap runs from 00:05:00 to 01:00:00 and its
    // middle is 00:32:30.
    EXPECT_EQ(ReportJson::IsoUtc(report->Flips()[0].Utc), QStringLiteral("2024-03-10T00:32:30Z"));
}

TEST_F(ReportTexts, FiltersInPhotographicOrderOnOneScale) {
    // The names are deliberately out of order, with a blank one and two that have no fixed place.
    // The known filters come first in their set order; the blank one is shown as "-" and is sorted
    // with the others after them.
    const char* names[] = {"L", "Ha", "OIII", "R", "SII", "B", "G", "", "zeta", "Alpha"};
    std::vector<FrameRowPtr> rows;
    int i = 0;
    for (const char* name : names)
        rows.push_back(ReportRow("f" + std::to_string(i), "2024-03-09T22:00:00", [&](FrameResult& r, HeaderCards&) {
            r.Filter = name;
            // The counter goes up inside the callback, after the row's name has been built from
            // its old value, so the capture has to be by reference. The exposures run from 60 s
            // for L to 600 s for Alpha, and that last one is the scale expected for all ten bars.
            r.ExpTime = std::to_string(60 * (++i));
        }));
    const auto report = BuildOf(rows);
    ASSERT_TRUE(report);
    QStringList order;
    for (const FilterKept* f : report->Filters()) {
        order << f->Filter();
        EXPECT_EQ(f->Max(), 600) << "every bar on the longest filter's scale";
    }
    EXPECT_EQ(order, (QStringList{"L", "R", "G", "B", "Ha", "OIII", "SII", "-", "Alpha", "zeta"}));
}

TEST_F(ReportTexts, SegmentsLossesAndLegend) {
    // All rows share one time and the default 300 s, so each frame adds 5 minutes and the expected
    // sums can be counted by hand.
    auto row = [](const char* name, const char* filter, const char* verdict, IssueClass why, bool manual = false) {
        auto r = ReportRow(name, "2024-03-09T22:00:00", [=](FrameResult& res, HeaderCards&) {
            res.Filter = filter;
            res.Verdict = verdict;
            res.RejectedFor = why;
        });
        // A rejection by hand is a property of the row and not of the FrameResult, so it is set
        // once the row exists and before the report is built, which sorts the losses by it.
        r->SetIsManual(manual);
        return r;
    };
    const auto report = BuildOf({row("a", "L", "good", IssueClass::None), row("b", "L", "bad", IssueClass::Clouds),
                                 row("c", "L", "bad", IssueClass::Roundness), row("d", "R", "bad", IssueClass::Clouds, true),
                                 row("e", "R", "bad", IssueClass::Clouds), row("f", "R", "bad", IssueClass::None)});
    ASSERT_TRUE(report);
    ASSERT_EQ(report->Filters().size(), 2u);
    // Index 1 is R, as L comes first in filter order. All three R frames are rejected, so the kept
    // part is 0 of 15 minutes and the bar still opens with an empty green segment.
    const FilterKept& r = *report->Filters()[1];
    ASSERT_EQ(r.Segments().size(), 4u);
    EXPECT_EQ(r.Segments()[0], FilterKept::Segment(kKeptGreen, 0)) << "the kept pair comes first, also when 0";
    EXPECT_EQ(r.Segments()[1], FilterKept::Segment(Loss::Brush(LossKind::Cloud), 300));
    EXPECT_EQ(r.Segments()[2], FilterKept::Segment(Loss::Brush(LossKind::Manual), 300));
    EXPECT_EQ(r.Segments()[3], FilterKept::Segment(Loss::Brush(LossKind::Other), 300));
    EXPECT_EQ(r.KeptText(), "0 min");
    EXPECT_EQ(r.ShotText(), "of 15 min");
    // Frame d carries Clouds but was rejected by hand, so its 5 minutes count under "Rejected by
    // you". Cloud gets 10 minutes from b and e, trailing 5 from c, and f, rejected without a
    // reason, goes to "Other". Together with the 5 minutes kept this makes the 30 of the summary.
    const std::vector<LegendItem> losses{{"Cloud or haze, 10 min", Loss::Brush(LossKind::Cloud)},
                                         {"Trailing, 5 min", Loss::Brush(LossKind::Trailing)},
                                         {"Rejected by you, 5 min", Loss::Brush(LossKind::Manual)},
                                         {"Other, 5 min", Loss::Brush(LossKind::Other)}};
    EXPECT_EQ(report->Losses(), losses);
    ASSERT_EQ(report->RejectKinds().size(), 4u);
    EXPECT_EQ(report->RejectKinds()[0].Text, "cloud or haze");
    EXPECT_EQ(report->Summary(), "Night of 9/10 Mar: 1 of 6 frames kept, 5 min of 30 min. Scan with Metrics on to see star sizes.");

    const auto clean = BuildOf({row("a", "L", "good", IssueClass::None)});
    EXPECT_FALSE(clean->HasLosses());
    EXPECT_TRUE(clean->RejectKinds().empty());
    // Only the kept segment remains: a kind of loss with no time adds no segment of its own.
    EXPECT_EQ(clean->Filters()[0]->Segments().size(), 1u);
}

TEST_F(ReportTexts, LossOfEachReasonBitAndAHandRejection) {
    struct Case { IssueClass why; bool manual; LossKind kind; const char* label; const char* colour; };
    // The next to last case casts an integer that matches none of the single reasons above it, and
    // it falls to Other. In the last one the hand rejection wins over the Clouds reason. Manual
    // and Other share one colour, so the label is what tells them apart in a legend.
    const Case cases[] = {
        {IssueClass::Roundness, false, LossKind::Trailing, "Trailing", "#c2477a"},
        {IssueClass::Soft, false, LossKind::Soft, "Soft stars", "#d9773d"},
        {IssueClass::Clouds, false, LossKind::Cloud, "Cloud or haze", "#f85149"},
        {IssueClass::BrightSky, false, LossKind::BrightSky, "Bright sky", "#e3b341"},
        {IssueClass::LowAltitude, false, LossKind::LowAltitude, "Too low", "#8b6fd0"},
        {IssueClass::None, false, LossKind::Other, "Other", "#6e7681"},
        {static_cast<IssueClass>(3), false, LossKind::Other, "Other", "#6e7681"},
        {IssueClass::Clouds, true, LossKind::Manual, "Rejected by you", "#6e7681"},
    };
    for (const Case& c : cases) {
        auto row = ReportRow("a", "2024-03-09T22:00:00", [&](FrameResult& r, HeaderCards&) { r.RejectedFor = c.why; });
        row->SetIsManual(c.manual);
        const LossKind kind = Loss::Of(*row);
        EXPECT_EQ(kind, c.kind) << c.label;
        EXPECT_EQ(Loss::Label(kind), QString::fromLatin1(c.label));
        EXPECT_EQ(Loss::Brush(kind).name(), QString::fromLatin1(c.colour));
    }
}

TEST_F(ReportTexts, FlipsOnlyBetweenKnownDifferingSides) {
    // The exposure of 301 s is odd on purpose of the arithmetic below: the gap from 22:15:01 to
    // 22:20:00 is 299 s, half of it is 149.5 s, and the flip lands on 22:17:30.5. A result cut to
    // whole seconds would fail.
    auto side = [](const char* name, const char* date, std::optional<std::string> pier) {
        return ReportRow(name, date, [=](FrameResult& r, HeaderCards&) {
            r.PierSide = pier;
            r.ExpTime = "301";
        });
    };
    // The sides come in three spellings. "East" and "pierEast" have to count as the same side, or
    // a second flip would appear between a and b, and "WEST" has to come out as "West".
    const auto flipped = BuildOf({side("a", "2024-03-09T22:00:00", "East"), side("b", "2024-03-09T22:10:00", "pierEast"),
                                  side("c", "2024-03-09T22:20:00", "WEST")});
    ASSERT_TRUE(flipped);
    ASSERT_EQ(flipped->Flips().size(), 1u);
    const MeridianFlip& flip = flipped->Flips()[0];
    EXPECT_EQ(flip.From, "East");
    EXPECT_EQ(flip.To, "West");
    // Half-way between 22:15:01 (end of b) and 22:20:00.
    const Ticks expected = ParseDateTime("2024-03-09T22:17:30.5")->Utc();
    EXPECT_EQ(flip.Utc, expected);
    EXPECT_TRUE(flipped->HasPierSides());

    // Frames next to each other are compared, and the last known side is not carried across an
    // unknown one. East, unknown, West therefore gives no flip, though the mount did change sides
    // somewhere in between.
    const auto gap = BuildOf({side("a", "2024-03-09T22:00:00", "East"), side("b", "2024-03-09T22:10:00", "unknown"),
                              side("c", "2024-03-09T22:20:00", "West")});
    EXPECT_TRUE(gap->Flips().empty());
    const auto none = BuildOf({side("a", "2024-03-09T22:00:00", std::nullopt)});
    EXPECT_FALSE(none->HasPierSides());
}

TEST_F(ReportTexts, PositionSiteRigAndAllNights) {
    const auto report = SessionReport::Build(
        QStringLiteral("M42"), kNight,
        {ReportRow("a", "2024-03-09T22:00:00",
                   [](FrameResult& r, HeaderCards& h) {
                       // A sexagesimal right ascension is in hours: 5 h 35 m 17.3 s is 5.58814 h,
                       // times 15 gives 83.822 degrees. In the declination the minus sign applies
                       // to the minutes and seconds as well, giving -5.391.
                       h["OBJCTRA"] = "'05 35 17.3'";
                       h["OBJCTDEC"] = "-05 23 28";
                       h["SITELAT"] = "47 30 00";
                       h["SITELONG"] = " '8.5' ";
                       h["TELESCOP"] = "'Refractor 80'";
                       h["OBSERVAT"] = "Backyard";
                       r.PixelScale = 1.555;
                   }),
         ReportRow("b", "2024-03-10T22:00:00", [](FrameResult& r, HeaderCards&) { r.Verdict = "bad"; }),
         ReportRow("c", std::nullopt, [](FrameResult& r, HeaderCards&) { r.ExpTime = "600"; }),
         ReportRow("d", "2024-03-11T22:00:00", [](FrameResult& r, HeaderCards&) { r.Error = "IOException: gone"; })},
        [](const FrameRow& row) {
            // Here a row without a date is given a night key of its own, so it counts as a third
            // night. UndatedRowsAreNoNight returns an empty key instead, and such rows are then
            // summed apart.
            const auto& d = row.Result().DateObs;
            return d ? QString::fromStdString(d->substr(0, 10)) : QStringLiteral("2024-03-07");
        },
        TimeZone::Utc());
    ASSERT_TRUE(report);
    ASSERT_TRUE(report->Ra());
    EXPECT_NEAR(*report->Ra(), 83.822, 0.001) << "hours times 15";
    EXPECT_NEAR(*report->Dec(), -5.391, 0.001);
    EXPECT_FALSE(report->SiteLatitude()) << "a sexagesimal site card gives none";
    EXPECT_EQ(report->SiteLongitude(), 8.5);
    EXPECT_EQ(report->Rig(), "Refractor 80, 1.56″ per pixel. Backyard.");
    // Kept are 5 minutes from a and 10 from c; b is rejected and adds 5 to the total only, which
    // makes 15 of 20. Frame d has an error, so neither its time nor its night is counted.
    EXPECT_EQ(report->AllNights(), "All 3 nights: 15 min kept of 20 min.") << "rows without a time count, failed ones do not";

    // The RA card, in degrees, is taken before OBJCTRA, whose one hour would give 15 degrees. With
    // a single night the line for all nights stays empty, as it would only repeat the summary.
    const auto plain = BuildOf({ReportRow("a", "2024-03-09T22:00:00", [](FrameResult&, HeaderCards& h) {
        h["RA"] = "83.82";
        h["OBJCTRA"] = "01 00 00";
    })});
    EXPECT_EQ(plain->Ra(), 83.82);
    EXPECT_EQ(plain->Rig(), "");
    EXPECT_EQ(plain->AllNights(), "");
    const auto degrees = BuildOf({ReportRow("a", "2024-03-09T22:00:00", [](FrameResult&, HeaderCards& h) { h["OBJCTRA"] = "83.82"; })});
    EXPECT_EQ(degrees->Ra(), 83.82) << "a single number is taken as degrees";
}

TEST_F(ReportTexts, RigLineHoldsOnlyThePartsPresent) {
    struct Case { const char* name; const char* telescope; const char* camera; std::optional<double> scale; const char* site; const char* rig; };
    // The scale follows the gear after a comma but starts the line when there is no gear, and the
    // site is a sentence of its own. A null pointer or an empty optional means that the card or
    // value is not set, so these cases catch stray commas, "with" and full stops around the gaps.
    const Case cases[] = {
        {"everything", "Refractor 80", "TestCam", 1.4567, "Backyard", "Refractor 80 with TestCam, 1.46″ per pixel. Backyard."},
        {"camera-only", nullptr, "TestCam", std::nullopt, nullptr, "TestCam."},
        {"scale-without-gear", nullptr, nullptr, 1.4567, nullptr, "1.46″ per pixel."},
        {"scale-and-site-without-gear", nullptr, nullptr, 1.4567, "Backyard", "1.46″ per pixel. Backyard."},
        {"site-only", nullptr, nullptr, std::nullopt, "Backyard", "Backyard."},
        {"nothing", nullptr, nullptr, std::nullopt, nullptr, ""},
    };
    for (const Case& c : cases) {
        const auto report = BuildOf({ReportRow("a", "2024-03-09T22:00:00", [&](FrameResult& r, HeaderCards& h) {
            if (c.telescope) h["TELESCOP"] = c.telescope;
            if (c.camera) h["INSTRUME"] = c.camera;
            if (c.site) h["OBSERVAT"] = c.site;
            r.PixelScale = c.scale;
        })});
        ASSERT_TRUE(report) << c.name;
        EXPECT_EQ(report->Rig(), QString::fromUtf8(c.rig)) << c.name;
    }
}

// The summary says why it has no star size: Metrics off, no stars, or which card the pixel scale lacks.
TEST_F(ReportTexts, SummaryNamesWhatTheStarSizesLack) {
    struct Case { const char* name; bool measured; double fwhmPx; std::vector<std::pair<const char*, const char*>> cards; const char* tail; };
    // The checks have an order: whether the frame was measured, then whether it has a star size,
    // and only then which cards are lacking. So "no-stars" does not mention cards. A FOCALLEN of
    // '0' counts as missing, and PIXSIZE1 serves in place of XPIXSZ, so the fifth case names the
    // focal length alone.
    const Case cases[] = {
        {"metrics-off", false, 0, {}, " Scan with Metrics on to see star sizes."},
        {"no-stars", true, 0, {{"FOCALLEN", "480"}, {"XPIXSZ", "3.76"}}, " No star sizes: no stars were measured."},
        {"no-focal-length", true, 3, {{"XPIXSZ", "3.76"}}, " Star sizes in arc-seconds need FOCALLEN, missing from the headers."},
        {"no-pixel-size", true, 3, {{"FOCALLEN", "480"}}, " Star sizes in arc-seconds need XPIXSZ, missing from the headers."},
        {"pixsize1-serves", true, 3, {{"FOCALLEN", "'0'"}, {"PIXSIZE1", "3.76"}}, " Star sizes in arc-seconds need FOCALLEN, missing from the headers."},
        {"neither", true, 3, {}, " Star sizes in arc-seconds need FOCALLEN and XPIXSZ, both missing from the headers."},
    };
    for (const Case& c : cases) {
        const auto report = BuildOf({ReportRow("a", "2024-03-09T22:00:00", [&](FrameResult& r, HeaderCards& h) {
            r.Measured = c.measured;
            r.MedianFwhm = c.fwhmPx;
            for (const auto& [key, value] : c.cards) h[key] = value;
        })});
        ASSERT_TRUE(report) << c.name;
        EXPECT_EQ(report->Summary(), QStringLiteral("Night of 9/10 Mar: 1 of 1 frames kept, 5 min of 5 min.") + QString::fromLatin1(c.tail))
            << c.name;
    }
}

// Rows without a night key are no night of their own: their time is counted apart.
TEST_F(ReportTexts, UndatedRowsAreNoNight) {
    // The empty key is what marks a row as undated for Build.
    auto nightOf = [](const FrameRow& row) {
        const auto& d = row.Result().DateObs;
        return d ? QString::fromStdString(d->substr(0, 10)) : QString();
    };
    auto build = [&](std::vector<FrameRowPtr> rows) { return SessionReport::Build(QStringLiteral("M42"), kNight, rows, nightOf, TimeZone::Utc()); };
    const auto undated = [](const char* name, const char* verdict) {
        return ReportRow(name, std::nullopt, [=](FrameResult& r, HeaderCards&) { r.Verdict = verdict; });
    };
    const auto oneNight = build({ReportRow("a", "2024-03-09T22:00:00"), undated("u", "good"), undated("v", "bad")});
    ASSERT_TRUE(oneNight);
    // One dated night is left once u and v are set apart, so there is no sentence for all nights.
    // The 5 of 10 minutes are those of u, kept, and v, rejected; frame a is not in them.
    EXPECT_EQ(oneNight->AllNights(), "Undated frames: 5 min kept of 10 min.") << "not \"All 2 nights\"";
    const auto twoNights = build({ReportRow("a", "2024-03-09T22:00:00"), ReportRow("b", "2024-03-10T22:00:00"), undated("u", "good")});
    EXPECT_EQ(twoNights->AllNights(), "All 2 nights: 10 min kept of 10 min. Undated frames: 5 min kept of 5 min.");
    const auto dated = build({ReportRow("a", "2024-03-09T22:00:00"), ReportRow("b", "2024-03-10T22:00:00")});
    EXPECT_EQ(dated->AllNights(), "All 2 nights: 10 min kept of 10 min.");
}

TEST_F(ReportTexts, FrameTextsAndNumbersInTwoCultures) {
    auto row = ReportRow("M42_Ha_0042.fits", "2024-03-09T22:00:00", [](FrameResult& r, HeaderCards&) {
        r.Filter = "Ha";
        r.ExpTime = "300";
        r.PierSide = "pierWest";
        r.Measured = true;
        r.PsfFwhm = 2.5;
        r.PixelScale = 1.0;
        r.NStars = 12345;
        r.Altitude = 41.6;
        r.Transparency = 0.874;
        r.CoherentEllip = 0.125;
        r.HaloRatio = 1.234;
    });
    const auto report = BuildOf({row});
    ASSERT_TRUE(report);
    // This frame belongs to a report built before the loop, yet its star size and halo are
    // expected with a point in one culture and a comma in the other. These texts must therefore be
    // formed when they are read and not stored at build time.
    const ReportFrame& f = *report->Frames()[0];
    struct Case { const char* culture; const char* title; const char* starSize; const char* halo; const char* summary; };
    const Case cases[] = {
        {"en_US", "Frame 0042, Ha, 300 s, pier west", "2.5 px", "1.23×", "Median star size 2.5″."},
        {"de_DE", "Frame 0042, Ha, 300 s, pier west", "2,5 px", "1,23×", "Median star size 2,5″."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.culture);
        ScopedLocale locale{QLocale(QString::fromLatin1(c.culture))};
        EXPECT_EQ(f.Title(), QString::fromUtf8(c.title));
        EXPECT_EQ(f.StarSize(), QString::fromUtf8(c.starSize));
        EXPECT_EQ(f.Halo(), QString::fromUtf8(c.halo));
        // BigValue, StarsFound and Elongation keep the point for decimals and the comma for
        // thousands in German too, while StarSize and Halo above follow the locale. The elongation
        // of 0.125 rounds up to 0.13.
        EXPECT_EQ(f.BigValue(), "2.50") << "invariant";
        EXPECT_EQ(f.StarsFound(), "12,345") << "invariant";
        EXPECT_EQ(f.Elongation(), "0.13") << "invariant";
        EXPECT_EQ(f.Altitude(), QString::fromUtf8("42°"));
        EXPECT_EQ(f.Brightness(), "87%");
        // The summary is read from a report built anew under the case's locale. Its 2.5″ is the
        // 2.5 px star size times the pixel scale of 1.0.
        EXPECT_TRUE(SessionReport::Build(QStringLiteral("M42"), kNight, {row}, AllOneNight, TimeZone::Utc())
                        ->Summary().endsWith(QString::fromUtf8(c.summary)));
    }
}

TEST_F(ReportTexts, NumbersTitlesAndSentences) {
    struct NumberCase { const char* file; const char* number; };
    // The number is what follows the last underscore, without the extension, if it holds nothing
    // but digits; leading zeros stay. Otherwise the whole name without its extension is used, as
    // for "M42_Ha_final". Nothing after the underscore gives an empty number, and only the last
    // extension is cut, so "light.v2_12.fits" gives 12.
    const NumberCase numbers[] = {{"M42_Ha_0042.fits", "0042"}, {"M42_Ha_final.fits", "M42_Ha_final"}, {"M42_.fits", ""},
                                  {"0007.fit", "0007"}, {"light.v2_12.fits", "12"}};
    for (const NumberCase& c : numbers) {
        const auto report = BuildOf({ReportRow(c.file, "2024-03-09T22:00:00")});
        EXPECT_EQ(report->Frames()[0]->Number(), QString::fromLatin1(c.number)) << c.file;
    }
    // A filter of blanks shows as "-" by itself but is left out of the title, and a negative
    // exposure reads as 0 s. Values that were not measured show a dash and not a zero.
    const auto bare = BuildOf({ReportRow("M42_0042.fits", "2024-03-09T22:00:00", [](FrameResult& r, HeaderCards&) {
        r.Filter = "  ";
        r.ExpTime = "-5";
    })});
    EXPECT_EQ(bare->Frames()[0]->Filter(), "-");
    EXPECT_EQ(bare->Frames()[0]->Title(), "Frame 0042, 0 s");
    EXPECT_EQ(bare->Frames()[0]->BigValue(), "-");
    EXPECT_EQ(bare->Frames()[0]->StarsFound(), "-");

    struct SentenceCase { const char* in; const char* out; };
    // The first letter is raised, both "this session's" and "the session's" become "the night's",
    // and a full stop is added unless the text already ends in one or in a question mark. Empty
    // input gives a lone full stop.
    const SentenceCase sentences[] = {
        {"stars 35% dimmer than this session's clear frames at this altitude - cloud or haze?",
         "Stars 35% dimmer than the night's clear frames at this altitude - cloud or haze?"},
        {"softer than the session's median", "Softer than the night's median."},
        {"Done.", "Done."},
        {"", "."},
    };
    for (const SentenceCase& c : sentences) EXPECT_EQ(ReportFrame::Sentence(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
}

TEST_F(ReportTexts, ReasonsInTheFramesColoursWithoutUncheckedNotes) {
    auto make = [](const char* verdict) {
        return ReportRow("a", "2024-03-09T22:00:00", [=](FrameResult& r, HeaderCards&) {
            r.Verdict = verdict;
            r.RejectedFor = IssueClass::Soft;
            r.Reasons = {"soft stars"};
            // Two of the three warnings say "not checked", one at its end and one in the middle,
            // so the filter has to look through the whole text. Only "bright sky?" is left to
            // show.
            r.Warnings = {"cloud glow - not checked", "bright sky?", "was not checked at all"};
        });
    };
    const auto rejected = BuildOf({make("bad")});
    // Reasons come before warnings. In a rejected frame a reason has the colour of its loss, the
    // same as in the bars and the legend, and warnings stay amber.
    const std::vector<ReportReason> expectRejected{{"Soft stars.", Loss::Brush(LossKind::Soft)}, {"Bright sky?", kWarningAmber}};
    EXPECT_EQ(rejected->Frames()[0]->Reasons(), expectRejected);
    EXPECT_EQ(rejected->Frames()[0]->VerdictText(), "Rejected");
    // RejectedFor is still Soft in these rows, so the verdict alone decides whether a frame is
    // kept, and "unknown" counts as kept.
    for (const char* verdict : {"unknown", "good"}) {
        const auto kept = BuildOf({make(verdict)});
        const ReportFrame& f = *kept->Frames()[0];
        EXPECT_TRUE(f.Kept()) << verdict;
        EXPECT_EQ(f.Brush(), kKeptGreen);
        EXPECT_EQ(f.Reasons()[0].Brush, kWarningAmber) << "a kept frame's reasons in amber";
    }
}

TEST_F(ReportTexts, JsonTimesAreUtcWithTheirFraction) {
    struct Case { const char* parsed; const char* iso; };
    // A time without a zone is read as UTC and one with an offset is converted: 00:30 at +02:00 is
    // 22:30 on the day before. The fraction is written only when there is one, without trailing
    // zeros, and up to seven digits come through unchanged.
    const Case cases[] = {
        {"2024-03-09T22:00:00", "2024-03-09T22:00:00Z"},
        {"2024-03-10T00:30:00+02:00", "2024-03-09T22:30:00Z"},
        {"2024-03-09T22:17:30.5", "2024-03-09T22:17:30.5Z"},
        {"2024-03-09T22:17:30.1234567", "2024-03-09T22:17:30.1234567Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReportJson::IsoUtc(ParseDateTime(c.parsed)->Utc()), QString::fromLatin1(c.iso)) << c.parsed;
}

}  // namespace
}  // namespace qm::test
