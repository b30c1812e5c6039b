// The screening panel's choices seen from the view model: a refused untick keeps its reason on
// the status line through the judging that follows, and picking a profile renders the selected
// frame again with that profile's trailing limit; saving a profile keeps its own status.
#include <mutex>

#include "tests/workflow/MainViewModelFixture.h"

namespace qm::test {
namespace {

class ScreeningChoicesTest : public MainViewModelTest {
protected:
    std::vector<FrameRowPtr> Rows(int n) {
        std::vector<std::shared_ptr<FrameResult>> results;
        for (int i = 0; i < n; ++i) results.push_back(Light("/p/f" + std::to_string(i) + ".fits"));
        Drain(results);
        return Vm().Rows();
    }
};

TEST_F(ScreeningChoicesTest, RefusedUntickKeepsItsReasonThroughJudging) {
    AppSettings::Current().RejectFor = 4;
    Rows(6);
    ASSERT_TRUE(WaitJudged());
    const int passes = Vm().PassesStarted();
    Vm().SetRejectClouds(false);
    ASSERT_TRUE(WaitJudged());
    EXPECT_TRUE(Vm().RejectClouds());
    EXPECT_EQ(Vm().PassesStarted(), passes) << "nothing changed, nothing to judge again";
    EXPECT_TRUE(Vm().IsError());
    EXPECT_EQ(Vm().Status(), QStringLiteral("At least one kind of problem has to stay ticked."));

    // A real change still judges again, and its status replaces the error.
    Vm().SetRejectSoft(true);
    ASSERT_TRUE(SpinUntil([&] { return Vm().PassesStarted() > passes; }));
    ASSERT_TRUE(WaitJudged());
    EXPECT_FALSE(Vm().IsError()) << Vm().Status().toStdString();
}

// Saving the thresholds under a name changes no verdict: the status says it was saved, and no
// judging pass follows to write over it.
TEST_F(ScreeningChoicesTest, SavingAProfileKeepsItsStatus) {
    Rows(6);
    ASSERT_TRUE(WaitJudged());
    Vm().SetTrailThreshold(0.22);
    ASSERT_TRUE(WaitJudged());
    const int passes = Vm().PassesStarted();
    Vm().SaveProfile();
    Vm().SetProfileNameInput(QStringLiteral("Namibia"));
    Vm().ConfirmSaveProfile();
    ASSERT_TRUE(WaitJudged());
    EXPECT_EQ(Vm().SelectedProfile()->Name, "Namibia");
    EXPECT_EQ(Vm().Status(), QStringLiteral("Saved screening profile \"Namibia\"."));
    EXPECT_EQ(Vm().PassesStarted(), passes);
    EXPECT_EQ(*AppSettings::Current().ProfileName, "Namibia") << "the selection is still stored";
}

TEST_F(ScreeningChoicesTest, PickingAProfileRendersThePreviewWithItsLimits) {
    std::mutex m;
    std::vector<double> limits;
    Vm().SetRenderers(
        [&](const PreviewJob& job) {
            {
                std::lock_guard lock(m);
                limits.push_back(job.Options.Threshold);
            }
            PreviewRendered r;
            r.Preview = QImage(4, 4, QImage::Format_ARGB32);
            r.Caption = QStringLiteral("shown");
            return r;
        },
        [](const PreviewJob&) { return QImage(4, 4, QImage::Format_ARGB32); });
    auto rows = Rows(3);
    Vm().SetSelectedRow(rows[0]);
    const auto count = [&] {
        std::lock_guard lock(m);
        return limits.size();
    };
    const auto last = [&] {
        std::lock_guard lock(m);
        return limits.empty() ? -1.0 : limits.back();
    };
    ASSERT_TRUE(SpinUntil([&] { return count() >= 1 && Vm().PreviewCaption() == "shown"; }));
    ASSERT_DOUBLE_EQ(last(), 0.15);

    // The built-in "Perfect only" profile trails at 0.08.
    std::shared_ptr<ScreeningProfile> perfect;
    for (const auto& p : Vm().Profiles())
        if (p->IsBuiltIn && p->Name == "Perfect") perfect = p;
    ASSERT_NE(perfect, nullptr);
    const std::size_t before = count();
    Vm().SetSelectedProfile(perfect);
    ASSERT_TRUE(SpinUntil([&] { return count() > before; })) << "the preview is rendered again";
    EXPECT_DOUBLE_EQ(last(), 0.08);
    EXPECT_EQ(Vm().SelectedProfile(), perfect);
}

}  // namespace
}  // namespace qm::test
