// The hand-over at the end of a scan (targets, sessions, rail, upload lists, the rows shown) goes
// through the rows in steps of bounded size: its largest step works on as many rows at 1,000 rows
// as at 20,000, every row is gone through once per pass, and what it hands over is what building
// everything at once gives. Counted in rows, never timed.
#include "tests/workflow/MainViewModelFixture.h"

#include <map>
#include <set>

namespace qm::test {
namespace {

class ScanHandOverTest : public MainViewModelTest {
protected:
    // Light frames of three targets, four filters and many nights; every ninth trailed, so
    // "bad" leaves some sessions out of the rail.
    static std::vector<std::shared_ptr<FrameResult>> Frames(int count) {
        static const char* kTargets[] = {"M31", "NGC 7000", "M 42"};
        static const char* kFilters[] = {"L", "R", "G", "B"};
        std::vector<std::shared_ptr<FrameResult>> results;
        for (int i = 0; i < count; ++i) {
            auto r = Light("/archive/n" + std::to_string(i / 500) + "/f" + std::to_string(100000 + i) + ".fits");
            r->Object = kTargets[(i / 60) % 3];
            r->Filter = kFilters[(i / 15) % 4];
            const int night = i / 60;
            char date[32];
            std::snprintf(date, sizeof date, "2023-%02d-%02dT22:00:00", 1 + night / 28 % 12, 1 + night % 28);
            r->DateObs = date;
            r->CoherentEllip = (i % 9 == 0 && i % 60 >= 30) ? 0.3 : 0.05;
            results.push_back(r);
        }
        return results;
    }

    void DrainAll(const std::vector<std::shared_ptr<FrameResult>>& results) {
        std::size_t next = 0;
        while (next < results.size()) {
            const std::size_t from = next;
            Vm().DrainFrom([&](ScanItem& item) {
                if (next >= results.size() || next - from >= std::size_t(MainViewModel::kMaxRowsPerTick)) return false;
                item = ScanItem{results[next++], Vm().ScanGeneration()};
                return true;
            });
        }
    }

    bool HandOver() {
        bool done = false;
        Vm().HandOverRows([&] { done = true; });
        return SpinUntil([&] { return done; }, 120000);
    }

    static std::vector<std::string> Keys(const std::vector<SessionGroupPtr>& sessions) {
        std::vector<std::string> keys;
        for (const auto& s : sessions) keys.push_back(s->Key().toStdString() + " #" + std::to_string(s->Rows().size()));
        return keys;
    }
};

TEST_F(ScanHandOverTest, ItsLargestStepDoesTheSameWorkAtAThousandRowsAsAtTwentyThousand) {
    std::map<int, MainViewModel::StepWork> work;
    for (const int count : {1000, 20000}) {
        vm_.reset();
        MainViewModel& vm = Vm();
        DrainAll(Frames(count));
        ASSERT_EQ(int(vm.AllRows().size()), count);
        ASSERT_TRUE(HandOver());
        work[count] = vm.HandOverWork();

        // What it handed over is what the one-step build makes of the same rows.
        const std::vector<FrameRowPtr> light = vm.LightRows();
        const std::set<const SessionGroup*> handed = [&] {
            std::set<const SessionGroup*> set;
            for (const auto& session : vm.SessionGroups()) set.insert(session.get());
            return set;
        }();
        int unbound = 0;
        for (const auto& row : light) unbound += !handed.count(row->Session().get());
        EXPECT_EQ(unbound, 0) << "every light row belongs to a session handed over";
        // Built at once afterwards (which binds the rows to its own sessions).
        const auto expected = SessionRail::BuildSessions(light);
        EXPECT_EQ(Keys(vm.SessionGroups()), Keys(expected)) << count;
        const auto names = [](const std::vector<TargetMappingPtr>& targets) {
            std::vector<std::string> out;
            for (const auto& t : targets)
                out.push_back(t->Name().toStdString() + " -> " + t->Canonical().toStdString() + " x" + std::to_string(t->Count()));
            return out;
        };
        EXPECT_EQ(names(vm.Targets()), names(SessionRail::BuildTargets(light, AppSettings::Current().TargetOverrides)));
        EXPECT_EQ(vm.Targets().size(), 3u);
        EXPECT_EQ(vm.Batch()->Frames().size(), light.size());
        EXPECT_EQ(vm.Publish()->Frames().size(), light.size());
        EXPECT_EQ(vm.RowsModel()->count(), count);
        EXPECT_EQ(vm.ResultSummary(), QString::number(count) + QStringLiteral(" frames"));
        EXPECT_FALSE(vm.IsHandingOver());
    }
    for (const auto& [count, w] : work) {
        // Four passes over the rows (counts, names, sessions, filter), each row once; the list
        // already held the rows to show, so the last step works on none.
        EXPECT_EQ(w.Rows, 4 * count) << count;
        EXPECT_EQ(w.Restarts, 0) << count;
    }
    EXPECT_EQ(work[1000].LargestStep, work[20000].LargestStep);
    EXPECT_EQ(work[20000].LargestStep, MainViewModel::kRowsPerStep);
    EXPECT_GT(work[20000].Steps, work[1000].Steps);
}

TEST_F(ScanHandOverTest, UnderAVerdictFilterTheRailKeepsOnlySessionsWithThatVerdict) {
    MainViewModel& vm = Vm();
    DrainAll(Frames(1200));
    vm.SetVerdictFilter(int(VerdictFilter::Rejected));
    ASSERT_TRUE(HandOver());
    const auto all = SessionRail::BuildSessions(vm.LightRows());
    std::vector<std::string> withRejected;
    for (const auto& s : SessionRail::RailSessions(all, QStringLiteral("bad"))) withRejected.push_back(s->Key().toStdString());
    std::vector<std::string> rail;
    std::set<std::string> seen;
    std::function<void(const std::vector<RailNodePtr>&)> walk = [&](const std::vector<RailNodePtr>& nodes) {
        for (const auto& node : nodes) {
            for (const auto& s : node->Sessions())
                if (seen.insert(s->Key().toStdString()).second) rail.push_back(s->Key().toStdString());
            walk(node->Children());
        }
    };
    walk(vm.RailItems()->Nodes());
    std::sort(rail.begin(), rail.end());
    std::sort(withRejected.begin(), withRejected.end());
    ASSERT_FALSE(withRejected.empty());
    ASSERT_LT(withRejected.size(), all.size()) << "the fixture must leave some sessions out";
    EXPECT_EQ(rail, withRejected);
    for (const auto& row : vm.Rows()) EXPECT_EQ(row->Result().Verdict, "bad") << row->Result().Path;
}

TEST_F(ScanHandOverTest, RowsRemovedMidwayMakeItStartAgainWithoutThem) {
    MainViewModel& vm = Vm();
    DrainAll(Frames(3000));
    bool done = false;
    vm.HandOverRows([&] { done = true; });
    ASSERT_TRUE(SpinUntil([&] { return vm.HandOverWork().Steps >= 2 || done; }));
    ASSERT_FALSE(done) << "3,000 rows take more steps than that";
    const std::vector<FrameRowPtr> gone(vm.AllRows().begin(), vm.AllRows().begin() + 1500);
    vm.RemoveRows(gone);
    ASSERT_TRUE(SpinUntil([&] { return done; }, 120000));
    EXPECT_EQ(vm.HandOverWork().Restarts, 1);
    int rows = 0;
    for (const auto& s : vm.SessionGroups()) rows += int(s->Rows().size());
    EXPECT_EQ(rows, 1500);
    EXPECT_EQ(vm.Publish()->Frames().size(), 1500u);
    EXPECT_EQ(vm.RowsModel()->count(), 1500);
}

}  // namespace
}  // namespace qm::test
