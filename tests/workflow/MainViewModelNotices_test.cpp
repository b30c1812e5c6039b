// The "not fully checked" notice names its frames, and picking one shows it whatever hides it.
#include "tests/workflow/MainViewModelFixture.h"

namespace qm::test {
namespace {

// Drains a small night into the view model, then checks the list of partly checked frames and what
// showFrame does to the filters, session, focus and view mode. Each test calls DrainNight first,
// because the rows it looks up by path exist only after that. The helpers read the view model
// afresh on every call, so the same call gives a new answer after a hand verdict or a removal.
class MainViewModelNoticesTest : public MainViewModelTest {
protected:
    // Six L frames make a full session; two R frames a run too short to compare; one L frame
    // without stars stays out of every session.
    void DrainNight() {
        std::vector<std::shared_ptr<FrameResult>> night;
        for (int i = 0; i < 6; ++i) night.push_back(Light("/n/L_00" + std::to_string(i) + ".fits"));
        for (const char* name : {"/n/R_001.fits", "/n/R_002.fits"}) {
            auto red = Light(name);
            red->Filter = "R";
            night.push_back(red);
        }
        auto starless = Light("/n/L_zero.fits");
        starless->NStars = 0;
        night.push_back(starless);
        Drain(night);
        Vm().RebuildSessions();
        Vm().RefreshVerdicts();
        // A failed ASSERT leaves only this helper, so the tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(WaitJudged());
    }
    std::vector<std::pair<std::string, QString>> Listed() {
        std::vector<std::pair<std::string, QString>> listed;
        // Pairs come out in the list's own order, so comparing them checks the order too.
        for (const auto& entry : Vm().CheckGapFrames()->Entries())
            listed.emplace_back(entry.Row->Result().Path, entry.Gaps);
        return listed;
    }
    // Searches all results, so a row hidden by a filter is still found. An unknown path gives
    // null, which most callers dereference unchecked.
    FrameRowPtr RowOf(const std::string& path) {
        for (const FrameRowPtr& row : Vm().AllRows())
            if (row->Result().Path == path) return row;
        return nullptr;
    }
};

TEST_F(MainViewModelNoticesTest, TheDetailsListTheFramesTheNoticeCounts) {
    ASSERT_NO_FATAL_FAILURE(DrainNight());
    MainViewModel& vm = Vm();
    // The starless frame has its own count: two R frames are partly checked, L_zero is the one
    // with no stars.
    EXPECT_EQ(vm.CheckGapBrief(), QStringLiteral("2 frames only partly checked · 1 with no stars"));
    using Listing = std::vector<std::pair<std::string, QString>>;
    EXPECT_EQ(Listed(), (Listing{{"/n/L_zero.fits", "no stars"},
                                 {"/n/R_001.fits", "run under 5 frames"},
                                 {"/n/R_002.fits", "run under 5 frames"}}));
    const CheckGapListModel& model = *vm.CheckGapFrames();
    // Row 0 is the starless frame, so R_001 sits at row 1.
    const QModelIndex first = model.index(1, 0);
    EXPECT_EQ(model.data(first, CheckGapListModel::NameRole).toString(), QStringLiteral("R_001.fits"));
    EXPECT_EQ(qvariant_cast<FrameRow*>(model.data(first, CheckGapListModel::RowRole)), RowOf("/n/R_001.fits").get());

    // A frame marked by hand is checked: it leaves the list with the counts.
    vm.SetManualVerdict(RowOf("/n/R_001.fits"), QStringLiteral("good"));
    ASSERT_TRUE(WaitJudged());
    EXPECT_EQ(vm.CheckGapBrief(), QStringLiteral("1 frame only partly checked · 1 with no stars"));
    EXPECT_EQ(Listed(), (Listing{{"/n/L_zero.fits", "no stars"}, {"/n/R_002.fits", "run under 5 frames"}}));

    vm.ClearScan();
    EXPECT_EQ(vm.CheckGapFrames()->count(), 0);
}

// Whatever hides the picked frame from the list is let go, and only that.
TEST_F(MainViewModelNoticesTest, PickingAFrameSelectsItAndShowsItInTheList) {
    ASSERT_NO_FATAL_FAILURE(DrainNight());
    MainViewModel& vm = Vm();
    vm.SetSessionsAsTree(false);
    RailNodePtr lSession;
    // Picks the entry holding just the L session. R_001 is not in it, so selecting that session
    // hides the frame.
    for (const RailNodePtr& node : vm.RailItems()->Nodes())
        if (node->Sessions().size() == 1 && node->Sessions().front()->Filter() == QStringLiteral("L")) lSession = node;
    ASSERT_TRUE(lSession);
    // The verdict cases rest on this: for a good frame, filter 2 hides it and filter 1 shows it.
    ASSERT_EQ(RowOf("/n/R_001.fits")->Result().Verdict, "good");

    struct Case {
        const char* Name;
        std::function<void()> Hide;
        QString NameFilterAfter;
        int VerdictFilterAfter;
    };
    // "L_" does not match R_001.fits and must be cleared; "R_" does match, so it stays while the
    // verdict filter goes back to 0.
    const Case cases[] = {
        {"name-filter", [&] { vm.SetNameFilter(QStringLiteral("L_")); }, QString(), 0},
        {"verdict-filter-only", [&] { vm.SetNameFilter(QStringLiteral("R_")); vm.SetVerdictFilter(2); },
         QStringLiteral("R_"), 0},
        {"rail-node", [&] { vm.SetSelectedSession(lSession); }, QString(), 0},
        {"summary-focus", [&] { vm.SetFocus({RowOf("/n/L_000.fits")}, QStringLiteral("Kept")); }, QString(), 0},
        {"already-shown", [&] { vm.SetVerdictFilter(1); }, QString(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cases share one view model, so each starts from a known state. Hide runs last, or
        // these resets would undo it.
        vm.SetNameFilter(QString());
        vm.SetVerdictFilter(0);
        vm.SetSelectedSession(nullptr);
        vm.ClearFocus();
        vm.SetSelectedRow(RowOf("/n/L_000.fits"));
        vm.SetViewMode(int(ViewMode::Summary));
        vm.SetIsBatchSurface(true);
        c.Hide();

        const FrameRowPtr red = RowOf("/n/R_001.fits");
        vm.showFrame(red.get());
        EXPECT_EQ(vm.SelectedRow(), red);
        EXPECT_GE(vm.RowsModel()->IndexOf(red.get()), 0) << "shown in the list";
        EXPECT_TRUE(red->IsSelected());
        EXPECT_FALSE(vm.IsBatchSurface());
        EXPECT_EQ(vm.ViewMode(), int(ViewMode::Single)) << "the summary has no frame to show";
        EXPECT_EQ(vm.NameFilter(), c.NameFilterAfter);
        EXPECT_EQ(vm.VerdictFilter(), c.VerdictFilterAfter);
        EXPECT_FALSE(vm.HasFocus());
        EXPECT_EQ(vm.SelectedSession(), nullptr);
    }

    // The grid keeps its view; a row no longer in the results is not picked.
    vm.SetViewMode(int(ViewMode::Grid));
    // This shared pointer keeps the row alive after its removal, so the raw pointer passed to
    // showFrame stays valid.
    const FrameRowPtr gone = RowOf("/n/R_002.fits");
    vm.RemoveRows({gone});
    vm.showFrame(gone.get());
    EXPECT_NE(vm.SelectedRow(), gone);
    vm.showFrame(RowOf("/n/L_zero.fits").get());
    EXPECT_EQ(vm.SelectedRow(), RowOf("/n/L_zero.fits"));
    EXPECT_EQ(vm.ViewMode(), int(ViewMode::Grid));
}

}  // namespace
}  // namespace qm::test
