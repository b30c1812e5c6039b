// Draining results into rows, the order of the shown rows, filters and hand verdicts.
#include <cmath>
#include <limits>

#include "tests/workflow/MainViewModelFixture.h"

namespace qm::test {
namespace {

TEST_F(MainViewModelTest, DrainInsertsAtMost250RowsPerTick) {
    MainViewModel& vm = Vm();
    std::vector<std::shared_ptr<FrameResult>> queue;
    for (int i = 0; i < 300; ++i) queue.push_back(Dark("/d/dark" + std::to_string(1000 + i) + ".fits"));
    for (int i = 0; i < 1000; ++i) queue.push_back(Light("/l/light" + std::to_string(1000 + i) + ".fits"));
    std::size_t next = 0;
    auto take = [&](ScanItem& item) {
        if (next >= queue.size()) return false;
        item = ScanItem{queue[next++], vm.ScanGeneration(), {}};
        return true;
    };
    std::vector<int> ticks;
    for (int tick = 0; tick < 5; ++tick) ticks.push_back(vm.DrainFrom(take));
    EXPECT_EQ(ticks, (std::vector<int>{250, 250, 250, 250, 0}));
    EXPECT_EQ(vm.OtherFrameCount(), 300);
    EXPECT_EQ(vm.FrameCount(), 1000);
    EXPECT_EQ(vm.ResultSummary(), QStringLiteral("1000 frames"));
    EXPECT_TRUE(std::is_sorted(vm.AllRows().begin(), vm.AllRows().end(),
                               [](const auto& a, const auto& b) { return a->Result().Path < b->Result().Path; }));

    // A tick that only drops stale results and counts calibration frames changes nothing shown.
    const QString summary = vm.ResultSummary();
    EXPECT_EQ(Drain({Light("/l/stale.fits")}, vm.ScanGeneration() + 1), 0);
    EXPECT_EQ(Drain({Dark("/d/late.fits")}), 0);
    EXPECT_EQ(vm.FrameCount(), 1000);
    EXPECT_EQ(vm.ResultSummary(), summary);
    EXPECT_EQ(vm.OtherFrameCount(), 301);
}

TEST_F(MainViewModelTest, FirstRejectedRowBecomesTheSelection) {
    MainViewModel& vm = Vm();
    auto trailed = Light("/f/b.fits");
    trailed->CoherentEllip = 0.4;
    Drain({Light("/f/a.fits"), trailed, Light("/f/c.fits")});
    ASSERT_TRUE(vm.SelectedRow());
    EXPECT_EQ(vm.SelectedRow()->Result().Path, "/f/b.fits");
    EXPECT_EQ(vm.SelectedRow()->Result().Verdict, "bad") << "its own verdict from the absolute rules at once";
}

// Rows with the sort key present, missing and NaN; the expected order by path in ascending order.
TEST_F(MainViewModelTest, RowOrderForEverySortKey) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto make = [&](const std::string& name, double ellip, std::optional<double> scale, double fwhm,
                    std::optional<double> altitude, std::optional<double> cnn, int stars) {
        auto r = Light("/o/" + name + ".fits");
        r->CoherentEllip = ellip;
        r->TrailAngle = ellip * 100;
        r->PixelScale = scale;
        r->MedianFwhm = fwhm;
        r->Altitude = altitude;
        r->CnnMeanBadProb = cnn;
        r->NStars = stars;
        return r;
    };
    const std::vector<std::shared_ptr<FrameResult>> results = {
        make("a", 0.10, 2.0, 3.0, 50.0, 0.2, 300),
        make("b", nan, std::nullopt, 2.0, std::nullopt, std::nullopt, 100),
        make("c", 0.05, 1.0, 4.0, 30.0, 0.9, 200),
        make("d", 0.05, 1.0, 4.0, nan, 0.5, 200),  // equal to c on FWHM: StarFwhm then path decide
    };
    struct Case { int key; std::vector<std::string> ascending; };
    const Case cases[] = {
        {0, {"a", "b", "c", "d"}},
        {2, {"b", "c", "d", "a"}},  // NaN below every number; equal values by path
        {3, {"b", "c", "d", "a"}},
        {4, {"c", "d", "a", "b"}},  // FwhmArcsec 4,4,6, absent last
        {5, {"b", "c", "d", "a"}},
        {7, {"d", "c", "a", "b"}},  // NaN first, absent last
        {8, {"c", "d", "a", "b"}},  // AI score 10, 50, 80, absent last
        {42, {"a", "b", "c", "d"}},
    };
    MainViewModel& vm = Vm();
    Drain(results);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        std::vector<std::string> expected;
        for (const auto& name : c.ascending) expected.push_back("/o/" + name + ".fits");
        vm.SetSort(c.key, false);
        EXPECT_EQ(ShownPaths(vm), expected);
        vm.SetSort(c.key, true);
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(ShownPaths(vm), expected) << "descending reverses the path tie-break too";
        // Insertion during a scan keeps the order.
        vm.SetSort(c.key, false);
    }
}

TEST_F(MainViewModelTest, SetSortRefiltersOnce) {
    MainViewModel& vm = Vm();
    Drain({Light("/f/a.fits"), Light("/f/b.fits")});
    // Each refilter rebuilds the list once: a reset, or a layout change when only the order changed.
    int resets = 0;
    QObject::connect(vm.RowsModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(vm.RowsModel(), &QAbstractItemModel::layoutChanged, [&] { ++resets; });
    vm.SetSort(4, true);
    EXPECT_EQ(resets, 1);
    vm.SetSort(4, true);
    EXPECT_EQ(resets, 1);
}

TEST_F(MainViewModelTest, FiltersByNameVerdictSessionAndFocus) {
    MainViewModel& vm = Vm();
    auto bad = Light("/f/M31_0002.fits");
    bad->CoherentEllip = 0.5;
    auto other = Light("/f/NGC7000_0001.fits");
    other->Object = "NGC 7000";
    Drain({Light("/f/M31_0001.fits"), bad, other, Light("/f/m31_0003.fits")});
    vm.SetFilter(QStringLiteral("good"));
    vm.SetNameFilter(QStringLiteral("  m31 "));
    EXPECT_EQ(ShownPaths(vm), (std::vector<std::string>{"/f/M31_0001.fits", "/f/m31_0003.fits"}));
    EXPECT_EQ(vm.ResultSummary(), QStringLiteral("2 of 4 shown"));

    // A row inserted while the list is filtered to rejected frames goes to the results only.
    vm.SetNameFilter(QString());
    vm.SetFilter(QStringLiteral("bad"));
    Drain({Light("/f/M31_0004.fits")});
    EXPECT_EQ(ShownPaths(vm), (std::vector<std::string>{"/f/M31_0002.fits"}));
    EXPECT_EQ(vm.ResultSummary(), QStringLiteral("1 of 5 shown"));
    vm.SetFilter(QString());

    // A session narrows the list to its rows.
    vm.RebuildTargets();
    vm.RebuildSessions();
    ASSERT_TRUE(vm.HasSessions());
    RailNode* ngc = nullptr;
    for (const auto& top : vm.RailItems()->Nodes())
        for (RailNode* node : top->SelfAndDescendants())
            if (node->Kind() == RailNode::SessionKind && node->Label().contains(QStringLiteral("NGC"))) ngc = node;
    ASSERT_NE(ngc, nullptr);
    vm.SetSelectedSessionObject(ngc);
    EXPECT_EQ(ShownPaths(vm), (std::vector<std::string>{"/f/NGC7000_0001.fits"}));
    vm.ShowAllSessions();
    EXPECT_EQ(vm.Rows().size(), 5u);

    // A focus narrows the list; clearing the results drops it, so the next scan's rows show.
    vm.SetFocus({vm.AllRows().front()}, QStringLiteral("Kept M31"));
    EXPECT_EQ(vm.Rows().size(), 1u);
    EXPECT_TRUE(vm.HasFocus());
    vm.ClearScan();
    EXPECT_FALSE(vm.HasFocus());
    EXPECT_EQ(vm.FocusTitle(), QString());
    Drain({Light("/g/next_0001.fits"), Light("/g/next_0002.fits")});
    vm.ApplyFilter();
    EXPECT_EQ(vm.Rows().size(), 2u);
}

TEST_F(MainViewModelTest, HandVerdictsSurviveClearAndRescanAndApplyOnce) {
    MainViewModel& vm = Vm();
    auto trailed = Light("/h/b.fits");
    trailed->CoherentEllip = 0.4;
    Drain({Light("/h/a.fits"), trailed});
    FrameRowPtr a = vm.AllRows()[0], b = vm.AllRows()[1];

    vm.SetManualVerdict(b, QStringLiteral("bad"));
    EXPECT_EQ(vm.Status(), b->ShortName() + QStringLiteral(" rejected by you."));
    ASSERT_TRUE(WaitJudged());
    const auto& reasons = b->Result().Reasons;
    ASSERT_GE(reasons.size(), 2u);
    EXPECT_EQ(reasons[0], "rejected by you");
    EXPECT_NE(reasons[1], "rejected by you");
    // Showing the same verdicts again (as for a row inserted while a pass ran) adds nothing.
    vm.ShowVerdicts();
    vm.ShowVerdicts();
    EXPECT_EQ(std::count(reasons.begin(), reasons.end(), std::string("rejected by you")), 1);

    vm.SetManualVerdict(a, QStringLiteral("good"));
    ASSERT_TRUE(WaitJudged());
    EXPECT_TRUE(a->IsManual());

    // Approving a frame with reasons turns them into one warning.
    vm.SetManualVerdict(b, QStringLiteral("good"));
    ASSERT_TRUE(WaitJudged());
    EXPECT_EQ(b->Result().Verdict, "good");
    EXPECT_TRUE(b->Result().Reasons.empty());
    ASSERT_FALSE(b->Result().Warnings.empty());
    EXPECT_EQ(b->Result().Warnings[0].rfind("approved by you despite: ", 0), 0u);

    // Clearing keeps the marks; the same paths scanned again get them back at once.
    vm.ClearScan();
    auto again = Light("/h/b.fits");
    again->CoherentEllip = 0.4;
    Drain({Light("/h/a.fits"), again});
    EXPECT_TRUE(vm.AllRows()[1]->IsManual());
    EXPECT_EQ(vm.AllRows()[1]->Result().Verdict, "good");

    // Frames that failed, and calibration frames, take no hand verdict.
    auto failed = std::make_shared<FrameResult>();
    failed->Path = "/h/broken.fits";
    failed->Error = "InvalidDataException: truncated";
    Drain({failed});
    const QString before = vm.Status();
    vm.SetManualVerdict(vm.AllRows()[2], QStringLiteral("good"));
    EXPECT_EQ(vm.Status(), before);
}

TEST_F(MainViewModelTest, RemovingRowsMovesTheSelection) {
    MainViewModel& vm = Vm();
    Drain({Light("/r/a.fits"), Light("/r/b.fits"), Light("/r/c.fits")});
    vm.SetSelectedRow(vm.AllRows()[1]);
    vm.RemoveRows({vm.AllRows()[1]});
    ASSERT_TRUE(vm.SelectedRow());
    EXPECT_EQ(vm.SelectedRow()->Result().Path, "/r/a.fits");
    EXPECT_EQ(vm.FrameCount(), 2);
    EXPECT_EQ(vm.ResultSummary(), QStringLiteral("2 frames"));
}

// Re-judging from memory after threshold changes; changes during a pass fold into one more pass.
TEST_F(MainViewModelTest, ThresholdChangesRejudgeAndFold) {
    MainViewModel& vm = Vm();
    std::vector<std::shared_ptr<FrameResult>> results;
    for (int i = 0; i < 8; ++i) {
        auto r = Light("/t/f" + std::to_string(i) + ".fits");
        r->CoherentEllip = 0.10 + 0.01 * i;
        results.push_back(r);
    }
    Drain(results);
    ASSERT_TRUE(WaitJudged());
    const int passes = vm.PassesStarted();
    vm.SetTrailThreshold(0.12);
    EXPECT_TRUE(vm.IsRejudging());
    vm.SetTrailThreshold(0.13);
    vm.SetTrailThreshold(0.14);
    vm.SetTrailThreshold(0.125);
    ASSERT_TRUE(WaitJudged());
    EXPECT_EQ(vm.PassesStarted(), passes + 2) << "one pass, then exactly one more for the three changes";
    EXPECT_EQ(vm.SelectedProfile(), vm.CustomProfile());
    // Frames with ellipticity above 0.125 are rejected now: 0.13 .. 0.17.
    EXPECT_EQ(vm.BadCount(), 5);
    EXPECT_TRUE(vm.Status().startsWith(QStringLiteral("Screening applied in "))) << vm.Status().toStdString();
    EXPECT_TRUE(vm.Status().endsWith(QStringLiteral("rejected (+5)."))) << vm.Status().toStdString();

    // A drag re-judges once, at its end.
    const int beforeDrag = vm.PassesStarted();
    vm.SetIsThresholdDragging(true);
    vm.SetCloudThreshold(0.3);
    vm.SetCloudThreshold(0.4);
    EXPECT_EQ(vm.PassesStarted(), beforeDrag);
    vm.EndThresholdDrag();
    ASSERT_TRUE(WaitJudged());
    EXPECT_EQ(vm.PassesStarted(), beforeDrag + 1);
}

// During a scan the shown list is never filtered again, only inserted into by binary search; a
// streaming pass that changes verdicts must leave it sorted.
TEST_F(MainViewModelTest, StreamingPassKeepsTheQualityOrder) {
    MainViewModel& vm = Vm();
    vm.SetSort(1, false);  // by verdict
    std::vector<std::shared_ptr<FrameResult>> results;
    for (int i = 0; i < 6; ++i) {
        auto r = Light("/q/f" + std::to_string(i) + ".fits");
        r->CoherentEllip = 0.05 * i;  // 0.20 and 0.25 rejected at 0.15
        results.push_back(r);
    }
    Drain(results);
    // A scan is reading: passes stream; a threshold change only makes the next tick judge.
    vm.SetIsRunning(true);
    vm.Judge()->BeginStreaming(vm.ScanGeneration());
    vm.SetTrailThreshold(0.07);
    EXPECT_FALSE(vm.IsRejudging());
    auto trigger = Light("/q/z_trigger.fits");
    trigger->CoherentEllip = 0.0;
    const int passesBefore = vm.PassesStarted();
    Drain({trigger});
    // The tick only schedules the pass; wait for one to have started and finished.
    ASSERT_TRUE(SpinUntil([&] { return vm.PassesStarted() > passesBefore && vm.IsJudgeIdle(); }));
    auto ranks = [&] {
        std::vector<int> r;
        for (const auto& row : vm.Rows()) r.push_back(MainViewModel::VerdictRank(*row));
        return r;
    };
    const auto judged = ranks();
    EXPECT_EQ(vm.BadCount(), 4) << "0.10 .. 0.25 are rejected at 0.07";
    EXPECT_TRUE(std::is_sorted(judged.begin(), judged.end()));
    auto late = Light("/q/a_late.fits");
    late->CoherentEllip = 0.01;
    Drain({late});
    const auto after = ranks();
    EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
    vm.Judge()->EndStreaming();
    vm.SetIsRunning(false);
}


// Clearing the results lets go of every row and result of the scan, with the sessions rail built
// over them and a row selected, cycle after cycle: nothing of one scan outlives its clear (the
// rail's replaced items used to live until its next rebuild, holding every row).
TEST_F(MainViewModelTest, ClearLetsGoOfEveryRowOfTheScan) {
    MainViewModel& vm = Vm();
    for (int cycle = 0; cycle < 3; ++cycle) {
        std::vector<std::shared_ptr<FrameResult>> results;
        for (int i = 0; i < 40; ++i) {
            auto r = Light("/c/M31_" + std::to_string(1000 + i) + ".fits");
            r->Object = i % 2 ? "M31" : "NGC7000";
            results.push_back(r);
        }
        Drain(results);
        results.clear();
        vm.RebuildTargets();
        vm.RebuildSessions();
        ASSERT_TRUE(vm.HasSessions()) << "cycle " << cycle;
        vm.SetSelectedRow(vm.AllRows()[3]);
        std::vector<std::weak_ptr<FrameRow>> rows;
        std::vector<std::weak_ptr<FrameResult>> kept;
        for (const FrameRowPtr& row : vm.AllRows()) {
            rows.push_back(row);
            kept.push_back(row->ResultPtr());
        }
        vm.ClearScan();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto alive = [](const auto& list) {
            return std::count_if(list.begin(), list.end(), [](const auto& weak) { return !weak.expired(); });
        };
        EXPECT_EQ(alive(rows), 0) << "cycle " << cycle;
        EXPECT_EQ(alive(kept), 0) << "cycle " << cycle;
    }
}

}  // namespace
}  // namespace qm::test
