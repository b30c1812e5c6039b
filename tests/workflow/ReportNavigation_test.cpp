// Night report navigation over a real main view model: which frame the report opens on, stepping,
// opening a frame, the rail selection, and a report rebuilt while its change hook runs.
#include <gtest/gtest.h>

#include "tests/workflow/MainViewModelFixture.h"

namespace qm::test {
namespace {

// Each test calls SetUpNight first, then switches to view mode 3, where the report is available.
// Frame number i is named m31_(100 + i), so a name also tells its filter and its place in the
// night.
class ReportNavigation : public MainViewModelTest {
protected:
    // Eight frames of M31 on one night, ten minutes apart: four through L, then four through R.
    void SetUpNight() {
        std::vector<std::shared_ptr<FrameResult>> results;
        for (int i = 0; i < 8; ++i) {
            auto r = Light("/night/m31_" + std::to_string(100 + i) + ".fits");
            r->Filter = i < 4 ? "L" : "R";
            char date[32];
            // Six frames to the hour from 22:00: i = 5 gives 22:50, i = 6 gives 23:00 and i = 7
            // gives 23:10. All stay before midnight, and the names sort in time order.
            std::snprintf(date, sizeof date, "2024-01-10T%02d:%02d:00", 22 + i / 6, (i % 6) * 10);
            r->DateObs = date;
            results.push_back(r);
        }
        ASSERT_EQ(Drain(results), 8);
        ASSERT_TRUE(WaitJudged());
        // SessionOf searches the rail, so its sessions have to be built before a test asks for
        // one.
        Vm().RebuildSessions();
    }
    FrameRowPtr RowNamed(const std::string& name) {
        for (const FrameRowPtr& row : Vm().AllRows())
            if (row->Name().toStdString() == name) return row;
        return nullptr;
    }
    // The walk over descendants yields raw pointers, while selecting a session takes a shared one,
    // so the match is looked up again in AllNodes to get its owner. Null when no session node
    // contains the row.
    RailNodePtr SessionOf(const FrameRowPtr& row) {
        for (const RailNodePtr& top : Vm().RailItems()->Nodes())
            for (RailNode* node : top->SelfAndDescendants())
                if (node->Kind() == RailNode::SessionKind && node->Contains(*row))
                    for (const RailNodePtr& candidate : AllNodes())
                        if (candidate.get() == node) return candidate;
        return nullptr;
    }
    std::vector<RailNodePtr> AllNodes() {
        std::vector<RailNodePtr> out, pending(Vm().RailItems()->Nodes().begin(), Vm().RailItems()->Nodes().end());
        while (!pending.empty()) {
            // A copy, not a reference: pop_back destroys the element, and its children are still
            // needed afterwards. Nodes are taken from the back, so the result is not in rail
            // order.
            RailNodePtr n = pending.back();
            pending.pop_back();
            out.push_back(n);
            pending.insert(pending.end(), n->Children().begin(), n->Children().end());
        }
        return out;
    }
    const ReportFrame* Current() { return Vm().CurrentReportFrame(); }
    // -2 means that there is no report at all, so a missing report cannot pass for one of the
    // positions 0 to 7.
    int CurrentIndex() { return Vm().NightReport() ? Vm().NightReport()->IndexOf(Current()) : -2; }
};

TEST_F(ReportNavigation, StepsStopAtTheEndsAndStartAtTheFirst) {
    SetUpNight();
    Vm().SetViewMode(3);
    ASSERT_TRUE(Vm().NightReport());
    ASSERT_EQ(Vm().NightReport()->FrameCount(), 8);
    // Drops the frame chosen when the report opened, so the next step starts from nothing.
    Vm().SetReportFrame(nullptr);
    Vm().StepReportFrame(1);
    EXPECT_EQ(CurrentIndex(), 0) << "stepping with no current frame chooses the first";
    Vm().StepReportFrame(-1);
    EXPECT_EQ(CurrentIndex(), 0) << "no wrap at the start";
    // Seven steps reach the last frame; the other three would end on index 2 if stepping wrapped.
    for (int i = 0; i < 10; ++i) Vm().StepReportFrame(1);
    EXPECT_EQ(CurrentIndex(), 7) << "no wrap at the end";
    EXPECT_EQ(Vm().SelectedRow(), Current()->Row()) << "the row follows the report frame";
}

TEST_F(ReportNavigation, OpensOnTheSessionsFirstRejectedFrameAndKeepsItOverARejudge) {
    SetUpNight();
    const FrameRowPtr rejected = RowNamed("m31_106.fits");
    ASSERT_TRUE(rejected);
    Vm().setManualVerdict(rejected.get(), QStringLiteral("bad"));
    ASSERT_TRUE(WaitJudged());
    Vm().SetSelectedSession(SessionOf(rejected));
    // With no row selected, the choice of the opening frame is left to the session and its
    // verdicts.
    Vm().SetSelectedRow(nullptr);
    Vm().SetViewMode(3);
    ASSERT_TRUE(Current());
    EXPECT_EQ(Current()->Row(), rejected) << "the node's first rejected frame in time order";
    EXPECT_NE(Vm().SelectedSession(), nullptr) << "a choice made by a refresh keeps the rail selection";

    Vm().RefreshReport();
    EXPECT_EQ(Current()->Row(), rejected) << "a rebuild keeps the frame that is still there";
}

TEST_F(ReportNavigation, ChoosingAFrameOutsideTheSessionClearsItWhileTheReportIsRebuilt) {
    SetUpNight();
    const FrameRowPtr inR = RowNamed("m31_105.fits");
    const FrameRowPtr chosen = RowNamed("m31_102.fits");
    Vm().SetSelectedSession(SessionOf(inR));
    Vm().SetViewMode(3);
    ASSERT_TRUE(Vm().NightReport());
    // The report covers the whole night even with the R session selected, so it offers this L
    // frame too.
    ReportFrame* target = Vm().NightReport()->Frames()[2];  // the L frame at 22:20
    ASSERT_EQ(target->Row(), chosen);
    // Held weakly so the test itself does not keep the old report alive; a shared pointer would
    // make the expiry check below fail. Once it is gone target points to nothing, so the later
    // checks use chosen and Current().
    const std::weak_ptr<SessionReport> old = Vm().NightReport();
    // Clearing the rail selection rebuilds the report under the hook; only the hook's hold on it
    // keeps the frame alive until the hook is done.
    Vm().SetReportFrame(target);
    EXPECT_EQ(Vm().SelectedSession(), nullptr);
    EXPECT_EQ(Vm().SelectedRow(), chosen);
    EXPECT_TRUE(old.expired()) << "the report was rebuilt and the old one let go";
    ASSERT_TRUE(Current());
    EXPECT_EQ(Current()->Row(), chosen) << "the rebuilt report keeps the chosen frame";
}

TEST_F(ReportNavigation, OpeningAFrameShowsItAloneUnlessItsRowWasMovedAway) {
    SetUpNight();
    const FrameRowPtr row = RowNamed("m31_103.fits");
    Vm().SetSelectedSession(SessionOf(row));
    Vm().SetViewMode(3);
    // Held by a shared pointer, unlike in the test before, so that the frame taken from it stays
    // valid while the view model changes its view and session.
    const std::shared_ptr<SessionReport> report = Vm().NightReport();
    ASSERT_TRUE(report);
    ReportFrame* frame = report->Frames()[3];
    ASSERT_EQ(frame->Row(), row);
    Vm().OpenReportFrame(frame);
    EXPECT_EQ(Vm().ViewMode(), 0);
    EXPECT_EQ(Vm().SelectedSession(), nullptr);
    EXPECT_EQ(Vm().SelectedRow(), row);

    // A row gone from the results (moved away) cannot be opened or chosen from an older report.
    Vm().SetViewMode(3);
    // Keeps the older report, and with it the frame, alive when removing the row makes the view
    // model replace its own.
    const std::shared_ptr<SessionReport> held = Vm().NightReport();
    ReportFrame* gone = held->Frames()[5];
    const FrameRowPtr goneRow = gone->Row();
    Vm().RemoveRows({goneRow});
    Vm().OpenReportFrame(gone);
    // Opening a frame switches to view mode 0, as above, so staying in 3 shows that the request
    // was refused.
    EXPECT_EQ(Vm().ViewMode(), 3);
    EXPECT_NE(Vm().SelectedRow(), goneRow);
    Vm().SetReportFrame(gone);
    EXPECT_NE(Vm().SelectedRow(), goneRow);
}

}  // namespace
}  // namespace qm::test
