// Storage advice: the sorting of frames into kept, weaker and unusable, the per-group decision,
// the texts in the user's culture, and the view model's thresholds and picks.
#include "tests/workflow/MainViewModelFixture.h"
#include "workflow/StorageAdvice.h"

namespace qm::test {
namespace {

// A light frame of `hours` exposure and `bytes` size with a verdict.
FrameRowPtr Frame(const std::string& name, const std::string& target, const std::string& filter, double hours,
                  const std::string& verdict, bool unusable = false, std::int64_t bytes = 1 << 20) {
    // Only the result's fields are set here; a verdict given by hand is a flag on the row, so
    // tests that need one call SetIsManual or SetManualVerdict afterwards.
    auto r = std::make_shared<FrameResult>();
    r->Path = "/n/" + name + ".fits";
    r->ImageType = "Light";
    r->Object = target;
    // A frame without a filter keeps the field's default, and its group label is then the target
    // alone, as "M31" shows in the order test.
    if (!filter.empty()) r->Filter = filter;
    // Half an hour is written as "1800". QString::number keeps six significant digits by default,
    // so the short values used here survive unchanged, and zero hours becomes "0", which counts as
    // no exposure.
    r->ExpTime = QString::number(hours * 3600).toStdString();  // header text: a point whatever the locale
    r->Verdict = verdict;
    r->Unusable = unusable;
    // The default size is 1 << 20 bytes, so the "MB" figure expected for freed space equals the
    // number of frames to be removed.
    r->FileSize = bytes;
    return std::make_shared<FrameRow>(r);
}

std::vector<FrameRowPtr> Many(int n, const std::string& target, double hours, const std::string& verdict, bool unusable,
                              const std::string& filter = "L") {
    std::vector<FrameRowPtr> rows;
    // The counter runs on across calls, so two Many() lists joined in one summary never hold
    // frames with the same path.
    static int counter = 0;
    for (int i = 0; i < n; ++i) rows.push_back(Frame("f" + std::to_string(counter++), target, filter, hours, verdict, unusable));
    return rows;
}

std::vector<FrameRowPtr> Concat(std::initializer_list<std::vector<FrameRowPtr>> parts) {
    // The pointers are copied, not the rows: the joined list shares its frames with the parts, in
    // the order the parts are given.
    std::vector<FrameRowPtr> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Adds nothing to the base fixture; it only gives these tests a suite name of their own.
class StorageAdviceTest : public MainViewModelTest {};

TEST_F(StorageAdviceTest, GroupDecisions) {
    // The fields share and hours are the two thresholds handed to Build, the least part and the
    // least time that must remain; the others are the results expected for the single group.
    struct Case {
        const char* name;
        std::vector<FrameRowPtr> rows;
        double share, hours;
        int recommended;
        bool removesMost, needsLook;
        QString freed, advice;
    };
    // Unusable time is weighed first: 6 of 10 h is over half and is held back, while 5 of 10 h is
    // not. Weaker frames then go only if what remains meets both thresholds. 4 of 7 h passes, but
    // 3 of 7.5 h is 40% and fails the 0.5 share although it exceeds the one-hour minimum. Without
    // exposure times, zero hours remain, which satisfies a minimum of 0 but not of 1.
    const Case cases[] = {
        {"most-unusable-is-held", Concat({Many(4, "M1", 1, "good", false), Many(6, "M1", 1, "bad", true)}), 0.5, 1, 0, true, true,
         "held", "held back: 6 unusable frames are 60% of this target's time - check them by eye before moving them"},
        {"exactly-half-is-not-most", Concat({Many(5, "M1", 1, "good", false), Many(5, "M1", 1, "bad", true)}), 0.5, 1, 5, false, false,
         "5 MB", "remove 5 unusable"},
        {"enough-left-removes-all", Concat({Many(4, "M1", 1, "good", false), Many(2, "M1", 1, "bad", false), Many(1, "M1", 1, "bad", true)}),
         0.5, 1, 3, false, false, "3 MB", "remove all 3 rejected - enough good data is left"},
        {"too-little-keeps-weaker", Concat({Many(3, "M1", 1, "good", false), Many(4, "M1", 1, "bad", false), Many(1, "M1", 0.5, "bad", true)}),
         0.5, 1, 1, false, true, "1 MB",
         "keep the 4 weaker frames (4.0 h): without them only 3.0 h of 7.5 h is left; remove 1 unusable"},
        {"no-times-and-zero-hours", Concat({Many(1, "M1", 0, "good", false), Many(1, "M1", 0, "bad", false)}), 0.5, 0, 1, false, false,
         "1 MB", "remove all 1 rejected - enough good data is left"},
        {"no-times-default-hour", Concat({Many(1, "M1", 0, "good", false), Many(1, "M1", 0, "bad", false)}), 0.5, 1, 0, false, true,
         "-", "keep the weaker frame (0 min): without it only 0 min of 0 min is left"},
        {"nothing-to-remove", Many(2, "M1", 1, "good", false), 0.5, 1, 0, false, false, "-", "nothing to remove"},
    };
    for (const Case& c : cases) {
        const auto summary = StorageSummary::Build(c.rows, c.share, c.hours);
        // Each case uses one target and one filter, so exactly one group must come out; the
        // assertion also protects the access to the first group below.
        ASSERT_EQ(summary->Groups.size(), 1u) << c.name;
        const SummaryGroup& g = *summary->Groups[0];
        EXPECT_EQ(summary->RecommendedCount, c.recommended) << c.name;
        EXPECT_EQ(g.RemovesMost(), c.removesMost) << c.name;
        EXPECT_EQ(g.NeedsLook(), c.needsLook) << c.name;
        EXPECT_EQ(g.Freed(), c.freed) << c.name;
        EXPECT_EQ(g.Advice(), c.advice) << c.name;
    }
}

TEST_F(StorageAdviceTest, HandVerdictsAndExposureTexts) {
    // A hand verdict outranks the measured flag in both directions: a hand-rejected frame counts
    // as unusable with the flag off, and a hand-approved one does not with the flag on. For the
    // two automatic rejections the flag decides.
    auto handBad = Frame("a", "M1", "L", 1, "bad", false);
    handBad->SetIsManual(true);
    auto handGood = Frame("b", "M1", "L", 1, "good", true);
    handGood->SetIsManual(true);
    auto autoBadMild = Frame("c", "M1", "L", 1, "bad", false);
    auto autoBadUnusable = Frame("d", "M1", "L", 1, "bad", true);
    EXPECT_TRUE(StorageSummary::IsUnusable(*handBad));
    EXPECT_FALSE(StorageSummary::IsUnusable(*handGood));
    EXPECT_FALSE(StorageSummary::IsUnusable(*autoBadMild));
    EXPECT_TRUE(StorageSummary::IsUnusable(*autoBadUnusable));

    // Surrounding blanks, a leading plus and an exponent are accepted. Negative, non-finite,
    // missing or unparsable text gives 0 seconds, and so does a decimal comma, because header text
    // uses a point.
    struct Exposure {
        std::optional<std::string> text;
        double seconds;
    } exposures[] = {{" 120 ", 120}, {"+1.5e2", 150}, {"-5", 0}, {"0", 0}, {"abc", 0}, {"1,5", 0},
                     {"inf", 0},     {"nan", 0},       {std::nullopt, 0}};
    for (const Exposure& e : exposures) {
        auto row = Frame("x", "M1", "L", 0, "good");
        // The text is written straight into the result because Frame() can only produce
        // well-formed numbers.
        row->MutableResult().ExpTime = e.text;
        EXPECT_EQ(StorageSummary::Seconds(*row), e.seconds) << e.text.value_or("<none>");
    }
}

TEST_F(StorageAdviceTest, OrderLabelsAndTextsInTwoCultures) {
    // Nothing to free or hold back: by target ignoring case, filter rank, filter name.
    const std::vector<FrameRowPtr> rows = {
        Frame("1", "m31", "OIII", 1, "good"), Frame("2", "M31", "ha", 1, "good"), Frame("3", "M31", "Ha", 1, "good"),
        Frame("4", "M31", "L", 1, "good"),    Frame("5", "B33", "Zz", 1, "good"), Frame("6", "M31", "", 1, "good"),
        Frame("7", "M31", "R", 1, "good"),
    };
    const auto summary = StorageSummary::Build(rows, 0.5, 1);
    QStringList labels;
    // The labels are collected in group order, so the one comparison below checks the sorting as
    // well as the wording.
    for (const auto& g : summary->Groups) labels << g->Label();
    // "M31" and "m31" are two groups; among equal ranks the filter name decides ("Ha" < "ha").
    EXPECT_EQ(labels, (QStringList{"B33 · Zz", "M31 · L", "M31 · R", "M31 · Ha", "M31 · ha", "m31 · OIII", "M31"}));
    // The rank lookup ignores case, although groups whose filters differ only in case stay
    // separate.
    EXPECT_EQ(StorageSummary::FilterOrder("oiii"), 5);

    EXPECT_EQ(StorageSummary::Size((1LL << 30)), QStringLiteral("1.0 GB"));
    // The unit is chosen from the exact byte count before rounding, so one byte below 1 GB still
    // reads as 1024 MB.
    EXPECT_EQ(StorageSummary::Size((1LL << 30) - 1), QStringLiteral("1024 MB"));
    EXPECT_EQ(StorageSummary::Size(3LL << 40), QStringLiteral("3.00 TB"));
    EXPECT_EQ(StorageSummary::Hours(0.5), QStringLiteral("30 min"));
    // Here too the unit comes first: 0.9999 h is below one hour, and its 59.994 minutes round to
    // 60.
    EXPECT_EQ(StorageSummary::Hours(0.9999), QStringLiteral("60 min"));
    EXPECT_EQ(StorageSummary::Hours(1), QStringLiteral("1.0 h"));
    EXPECT_EQ(StorageSummary::Hours(-1), QStringLiteral("0 min"));

    // One of two hours is unusable, exactly half, so the group is not held back. The sizes of 1 MB
    // and 3 MB give the 4 MB scanned and the 3 MB freed.
    const auto one = StorageSummary::Build({Frame("g", "M1", "L", 1, "good"), Frame("u", "M1", "L", 1, "bad", true, 3 << 20)}, 0.5, 1);
    EXPECT_EQ(one->Headline(), QStringLiteral("Move out 1 frame to free 3 MB"));
    EXPECT_EQ(one->Groups[0]->Unusable().Title(), QStringLiteral("M1 · L - 1 unusable frame"));
    EXPECT_EQ(one->Detail(), QStringLiteral("1 good frames stay · 4 MB scanned in all."));
    // Two groups freeing 0.3 MB each: neither reads "0 MB" beside a headline of "1 MB".
    const auto small = StorageSummary::Build({Frame("g1", "M1", "L", 1, "good"), Frame("u1", "M1", "L", 1, "bad", true, 300'000),
                                              Frame("g2", "M2", "L", 1, "good"), Frame("u2", "M2", "L", 1, "bad", true, 300'000)},
                                             0.5, 1);
    ASSERT_EQ(small->Groups.size(), 2u);
    EXPECT_EQ(small->Groups[0]->Freed(), QStringLiteral("< 1 MB"));
    EXPECT_EQ(small->Groups[1]->Freed(), QStringLiteral("< 1 MB"));
    // The headline rounds the sum, not the parts: 600,000 of 1,048,576 bytes is about 0.57 MB,
    // which shows as 1 MB.
    EXPECT_EQ(small->Headline(), QStringLiteral("Move out 2 frames to free 1 MB"));
    // A true zero keeps its plain text; "< 1 MB" is for amounts above zero.
    EXPECT_EQ(StorageSummary::Size(0), QStringLiteral("0 MB"));

    // The default locale is process-wide, so the expectations with a decimal point have to stand
    // above this line. Only number formats change; the words stay English.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(StorageSummary::Size((1LL << 30)), QStringLiteral("1,0 GB"));
    // 2.25 is exact in binary, so this is a real tie, and it must round up to 2,3 rather than to
    // the even 2,2.
    EXPECT_EQ(StorageSummary::Hours(2.25), QStringLiteral("2,3 h"));
    std::vector<FrameRowPtr> big;
    // More than a thousand frames are needed for the German thousands separator to appear in the
    // count.
    for (int i = 0; i < 1200; ++i) big.push_back(Frame("k" + std::to_string(i), "M1", "L", 0.1, "good"));
    EXPECT_TRUE(StorageSummary::Build(big, 0.5, 1)->Detail().startsWith(QStringLiteral("1.200 good frames stay")));
    const auto held = StorageSummary::Build(Concat({Many(1, "M1", 1, "good", false), Many(3, "M1", 1, "bad", true)}), 0.5, 1);
    EXPECT_EQ(held->Groups[0]->Advice(),
              QStringLiteral("held back: 3 unusable frames are 75\u00a0% of this target's time - check them by eye before moving them"));

    const auto empty = StorageSummary::Build({Frame("d", "M1", "L", 1, "bad")}, 0.5, 1);
    // An empty list still yields a summary object with a usable headline, not a null pointer.
    EXPECT_EQ(StorageSummary::Build({}, 0.5, 1)->Headline(),
              QStringLiteral("Nothing needs removing: every rejected frame still adds to its stack."));
    (void)empty;
}

TEST_F(StorageAdviceTest, ThresholdsClampAndRefuseNonFiniteValues) {
    MainViewModel& vm = Vm();
    // Percent values are clamped to 0 to 100 and stored as a share from 0 to 1.
    struct Percent {
        int written;
        double share;
    } percents[] = {{150, 1.0}, {-5, 0.0}, {35, 0.35}};
    for (const Percent& p : percents) {
        vm.SetMinKeptPercent(p.written);
        EXPECT_DOUBLE_EQ(AppSettings::Current().MinKeptShare, p.share) << p.written;
        // Adding 0.5 before the cast rounds to the nearest whole percent, so a share stored
        // slightly too low in binary does not lose one.
        EXPECT_EQ(vm.MinKeptPercent(), static_cast<int>(p.share * 100 + 0.5));
    }
    // The order of the rows matters: NaN and infinity are refused and leave the previous value, so
    // both expect the 2.5 written just before them. A negative number is clamped to 0 instead.
    struct Hours {
        double written;
        double stored;
    } hours[] = {{-2, 0}, {2.5, 2.5}, {std::nan(""), 2.5}, {INFINITY, 2.5}, {-0.0, 0}};
    for (const Hours& h : hours) {
        vm.SetMinKeptHours(h.written);
        EXPECT_EQ(AppSettings::Current().MinKeptHours, h.stored) << h.written;
        // Negative zero compares equal to zero, so the check above cannot tell them apart; the
        // sign bit can.
        EXPECT_FALSE(std::signbit(AppSettings::Current().MinKeptHours));
    }
}

// The summary view's picks and the recommended move, with rows that were removed meanwhile.
TEST_F(StorageAdviceTest, PicksFocusTheSheetAndRemovedRowsLeaveTheAdvice) {
    MainViewModel& vm = Vm();
    vm.SetViewMode(int(ViewMode::Summary));
    // With no frames loaded, entering the summary gives no advice, and the value for the view is
    // null.
    EXPECT_FALSE(vm.Storage());
    EXPECT_TRUE(vm.StorageValue().isNull());

    auto a = Light("/n/a.fits");
    auto b = Light("/n/b.fits");
    auto c = Light("/n/c.fits");
    Drain({a, b, c});
    for (const FrameRowPtr& row : vm.AllRows())
        vm.SetManualVerdict(row, row->Result().Path == "/n/a.fits" ? QStringLiteral("good") : QStringLiteral("bad"));
    ASSERT_TRUE(WaitJudged());
    // The summary is left and entered again, so the advice read next follows the hand verdicts.
    vm.SetViewMode(int(ViewMode::Grid));
    vm.SetViewMode(int(ViewMode::Summary));
    ASSERT_TRUE(vm.Storage());
    EXPECT_EQ(vm.Storage()->RecommendedCount, 0) << "two of three hand-rejected frames are most of the time";
    const QVariantMap view = vm.StorageValue().toMap();
    const QVariantMap group = view.value("groups").toList().value(0).toMap();
    EXPECT_EQ(group.value("label").toString(), QStringLiteral("M31 · L"));
    EXPECT_FALSE(vm.MoveRecommendedCommand()->canExecute());

    // The pick goes back to the command exactly as the view's map delivered it. Executing it
    // switches to the grid, focuses on those frames and selects the first one.
    vm.OpenSummaryPickCommand()->execute(group.value("unusable"));
    EXPECT_TRUE(vm.IsGridView());
    EXPECT_TRUE(vm.HasFocus());
    EXPECT_EQ(vm.FocusTitle(), QStringLiteral("M31 · L - 2 unusable frames"));
    EXPECT_EQ(ShownPaths(vm), (std::vector<std::string>{"/n/b.fits", "/n/c.fits"}));
    EXPECT_EQ(vm.SelectedRow()->Result().Path, "/n/b.fits");

    // A removed row is gone from the focus too.
    vm.RemoveRows({vm.Rows()[0]});
    EXPECT_EQ(ShownPaths(vm), (std::vector<std::string>{"/n/c.fits"}));
    vm.BackToSummaryCommand()->execute();
    EXPECT_TRUE(vm.IsSummaryView());
    EXPECT_FALSE(vm.HasFocus());

    // One hand-rejected of two: recommended; the command opens the move dialog for it.
    vm.SetMinKeptHours(0);
    ASSERT_TRUE(vm.Storage());
    EXPECT_EQ(vm.Storage()->RecommendedCount, 1);
    EXPECT_TRUE(vm.MoveRecommendedCommand()->canExecute());
    vm.MoveRecommendedCommand()->execute();
    EXPECT_TRUE(vm.IsMoveVisible());
    EXPECT_EQ(vm.MoveTitle(), QStringLiteral("Move 1 rejected frame"));
}

// Rows removed from the results leave the night report shown as well as the storage advice.
TEST_F(StorageAdviceTest, RemovedRowsLeaveTheNightReportShown) {
    MainViewModel& vm = Vm();
    std::vector<std::shared_ptr<FrameResult>> frames;
    for (int i = 0; i < 6; ++i) {
        auto r = Light("/n/r" + std::to_string(i) + ".fits");
        // The index fills the last minute digit, giving 22:00 to 22:05 in one night; it must stay
        // a single digit for the time to be valid.
        r->DateObs = "2024-01-10T22:0" + std::to_string(i) + ":00";
        frames.push_back(r);
    }
    Drain(frames);
    ASSERT_TRUE(WaitJudged());
    vm.SetViewMode(int(ViewMode::Report));
    ASSERT_TRUE(vm.NightReport());
    ASSERT_EQ(vm.NightReport()->Frames().size(), 6u);
    // Holding the pointer keeps the removed row alive, so its address cannot be reused and the
    // identity comparison at the end stays meaningful.
    const FrameRowPtr gone = vm.AllRows()[2];
    vm.RemoveRows({gone});
    // The view is not switched after the removal, so the report already on show has to drop the
    // row.
    ASSERT_TRUE(vm.NightReport());
    EXPECT_EQ(vm.NightReport()->Frames().size(), 5u);
    for (const ReportFrame* frame : vm.NightReport()->Frames()) EXPECT_NE(frame->Row(), gone);
}

}  // namespace
}  // namespace qm::test
